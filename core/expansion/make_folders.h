// MakeFolders: every folder along a folder path, outermost first.
//
// Each backslash (at the start of a character) ends a folder prefix that is
// tested and, when missing, created. Skipped: the empty prefix before a
// leading backslash (the root of the current drive), a drive such as "C:",
// and the server part of a network path "\\server\share\...".
#pragma once

#include <stddef.h>

#include "core/common/status.h"

// True when every prefix names an existing folder. Otherwise it stops at
// the first prefix that is not a folder and cannot be made one, and
// records kStatusFolderError with that prefix as the name. Prefixes that
// end before byte `knownLength` are taken as folders the caller has made or
// found already, and are not tested again.
//
// The first `targetLength` bytes are the target folder. A link in its own
// path is the user's and leads on; below it nothing is followed: a prefix
// that is a link (a symbolic link or junction), to a folder or not, is not
// a folder, so nothing is ever made or written through one.
bool MakeFolders(const char* folderPath, size_t knownLength, size_t targetLength, Failure* failure);
