// Entry records: the block stream is a sequence of them, nothing between
// (docs/format.md, "Entry records"). Each begins with its name, shared in
// part with the previous record's; a folder entry (IsFolderEntryName,
// core/format/entry_name.h) is its name alone. A file entry goes on with
// three time stamps and a bit-coded part that ends inside its last byte;
// the next record begins at the following byte.
#pragma once

#include <stdint.h>

#include "core/common/byte_string.h"
#include "core/container/archive_session.h"
#include "core/decoder/bit_reader.h"
#include "platform/platform.h"

struct EntryRecord {
    ByteString name;  // the entry name, relative to the target folder
    bool isFolder;
    FileTime creationTime;
    FileTime lastAccessTime;
    FileTime lastWriteTime;
    int64_t entrySize;
    uint32_t backReference;  // low 8 bits
    int32_t prefixLength;
};

// Reads the two name fields; record->name starts as the previous record's
// name (kept in record->name) and becomes this record's. False when the
// stream fails or memory runs out (recorded in the session).
bool ReadEntryName(ArchiveSession* session, EntryRecord* record);

// Reads a file entry's time stamps and numbers, up to the compressed data,
// through `bits`, whose source is the session's block stream. False when
// the stream fails.
bool ReadEntryHeader(ArchiveSession* session, EntryRecord* record, BitReader* bits);
