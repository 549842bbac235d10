// MakeFolders: every folder along a folder path, outermost first, with the
// folders at and below the target folder held open.
//
// Each backslash (at the start of a character) ends a folder prefix that is
// tested and, when missing, created. Skipped: the empty prefix before a
// leading backslash (the root of the current drive), a drive such as "C:",
// and the server part of a network path "\\server\share\...".
//
// Below the target folder nothing is made or opened by its path alone:
// each folder is opened (made first when missing) inside the folder held
// before it, never through a link, and stays open while files go into it.
// Another process that swaps a made folder for a link meanwhile changes
// nothing about where the files go.
#pragma once

#include <stddef.h>

#include "core/common/byte_string.h"
#include "core/common/status.h"
#include "platform/platform.h"

struct FolderChain {
    ByteString path;     // the folder path made or found last
    ByteString handles;  // FileHandles: the target folder, then each folder below it on `path`
    size_t targetLength; // of the target folder at the start of `path`
};

// True when every prefix names an existing folder; then FolderChainEnd is
// the handle of the last one. Otherwise it stops at the first prefix that
// is not a folder and cannot be made one, records kStatusFolderError with
// that prefix as the name, and holds nothing. The folders `chain` held for
// the previous path and shares with this one are not tested again: an
// archive's files come folder by folder, and testing every prefix of every
// file's path would be most of the system calls an expansion makes besides
// its reads and writes.
//
// The first `targetLength` bytes are the target folder. A link in its own
// path is the user's and leads on; below it nothing is followed: a prefix
// that is a link (a symbolic link or junction), to a folder or not, is not
// a folder, so nothing is ever made or written through one.
bool MakeFolders(FolderChain* chain, const char* folderPath, size_t targetLength, Failure* failure);

// The folder the last MakeFolders ended in.
FileHandle FolderChainEnd(const FolderChain* chain);

// Closes every folder held and forgets the path.
void ReleaseFolderChain(FolderChain* chain);
void FreeFolderChain(FolderChain* chain);
