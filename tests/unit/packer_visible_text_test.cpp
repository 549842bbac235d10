// Names shown on a terminal: control bytes escaped, backslashes kept where
// they cannot be mistaken for an escape, and every shown text read back to
// the bytes it came from.
#include <gtest/gtest.h>

#include <string>

#include "packer/visible_text.h"

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The reading README gives: "\x" and two hex digits is a byte, anything
// else is itself.
std::string ReadBack(const std::string& shown) {
    std::string out;
    for (size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] == '\\' && i + 3 < shown.size() && shown[i + 1] == 'x' && HexValue(shown[i + 2]) >= 0 &&
            HexValue(shown[i + 3]) >= 0) {
            out += static_cast<char>(HexValue(shown[i + 2]) * 16 + HexValue(shown[i + 3]));
            i += 3;
        } else {
            out += shown[i];
        }
    }
    return out;
}

TEST(PackerVisibleText, EscapesControlsAndReadsBack) {
    struct Case {
        std::string text, shown;
    };
    const Case cases[] = {
        {"docs\\a.txt", "docs\\a.txt"},
        {"caf\xC3\xA9 \xE8\xA1\xA8\xC2\xA0.txt", "caf\xC3\xA9 \xE8\xA1\xA8\xC2\xA0.txt"},  // é, 表, no-break space
        {"a\x1B[2K\rforged", "a\\x1b[2K\\x0dforged"},
        {"b\nc\x7F\t", "b\\x0ac\\x7f\\x09"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"d\xC2\x9B" "31m", "d\\xc2\\x9b31m"},  // CSI as a C1 control
        {"\xFF\xE8\xA1", "\\xff\\xe8\\xa1"},     // bytes that start no character
        {"bin\\x86\\a", "bin\\x5cx86\\a"},       // would read as the byte 0x86
        {"bin\\X86 \\xorg \\x8", "bin\\X86 \\xorg \\x8"},
        {"\\\x1B", "\\\\x1b"},
        {"\\\\x41", "\\\\x5cx41"},
    };
    for (const Case& c : cases) {
        const std::string shown = VisibleText(c.text);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(ReadBack(shown), c.text) << shown;
        for (unsigned char b : shown) EXPECT_TRUE(b >= 0x20 && b != 0x7F) << shown;
    }
}

}  // namespace
