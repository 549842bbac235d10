// platform.h in the browser. The library built for wasm32-wasi has no
// folders, console or process of its own, and no file system: the only
// files are those the page lends it, read through the functions it
// imports from the module "page" (tarnwick.js gives them). The archive's
// bytes stay in the page and come over a piece at a time, so they are
// never copied into this memory whole. Every other file call fails as a
// missing file would; nothing here touches the host.
#include <errno.h>

#include "platform/platform.h"

#define PAGE_IMPORT(name) __attribute__((import_module("page"), import_name(name)))
extern "C" {
PAGE_IMPORT("open") int32_t PageOpen(const char* path);  // a file number, or -1 for no such file
PAGE_IMPORT("size") int64_t PageSize(int32_t file);
// Copies up to `count` bytes from the position on and moves it past them;
// how many (fewer only at the end).
PAGE_IMPORT("read") uint32_t PageRead(int32_t file, void* buffer, uint32_t count);
PAGE_IMPORT("seek") void PageSeek(int32_t file, int64_t position);
PAGE_IMPORT("tell") int64_t PageTell(int32_t file);
PAGE_IMPORT("close") void PageClose(int32_t file);
}

static int gLastError = ENOSYS;

FileHandle PlatformOpenForRead(const char* path) {
    int32_t file = PageOpen(path);
    gLastError = file < 0 ? ENOENT : 0;
    return file < 0 ? kInvalidFileHandle : (FileHandle)file;
}

FileHandle PlatformCreateNew(const char*, bool* exists) {
    *exists = false;
    gLastError = ENOSYS;
    return kInvalidFileHandle;
}

bool PlatformRead(FileHandle file, void* buffer, uint32_t count, uint32_t* transferred) {
    *transferred = PageRead((int32_t)file, buffer, count);
    return true;
}

bool PlatformWrite(FileHandle, const void*, uint32_t, uint32_t* transferred) {
    *transferred = 0;
    gLastError = ENOSYS;
    return false;
}

int64_t PlatformFileSize(FileHandle file) { return PageSize((int32_t)file); }

bool PlatformSeek(FileHandle file, int64_t position) {
    if (position < 0) return false;
    PageSeek((int32_t)file, position);
    return true;
}

int64_t PlatformTell(FileHandle file) { return PageTell((int32_t)file); }

bool PlatformClose(FileHandle file) {
    PageClose((int32_t)file);
    return true;
}

bool PlatformSetFileTimes(FileHandle, const FileTime*, const FileTime*, const FileTime*) { return false; }

bool PlatformDeleteFile(const char*) { return false; }
bool PlatformReplaceFile(const char*, const char*) { return false; }
bool PlatformMayReplace(const char*, FileHandle) { return false; }

int PlatformLastError() { return gLastError; }

bool PlatformFindFile(const char*) { return false; }

// The page's names are the archive's, in UTF-8, and never files of a
// Windows system.
bool PlatformHasWindowsNames() { return false; }

unsigned PlatformCodePage() { return 65001; }
uint32_t PlatformFileAttributes(const char*) { return kPlatformNoAttributes; }
bool PlatformCreateFolder(const char*) { return false; }
FileHandle PlatformOpenFolder(const char*) { return kInvalidFileHandle; }
FileHandle PlatformOpenFolderIn(FileHandle, const char*, bool* inTheWay) {
    *inTheWay = false;
    return kInvalidFileHandle;
}
FileHandle PlatformCreateNewIn(FileHandle, const char*, bool* exists) {
    *exists = false;
    return kInvalidFileHandle;
}
bool PlatformReplaceFileIn(FileHandle, const char*, const char*) { return false; }
bool PlatformDeleteFileIn(FileHandle, const char*) { return false; }

// No second thread here: the caller does the work itself.
PlatformWorker* PlatformStartWorker(void (*)(PlatformWorker*, void*), void*) { return nullptr; }
void PlatformJoinWorker(PlatformWorker*) {}
void PlatformLockWorker(PlatformWorker*) {}
void PlatformUnlockWorker(PlatformWorker*) {}
void PlatformWaitWorker(PlatformWorker*) {}
void PlatformWakeWorker(PlatformWorker*) {}

// The page always names the code page; "this system's" steps bytes, and
// a byte of a multi-byte UTF-8 character is never one the rules look for.
const char* PlatformCharNext(const char* p) { return *p ? p + 1 : p; }

void PlatformStart(int, char**) {}
int PlatformArgumentCount() { return 0; }
const char* PlatformArgument(int) { return ""; }
const char* PlatformModulePath() { return nullptr; }
void PlatformImportPath(char*) {}
void PlatformExportPath(char*) {}

void PlatformErrorText(int error, char* buffer, size_t capacity) {
    const char* text = error == ENOENT ? "no such file in the page" : "not available in the browser";
    size_t i = 0;
    for (; capacity && i + 1 < capacity && text[i]; i++) buffer[i] = text[i];
    if (capacity) buffer[i] = 0;
}

uintptr_t PlatformShellStart(const char*, const char*) { return 0; }
void PlatformCatchInterrupts() {}
void PlatformNoteFileInMaking(FileHandle, const char*) {}
void PlatformTakeZoneMark(const char*) {}
void PlatformGiveZoneMark(FileHandle, const char*) {}

// Only the extractor's driver ends the process, and it is not built here.
[[noreturn]] void PlatformExit(int) { __builtin_trap(); }

void PlatformConsoleWrite(const void*, size_t) {}
size_t PlatformConsoleRead(void*, size_t) { return 0; }
