// The code pages an archive's names and texts can be stored in. The
// extractor takes every stored byte string in the ANSI code page of the
// Windows system it runs on, so the packer writes them in the one the user
// names: a Windows ANSI code page, or UTF-8 for the native extractor, whose
// system code page it is. (The format records no code page.)
#pragma once

struct CodePageInfo {
    unsigned number;   // the Windows number (1252, 65001)
    const char* name;  // as the packer's --codepage and the browser page take it
};

inline constexpr CodePageInfo kCodePages[] = {
    {874, "874"},   {932, "932"},   {936, "936"},   {949, "949"},   {950, "950"},
    {1250, "1250"}, {1251, "1251"}, {1252, "1252"}, {1253, "1253"}, {1254, "1254"},
    {1255, "1255"}, {1256, "1256"}, {1257, "1257"}, {1258, "1258"}, {65001, "utf8"},
};
