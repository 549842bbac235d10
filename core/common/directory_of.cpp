/*
 * Copies the path up to its last backslash that starts a character, stepping with
 * PlatformCharNext; none gives empty.
 */
#include "core/common/directory_of.h"

#include "platform/platform.h"

bool DirectoryOf(const char* path, ByteString* folder) {
    const char* end = nullptr;  // just past the last backslash
    for (const char* p = path; *p; p = PlatformCharNext(p))
        if (*p == '\\') end = p + 1;
    return ByteStringAssign(folder, path, end ? (size_t)(end - path) : 0);
}
