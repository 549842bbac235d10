// Every Windows ANSI code page of --codepage, and the names the Windows
// extractor can create: one component's faults and the form in which
// Windows compares letter case.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/format/char_next.h"
#include "packer/codepage.h"
#include "packer/windows_names.h"

namespace {

// A name in the script of each code page and its bytes there, from the
// Windows tables; the second character of most is one that a near relative
// of the page (TIS-620, EUC-KR, ISO 8859-7) stores elsewhere or not at all.
TEST(PackerCodePages, EveryAnsiCodePageStoresItsScript) {
    struct Case {
        const char* option;
        unsigned number;
        const char* utf8;
        const char* stored;
    };
    const Case cases[] = {
        {"874", 874, "\xE0\xB8\x81\xE2\x80\xA6", "\xA1\x85"},                        // ก…
        {"932", 932, "\xE6\x97\xA5\xE6\x9C\xAC", "\x93\xFA\x96\x7B"},                // 日本
        {"936", 936, "\xE4\xB8\xAD\xE6\x96\x87\xE2\x82\xAC", "\xD6\xD0\xCE\xC4\x80"},  // 中文€
        {"949", 949, "\xED\x95\x9C\xEA\xB0\x82", "\xC7\xD1\x81\x41"},                // 한갂
        {"950", 950, "\xE4\xB8\xAD\xE6\x96\x87", "\xA4\xA4\xA4\xE5"},                // 中文
        {"1250", 1250, "\xC5\x81\xC3\xB3\x64\xC5\xBA", "\xA3\xF3\x64\x9F"},          // Łódź
        {"1251", 1251, "\xD0\x9F\xD1\x80\xD0\xB8", "\xCF\xF0\xE8"},                  // При
        {"1252", 1252, "caf\xC3\xA9 \xE2\x82\xAC", "caf\xE9 \x80"},                  // café €
        {"1253", 1253, "\xCE\x86\xCE\xBB", "\xA2\xEB"},                              // Άλ
        {"1254", 1254, "\xC4\xB0\xC5\x9F", "\xDD\xFE"},                              // İş
        {"1255", 1255, "\xD7\xA9\xD7\x9C", "\xF9\xEC"},                              // של
        {"1256", 1256, "\xD8\xB9\xD8\xB1", "\xDA\xD1"},                              // عر
        {"1257", 1257, "\xC4\x84\xC5\xBE", "\xC0\xFE"},                              // Ąž
        {"1258", 1258, "Vi\xE1\xBB\x87t", "Vi\xEA\xF2t"},  // Việt: ê and a combining dot below
    };
    for (const Case& c : cases) {
        std::optional<CodePage> page = ParseCodePage(c.option);
        ASSERT_TRUE(page) << c.option;
        EXPECT_EQ(CodePageNumber(*page), c.number);
        EXPECT_STREQ(CodePageName(*page), c.option);
        EXPECT_EQ(FromUtf8(c.utf8, *page).value_or("?"), c.stored) << c.option;
        EXPECT_EQ(ToUtf8(c.stored, *page).value_or("?"), c.utf8) << c.option;
        // A character of another script has no place in it.
        const char* foreign = c.number == 1251 ? "\xCE\xBB" : "\xD0\xAF";  // λ, or Я
        if (c.number != 932 && c.number != 936 && c.number != 949 && c.number != 950) {
            EXPECT_FALSE(FromUtf8(foreign, *page)) << c.option;
        }
    }
    EXPECT_EQ(ParseCodePage("utf8"), CodePage::kUtf8);
    EXPECT_EQ(ParseCodePage("65001"), CodePage::kUtf8);
    for (const char* refused : {"437", "1259", "65000", "cp1251", ""}) EXPECT_FALSE(ParseCodePage(refused)) << refused;
}

// The double-byte pages take a lead byte and the byte after it, a trail
// byte 0x5C or 0x7C included, as CharNextA does; the single-byte pages
// step byte by byte.
TEST(PackerCodePages, DoubleBytePagesStepOverTheirTrailBytes) {
    struct Case {
        unsigned page;
        const char* bytes;
        size_t first;  // bytes in the first character
    };
    const Case cases[] = {
        {932, "\x83\x5C" "a", 2}, {936, "\x81\x5C" "a", 2}, {949, "\x81\x5C" "a", 2},
        {950, "\xA5\x5C" "a", 2},  // 功, the trail byte a backslash
        {950, "\xFE\x7C" "a", 2},  {1251, "\xCF\x5C", 1},     {874, "\xA1\x5C", 1},
        {932, "\x83", 1},  // a lead byte at the end stands alone
    };
    for (const Case& c : cases) {
        EXPECT_EQ(static_cast<size_t>(CharNextInCodePage(c.bytes, c.page) - c.bytes), c.first) << c.page;
    }
}

TEST(PackerWindowsNames, ComponentFaultsAreFoundWhereCharactersStart) {
    struct Case {
        const char* stored;
        unsigned page;
        std::vector<std::string> faults;  // each a part of one fault's text
    };
    const Case cases[] = {
        {"readme.txt", 1252, {}},
        {".profile", 1252, {}},
        {"a.", 1252, {"ends in a dot"}},
        {"a ", 1252, {"ends in a blank"}},
        {"a <b>|c?", 1252, {"holds < > | ?"}},
        {"x:\"*", 1252, {"holds : \" *"}},
        {"tab\there", 1252, {"control character"}},
        {"\x1b[0m. ", 1252, {"control character", "ends in a blank"}},
        {"\x83\x7C\x83\x5C", 932, {}},    // ポソ: trail bytes 0x7C and 0x5C are no | and no separator
        {"\x83\x7C", 1252, {"holds |"}},  // the same bytes, one character each
        {"\x83\x5C.", 932, {"ends in a dot"}},
        {"\xA5\x5C ", 950, {"ends in a blank"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> faults = WindowsComponentFaults(c.stored, c.page);
        ASSERT_EQ(faults.size(), c.faults.size()) << c.stored << " in " << c.page;
        for (size_t i = 0; i < faults.size(); ++i) {
            EXPECT_NE(faults[i].find(c.faults[i]), std::string::npos) << faults[i];
        }
    }
}

TEST(PackerWindowsNames, CaseKeysFoldTheLettersOfEveryScript) {
    auto same = [](const char* a, const char* b) { return WindowsCaseKey(a).value() == WindowsCaseKey(b).value(); };
    EXPECT_TRUE(same("Readme.txt", "README.TXT"));
    EXPECT_TRUE(same("caf\xC3\xA9", "CAF\xC3\x89"));                                // café, CAFÉ
    EXPECT_TRUE(same("\xC3\xBF", "\xC5\xB8"));                                      // ÿ, Ÿ (outside Latin-1)
    EXPECT_TRUE(same("\xC5\x82\xC3\xB3\x64\xC5\xBA", "\xC5\x81\xC3\x93\x44\xC5\xB9"));  // łódź, ŁÓDŹ
    EXPECT_TRUE(same("\xD0\xBF\xD1\x80\xD0\xB8", "\xD0\x9F\xD0\xA0\xD0\x98"));      // при, ПРИ
    EXPECT_TRUE(same("\xCE\xAC\xCE\xBB", "\xCE\x86\xCE\x9B"));                      // άλ, ΆΛ
    EXPECT_TRUE(same("\xEF\xBD\x81", "\xEF\xBC\xA1"));                              // fullwidth a, A
    EXPECT_TRUE(same("vi\xE1\xBB\x87t", "VI\xE1\xBB\x86T"));                        // việt, VIỆT
    EXPECT_FALSE(same("a.txt", "b.txt"));
    EXPECT_FALSE(same("\xC3\x9F", "SS"));  // ß has no simple upper case
    EXPECT_FALSE(same("\xE6\x97\xA5", "\xE6\x9C\xAC"));
}

}  // namespace
