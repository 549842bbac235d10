// The \\?\ form of a full path, which the wide file functions take past the
// plain form's 260 characters. No system header here, so that the native
// tests check it too.
#pragma once

#include <wchar.h>

// `full` is a full path as GetFullPathNameW gives it, with six writable
// units in front of it. Returns where its \\?\ form begins, made in place:
// "\\?\C:\dir" for "C:\dir", "\\?\UNC\server\share" for "\\server\share"
// (the prefix takes the place of the first backslash of the two), and a
// path already in a device form (\\?\..., \\.\...) as it is.
inline wchar_t* LongPathForm(wchar_t* full) {
    const wchar_t* prefix = L"\\\\?\\";
    wchar_t* start = full - 4;
    if (full[0] == '\\' && full[1] == '\\') {
        if ((full[2] == '?' || full[2] == '.') && full[3] == '\\') return full;
        prefix = L"\\\\?\\UNC\\";
        start = full - 6;
    }
    for (wchar_t* to = start; *prefix; prefix++) *to++ = *prefix;
    return start;
}
