// Entry records: the block stream is a sequence of them, nothing between.
//
//   sharedLength  1 byte    leading bytes taken over from the previous
//                           record's entry name (all of it when shorter)
//   nameTail      bytes, 0  the rest of the entry name
//
// A folder entry (IsFolderEntryName, core/format/entry_name.h) ends there.
// A file entry goes on:
//
//   creationTime, lastAccessTime, lastWriteTime   8-byte FILETIMEs
//   then, bit-coded from the next byte on (integer code):
//   entrySize            signed 64-bit
//   backReference        low 8 bits: how many file entries back the prefix
//                        and the preload come from; 0 = no prefix
//   prefixLength - 1     only when backReference's low 8 bits are not 0
//   compressed data      the file's last entrySize - prefixLength bytes
//
// The bit-coded part ends inside its last byte; the next record begins at
// the following byte.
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
