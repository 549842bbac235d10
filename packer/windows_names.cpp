/*
 * Checks a stored name against what Windows can create. WindowsComponentFaults steps one component
 * in its code page and collects messages for forbidden characters, control characters and a
 * trailing dot or blank that Windows drops. WindowsCaseKey upper-cases a UTF-8 name, so names that
 * differ only in case share a key.
 */
#include "packer/windows_names.h"

#include <stdio.h>
#include <string.h>

#include "core/format/char_next.h"
#include "core/format/entry_name.h"
#include "packer/codepage.h"
#include "packer/platform/packer_platform.h"
#include "packer/utf8.h"

namespace {

// U+0000-U+10FFFF from valid UTF-8 and back.
std::u32string DecodeUtf8(const std::string& text) {
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        size_t length = Utf8CharacterLength(text, i);
        if (length == 0) return U"";
        const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data()) + i;
        // The lead byte keeps its low 7 - length payload bits: E2 82 AC gives 0x2, then 0x82, then
        // 0x20AC.
        char32_t c = length == 1 ? s[0] : s[0] & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) c = c << 6 | (s[k] & 0x3F);
        out += c;
        i += length;
    }
    return out;
}

}  // namespace

std::vector<std::string> WindowsComponentFaults(const std::string& stored, unsigned codePage) {
    std::vector<std::string> faults;
    std::string forbidden;
    bool control = false;
    // Stepping in the code page keeps a trail byte of a double-byte character from matching a
    // forbidden ASCII byte.
    for (const char* p = stored.c_str(); *p; p = CharNextInCodePage(p, codePage)) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20) control = true;
        else if (strchr("<>:\"|?*", c) && forbidden.find(static_cast<char>(c)) == std::string::npos)
            forbidden += static_cast<char>(c);
    }
    // Each forbidden character appears once, in first-seen order: "a?b?c:" gives "holds ? :, which
    // no Windows name may hold".
    if (!forbidden.empty()) {
        std::string fault = "holds";
        for (char c : forbidden) {
            fault += ' ';
            fault += c;
        }
        fault += ", which no Windows name may hold";
        faults.push_back(fault);
    }
    if (control) faults.push_back("holds a control character, which no Windows name may hold");
    char dropped = WindowsDroppedEnd(stored.c_str(), stored.c_str() + stored.size(), codePage);
    if (dropped) faults.push_back(std::string(dropped == '.' ? "ends in a dot" : "ends in a blank") + ", which Windows drops");
    return faults;
}

std::optional<std::string> WindowsCaseKey(const std::string& utf8) {
    std::string key;
    for (char32_t c : DecodeUtf8(utf8)) {
        std::optional<char32_t> upper = UpperCase(c);
        if (!upper) return std::nullopt;
        AppendUtf8(key, *upper);
    }
    return key;
}
