// Text for a terminal: names and messages that come from an archive, shown
// so that no byte of theirs can move the cursor, erase a line or start an
// escape sequence, and so that what is shown reads back unambiguously.
//
// A control character (0x00-0x1F, 0x7F, and U+0080-U+009F) and a byte that
// starts no UTF-8 character become "\x" and two lowercase hex digits per
// byte ("\x1b", "\xc2\x9b"). A backslash stays as it is (names use it
// between folders), except where "x" and two hex digits follow it: there it
// is "\x5c". So "\x" with two hex digits is always an escape, and any other
// backslash is a backslash.
#pragma once

#include <string>

// `text` (UTF-8, or bytes that are meant to be) as shown on a terminal.
std::string VisibleText(const std::string& text);
