// The format's rules that need no archive: the back-reference's slot, the
// preload arithmetic, and the entry names that are refused.
#include <gtest/gtest.h>

#include "core/format/char_next.h"
#include "core/format/entry_name.h"
#include "core/format/history_reference.h"
#include "platform/platform.h"

// Slots are taken in turn and wrap at 256; only the low 8 bits of a
// backReference count, and 0 (no prefix) means the previous file entry.
TEST(ReferencedSlot, Table) {
    struct Case { int currentSlot; uint64_t backReference; int slot; } cases[] = {
        {1, 0, 0},   {1, 1, 0},       {5, 3, 2},       {2, 255, 3},
        {0, 1, 255}, {7, 0x1FF, 8},   {7, 0x100, 6},   {255, 255, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReferencedSlot(c.currentSlot, c.backReference), c.slot) << c.currentSlot << "/" << c.backReference;
}

TEST(Preload, Table) {
    struct Case { int32_t slotLength, prefixLength, start, length; } cases[] = {
        {0, 0, 0, 0},           {10000, 0, 0, 10000},    {24576, 0, 0, 15360},
        {10000, 100, 0, 10000}, {24576, 100, 0, 15460},  {24576, 5000, 3976, 16384},
        {24576, 24576, 8192, 16384}, {3000, 3000, 0, 3000},
    };
    for (const Case& c : cases) {
        PreloadRange preload = PreloadFor(c.slotLength, c.prefixLength);
        EXPECT_EQ(preload.start, c.start) << c.slotLength << "/" << c.prefixLength;
        EXPECT_EQ(preload.length, c.length) << c.slotLength << "/" << c.prefixLength;
    }
}

TEST(EntryName, RefusedWhenItWouldLeaveTheTarget) {
    for (const char* name : {"..", "..\\x", "a\\..\\..\\x", "a/../x", "../x", "a\\..", "\\x", "/etc/x",
                             "C:x", "c:\\x", "file.txt:stream", "a\\...\\x", "a\\.. \\x", "CON", "con.txt",
                             "a\\Nul.tar.gz", "aux\\x", "COM1", "lpt9.log", "PRN .txt", "CONOUT$", "conin$.txt",
                             "a\\COM0", "LPT0.x", "COM\xC2\xB9.txt", "lpt\xC2\xB3"})
        EXPECT_FALSE(EntryNameIsSafe(name, kSystemCodePage)) << name;
    for (const char* name : {"a", "a\\b\\c.txt", ".", "docs\\.", "..a", "a..", "a\\.\\b", ".hidden",
                             "a\\..b\\c", "\xE8\xA1\xA8\\x", "console", "COM10", "CONOUT", "CONOUT$X",
                             "COM\xC2\xB4", "COM\xB9", "LPT", "nul_", "xcon.txt", "aux-x"})
        EXPECT_TRUE(EntryNameIsSafe(name, kSystemCodePage)) << name;
}

// A lead byte takes the byte after it (but never the NUL), whatever that
// is, as CharNextA does; other code pages go a byte at a time.
TEST(EntryName, CharactersOfEachCodePage) {
    struct Case { unsigned codePage; const char* text; int length; } cases[] = {
        {932, "\x95\x5C", 2},  {932, "\x81\x40", 2}, {932, "\xFC\x5C", 2}, {932, "\x95", 1},
        {932, "\xA8\x5C", 1},  {932, "\xFD\x5C", 1}, {932, "\x80\x5C", 1}, {932, "\\x", 1},
        {936, "\xFE\x5C", 2},  {949, "\xA1\x5C", 2}, {950, "\x81\x5C", 2}, {936, "\xFF\x5C", 1},
        {1252, "\x95\x5C", 1}, {65001, "\xE8\xA1\xA8", 1},
        {kSystemCodePage, "\xE8\xA1\xA8\\", 3},  // this system's: UTF-8
        {932, "", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CharNextInCodePage(c.text, c.codePage) - c.text, c.length) << c.codePage << " " << c.text;
}

// Names stored in code page 932, where 表 is 0x95 0x5C and ソ 0x83 0x5C:
// the trail byte is never a separator there, while this system's UTF-8
// steps take it for one.
TEST(EntryName, SteppedInTheirCodePage) {
    struct Case { const char* name; bool safeIn932, safeInUtf8; } cases[] = {
        {"\x95\x5C" "CON.txt", true, false},        // 表CON.txt
        {"\x95\x5C..\\x", true, false},             // 表..\x
        {"a\\\x83\x5C" "aux", true, false},         // a\ソaux
        {"\x83\x5C\\x.txt", true, true},            // ソ\x.txt
        {"CON", false, false},
        {"\x95\x5C\\CON.txt", false, false},        // 表\CON.txt
        {"\x83\x5C\\..\\x", false, false},          // ソ\..\x
        {"\x95\x5C" "a:b", false, false},
        {"..\\\x95\x5C", false, false},
        {"\x95", true, true},                       // a lead byte at the end
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EntryNameIsSafe(c.name, 932), c.safeIn932) << c.name;
        EXPECT_EQ(EntryNameIsSafe(c.name, kSystemCodePage), c.safeInUtf8) << c.name;
    }
}

// COM and LPT with a superscript one, two or three are devices too, stored
// as their code page stores the digit; the same bytes are letters elsewhere
// (0xB9 is No. in 1251 and 1253's B9 is a Greek capital).
TEST(EntryName, SuperscriptDevicesOfEachCodePage) {
    struct Case { unsigned codePage; const char* name; bool safe; } cases[] = {
        {1252, "COM\xB9", false},     {1252, "lpt\xB2.txt", false}, {1254, "LPT\xB3", false},
        {1257, "COM\xB9 .log", false}, {1258, "a\\COM\xB2", false}, {1253, "COM\xB2", false},
        {1253, "COM\xB9", true},      {1251, "COM\xB9", true},      {1250, "LPT\xB3", true},
        {874, "COM\xB9", true},       {949, "COM\xA9\xF6", false},  {949, "COM\xA9\xF5", true},
        {932, "COM\xB9", true},       {65001, "COM\xC2\xB9", false}, {65001, "COM\xB9", true},
        {1252, "COM\xB9\xB9", true},  {1252, "COM\xB4", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EntryNameIsSafe(c.name, c.codePage), c.safe) << c.codePage << " " << c.name;
        EXPECT_EQ(EntryNameIsSafeFor(c.name, c.codePage, true), c.safe) << c.codePage << " " << c.name;
    }
}

// Where names are Windows names, a wildcard or a dot or blank at a
// component's end is refused; elsewhere these are names like any other.
// The folder entry's "." and a "." component stay.
TEST(EntryName, WildcardsAndTrailingDotsOnlyWhereNamesAreWindowsNames) {
    struct Case { const char* name; bool safeOnWindows; } cases[] = {
        {"a*b.txt", false},      {"what?.txt", false},   {"notes.", false},     {"trail ", false},
        {"dir.\\x", false},      {"dir \\x", false},     {"a\\b?\\.", false},   {"a/*", false},
        {"docs\\.", true},       {".", true},            {"a\\.\\b", true},     {"a.b c", true},
        {".hidden", true},       {"\x95\x5C\\x", true},  // 表\x in 932
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EntryNameIsSafeFor(c.name, 932, true), c.safeOnWindows) << c.name;
        EXPECT_TRUE(EntryNameIsSafeFor(c.name, 932, false)) << c.name;
    }
    // This system's rules come from its platform layer: POSIX keeps them.
    EXPECT_EQ(EntryNameIsSafe("a*b.txt", kSystemCodePage), !PlatformHasWindowsNames());
}
