/*
 * Creates an output file under a fresh numbered name in its open folder, then either finishes it
 * (times set, closed, renamed over the final name) or abandons it (closed and deleted).
 * CreateTemporaryFile comes first. CompleteTemporaryFile or AbandonTemporaryFile then spends the
 * handle, and AbandonTemporaryFile finds an invalid handle and does nothing.
 */
#include "core/expansion/output_file.h"

#include "core/common/directory_of.h"

// Temporary names try this many numbers before the folder is taken to be
// unwritable.
static const unsigned kTemporaryTries = 1000;

StatusCode CreateTemporaryFile(FileHandle folder, const char* name, FileHandle reading, ByteString* temporaryName, FileHandle* handle,
                               int* systemError) {
    *handle = kInvalidFileHandle;
    *systemError = 0;
    // The check comes before anything is made, so a refused name leaves no file behind.
    if (!PlatformMayReplace(name, reading)) {
        *systemError = PlatformLastError();
        return kStatusWriteError;
    }
    // Created new: an existing name (a leftover of a killed run, a link
    // planted there) is never opened, only passed over.
    if (!DirectoryOf(name, temporaryName)) return kStatusNoMemory;
    const size_t folderLength = temporaryName->length;
    for (unsigned n = 1;; n++) {
        char digits[12];
        size_t count = sizeof digits;
        // Writes n's decimal digits backward from the array's end: for n = 123, count falls from
        // 12 to 9, and digits[9..11] hold "123".
        for (unsigned v = n; v; v /= 10) digits[--count] = (char)('0' + v % 10);
        // Each try starts again from the DirectoryOf prefix, whose length folderLength keeps.
        ByteStringTruncate(temporaryName, folderLength);
        if (!ByteStringAppendText(temporaryName, ".tarnwick-") ||
            !ByteStringAppend(temporaryName, digits + count, sizeof digits - count) ||
            !ByteStringAppendText(temporaryName, ".tmp"))
            return kStatusNoMemory;
        bool exists = false;
        *handle = PlatformCreateNewIn(folder, ByteStringText(temporaryName), &exists);
        if (*handle != kInvalidFileHandle) return kStatusOk;
        // Only a name that is already taken moves on to the next number. Any other failure, or the
        // kTemporaryTries-th try, ends with the system's error and an empty name.
        if (!exists || n == kTemporaryTries) {
            *systemError = PlatformLastError();
            ByteStringClear(temporaryName);
            return kStatusWriteError;
        }
    }
}

StatusCode CompleteTemporaryFile(FileHandle folder, FileHandle* handle, ByteString* temporaryName, const char* name,
                                 const FileTime* creationTime, const FileTime* lastAccessTime,
                                 const FileTime* lastWriteTime, int* systemError) {
    const char* temporary = ByteStringText(temporaryName);
    bool done = PlatformSetFileTimes(*handle, creationTime, lastAccessTime, lastWriteTime);
    // The error is read before the close, which may change PlatformLastError, so the first
    // failure's error is the one reported.
    int error = done ? 0 : PlatformLastError();
    // Whether or not the system closed it, the handle is spent.
    bool closed = PlatformClose(*handle);
    *handle = kInvalidFileHandle;
    if (done && !closed) error = PlatformLastError();
    done = done && closed && PlatformReplaceFileIn(folder, temporary, name);
    if (!done) {
        // Still 0 here means the times and the close succeeded, so the rename's error is taken.
        if (error == 0) error = PlatformLastError();
        PlatformDeleteFileIn(folder, temporary);
    }
    ByteStringClear(temporaryName);
    *systemError = error;
    return done ? kStatusOk : kStatusWriteError;
}

void AbandonTemporaryFile(FileHandle folder, FileHandle* handle, ByteString* temporaryName) {
    // With no open file, as after CompleteTemporaryFile or a failed CreateTemporaryFile, there is
    // nothing to close or remove.
    if (*handle == kInvalidFileHandle) return;
    PlatformClose(*handle);
    PlatformDeleteFileIn(folder, ByteStringText(temporaryName));
    ByteStringClear(temporaryName);
    *handle = kInvalidFileHandle;
}
