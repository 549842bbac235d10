#include "core/expansion/entry_record.h"

#include <string.h>

#include "core/common/char_next.h"
#include "core/common/status.h"
#include "core/container/block_stream.h"

bool ReadEntryName(ArchiveSession* session, EntryRecord* record) {
    uint8_t b;
    if (!NextStreamByte(session, &b)) return false;
    ByteStringTruncate(&record->name, b);
    for (;;) {
        if (!NextStreamByte(session, &b)) return false;
        if (b == 0) return true;
        if (!ByteStringAppendByte(&record->name, (char)b)) return Fail(&session->failure, kStatusNoMemory);
    }
}

bool IsFolderEntryName(const ByteString* name) {
    size_t n = name->length;
    return n >= 1 && name->bytes[n - 1] == '.' && (n == 1 || name->bytes[n - 2] == '\\');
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
    return !bits->source->failed;
}

static bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// "..", and what Windows may read as ".." once it drops a component's
// trailing dots and blanks ("...", ".. ").
static bool IsParentComponent(const char* begin, const char* end) {
    int dots = 0;
    for (const char* p = begin; p < end; p++) {
        if (*p == '.') dots++;
        else if (*p != ' ') return false;
    }
    return dots >= 2;
}

static char Upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - ('a' - 'A')) : c; }

// CON, PRN, AUX, NUL, COM1..COM9, LPT1..LPT9, with any extension and
// trailing blanks: Windows opens the device, not a file in the folder.
static bool IsDeviceComponent(const char* begin, const char* end) {
    const char* stem = begin;
    while (stem < end && *stem != '.') stem++;
    while (stem > begin && stem[-1] == ' ') stem--;
    char name[5] = {};
    size_t length = (size_t)(stem - begin);
    if (length < 3 || length > 4) return false;
    for (size_t i = 0; i < length; i++) name[i] = Upper(begin[i]);
    if (length == 3)
        return !strcmp(name, "CON") || !strcmp(name, "PRN") || !strcmp(name, "AUX") || !strcmp(name, "NUL");
    return (!strncmp(name, "COM", 3) || !strncmp(name, "LPT", 3)) && name[3] >= '1' && name[3] <= '9';
}

bool EntryNameIsSafe(const char* name, unsigned codePage) {
    if (IsSeparator(name[0])) return false;
    const char* component = name;
    for (const char* p = name;; p = CharNextInCodePage(p, codePage)) {
        if (*p == ':') return false;
        if (*p == 0 || IsSeparator(*p)) {
            if (IsParentComponent(component, p) || IsDeviceComponent(component, p)) return false;
            if (*p == 0) return true;
            component = p + 1;
        }
    }
}
