// An output file's life on disk: created new under a temporary name in its
// folder, and renamed over its final name only once it is complete, so
// that a failed or interrupted overwrite leaves the old file as it was.
// The steps of the library's expansion and of the extractor's file writer.
// Each takes the open folder the name lies in (make_folders.h), and
// creates, renames and removes only in that folder.
#pragma once

#include "core/common/byte_string.h"
#include "core/common/status.h"
#include "platform/platform.h"

// Creates a new file ".tarnwick-N.tmp" in the folder of `name` that will
// take `name`: *handle writes it, *temporaryName names it. Refused first
// when the name belongs to what a file may not replace (a folder, a
// device, FIFO or socket, or the archive `reading`). kStatusWriteError or
// kStatusNoMemory on failure, with *systemError the system's error.
StatusCode CreateTemporaryFile(FileHandle folder, const char* name, FileHandle reading, ByteString* temporaryName, FileHandle* handle,
                               int* systemError);

// Sets the three time stamps (after the last write, so that the file keeps
// its stored last write time), closes the file and renames it over `name`
// (a file or link there is replaced, not written through). On failure,
// kStatusWriteError with the temporary file removed. The handle is spent
// either way.
StatusCode CompleteTemporaryFile(FileHandle folder, FileHandle* handle, ByteString* temporaryName, const char* name,
                                 const FileTime* creationTime, const FileTime* lastAccessTime,
                                 const FileTime* lastWriteTime, int* systemError);

// Closes and removes the temporary file, if one is open.
void AbandonTemporaryFile(FileHandle folder, FileHandle* handle, ByteString* temporaryName);
