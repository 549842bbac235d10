#include "core/expansion/make_folders.h"

#include <string.h>

#include "core/common/byte_string.h"
#include "platform/platform.h"

bool MakeFolders(const char* folderPath, size_t knownLength, size_t targetLength, Failure* failure) {
    if (!*folderPath) return true;
    ByteString path = {};
    bool made = true;
    if (!ByteStringAppendText(&path, folderPath)) return Fail(failure, kStatusNoMemory);
    // Find the last character: a trail byte of 0x5C is no backslash.
    const char* last = path.bytes;
    for (const char* p = path.bytes; *p; p = PlatformCharNext(p)) last = p;
    if (*last != '\\' && !ByteStringAppendByte(&path, '\\')) {
        ByteStringFree(&path);
        return Fail(failure, kStatusNoMemory);
    }

    char* text = path.bytes;
    const char* previous = nullptr;  // the character before the current one
    const char* p = text;
    if (text[0] == '\\' && text[1] == '\\') {
        // \\server\share\...: the server part is never tested.
        p = text + 2;
        if (!*p) goto done;
        while (*p && *p != '\\') p = PlatformCharNext(p);
        if (!*p) goto done;
        previous = p;
        p = PlatformCharNext(p);
    }
    while (*p) {
        while (*p != '\\') {
            previous = p;
            p = PlatformCharNext(p);
        }
        if (previous && *previous != ':' && (size_t)(p - text) >= knownLength) {
            // The prefix ends just before this backslash.
            char* end = (char*)p;
            *end = 0;
            uint32_t attributes = PlatformFileAttributes(text);
            bool below = (size_t)(p - text) >= targetLength;
            if (attributes == kPlatformNoAttributes) {
                if (!PlatformCreateFolder(text)) {
                    made = FailNamed(failure, kStatusFolderError, text, PlatformLastError());
                    goto done;
                }
            } else if (!(attributes & kPlatformAttributeDirectory) ||
                       (below && (attributes & kPlatformAttributeReparsePoint))) {
                // A file or a link in the way: nothing failed, so no system error.
                made = FailNamed(failure, kStatusFolderError, text);
                goto done;
            }
            *end = '\\';
        }
        previous = p;
        p = PlatformCharNext(p);
    }
done:
    ByteStringFree(&path);
    return made;
}
