/*
 * Steps one character forward in a code page, handing the system code page to the platform and
 * judging double-byte lead bytes by a fixed range per code page.
 */
#include "core/format/char_next.h"

#include "platform/platform.h"

static bool IsLeadByte(unsigned char c, unsigned codePage) {
    switch (codePage) {
        case 932: return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
        case 936:
        case 949:
        case 950: return c >= 0x81 && c <= 0xFE;
        default: return false;
    }
}

const char* CharNextInCodePage(const char* p, unsigned codePage) {
    if (codePage == kSystemCodePage) return PlatformCharNext(p);
    if (*p == 0) return p;
    // A lead byte followed by the NUL steps only one byte, so the walk stops at the terminator.
    return IsLeadByte((unsigned char)*p, codePage) && p[1] ? p + 2 : p + 1;
}
