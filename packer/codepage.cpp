#include "packer/codepage.h"

#include "core/format/code_pages.h"
#include "packer/platform/packer_platform.h"

namespace {

bool IsAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace

const char kCodePageChoices[] = "874, 932, 936, 949, 950, 1250 to 1258, or utf8";

std::optional<CodePage> ParseCodePage(const std::string& text) {
    if (text == "utf-8" || text == "UTF-8" || text == "65001") return CodePage::kUtf8;
    for (const CodePageInfo& page : kCodePages)
        if (text == page.name) return static_cast<CodePage>(page.number);
    return std::nullopt;
}

CodePage DefaultCodePage() {
    const unsigned number = DefaultCodePageNumber();
    if (number == CodePageNumber(CodePage::kUtf8)) return CodePage::kWindows1252;
    for (const CodePageInfo& page : kCodePages)
        if (page.number == number) return static_cast<CodePage>(number);
    return CodePage::kWindows1252;
}

const char* CodePageName(CodePage codePage) {
    for (const CodePageInfo& page : kCodePages)
        if (page.number == CodePageNumber(codePage)) return page.name;
    return "utf8";
}

unsigned CodePageNumber(CodePage codePage) { return static_cast<unsigned>(codePage); }

size_t Utf8CharacterLength(const std::string& text, size_t at) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    if (at >= n) return 0;
    unsigned char c = s[at];
    if (c < 0x80) return 1;
    size_t trail;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) trail = 1;
    else if (c >= 0xE0 && c <= 0xEF) { trail = 2; if (c == 0xE0) low = 0xA0; if (c == 0xED) high = 0x9F; }
    else if (c >= 0xF0 && c <= 0xF4) { trail = 3; if (c == 0xF0) low = 0x90; if (c == 0xF4) high = 0x8F; }
    else return 0;
    if (at + trail >= n) return 0;
    if (s[at + 1] < low || s[at + 1] > high) return 0;
    for (size_t k = 2; k <= trail; ++k)
        if ((s[at + k] & 0xC0) != 0x80) return 0;
    return trail + 1;
}

bool IsValidUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        size_t length = Utf8CharacterLength(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::optional<std::string> FromUtf8(const std::string& utf8, CodePage codePage) {
    if (!IsValidUtf8(utf8)) return std::nullopt;
    if (codePage == CodePage::kUtf8 || IsAscii(utf8)) return utf8;
    return Utf8ToCodePage(utf8, CodePageNumber(codePage));
}

std::optional<std::string> ToUtf8(const std::string& bytes, CodePage codePage) {
    if (codePage == CodePage::kUtf8) {
        if (!IsValidUtf8(bytes)) return std::nullopt;
        return bytes;
    }
    if (IsAscii(bytes)) return bytes;
    return CodePageToUtf8(bytes, CodePageNumber(codePage));
}
