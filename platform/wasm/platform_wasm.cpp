// platform.h in the browser: the library built for wasm32-wasi reads
// archives from memory and hands entries to memory, so it has no files,
// folders, console or process of its own. Every file call fails as a
// missing file would; nothing here touches the host.
#include <errno.h>

#include "platform/platform.h"

FileHandle PlatformOpenForRead(const char*) { return kInvalidFileHandle; }

FileHandle PlatformCreateNew(const char*, bool* exists) {
    *exists = false;
    return kInvalidFileHandle;
}

bool PlatformRead(FileHandle, void*, uint32_t, uint32_t* transferred) {
    *transferred = 0;
    return false;
}

bool PlatformWrite(FileHandle, const void*, uint32_t, uint32_t* transferred) {
    *transferred = 0;
    return false;
}

int64_t PlatformFileSize(FileHandle) { return -1; }
bool PlatformSeek(FileHandle, int64_t) { return false; }
int64_t PlatformTell(FileHandle) { return -1; }
bool PlatformClose(FileHandle) { return false; }

bool PlatformSetFileTimes(FileHandle, const FileTime*, const FileTime*, const FileTime*) { return false; }

bool PlatformDeleteFile(const char*) { return false; }
bool PlatformReplaceFile(const char*, const char*) { return false; }
bool PlatformMayReplace(const char*, FileHandle) { return false; }

int PlatformLastError() { return ENOSYS; }

bool PlatformFindFile(const char*) { return false; }
uint32_t PlatformFileAttributes(const char*) { return kPlatformNoAttributes; }
bool PlatformCreateFolder(const char*) { return false; }

// The page always names the code page; "this system's" steps bytes, and
// a byte of a multi-byte UTF-8 character is never one the rules look for.
const char* PlatformCharNext(const char* p) { return *p ? p + 1 : p; }

void PlatformStart(int, char**) {}
int PlatformArgumentCount() { return 0; }
const char* PlatformArgument(int) { return ""; }
const char* PlatformModulePath() { return nullptr; }
void PlatformImportPath(char*) {}
void PlatformExportPath(char*) {}

void PlatformErrorText(int, char* buffer, size_t capacity) {
    static const char kText[] = "not available in the browser";
    size_t i = 0;
    for (; capacity && i + 1 < capacity && kText[i]; i++) buffer[i] = kText[i];
    if (capacity) buffer[i] = 0;
}

uintptr_t PlatformShellStart(const char*) { return 0; }

// Only the extractor's driver ends the process, and it is not built here.
[[noreturn]] void PlatformExit(int) { __builtin_trap(); }

void PlatformConsoleWrite(const void*, size_t) {}
size_t PlatformConsoleRead(void*, size_t) { return 0; }
