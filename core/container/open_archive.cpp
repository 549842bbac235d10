#include "core/container/open_archive.h"

#include <string.h>

#include "core/format/crc16.h"
#include "core/format/keystream.h"
#include "platform/platform.h"

// Reads `count` bytes at the input's position; a short read is a read
// error where the input stopped.
static bool ReadFrameBytes(ArchiveSession* s, void* bytes, uint32_t count) {
    if (InputRead(&s->input, bytes, count)) return true;
    return Fail(&s->failure, kStatusReadError, InputTell(&s->input));
}

// A NUL-terminated string of the raw head.
static bool ReadRawString(ArchiveSession* s, ByteString* text) {
    ByteStringClear(text);
    for (;;) {
        uint8_t b;
        if (!ReadFrameBytes(s, &b, 1)) return false;
        if (b == 0) return true;
        if (!ByteStringAppendByte(text, (char)b)) return Fail(&s->failure, kStatusNoMemory);
    }
}

static bool ReadPasswordDescriptor(ArchiveSession* s) {
    uint8_t f;
    if (!ReadFrameBytes(s, &f, 1)) return false;
    if (f == 0) {
        s->passwordFlag = false;
        s->keystreamState = kKeystreamSeed;
        return true;
    }
    uint8_t check[2];
    s->passwordFlag = true;
    s->passwordIndex = 1;
    if (!ReadFrameBytes(s, check, 2)) return false;
    s->passwordCheck = (uint16_t)((f ^ check[0]) | (f ^ check[1]) << 8);
    s->keystreamState = KeystreamSeedFor(true, s->passwordCheck);
    return true;
}

// A file with no room for an archive: a read error, as the extractor's
// seek or read fails on it; NoRoomIsNotArchive tells it apart.
static bool FailNoRoom(ArchiveSession* s, int64_t where) {
    if (!SessionFailed(s)) s->noRoomForArchive = true;
    return Fail(&s->failure, kStatusReadError, where);
}

// The trailer of an archive whose file ends at `end`, and the signature it
// points at.
static bool ReadTrailerAt(ArchiveSession* s, int64_t end) {
    // A file under 12 bytes fails the seek.
    uint8_t length[kTrailerLengthSize];
    if (end < kTrailerSize) return FailNoRoom(s, end - kTrailerSize);
    if (!InputSeek(&s->input, end - kTrailerSize)) return Fail(&s->failure, kStatusReadError, end - kTrailerSize);
    if (!ReadFrameBytes(s, length, sizeof length)) return false;
    uint64_t l = 0;
    for (int i = kTrailerLengthSize - 1; i >= 0; i--) l = l << 8 | length[i];
    s->archiveLength = (int64_t)l;
    if (s->archiveLength < 0 || s->archiveLength > end) return Fail(&s->failure, kStatusNotArchive, end - kTrailerSize);

    // A length of 0 to 5 puts the signature past the end of the file (or,
    // where a certificate table follows, into the table).
    const int64_t start = end - s->archiveLength;
    if (end - start < kSignatureSize) return FailNoRoom(s, end);
    if (!InputSeek(&s->input, start)) return Fail(&s->failure, kStatusReadError, start);
    if (!ReadFrameBytes(s, s->signature, sizeof s->signature)) return false;
    if (memcmp(s->signature, kArchiveSignature, sizeof kArchiveSignature) != 0)
        return Fail(&s->failure, kStatusNotArchive, start);
    return true;
}

static uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

// A signed Windows program ends in its certificate table, which the signer
// appended behind the archive. Its start (data directory 4 of the optional
// header holds a file offset there) when the table ends exactly at `end`;
// -1 for any other file. The headers are anybody's bytes: every offset is
// checked against what was read.
static int64_t CertificateTableStart(ArchiveInput* in, int64_t end) {
    // "PE\0\0", the file header, and the optional header as far as data
    // directory 4 of the larger (PE32+) layout.
    uint8_t h[24 + 112 + 5 * 8];
    if (!InputSeek(in, 0) || !InputRead(in, h, 64) || h[0] != 'M' || h[1] != 'Z') return -1;
    if (!InputSeek(in, Le32(h + 60)) || !InputRead(in, h, sizeof h) || Le32(h) != 0x4550) return -1;
    const uint32_t optionalSize = h[20] | h[21] << 8;
    const uint32_t magic = h[24] | h[25] << 8;
    // Data directories start 96 bytes into a PE32 optional header, 112 into
    // a PE32+ one, each preceded by their count.
    uint32_t directories = magic == 0x10b ? 96 : magic == 0x20b ? 112 : 0;
    if (!directories || Le32(h + 24 + directories - 4) < 5 || optionalSize < directories + 5 * 8) return -1;
    const uint8_t* table = h + 24 + directories + 4 * 8;
    const int64_t start = Le32(table), size = Le32(table + 4);
    return size > 0 && start + size == end ? start : -1;
}

static bool ReadArchiveFrame(ArchiveSession* s) {
    s->noRoomForArchive = false;
    s->fileEnd = InputSize(&s->input);
    if (!ReadTrailerAt(s, s->fileEnd)) {
        // Not an archive at the end of the file; a signed program's may end
        // where its certificate table starts, or up to 7 zero bytes before,
        // where the signer aligned the table. Unless a trailer is found
        // there, the first failure is the one told, with its length.
        const int64_t told = s->archiveLength;
        const int64_t table = CertificateTableStart(&s->input, s->fileEnd);
        uint8_t alignment[7];
        if (table < kTrailerSize + 7 || !InputSeek(&s->input, table - 7) || !InputRead(&s->input, alignment, 7))
            return false;
        int back = 0;
        while (!ReadTrailerAt(s, table - back)) {
            if (++back > 7 || alignment[7 - back] != 0) {
                s->archiveLength = told;
                return false;
            }
        }
        ClearFailure(&s->failure);
        s->noRoomForArchive = false;
        s->fileEnd = table - back;
    }

    s->streamPosition = 0;
    s->nextBlockOffset = -1;
    s->readAheadStart = s->readAheadEnd = 0;
    s->readAheadOff = false;
    s->endOfArchive = false;
    if (!ReadRawString(s, &s->message)) return false;
    s->messageRead = true;
    if (!ReadRawString(s, &s->runCommand)) return false;
    return ReadPasswordDescriptor(s);
}

bool OpenArchiveFile(ArchiveSession* session) {
    session->noRoomForArchive = false;
    session->input.handle = PlatformOpenForRead(ByteStringText(&session->archivePath));
    if (session->input.handle == kInvalidFileHandle)
        return FailNamed(&session->failure, kStatusReadError, ByteStringText(&session->archivePath),
                         PlatformLastError());
    return ReadArchiveFrame(session);
}

bool OpenArchiveMemory(ArchiveSession* session, const void* bytes, size_t size) {
    // An empty buffer still counts as open memory: it fails as a file
    // under 12 bytes does.
    static const uint8_t kNothing = 0;
    session->input.memory = size ? (const uint8_t*)bytes : &kNothing;
    session->input.memorySize = (int64_t)size;
    session->input.memoryPosition = 0;
    return ReadArchiveFrame(session);
}

void NoRoomIsNotArchive(ArchiveSession* session) {
    if (session->failure.status == kStatusReadError && session->noRoomForArchive)
        session->failure.status = kStatusNotArchive;
}

bool TryPassword(ArchiveSession* session, const char* password, size_t length) {
    if (Crc16Of((const uint8_t*)password, length) != session->passwordCheck) return false;
    if (!ByteStringAssign(&session->password, password, length)) return Fail(&session->failure, kStatusNoMemory);
    return true;
}

bool CloseArchive(ArchiveSession* session) {
    if (InputClose(&session->input)) return true;
    return Fail(&session->failure, kStatusReadError, -1, PlatformLastError());
}
