// MakeFolders: every folder along a folder path, outermost first.
//
// Each backslash (at the start of a character) ends a folder prefix that is
// tested and, when missing, created. Skipped: the empty prefix before a
// leading backslash (the root of the current drive), a drive such as "C:",
// and the server part of a network path "\\server\share\...".
#pragma once

#include <stddef.h>

// Returns only when every prefix names an existing folder; otherwise
// "Cannot make folder : " prefix BEL, and exit code 2 at once. Prefixes
// that end before byte `knownLength` are taken as folders the caller has
// made or found already, and are not tested again.
void MakeFolders(const char* folderPath, size_t knownLength = 0);
