/*
 * Runs the core against memory only. Sessions are opened on byte images the caller keeps alive.
 * DecodeBody drives one entry body from any ByteSource into a memory sink while capturing the
 * history slot. ExpandInMemory opens an image, checks the password when one is set, and walks
 * ReadNextEntry / DecodeFileEntry, collecting each entry until the first failure.
 */
#include "tests/support/core_in_memory.h"

#include <stdlib.h>

#include <algorithm>

#include "core/container/open_archive.h"
#include "core/expansion/expand_archive.h"
#include "packer/archive_writer.h"

void SessionDeleter::operator()(ArchiveSession* session) const {
    FreeArchiveSession(session);
    delete session;
}

// The image is not copied. The session reads from image.data(), so the vector must stay unchanged
// while the session lives. A failed open is not returned here but left in the session's failure.
SessionPtr OpenMemorySession(const std::vector<uint8_t>& image) {
    SessionPtr session(new ArchiveSession);
    InitArchiveSession(session.get());
    OpenArchiveMemory(session.get(), image.data(), image.size());
    return session;
}

StreamArchive OpenStreamArchive(const std::vector<uint8_t>& stream, int damagedBlock) {
    ArchiveImage built = BuildArchive(ArchiveOptions(), stream);
    // The flip hits the fourth byte of the chosen block after BuildArchive has made its check
    // bytes, so that block's check no longer matches its data.
    if (damagedBlock >= 0) built.bytes[built.blockStarts.at((size_t)damagedBlock) + 3] ^= 0x10;
    StreamArchive archive;
    // The bytes move into archive.image before the session opens on them, so the session reads the
    // buffer the returned struct keeps.
    archive.image = std::move(built.bytes);
    archive.session = OpenMemorySession(archive.image);
    return archive;
}

std::unique_ptr<EntryDecoder> NewEntryDecoder() { return std::make_unique<EntryDecoder>(); }

BodyDecode DecodeBody(ByteSource* source, int64_t size, const std::vector<uint8_t>& preload, EntryDecoder* decoder) {
    std::unique_ptr<EntryDecoder> own;
    if (!decoder) {
        own = NewEntryDecoder();
        decoder = own.get();
    }
    BodyDecode result;
    // The last match is copied whole, so up to a match's length more.
    result.output.resize((size_t)std::max<int64_t>(size, 0) + kMaxMatchLength);
    // The slot is filled with 0xEE, so any byte the decoder never writes keeps that value in
    // `captured`.
    std::vector<uint8_t> capture(kHistorySlotSize, 0xEE);
    ByteSink sink;
    MemorySink memory;
    SinkToMemory(&sink, &memory, result.output.data(), result.output.size());
    decoder->bits.source = source;
    ResetBitReader(&decoder->bits);
    StartOutputWindow(&decoder->window, preload.data(), (int32_t)preload.size(), 0, capture.data(), &sink);
    result.status = DecodeEntryBody(decoder, size);
    result.flushed = FlushWindow(&decoder->window);
    // The sink is a local of this call. Clearing it keeps a reused decoder from pointing at it
    // afterwards.
    decoder->window.sink = nullptr;
    result.output.resize(memory.length);
    // A size of 100 keeps 100 bytes. A size above kHistorySlotSize keeps the whole slot, and a
    // negative size keeps none.
    result.captured.assign(capture.begin(), capture.begin() + std::clamp<int64_t>(size, 0, kHistorySlotSize));
    return result;
}

BodyDecode DecodeBodyFromMemory(const std::vector<uint8_t>& body, int64_t size, const std::vector<uint8_t>& preload,
                                size_t* used) {
    ByteSource source;
    SourceFromMemory(&source, body.data(), body.size());
    BodyDecode result = DecodeBody(&source, size, preload);
    // Counted as how far the source's next pointer moved from the start of `body`.
    if (used) *used = (size_t)(source.next - body.data());
    return result;
}

static uint64_t FileTimeValue(const FileTime& t) { return (uint64_t)t.highDateTime << 32 | t.lowDateTime; }

static bool AppendToVector(void* context, const uint8_t* bytes, size_t count) {
    std::vector<uint8_t>* out = (std::vector<uint8_t>*)context;
    out->insert(out->end(), bytes, bytes + count);
    return true;
}

Expansion ExpandInMemory(const std::vector<uint8_t>& image, const std::string& password) {
    Expansion result;
    SessionPtr session = OpenMemorySession(image);
    ArchiveSession* s = session.get();
    // The password is tried only when the open succeeded and the archive carries the password
    // flag. A rejected password becomes kStatusWrongPassword, and nothing is expanded.
    if (!SessionFailed(s) && s->passwordFlag && !TryPassword(s, password.data(), password.size()))
        Fail(&s->failure, kStatusWrongPassword);
    if (!SessionFailed(s)) {
        // Zeroed before its first use; its history slots come as entries take them.
        ExpansionState* state = (ExpansionState*)calloc(1, sizeof(ExpansionState));
        BeginExpansion(state, s);
        while (ReadNextEntry(state, "")) {
            const EntryRecord& record = state->record;
            ExpandedEntry entry;
            entry.name.assign(ByteStringText(&record.name), record.name.length);
            entry.isFolder = record.isFolder;
            if (!record.isFolder) {
                entry.creationTime = FileTimeValue(record.creationTime);
                entry.lastAccessTime = FileTimeValue(record.lastAccessTime);
                entry.lastWriteTime = FileTimeValue(record.lastWriteTime);
                ByteSink sink;
                SinkTo(&sink, AppendToVector, &entry.bytes);
                // An entry whose decode fails is not added, so `entries` ends just before it.
                // Folders get no bytes and keep zero times.
                if (!DecodeFileEntry(state, &sink)) break;
            }
            result.entries.push_back(std::move(entry));
        }
        if (!SessionFailed(s)) EndExpansion(state);
        FreeExpansion(state);
        free(state);
    }
    result.failure = s->failure;
    // The name's bytes belong to the session, which is freed when this returns, so only the text
    // copy in failedName is kept.
    result.failure.name = ByteString{};
    result.failedName = ByteStringText(&s->failure.name);
    return result;
}
