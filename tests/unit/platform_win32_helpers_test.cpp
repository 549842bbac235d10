// The Windows platform layer's pieces that need no system: where the
// console writer cuts ANSI text and the console reader cuts UTF-16 (never
// inside a character, and only a true beginning of one is held back for
// the next piece), and the \\?\ form of a long path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/ansi_text.h"
#include "platform/win32/long_path.h"

namespace {

// The lead-byte ranges GetCPInfo reports for code page 932, and none for
// 1252 and UTF-8.
const uint8_t kRanges932[12] = {0x81, 0x9F, 0xE0, 0xFC};
const uint8_t kNoRanges[12] = {};

AnsiCharacters CodePage(const uint8_t* ranges, bool utf8) {
    AnsiCharacters characters;
    SetAnsiCharacters(&characters, ranges, 12, utf8);
    return characters;
}

size_t Whole(const AnsiCharacters& characters, const std::string& bytes) {
    return WholeCharacterBytes(&characters, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// A text given as its characters, one string each, in a code page.
struct CodePageText {
    const char* label;
    AnsiCharacters characters;
    std::vector<std::string> text;
};

std::vector<CodePageText> Texts() {
    return {
        {"1252", CodePage(kNoRanges, false), {"c", "a", "f", "\xE9", ".", "\x95", "\\", "\x81", "\r", "\n"}},
        // 表 is 0x95 0x5C: its trail byte is the backslash. A trail byte may
        // lie in the lead range (0x81 0x81).
        {"932", CodePage(kRanges932, false),
         {"\x95\x5C", "a", "\x81\x81", "\x81\x81", "\xE0\x40", "\xA0", "\xFC\xFC", "\\", "\x95\x95"}},
        {"utf8", CodePage(kNoRanges, true),
         {"c", "a", "f", "\xC3\xA9", "\xE8\xA1\xA8", "\xF0\x9F\x98\x80", "\\", "\xEF\xBF\xBD", "x"}},
    };
}

// The console writer's pieces: every cut of the text into two writes. The
// first piece converts up to the last character that ends in it; what is
// held back goes in front of the second, which then converts whole.
TEST(AnsiText, EveryCutOfATextFallsBetweenCharacters) {
    for (const CodePageText& c : Texts()) {
        std::string text;
        std::vector<size_t> ends = {0};
        for (const std::string& character : c.text) {
            text += character;
            ends.push_back(text.size());
        }
        for (size_t cut = 0; cut <= text.size(); cut++) {
            size_t whole = Whole(c.characters, text.substr(0, cut));
            size_t expected = 0;
            for (size_t end : ends)
                if (end <= cut) expected = end;
            EXPECT_EQ(whole, expected) << c.label << ", cut at " << cut;
            std::string second = text.substr(whole, cut - whole) + text.substr(cut);
            EXPECT_EQ(Whole(c.characters, second), second.size()) << c.label << ", cut at " << cut;
        }
    }
}

// Bytes that begin no character that could still be finished are converted
// at once (to whatever the system makes of them), never held back: a
// prompt after them would not be seen.
TEST(AnsiText, OnlyATrueBeginningIsHeldBack) {
    const AnsiCharacters utf8 = CodePage(kNoRanges, true);
    struct Case { const char* bytes; size_t whole; } cases[] = {
        {"\xC3" "A", 2},       // a lead byte and no continuation
        {"\xE8\xA1" "A", 3},   // cut short by an ASCII byte
        {"\xE8" "A\xE8\xA1", 2},  // the bad one passed, the good beginning kept
        {"\x80\xBF", 2},       // stray continuation bytes
        {"\xF5\x80", 2},       // no UTF-8 character begins with F5
        {"\xC0\x80", 2},       // nor with C0 (an overlong form)
        {"\xF0\x9F\x98", 0},   // three of four: held back
    };
    for (const Case& c : cases) EXPECT_EQ(Whole(utf8, c.bytes), c.whole) << testing::PrintToString(c.bytes);

    // The ranges end at the first zero byte, and at the given length.
    const uint8_t ranges[4] = {0x81, 0x81, 0, 0xFF};
    AnsiCharacters characters;
    SetAnsiCharacters(&characters, ranges, sizeof ranges, false);
    EXPECT_EQ(Whole(characters, "\x81"), 0u);
    EXPECT_EQ(Whole(characters, "\x82"), 1u);
    SetAnsiCharacters(&characters, kRanges932, 2, false);
    EXPECT_EQ(Whole(characters, "\x9F"), 0u);
    EXPECT_EQ(Whole(characters, "\xE0"), 1u);
}

TEST(AnsiText, AConsoleReadKeepsAHighSurrogateForTheNext) {
    struct Case { std::vector<wchar_t> units; size_t whole; } cases[] = {
        {{}, 0},
        {{L'a', 0xD83D}, 1},
        {{0xD83D, 0xDE00}, 2},
        {{L'a', 0xDBFF}, 1},
        {{L'a', 0xDC00}, 2},  // a low half on its own is passed on as it is
        {{L'\r', L'\n'}, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(WholeUtf16Units(c.units.data(), c.units.size()), c.whole);
}

TEST(LongPathForm, DriveUncAndDevicePaths) {
    struct Case { const wchar_t* full; const wchar_t* form; } cases[] = {
        {L"C:\\dir\\file.txt", L"\\\\?\\C:\\dir\\file.txt"},
        {L"\\\\server\\share\\dir", L"\\\\?\\UNC\\server\\share\\dir"},
        {L"\\\\?\\C:\\dir", L"\\\\?\\C:\\dir"},
        {L"\\\\.\\pipe\\x", L"\\\\.\\pipe\\x"},
    };
    for (const Case& c : cases) {
        std::wstring buffer = std::wstring(6, L'#') + c.full;
        EXPECT_EQ(std::wstring(LongPathForm(&buffer[6])), c.form) << testing::PrintToString(std::wstring(c.full));
    }
}

}  // namespace
