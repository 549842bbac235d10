// Code pages of names and texts stored in an archive.
//
// The extractor takes entry names, the message, the run command and the
// password as bytes in the ANSI code page of the Windows system it runs on.
// The packer reads names and texts as UTF-8 and writes them in the code page
// the user asks for; list and extract read them back the same way.
#pragma once

#include <optional>
#include <string>

// Every Windows ANSI code page, and UTF-8 for the native extractor (whose
// system code page it is). The values are the Windows numbers.
enum class CodePage : unsigned {
    kThai874 = 874,
    kShiftJis932 = 932,
    kSimplifiedChinese936 = 936,
    kKorean949 = 949,
    kTraditionalChinese950 = 950,
    kCentralEuropean1250 = 1250,
    kCyrillic1251 = 1251,
    kWindows1252 = 1252,
    kGreek1253 = 1253,
    kTurkish1254 = 1254,
    kHebrew1255 = 1255,
    kArabic1256 = 1256,
    kBaltic1257 = 1257,
    kVietnamese1258 = 1258,
    kUtf8 = 65001,
};

// What --codepage takes, for help texts and usage errors.
extern const char kCodePageChoices[];

// "874", "932", "936", "949", "950", "1250" .. "1258", or "utf8" (also
// "utf-8", "65001").
std::optional<CodePage> ParseCodePage(const std::string& text);
const char* CodePageName(CodePage codePage);

// The code page when --codepage is not given: 1252, or on Windows the
// system's ANSI code page (1252 when that is none of the above, or UTF-8).
CodePage DefaultCodePage();  // "1251", "utf8"

// The Windows number of the code page (1251, 65001), as the library's open
// options and CharNextInCodePage take it.
unsigned CodePageNumber(CodePage codePage);

bool IsValidUtf8(const std::string& text);

// The bytes of the well-formed UTF-8 character at `at` (no overlong form,
// no surrogate, nothing above U+10FFFF), or 0 when none starts there.
size_t Utf8CharacterLength(const std::string& text, size_t at);

// UTF-8 text in the code page; nullopt when the text is not valid UTF-8 or a
// character has no place in the code page.
std::optional<std::string> FromUtf8(const std::string& utf8, CodePage codePage);

// Bytes of the code page as UTF-8; nullopt when a byte sequence has no
// character in the code page.
std::optional<std::string> ToUtf8(const std::string& bytes, CodePage codePage);
