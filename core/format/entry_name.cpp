#include "core/format/entry_name.h"

#include <string.h>

#include "core/format/char_next.h"
#include "platform/platform.h"

bool IsFolderEntryName(const ByteString* name) {
    size_t n = name->length;
    return n >= 1 && name->bytes[n - 1] == '.' && (n == 1 || name->bytes[n - 2] == '\\');
}

static bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// "..", and what Windows may read as ".." once it drops a component's
// trailing dots and blanks ("...", ".. ").
static bool IsParentComponent(const char* begin, const char* end) {
    int dots = 0;
    for (const char* p = begin; p < end; p++) {
        if (*p == '.') dots++;
        else if (*p != ' ') return false;
    }
    return dots >= 2;
}

static char Upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - ('a' - 'A')) : c; }

// The superscript digits one to three that Windows takes for device
// digits, as stored in each code page that has them.
struct Superscripts {
    unsigned codePage;
    const char* digits[3];
};

static const Superscripts kSuperscripts[] = {
    {1252, {"\xB9", "\xB2", "\xB3"}},         {1253, {"\xB2", "\xB3", nullptr}},
    {1254, {"\xB9", "\xB2", "\xB3"}},         {1255, {"\xB9", "\xB2", "\xB3"}},
    {1256, {"\xB9", "\xB2", "\xB3"}},         {1257, {"\xB9", "\xB2", "\xB3"}},
    {1258, {"\xB9", "\xB2", "\xB3"}},         {949, {"\xA9\xF6", "\xA9\xF7", "\xA9\xF8"}},
    {65001, {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"}},
};

static bool IsDeviceDigit(const char* begin, const char* end, unsigned codePage) {
    size_t length = (size_t)(end - begin);
    if (length == 1 && *begin >= '0' && *begin <= '9') return true;
    if (codePage == kSystemCodePage) codePage = PlatformCodePage();
    for (const Superscripts& page : kSuperscripts) {
        if (page.codePage != codePage) continue;
        for (const char* digit : page.digits)
            if (digit && strlen(digit) == length && !memcmp(digit, begin, length)) return true;
    }
    return false;
}

static bool StartsWithName(const char* begin, const char* end, const char* name) {
    size_t length = strlen(name);
    if ((size_t)(end - begin) < length) return false;
    for (size_t i = 0; i < length; i++)
        if (Upper(begin[i]) != name[i]) return false;
    return true;
}

// CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM and LPT with a digit, with any
// extension and trailing blanks: Windows opens the device, not a file in
// the folder.
static bool IsDeviceComponent(const char* begin, const char* end, unsigned codePage) {
    const char* stem = begin;
    while (stem < end && *stem != '.') stem++;
    while (stem > begin && stem[-1] == ' ') stem--;
    size_t length = (size_t)(stem - begin);
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* device : kDevices)
        if (length == strlen(device) && StartsWithName(begin, stem, device)) return true;
    return (StartsWithName(begin, stem, "COM") || StartsWithName(begin, stem, "LPT")) &&
           length > 3 && IsDeviceDigit(begin + 3, stem, codePage);
}

char WindowsDroppedEnd(const char* begin, const char* end, unsigned codePage) {
    const char* last = nullptr;
    for (const char* p = begin; p < end; p = CharNextInCodePage(p, codePage)) last = p;
    bool folderMark = end - begin == 1 && *begin == '.';
    return last && (*last == '.' || *last == ' ') && !folderMark ? *last : 0;
}

// What Windows would not create as named: a wildcard in it, or a dot or a
// blank at its end.
static bool IsWindowsFault(const char* begin, const char* end, unsigned codePage) {
    for (const char* p = begin; p < end; p = CharNextInCodePage(p, codePage))
        if (*p == '*' || *p == '?') return true;
    return WindowsDroppedEnd(begin, end, codePage) != 0;
}

bool EntryNameIsSafeFor(const char* name, unsigned codePage, bool windowsNames) {
    if (IsSeparator(name[0])) return false;
    const char* component = name;
    for (const char* p = name;; p = CharNextInCodePage(p, codePage)) {
        if (*p == ':') return false;
        if (*p == 0 || IsSeparator(*p)) {
            if (IsParentComponent(component, p) || IsDeviceComponent(component, p, codePage)) return false;
            if (windowsNames && IsWindowsFault(component, p, codePage)) return false;
            if (*p == 0) return true;
            component = p + 1;
        }
    }
}

bool EntryNameIsSafe(const char* name, unsigned codePage) {
    return EntryNameIsSafeFor(name, codePage, PlatformHasWindowsNames());
}
