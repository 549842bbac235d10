/*
 * Reads an entry record from the session's block stream: the name, then, for a file entry, three
 * 8-byte time stamps and the bit-coded numbers.
 */
#include "core/expansion/entry_record.h"

#include "core/common/status.h"
#include "core/container/block_stream.h"

bool ReadEntryName(ArchiveSession* session, EntryRecord* record) {
    uint8_t b;
    if (!NextStreamByte(session, &b)) return false;
    // The first byte counts how many bytes of the previous name are kept, and the bytes up to a
    // zero byte are appended: previous "dir\a.txt", count 4, then "b.txt" gives "dir\b.txt".
    ByteStringTruncate(&record->name, b);
    for (;;) {
        if (!NextStreamByte(session, &b)) return false;
        if (b == 0) return true;
        if (!ByteStringAppendByte(&record->name, (char)b)) return Fail(&session->failure, kStatusNoMemory);
    }
}

static bool ReadFileTime(ArchiveSession* session, FileTime* time) {
    uint8_t b[8];
    for (int i = 0; i < 8; i++)
        if (!NextStreamByte(session, &b[i])) return false;
    time->lowDateTime = (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
    time->highDateTime = (uint32_t)b[4] | (uint32_t)b[5] << 8 | (uint32_t)b[6] << 16 | (uint32_t)b[7] << 24;
    return true;
}

bool ReadEntryHeader(ArchiveSession* session, EntryRecord* record, BitReader* bits) {
    if (!ReadFileTime(session, &record->creationTime) || !ReadFileTime(session, &record->lastAccessTime) ||
        !ReadFileTime(session, &record->lastWriteTime))
        return false;
    ResetBitReader(bits);
    record->entrySize = (int64_t)NextInteger(bits);
    record->backReference = (uint32_t)(NextInteger(bits) & 0xFF);
    record->prefixLength = 0;
    if (record->backReference != 0)
        record->prefixLength = (int32_t)((uint32_t)NextInteger(bits) + 1u);
    // The three numbers are read unchecked; the source's failed flag, checked once here, tells
    // whether any of those reads fell short.
    return !bits->source->failed;
}
