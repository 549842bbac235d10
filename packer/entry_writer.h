// Entry records: the contents of the block stream (docs/format.md, "Entry
// records"). Each name is written as the part it shares with the previous
// record's name and the rest; a file entry's bit-coded part starts on a
// fresh byte and is padded to a byte.
#pragma once

#include <stdint.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "packer/history_mirror.h"
#include "packer/lz77_encoder.h"

struct EntryInput {
    std::string name;     // relative path with backslashes, no NUL
    bool isFolder = false;  // "\." is appended unless the name already ends with it (or is ".")
    uint64_t creationTime = 0;    // FILETIMEs
    uint64_t lastAccessTime = 0;
    uint64_t lastWriteTime = 0;
    std::vector<uint8_t> contents;  // the whole file, prefix included
    // Written as is; only its low 8 bits count (so 256 means "no prefix").
    uint64_t backReference = 0;
    // Bytes taken from the referenced entry; used only when backReference's
    // low 8 bits are not 0, then 1 .. min(size, referenced entry's kept bytes).
    int32_t prefixLength = 0;
    std::optional<int> sharedLengthOverride;  // 0..255; default: the longest common prefix
};

// The name as the record stores it: a folder's name ends with "\.".
std::string StoredEntryName(const EntryInput& entry);

// Appends one record to `stream`, using and updating the history and the
// previous name. Throws std::invalid_argument for a record the format does
// not allow (a prefix that is longer than the file or the referenced entry,
// differs from it, or refers to an entry that does not exist). Returns what
// the compressed part was made of (nothing for a folder).
EntryBodyStats AppendEntryRecord(std::vector<uint8_t>& stream, const EntryInput& entry, HistoryMirror& history,
                       std::string& previousName, const EncoderOptions& options = EncoderOptions());

// A file too large to hold: its first bytes, and a reader for the rest.
struct FileBytes {
    const uint8_t* head = nullptr;
    int64_t headLength = 0;  // at least min(size, kHistorySlotSize): what later entries may refer to
    int64_t size = 0;
    // Fills buffer[0 .. count) with the file's next bytes, in order, the
    // first call with those behind the head; throws when it cannot.
    std::function<void(uint8_t* buffer, size_t count)> readMore;
};

// Takes a record's bytes in order, as they are made, with how many of the
// file's bytes they cover so far.
using RecordSink = std::function<void(const std::vector<uint8_t>& recordBytes, int64_t fileBytesDone)>;

// AppendEntryRecord for a file read piece by piece, options.windowPiece
// bytes at a time (entry.contents is not used; a folder takes no bytes):
// the record goes to `sink` as the compressed data is made, and a record
// costs as much memory whatever the file's size.
EntryBodyStats WriteEntryRecord(const EntryInput& entry, const FileBytes& bytes, HistoryMirror& history,
                                std::string& previousName, const EncoderOptions& options, const RecordSink& sink);

// The stream bytes of a whole archive.
std::vector<uint8_t> BuildEntryStream(const std::vector<EntryInput>& entries,
                                      const EncoderOptions& options = EncoderOptions());
