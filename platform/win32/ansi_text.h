// Cutting text at character boundaries for the console. The core writes
// ANSI bytes in pieces that may end inside a character (a double-byte lead
// byte; part of a UTF-8 sequence where that is the ANSI code page), and a
// console read may end between the halves of a UTF-16 surrogate pair. The
// unfinished end is kept for the next piece instead of being converted on
// its own into a wrong character.
//
// No system header here, so that the native tests check it too.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

// How many bytes a character of the ANSI code page has, by its first byte.
struct AnsiCharacters {
    uint8_t lengthOf[256];
    bool utf8;  // UTF-8: a character ends early at a byte that is no continuation
};

// leadRanges: the code page's lead-byte ranges as GetCPInfo gives them,
// pairs of first and last byte ended by a zero byte (or by rangeBytes).
inline void SetAnsiCharacters(AnsiCharacters* characters, const uint8_t* leadRanges, size_t rangeBytes,
                              bool utf8) {
    for (int b = 0; b < 256; b++) {
        uint8_t length = 1;
        if (utf8) length = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xC2 && b <= 0xDF ? 2 : 1;
        characters->lengthOf[b] = length;
    }
    for (size_t i = 0; i + 1 < rangeBytes && leadRanges[i] != 0; i += 2)
        for (int b = leadRanges[i]; b <= leadRanges[i + 1]; b++) characters->lengthOf[b] = 2;
    characters->utf8 = utf8;
}

// The number of leading bytes that are whole characters; the rest, at most
// three bytes, begin a character that the next piece finishes. A double-byte
// lead byte takes whatever byte follows it; a UTF-8 sequence cut short by a
// byte that is no continuation is a whole (invalid) character, so that only
// a true beginning is ever held back.
inline size_t WholeCharacterBytes(const AnsiCharacters* characters, const uint8_t* bytes, size_t count) {
    size_t at = 0;
    while (at < count) {
        const size_t start = at;
        const size_t length = characters->lengthOf[bytes[at]];
        if (!characters->utf8) {
            if (count - start < length) return start;
            at = start + length;
            continue;
        }
        for (at++; at < count && at - start < length && (bytes[at] & 0xC0) == 0x80;) at++;
        if (at == count && at - start < length) return start;
    }
    return count;
}

// The number of leading UTF-16 units that are whole characters: all but a
// high surrogate at the end, whose low half comes with the next read.
inline size_t WholeUtf16Units(const wchar_t* units, size_t count) {
    if (count > 0 && units[count - 1] >= 0xD800 && units[count - 1] <= 0xDBFF) return count - 1;
    return count;
}
