// Names the Windows extractor can create.
//
// The extractor hands each stored name to the Windows file functions, which
// drop a dot or a blank at the end of a name, allow none of <>:"|?* and no
// control character, and take two names that differ only in letter case for
// the same file. An archive for Windows is refused with such names instead
// of losing files at expansion.
#pragma once

#include <optional>
#include <string>
#include <vector>

// Why Windows cannot hold one component of a name (no separator in it),
// given as its bytes in a code page and stepped in that code page as
// CharNextA steps it; empty when it can.
std::vector<std::string> WindowsComponentFaults(const std::string& stored, unsigned codePage);

// The form in which Windows compares a name (UTF-8): each character in its
// simple Unicode upper case (UpperCase of the packer's platform layer),
// which covers the letters of every ANSI code page. nullopt when the system
// cannot tell (a C library without the C.UTF-8 locale).
std::optional<std::string> WindowsCaseKey(const std::string& utf8);
