// Code pages of names and texts stored in an archive.
//
// The extractor takes entry names, the message, the run command and the
// password as bytes in the ANSI code page of the Windows system it runs on.
// The packer reads names and texts as UTF-8 and writes them in the code page
// the user asks for; list and extract read them back the same way.
#pragma once

#include <optional>
#include <string>

// A code page by its Windows number: one of kCodePages
// (core/format/code_pages.h). The pages named here are those the packer
// treats apart.
enum class CodePage : unsigned {
    kShiftJis932 = 932,
    kWindows1252 = 1252,
    kUtf8 = 65001,
};

// What --codepage takes, for usage errors; the help texts say the same
// (a unit test holds both to kCodePages).
extern const char kCodePageChoices[];

// A name of kCodePages ("932", "utf8"), or "utf-8" or "65001" for UTF-8.
std::optional<CodePage> ParseCodePage(const std::string& text);
const char* CodePageName(CodePage codePage);

// The code page when --codepage is not given: 1252, or on Windows the
// system's ANSI code page (1252 when that is UTF-8 or not in kCodePages).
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
