#include "core/expansion/make_folders.h"

#include <string.h>

// Folders are made once per folder an archive names, not per file: the
// code here is kept small rather than fast.

static size_t HeldCount(const FolderChain* chain) { return chain->handles.length / sizeof(FileHandle); }

static FileHandle HeldAt(const FolderChain* chain, size_t index) {
    FileHandle handle;
    memcpy(&handle, chain->handles.bytes + index * sizeof(FileHandle), sizeof handle);
    return handle;
}

// Closes the folders held past the first `count`.
[[gnu::cold]] static void KeepHeld(FolderChain* chain, size_t count) {
    for (size_t i = HeldCount(chain); i > count; i--) PlatformClose(HeldAt(chain, i - 1));
    if (HeldCount(chain) > count) ByteStringTruncate(&chain->handles, count * sizeof(FileHandle));
}

[[gnu::cold]] static bool Hold(FolderChain* chain, FileHandle handle, Failure* failure) {
    if (ByteStringAppend(&chain->handles, (const char*)&handle, sizeof handle)) return true;
    PlatformClose(handle);
    return Fail(failure, kStatusNoMemory);
}

FileHandle FolderChainEnd(const FolderChain* chain) {
    size_t count = HeldCount(chain);
    return count ? HeldAt(chain, count - 1) : kInvalidFileHandle;
}

[[gnu::cold]] void ReleaseFolderChain(FolderChain* chain) {
    KeepHeld(chain, 0);
    ByteStringClear(&chain->path);
}

[[gnu::cold]] void FreeFolderChain(FolderChain* chain) {
    ReleaseFolderChain(chain);
    ByteStringFree(&chain->path);
    ByteStringFree(&chain->handles);
}

// Holds the target folder, the deepest prefix above the folders below it
// (`targetEnd` bytes of `text`; none: the current folder).
[[gnu::cold]] static bool HoldTarget(FolderChain* chain, char* text, size_t targetEnd, Failure* failure) {
    char kept = text[targetEnd];
    text[targetEnd] = 0;
    const char* target = targetEnd ? text : ".";
    FileHandle folder = PlatformOpenFolder(target);
    bool held = folder != kInvalidFileHandle ? Hold(chain, folder, failure)
                                             : FailNamed(failure, kStatusFolderError, target, PlatformLastError());
    text[targetEnd] = kept;
    return held;
}

[[gnu::cold]] static bool Walk(FolderChain* chain, char* text, size_t knownLength, size_t targetLength, Failure* failure) {
    const char* previous = nullptr;  // the character before the current one
    const char* p = text;
    size_t targetEnd = 0;  // the deepest prefix above the folders below the target
    size_t below = 0;      // folders below the target passed so far
    if (text[0] == '\\' && text[1] == '\\') {
        // \\server\share\...: the server part is never tested.
        p = text + 2;
        if (!*p) return true;
        while (*p && *p != '\\') p = PlatformCharNext(p);
        if (!*p) return true;
        previous = p;
        p = PlatformCharNext(p);
    }
    while (*p) {
        // A stored name's '/' separates folders on every system, as the
        // name rules take it: walk it as one, or the platform, which names
        // a folder by its last component, would skip what comes before it.
        while (*p != '\\' && *p != '/') {
            previous = p;
            p = PlatformCharNext(p);
        }
        size_t length = (size_t)(p - text);
        if (previous && *previous != ':') {
            // The prefix ends just before this separator.
            char* end = (char*)p;
            const char separator = *end;
            if (length < targetLength) {
                targetEnd = length;
                if (length >= knownLength) {
                    *end = 0;
                    uint32_t attributes = PlatformFileAttributes(text);
                    if (attributes == kPlatformNoAttributes) {
                        if (!PlatformCreateFolder(text)) return FailNamed(failure, kStatusFolderError, text, PlatformLastError());
                    } else if (!(attributes & kPlatformAttributeDirectory)) {
                        // A file in the way: nothing failed, so no system error.
                        return FailNamed(failure, kStatusFolderError, text);
                    }
                    *end = separator;
                }
            } else {
                // The target folder is held first, then each folder below
                // it opened inside the one before. The ones held for the
                // previous path that this one shares stay.
                if (below == 0 && (targetEnd >= knownLength || HeldCount(chain) == 0)) {
                    KeepHeld(chain, 0);
                    if (!HoldTarget(chain, text, targetEnd, failure)) return false;
                }
                below++;
                if (length >= knownLength || HeldCount(chain) <= below) {
                    KeepHeld(chain, below);
                    *end = 0;
                    bool inTheWay = false;
                    FileHandle folder = PlatformOpenFolderIn(FolderChainEnd(chain), text, &inTheWay);
                    if (folder == kInvalidFileHandle) {
                        // A file or a link in the way: nothing failed, so no system error.
                        if (inTheWay) return FailNamed(failure, kStatusFolderError, text);
                        return FailNamed(failure, kStatusFolderError, text, PlatformLastError());
                    }
                    if (!Hold(chain, folder, failure)) return false;
                    *end = separator;
                }
            }
        }
        previous = p;
        p = PlatformCharNext(p);
    }
    if (below == 0) {
        // Files go into the target folder itself.
        if (targetEnd >= knownLength || HeldCount(chain) == 0) {
            KeepHeld(chain, 0);
            return HoldTarget(chain, text, targetEnd, failure);
        }
    }
    KeepHeld(chain, below + 1);
    return true;
}

[[gnu::cold]] bool MakeFolders(FolderChain* chain, const char* folderPath, size_t targetLength, Failure* failure) {
    // The bytes the paths share. Up to there both walk through the same
    // characters, so a backslash inside it ended a prefix that the last
    // call tested (or skipped by the same rule).
    const char* previous = ByteStringText(&chain->path);
    size_t known = 0;
    if (chain->targetLength == targetLength)
        while (folderPath[known] && folderPath[known] == previous[known]) known++;
    if (!folderPath[known] && !previous[known] && HeldCount(chain)) return true;  // the same path
    chain->targetLength = targetLength;
    ByteString path = {};
    bool made = ByteStringAppendText(&path, folderPath) && ByteStringAppendByte(&path, 0);
    if (made) {
        // Find the last character: a trail byte of 0x5C is no backslash.
        ByteStringTruncate(&path, path.length - 1);
        const char* last = path.bytes;
        for (const char* p = path.bytes; *p; p = PlatformCharNext(p)) last = p;
        made = !*folderPath || *last == '\\' || ByteStringAppendByte(&path, '\\');
    }
    if (made)
        made = Walk(chain, path.bytes, known, targetLength, failure);
    else
        Fail(failure, kStatusNoMemory);
    ByteStringFree(&path);
    // Should anything fail, the next call opens every folder again.
    if (!made || !ByteStringAssign(&chain->path, folderPath, strlen(folderPath))) ReleaseFolderChain(chain);
    return made;
}
