// Stepping through a name one character at a time, in a given code page.
//
// The safety rules look for separators, dots and device names only where a
// character starts: in a double-byte code page the second byte of a
// character may be 0x5C (the backslash), which is no separator there. The
// Windows extractor steps names with CharNextA in its ANSI code page; a
// reader on another system steps them in the code page they were made for.
#pragma once

// The code page that means "this system's": CharNextA's ANSI code page on
// Windows, UTF-8 elsewhere (PlatformCharNext).
static const unsigned kSystemCodePage = 0;

// The start of the character after the one at p in `codePage`; p itself
// at the terminating NUL. 932 (lead bytes 0x81-0x9F, 0xE0-0xFC) and 936,
// 949, 950 (lead bytes 0x81-0xFE) take a lead byte and the byte after it,
// unless that is the NUL. Every other code page goes one byte at a time:
// the single-byte ones, and 65001 (UTF-8), where no byte of a multi-byte
// character is below 0x80, so the ASCII bytes the rules look for start
// characters wherever they are.
const char* CharNextInCodePage(const char* p, unsigned codePage);
