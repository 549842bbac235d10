#include "core/container/open_archive.h"

#include <string.h>

#include "core/container/crc16.h"
#include "core/container/keystream.h"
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

static bool ReadArchiveFrame(ArchiveSession* s) {
    // The trailer; a file under 12 bytes fails the seek.
    const int64_t fileSize = InputSize(&s->input);
    uint8_t length[kTrailerLengthSize];
    if (!InputSeek(&s->input, fileSize - kTrailerSize)) return Fail(&s->failure, kStatusReadError, fileSize - kTrailerSize);
    if (!ReadFrameBytes(s, length, sizeof length)) return false;
    uint64_t l = 0;
    for (int i = kTrailerLengthSize - 1; i >= 0; i--) l = l << 8 | length[i];
    s->archiveLength = (int64_t)l;
    if (s->archiveLength < 0 || s->archiveLength > fileSize) return Fail(&s->failure, kStatusNotArchive, fileSize - kTrailerSize);

    // A length of 0 to 5 makes this read run past the end of the file.
    const int64_t start = fileSize - s->archiveLength;
    if (!InputSeek(&s->input, start)) return Fail(&s->failure, kStatusReadError, start);
    if (!ReadFrameBytes(s, s->signature, sizeof s->signature)) return false;
    if (memcmp(s->signature, kArchiveSignature, sizeof kArchiveSignature) != 0)
        return Fail(&s->failure, kStatusNotArchive, start);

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

bool TryPassword(ArchiveSession* session, const char* password, size_t length) {
    if (Crc16Of((const uint8_t*)password, length) != session->passwordCheck) return false;
    if (!ByteStringAssign(&session->password, password, length)) return Fail(&session->failure, kStatusNoMemory);
    return true;
}

bool CloseArchive(ArchiveSession* session) {
    if (InputClose(&session->input)) return true;
    return Fail(&session->failure, kStatusReadError, -1, PlatformLastError());
}
