// The core run from memory, for the unit tests: archive sessions opened on
// images in memory, the decoder between a source and a memory sink, and
// the expansion steps collecting every entry in memory. No files.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "core/container/archive_session.h"
#include "core/decoder/byte_source.h"
#include "core/decoder/output_window.h"
#include "tests/support/status_names.h"

struct SessionDeleter {
    void operator()(ArchiveSession* session) const;
};
// A session on the heap (its read-ahead makes it large), freed with its
// strings.
using SessionPtr = std::unique_ptr<ArchiveSession, SessionDeleter>;

// A session opened with OpenArchiveMemory on `image`, which the caller
// keeps in place; session->failure says why when the open failed.
SessionPtr OpenMemorySession(const std::vector<uint8_t>& image);

// An archive without password whose block stream is `stream`, opened from
// memory: the session's next stream byte is stream[0]. `damagedBlock`
// (from 0), when given, gets one data bit flipped after its check bytes
// were made.
struct StreamArchive {
    std::vector<uint8_t> image;  // the session reads these bytes
    SessionPtr session;
};
StreamArchive OpenStreamArchive(const std::vector<uint8_t>& stream, int damagedBlock = -1);

// A decoder record on the heap, zeroed as the core expects.
std::unique_ptr<EntryDecoder> NewEntryDecoder();

struct BodyDecode {
    StatusCode status = kStatusOk;  // what DecodeEntryBody returned
    bool flushed = false;           // FlushWindow gave the rest to the sink
    std::vector<uint8_t> output;    // every byte that reached the sink
    std::vector<uint8_t> captured;  // the history slot's first min(size, 24,576) bytes
};

// Decodes one entry body of `size` bytes whose bits start at the source's
// next byte, with the window preloaded with `preload`, into memory.
// `decoder` may be given to reuse one across entries.
BodyDecode DecodeBody(ByteSource* source, int64_t size, const std::vector<uint8_t>& preload = {},
                      EntryDecoder* decoder = nullptr);

// The same from a bare bit stream in memory; *used, when given, receives
// how many of its bytes the decoder took.
BodyDecode DecodeBodyFromMemory(const std::vector<uint8_t>& body, int64_t size,
                                const std::vector<uint8_t>& preload = {}, size_t* used = nullptr);

struct ExpandedEntry {
    std::string name;  // as stored; a folder's ends in "\."
    bool isFolder = false;
    std::vector<uint8_t> bytes;
    uint64_t creationTime = 0, lastAccessTime = 0, lastWriteTime = 0;
};

struct Expansion {
    Failure failure = {};  // the session's first failure (its name not kept)
    std::string failedName;
    std::vector<ExpandedEntry> entries;  // up to the failure
};

// Opens the archive image from memory (trying `password` when it is
// protected) and expands every entry with the core's expansion steps into
// memory.
Expansion ExpandInMemory(const std::vector<uint8_t>& image, const std::string& password = "");
