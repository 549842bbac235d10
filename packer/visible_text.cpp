/*
 * Escapes text for a terminal one character at a time. Utf8CharacterLength measures each
 * character, and a control character or invalid byte becomes \xHH per byte. A backslash that would
 * otherwise begin such an escape is escaped itself.
 */
#include "packer/visible_text.h"

#include <stdio.h>

#include "packer/codepage.h"

namespace {

void AppendEscape(std::string& out, unsigned char byte) {
    char escape[5];
    snprintf(escape, sizeof escape, "\\x%02x", byte);
    out += escape;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "xHH" at `at`: a backslash in front of it would read as an escape.
bool ReadsAsEscape(const std::string& text, size_t at) {
    return at + 2 < text.size() && text[at] == 'x' && IsHexDigit(text[at + 1]) && IsHexDigit(text[at + 2]);
}

}  // namespace

std::string VisibleText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t length = Utf8CharacterLength(text, i);
        // Length 0 marks a byte that starts no character; C2 80 to C2 9F encode U+0080-U+009F.
        const bool control = c < 0x20 || c == 0x7F || length == 0 ||
                             (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0);
        // An invalid byte is taken alone, so the scan always advances.
        const size_t taken = length ? length : 1;
        if (control) {
            for (size_t k = 0; k < taken; ++k) AppendEscape(out, static_cast<unsigned char>(text[i + k]));
        } else if (c == '\\' && ReadsAsEscape(text, i + 1)) {
            AppendEscape(out, c);
        } else {
            out.append(text, i, taken);
        }
        i += taken;
    }
    return out;
}
