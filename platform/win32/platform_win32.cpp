// platform.h on Win32: each function is the Win32 call the archive format's
// behaviour is defined by, with the same arguments. Paths arrive in the ANSI
// code page and go to the wide form of the call (see WidePath), so that
// paths longer than the plain form takes still work.
//
// The extractor is appended to every archive, so this file keeps it small:
// it uses no C runtime stdio and no C++ runtime. Memory comes from the
// process heap, the console is reached through the standard handles with
// ReadFile/WriteFile (bytes pass unchanged, CR LF included) unless they are
// a console (see the end of this file), and the command line is split here
// by the program's own rule rather than by the runtime.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/platform.h"
#include "platform/win32/ansi_text.h"
#include "platform/win32/long_path.h"

namespace {

HANDLE AsHandle(FileHandle handle) { return reinterpret_cast<HANDLE>(handle); }

FileHandle FromHandle(HANDLE handle) { return reinterpret_cast<FileHandle>(handle); }

void* HeapBytes(size_t count) { return HeapAlloc(GetProcessHeap(), 0, count); }

void FreeHeapBytes(void* bytes) { HeapFree(GetProcessHeap(), 0, bytes); }

FILETIME ToFiletime(const FileTime& time) {
    FILETIME result;
    result.dwLowDateTime = time.lowDateTime;
    result.dwHighDateTime = time.highDateTime;
    return result;
}

// Paths the system gives in UTF-16: the program's own path and the command
// line. The core works with paths in the ANSI code page. A path that the
// code page holds exactly is handed to it in the code page, as the A
// functions would give it. A folder can have characters that the code page
// lacks, though ("Łódź 表" under 1252), and the A functions give
// their best fit ("Lodz ?"), which names another folder, or none. Such a
// path is kept here in UTF-16, and the core gets the code page's form with
// "?" for each missing character, never a best fit. No Windows name holds
// a "?", so that form names nothing on the disk: where a path the core
// makes begins with the kept path or one of its folders (the folder it
// expands into), WidePath puts the kept UTF-16 text in its place. The
// console shows the "?" form.
struct KeptPath {
    const char* ansi;
    const wchar_t* wide;
};
KeptPath gKept[4];  // the program's path, arguments 0 to 2: what the extractor opens
int gKeptCount;

// The core's form of a NUL-terminated UTF-16 path, on the heap; the path
// is kept when the code page does not hold it exactly. Null when memory
// runs out or the system cannot convert it.
[[gnu::cold]] char* CoreForm(const wchar_t* wide) {
    // UTF-8 holds every character; only a lone surrogate has no form there.
    const bool utf8 = GetACP() == CP_UTF8;
    BOOL missing = FALSE;
    DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    int bytes = WideCharToMultiByte(CP_ACP, flags, wide, -1, nullptr, 0, utf8 ? nullptr : "?",
                                    utf8 ? nullptr : &missing);
    if (bytes == 0 && utf8) {
        missing = TRUE;
        flags = 0;
        bytes = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    }
    char* ansi = bytes > 0 ? static_cast<char*>(HeapBytes(bytes)) : nullptr;
    if (ansi == nullptr ||
        WideCharToMultiByte(CP_ACP, flags, wide, -1, ansi, bytes, utf8 ? nullptr : "?", nullptr) == 0)
        return nullptr;
    if (missing && gKeptCount < 4) gKept[gKeptCount++] = {ansi, wide};
    return ansi;
}

// The UTF-16 text that stands for the start of the core's `*path`: the
// longest start that is a kept path whole or one of its folders (with or
// without the backslash after it: folders are made and tested one at a
// time). Moves *path past that start and gives the text's length in
// *units; none (0 units) for any other path. A kept path and its UTF-16
// text have their backslashes in the same places, character for character.
const wchar_t* KeptFront(const char** path, int* units) {
    const char* p = *path;
    const wchar_t* front = L"";
    int frontBytes = 0;
    for (int i = 0; i < gKeptCount; i++) {
        const char* a = gKept[i].ansi;
        const wchar_t* w = gKept[i].wide;
        for (int at = 0, wideAt = 0;;) {  // at the start of a name in both
            int end = at, wideEnd = wideAt;
            while (a[end] != 0 && a[end] != '\\') end = static_cast<int>(PlatformCharNext(a + end) - a);
            while (w[wideEnd] != 0 && w[wideEnd] != '\\') wideEnd++;
            int same = at;
            while (same < end && p[same] == a[same]) same++;
            if (same < end) break;
            const bool below = a[end] != 0 && p[end] == '\\';
            if ((p[end] == 0 || below) && end + below > frontBytes) {
                front = w;
                frontBytes = end + below;
                *units = wideEnd + below;
            }
            if (!below) break;
            at = end + 1;
            wideAt = wideEnd + 1;
        }
    }
    *path += frontBytes;
    return front;
}

// A path for the wide file functions: the ANSI path converted to UTF-16,
// a kept path's start put back (KeptFront).
// One the plain form reaches (its full path shorter than kPlainPathUnits)
// goes as it is, so the system treats it exactly as the ANSI call would.
// A longer one goes in the \\?\ form (long_path.h), which the system takes
// as it stands: so it is made full first, with "." and ".." resolved and
// '/' turned into '\', as the plain form would have it.
// Short paths stay on the stack; only long ones take heap memory.
const DWORD kPlainPathUnits = MAX_PATH - 12;  // CreateDirectory's limit: room for an 8.3 name

struct WidePath {
    explicit WidePath(const char* path);
    ~WidePath();
    WidePath(const WidePath&) = delete;
    WidePath& operator=(const WidePath&) = delete;

    const wchar_t* text;  // an empty path, which every call refuses, when memory ran out
    wchar_t* converted;
    wchar_t* full = nullptr;
    wchar_t local[MAX_PATH];
};

// Cold, so that GCC makes these two small rather than fast: each goes with
// a system call, and the extractor travels with every archive.
[[gnu::cold]] WidePath::WidePath(const char* path) : text(L""), converted(local) {
    int front = 0;  // units of a kept path's UTF-16 text put in front
    const wchar_t* frontText = KeptFront(&path, &front);
    int units = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
    if (units == 0) return;
    if (front + units > MAX_PATH) converted = static_cast<wchar_t*>(HeapBytes((front + units) * sizeof(wchar_t)));
    if (converted == nullptr) return;
    CopyMemory(converted, frontText, front * sizeof(wchar_t));
    if (MultiByteToWideChar(CP_ACP, 0, path, -1, converted + front, units) == 0) return;
    text = converted;
    DWORD need = GetFullPathNameW(converted, 0, nullptr, nullptr);  // NUL included
    if (need <= kPlainPathUnits) return;
    full = static_cast<wchar_t*>(HeapBytes((need + 6) * sizeof(wchar_t)));
    if (full == nullptr) return;
    DWORD length = GetFullPathNameW(converted, need, full + 6, nullptr);
    if (length > 0 && length < need) text = LongPathForm(full + 6);
}

// Keeps the error of the call the path was made for.
[[gnu::cold]] WidePath::~WidePath() {
    DWORD error = GetLastError();
    if (converted != local && converted != nullptr) FreeHeapBytes(converted);
    if (full != nullptr) FreeHeapBytes(full);
    SetLastError(error);
}

// ---------------------------------------------------------------------------
// Command line
// ---------------------------------------------------------------------------

// The command line split into arguments, argument 0 (the program) first.
// Split once, on first use; the strings live until the process ends.
bool gArgumentsSplit = false;
int gArgumentTotal = 0;      // argument 0 included
char** gArguments = nullptr;

// Arguments are separated by blanks (any character up to 32); a stretch in
// double quotes may contain blanks, and the quotes themselves are dropped.
// There is no escape character: a backslash is an ordinary character. The
// line is split in UTF-16, as the system gives it, and each argument
// handed on in its core form (see KeptPath).
void SplitCommandLine() {
    if (gArgumentsSplit) return;
    gArgumentsSplit = true;

    const wchar_t* line = GetCommandLineW();
    if (line == nullptr) return;
    size_t length = 0;
    while (line[length] != 0) ++length;

    // Every argument ends at a blank or at the end of the line, and its text
    // is never longer than its stretch of the line: length + 1 units hold all
    // of them with their NULs. Two units of line per argument at least,
    // except for the last one.
    wchar_t* text = static_cast<wchar_t*>(HeapBytes((length + 1) * sizeof(wchar_t)));
    char** arguments = static_cast<char**>(HeapBytes((length / 2 + 2) * sizeof(char*)));
    if (text == nullptr || arguments == nullptr) return;

    const wchar_t* p = line;
    wchar_t* out = text;
    int count = 0;
    for (;;) {
        while (*p != 0 && *p <= 32) ++p;
        if (*p == 0) break;
        wchar_t* argument = out;
        bool quoted = false;
        while (*p != 0 && (quoted || *p > 32)) {
            if (*p == '"') {
                quoted = !quoted;
            } else {
                *out++ = *p;
            }
            ++p;
        }
        *out++ = 0;
        arguments[count] = CoreForm(argument);
        if (arguments[count++] == nullptr) return;
    }
    gArguments = arguments;
    gArgumentTotal = count;
}

// The module's path, asked once; nullptr when the system cannot give it.
bool gModulePathAsked = false;
char* gModulePath = nullptr;

}  // namespace

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

FileHandle PlatformOpenForRead(const char* path) {
    HANDLE handle = CreateFileW(WidePath(path).text, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    // Only a file on a disk can hold an archive: reading a pipe or the
    // console would wait for a writer or a typist.
    if (handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        SetLastError(ERROR_INVALID_PARAMETER);
        return kInvalidFileHandle;
    }
    return FromHandle(handle);
}

FileHandle PlatformCreateNew(const char* path, bool* exists) {
    HANDLE handle =
        CreateFileW(WidePath(path).text, GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                    nullptr);
    *exists = handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS;
    return FromHandle(handle);
}

bool PlatformRead(FileHandle handle, void* buffer, uint32_t count, uint32_t* transferred) {
    DWORD done = 0;
    BOOL ok = ReadFile(AsHandle(handle), buffer, count, &done, nullptr);
    *transferred = done;
    return ok != FALSE;
}

bool PlatformWrite(FileHandle handle, const void* buffer, uint32_t count, uint32_t* transferred) {
    DWORD done = 0;
    BOOL ok = WriteFile(AsHandle(handle), buffer, count, &done, nullptr);
    *transferred = done;
    return ok != FALSE;
}

int64_t PlatformFileSize(FileHandle handle) {
    DWORD high = 0;
    DWORD low = GetFileSize(AsHandle(handle), &high);
    return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
}

// SetFilePointer returns the low half of the new position; all 32 bits set
// is also a valid low half, so only GetLastError tells a failure apart.
bool PlatformSeek(FileHandle handle, int64_t position) {
    LONG high = static_cast<LONG>(position >> 32);
    SetLastError(0);
    DWORD low = SetFilePointer(AsHandle(handle), static_cast<LONG>(static_cast<uint32_t>(position)),
                               &high, FILE_BEGIN);
    return !(low == INVALID_SET_FILE_POINTER && GetLastError() != 0);
}

int64_t PlatformTell(FileHandle handle) {
    LONG high = 0;
    SetLastError(0);
    DWORD low = SetFilePointer(AsHandle(handle), 0, &high, FILE_CURRENT);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != 0) return -1;
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low);
}

bool PlatformClose(FileHandle handle) { return CloseHandle(AsHandle(handle)) != FALSE; }

bool PlatformSetFileTimes(FileHandle handle, const FileTime* creationTime,
                          const FileTime* lastAccessTime, const FileTime* lastWriteTime) {
    FILETIME creation, access, write;
    if (creationTime != nullptr) creation = ToFiletime(*creationTime);
    if (lastAccessTime != nullptr) access = ToFiletime(*lastAccessTime);
    if (lastWriteTime != nullptr) write = ToFiletime(*lastWriteTime);
    return SetFileTime(AsHandle(handle), creationTime != nullptr ? &creation : nullptr,
                       lastAccessTime != nullptr ? &access : nullptr,
                       lastWriteTime != nullptr ? &write : nullptr) != FALSE;
}

bool PlatformDeleteFile(const char* path) { return DeleteFileW(WidePath(path).text) != FALSE; }

// Another program may hold the old file for a moment: a virus scanner or
// the search indexer that has just seen it written, a running program that
// an update replaces. The rename is tried again for about a second before
// it fails. A read-only old file, which the user chose to replace, refuses
// the rename as well: it loses the attribute and the rename is tried at
// once; should the rename fail for good, the attribute is given back.
const int kRenameTries = 21;  // the first and 20 more, 50 ms apart
const DWORD kRenamePause = 50;

bool PlatformReplaceFile(const char* from, const char* to) {
    WidePath wideFrom(from), wideTo(to);
    DWORD readOnly = INVALID_FILE_ATTRIBUTES;  // the old file's attributes, once cleared
    for (int tries = 1;; tries++) {
        if (MoveFileExW(wideFrom.text, wideTo.text, MOVEFILE_REPLACE_EXISTING)) return true;
        DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED && readOnly == INVALID_FILE_ATTRIBUTES) {
            DWORD attributes = GetFileAttributesW(wideTo.text);
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
                !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
                SetFileAttributesW(wideTo.text, attributes & ~FILE_ATTRIBUTE_READONLY)) {
                readOnly = attributes;
                continue;
            }
        }
        if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) || tries == kRenameTries) {
            if (readOnly != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(wideTo.text, readOnly);
            SetLastError(error);
            return false;
        }
        Sleep(kRenamePause);
    }
}

namespace {
// The volume and file index of what `handle` is open on.
bool FileIdentity(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) {
    return handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, info) != FALSE;
}
}  // namespace

bool PlatformMayReplace(const char* path, FileHandle reading) {
    WidePath wide(path);
    DWORD attributes = GetFileAttributesW(wide.text);
    if (attributes == INVALID_FILE_ATTRIBUTES) return true;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        SetLastError(ERROR_ACCESS_DENIED);  // what CreateFile gives for a folder
        return false;
    }
    if (reading == kInvalidFileHandle || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
    // The name itself, opened without access and without following a link.
    HANDLE named = CreateFileW(wide.text, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    BY_HANDLE_FILE_INFORMATION a, b;
    bool same = FileIdentity(named, &a) && FileIdentity(AsHandle(reading), &b) &&
                a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
                a.nFileIndexLow == b.nFileIndexLow;
    if (named != INVALID_HANDLE_VALUE) CloseHandle(named);
    if (same) SetLastError(ERROR_SHARING_VIOLATION);  // the archive being read
    return !same;
}

int PlatformLastError() { return (int)GetLastError(); }

// ---------------------------------------------------------------------------
// Names in the file system
// ---------------------------------------------------------------------------

// No Windows name holds "*" or "?", so a path with one names nothing; and
// FindFirstFileW would take it for a pattern ("a?c.txt" finding
// "abc.txt"). Neither byte is ever the trail byte of a double-byte
// character. The search itself sees what attributes cannot be read for (a
// FIFO under wine, a file the system holds).
bool PlatformFindFile(const char* path) {
    const char* p = path;
    int units;
    KeptFront(&p, &units);  // the "?" of a kept path stands for a character
    if (p[0] == '\\' && p[1] == '\\' && p[2] == '?' && p[3] == '\\') p += 4;  // \\?\ is no pattern
    for (; *p; p++)
        if (*p == '*' || *p == '?') return false;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(WidePath(path).text, &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    return true;
}

bool PlatformHasWindowsNames() { return true; }

unsigned PlatformCodePage() { return GetACP(); }

uint32_t PlatformFileAttributes(const char* path) {
    DWORD attributes = GetFileAttributesW(WidePath(path).text);
    return attributes == INVALID_FILE_ATTRIBUTES ? kPlatformNoAttributes : attributes;
}

bool PlatformCreateFolder(const char* path) { return CreateDirectoryW(WidePath(path).text, nullptr) != FALSE; }

// ---------------------------------------------------------------------------
// Folders held open
//
// Win32 has no open relative to a folder. A held folder is open without
// FILE_SHARE_DELETE instead, and with access to its listing (which share
// modes are checked against): while it is held, no one can rename, delete
// or replace it or any folder above it up to the target, so a name below
// the held chain still leads where it led when each part was opened.
// ---------------------------------------------------------------------------

namespace {
const DWORD kHeldFolderAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
const DWORD kHeldFolderShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

[[gnu::cold]] HANDLE OpenHeldFolder(const char* path, DWORD flags) {
    return CreateFileW(WidePath(path).text, kHeldFolderAccess, kHeldFolderShare, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}
}  // namespace

[[gnu::cold]] FileHandle PlatformOpenFolder(const char* path) { return FromHandle(OpenHeldFolder(path, 0)); }

[[gnu::cold]] FileHandle PlatformOpenFolderIn(FileHandle, const char* path, bool* inTheWay) {
    *inTheWay = false;
    HANDLE folder = OpenHeldFolder(path, FILE_FLAG_OPEN_REPARSE_POINT);
    if (folder == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
        if (!CreateDirectoryW(WidePath(path).text, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return kInvalidFileHandle;
        folder = OpenHeldFolder(path, FILE_FLAG_OPEN_REPARSE_POINT);
    }
    if (folder == INVALID_HANDLE_VALUE) return kInvalidFileHandle;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(folder, &info)) {
        DWORD error = GetLastError();
        CloseHandle(folder);
        SetLastError(error);
        return kInvalidFileHandle;
    }
    // A link (symbolic link or junction) or a file has the name. The name's
    // own attributes are asked too: wine opens a host's symbolic link as the
    // folder it leads to and reports the link only there. Held open from
    // here on, the folder can no longer be swapped.
    DWORD named = GetFileAttributesW(WidePath(path).text);
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (named != INVALID_FILE_ATTRIBUTES && (named & FILE_ATTRIBUTE_REPARSE_POINT))) {
        CloseHandle(folder);
        *inTheWay = true;
        return kInvalidFileHandle;
    }
    return FromHandle(folder);
}

FileHandle PlatformCreateNewIn(FileHandle, const char* path, bool* exists) { return PlatformCreateNew(path, exists); }

bool PlatformReplaceFileIn(FileHandle, const char* from, const char* to) { return PlatformReplaceFile(from, to); }

bool PlatformDeleteFileIn(FileHandle, const char* path) { return PlatformDeleteFile(path); }

// ---------------------------------------------------------------------------
// A second thread
// ---------------------------------------------------------------------------

struct PlatformWorker {
    HANDLE thread;
    SRWLOCK lock;
    CONDITION_VARIABLE condition;
    void (*run)(PlatformWorker* worker, void* context);
    void* context;
};

static DWORD WINAPI RunWorker(void* argument) {
    PlatformWorker* worker = static_cast<PlatformWorker*>(argument);
    worker->run(worker, worker->context);
    return 0;
}

PlatformWorker* PlatformStartWorker(void (*run)(PlatformWorker* worker, void* context), void* context) {
    // On one processor the two threads would only take turns.
    DWORD_PTR processMask, systemMask;
    if (GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask) && (processMask & (processMask - 1)) == 0)
        return nullptr;
    PlatformWorker* worker = static_cast<PlatformWorker*>(HeapBytes(sizeof(PlatformWorker)));
    if (worker == nullptr) return nullptr;
    InitializeSRWLock(&worker->lock);
    InitializeConditionVariable(&worker->condition);
    worker->run = run;
    worker->context = context;
    // The worker's calls are shallow: a small stack, reserved, not the
    // program's default.
    worker->thread = CreateThread(nullptr, 256 * 1024, RunWorker, worker, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (worker->thread != nullptr) return worker;
    FreeHeapBytes(worker);
    return nullptr;
}

void PlatformJoinWorker(PlatformWorker* worker) {
    WaitForSingleObject(worker->thread, INFINITE);
    CloseHandle(worker->thread);
    FreeHeapBytes(worker);
}

void PlatformLockWorker(PlatformWorker* worker) { AcquireSRWLockExclusive(&worker->lock); }
void PlatformUnlockWorker(PlatformWorker* worker) { ReleaseSRWLockExclusive(&worker->lock); }
void PlatformWaitWorker(PlatformWorker* worker) {
    SleepConditionVariableSRW(&worker->condition, &worker->lock, INFINITE, 0);
}
void PlatformWakeWorker(PlatformWorker* worker) { WakeAllConditionVariable(&worker->condition); }

// ---------------------------------------------------------------------------
// Text
// ---------------------------------------------------------------------------

namespace {

// The ANSI code page's character lengths, read once from GetCPInfo: the
// console cuts its pieces by them, and PlatformCharNext steps names by their
// lead bytes. Taken in PlatformStart; a program without it (the packer)
// takes them on first use, and two threads that both make them make the
// same bytes.
AnsiCharacters gAnsi;
bool gAnsiKnown = false;

const AnsiCharacters& Ansi() {
    if (!__atomic_load_n(&gAnsiKnown, __ATOMIC_ACQUIRE)) {
        CPINFO info;
        if (!GetCPInfo(CP_ACP, &info)) info.LeadByte[0] = 0;
        SetAnsiCharacters(&gAnsi, info.LeadByte, sizeof info.LeadByte, GetACP() == CP_UTF8);
        __atomic_store_n(&gAnsiKnown, true, __ATOMIC_RELEASE);
    }
    return gAnsi;
}

}  // namespace

// As CharNextA: a lead byte of a double-byte code page takes the byte after
// it, unless that is the end; UTF-8 and the single-byte pages go a byte at a
// time (a backslash is never part of a longer UTF-8 character).
const char* PlatformCharNext(const char* p) {
    if (*p == 0) return p;
    const AnsiCharacters& ansi = Ansi();
    return !ansi.utf8 && ansi.lengthOf[static_cast<uint8_t>(*p)] == 2 && p[1] != 0 ? p + 2 : p + 1;
}

// ---------------------------------------------------------------------------
// Process
// ---------------------------------------------------------------------------

// A DLL that the system or the shell loads on demand (ShellExecuteA loads
// several) is looked for in the system folder only, never in the folder of
// the program: a downloaded setup.exe often sits next to files a stranger
// put there. Done before anything else. SetDefaultDllDirectories is looked
// up rather than imported, so that a system without it still starts the
// program.
namespace {
void RestrictDllSearchToSystemFolder() {
    typedef BOOL(WINAPI * SetDefaultDllDirectoriesFunction)(DWORD);
    HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
    if (kernel32 == nullptr) return;
    SetDefaultDllDirectoriesFunction setDefaultDllDirectories = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel32, "SetDefaultDllDirectories")));
    if (setDefaultDllDirectories != nullptr) setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}
}  // namespace

void PlatformStart(int, char**) {
    RestrictDllSearchToSystemFolder();
    Ansi();
    SplitCommandLine();
}

int PlatformArgumentCount() {
    SplitCommandLine();
    return gArgumentTotal > 0 ? gArgumentTotal - 1 : 0;
}

const char* PlatformArgument(int index) {
    SplitCommandLine();
    if (index < 1 || index >= gArgumentTotal) return nullptr;
    return gArguments[index];
}

// GetModuleFileNameW reports a truncated path by filling the whole buffer,
// so the buffer grows until the path and its NUL fit. Asked in UTF-16: the
// A form is a best fit, which may name another program's file.
const char* PlatformModulePath() {
    if (gModulePathAsked) return gModulePath;
    gModulePathAsked = true;
    for (DWORD size = MAX_PATH; size <= 0x100000; size *= 2) {
        wchar_t* buffer = static_cast<wchar_t*>(HeapBytes(size * sizeof(wchar_t)));
        if (buffer == nullptr) return nullptr;
        DWORD length = GetModuleFileNameW(nullptr, buffer, size);
        if (length == 0) return nullptr;
        if (length < size) {
            gModulePath = CoreForm(buffer);  // the UTF-16 text stays, where it is kept
            return gModulePath;
        }
        FreeHeapBytes(buffer);
    }
    return nullptr;
}

void PlatformImportPath(char*) {}

void PlatformExportPath(char*) {}

void PlatformErrorText(int error, char* buffer, size_t capacity) {
    if (capacity == 0) return;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, (DWORD)error, 0,
                             buffer, (DWORD)capacity, nullptr);
    // Without the line end the system puts at the end.
    while (n > 0 && (buffer[n - 1] == '\r' || buffer[n - 1] == '\n' || buffer[n - 1] == ' ')) n--;
    if (n == 0 && capacity >= 32) {
        // "system error %d", formatted here: the extractor imports nothing
        // beyond KERNEL32 and the C runtime.
        static const char kPrefix[] = "system error ";
        CopyMemory(buffer, kPrefix, sizeof kPrefix - 1);
        n = sizeof kPrefix - 1;
        unsigned magnitude = error < 0 ? 0u - static_cast<unsigned>(error) : static_cast<unsigned>(error);
        if (error < 0) buffer[n++] = '-';
        char digits[10];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        while (count > 0) buffer[n++] = digits[--count];
    }
    buffer[n] = 0;
}

// shell32.dll, with all it loads, comes in only here, from the system
// folder: imported, it and its dependencies would be mapped before the
// program could restrict where DLLs are looked for.
// A system that does not know LOAD_LIBRARY_SEARCH_SYSTEM32 (one without
// SetDefaultDllDirectories) is given the DLL's full path instead.
// A file started in a folder of ours goes by its UTF-16 path (WidePath), as
// every file we write does: the ANSI form may not name it.
uintptr_t PlatformShellStart(const char* file, const char* folder) {
    typedef HINSTANCE(WINAPI * ShellExecuteFunction)(HWND, const char*, const char*, const char*, const char*, INT);
    typedef HINSTANCE(WINAPI * ShellExecuteWideFunction)(HWND, const wchar_t*, const wchar_t*, const wchar_t*,
                                                          const wchar_t*, INT);
    const uintptr_t kDllNotFound = 32;  // SE_ERR_DLLNOTFOUND
    HMODULE shell32 = LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (shell32 == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {
        static const wchar_t kName[] = L"\\shell32.dll";
        wchar_t path[MAX_PATH + sizeof kName / sizeof kName[0]];
        UINT length = GetSystemDirectoryW(path, MAX_PATH);
        if (length > 0 && length < MAX_PATH) {
            CopyMemory(path + length, kName, sizeof kName);
            shell32 = LoadLibraryW(path);
        }
    }
    void (*shellExecute)() =
        shell32 == nullptr ? nullptr
                           : reinterpret_cast<void (*)()>(
                                 GetProcAddress(shell32, folder == nullptr ? "ShellExecuteA" : "ShellExecuteW"));
    if (shellExecute == nullptr) return kDllNotFound;
    if (folder == nullptr)
        return reinterpret_cast<uintptr_t>(reinterpret_cast<ShellExecuteFunction>(shellExecute)(
            nullptr, nullptr, file, nullptr, nullptr, SW_SHOWNORMAL));
    WidePath wideFile(file), wideFolder(folder);
    return reinterpret_cast<uintptr_t>(reinterpret_cast<ShellExecuteWideFunction>(shellExecute)(
        nullptr, nullptr, wideFile.text, nullptr, wideFolder.text, SW_SHOWNORMAL));
}

// The console's input mode before the echo went off. The mode belongs to
// the console, not to the process: it must be put back before the process
// ends, or the console goes on hiding what is typed.
DWORD gEchoMode;
bool gEchoOff = false;

static void RestoreEcho() {
    SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), gEchoMode);
    gEchoOff = false;
}

// The file in the making (PlatformNoteFileInMaking), in the form
// DeleteFileW takes. The lock is taken by the handler for good: a file
// noted after that would outlive the process.
const size_t kLongPathUnits = 32768;  // the longest \\?\ path, NUL included
wchar_t gInMakingPath[kLongPathUnits];
bool gInMaking = false;
bool gCatchingInterrupts = false;
CRITICAL_SECTION gInMakingLock;

// Ctrl+C, Ctrl+Break, closing the console, on a thread of its own: the
// echo comes back, and the next handler (the system's ends the process)
// does the rest. The extractor's run ends here, without the file in the
// making (opened with FILE_SHARE_DELETE, it is gone once the process has
// closed it), as an interrupted console program ends.
static BOOL WINAPI RestoreEchoOnInterrupt(DWORD) {
    if (gEchoOff) RestoreEcho();
    if (gCatchingInterrupts) {
        EnterCriticalSection(&gInMakingLock);
        if (gInMaking) DeleteFileW(gInMakingPath);
        ExitProcess(STATUS_CONTROL_C_EXIT);
    }
    return FALSE;
}

void PlatformCatchInterrupts() {
    InitializeCriticalSection(&gInMakingLock);
    gCatchingInterrupts = SetConsoleCtrlHandler(RestoreEchoOnInterrupt, TRUE) != FALSE;
}

void PlatformNoteFileInMaking(FileHandle, const char* path) {
    if (!gCatchingInterrupts) return;
    DWORD error = GetLastError();
    EnterCriticalSection(&gInMakingLock);
    gInMaking = false;
    if (path != nullptr) {
        WidePath wide(path);
        size_t length = 0;
        while (wide.text[length] != 0) length++;
        if (length > 0 && length < kLongPathUnits) {
            CopyMemory(gInMakingPath, wide.text, (length + 1) * sizeof(wchar_t));
            gInMaking = true;
        }
    }
    LeaveCriticalSection(&gInMakingLock);
    SetLastError(error);
}

bool PlatformConsoleEcho(bool on) {
    if (on) {
        if (!gEchoOff) return false;
        RestoreEcho();
        SetConsoleCtrlHandler(RestoreEchoOnInterrupt, FALSE);
        return true;
    }
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (gEchoOff || !GetConsoleMode(input, &gEchoMode) || !(gEchoMode & ENABLE_ECHO_INPUT)) return false;
    if (!SetConsoleCtrlHandler(RestoreEchoOnInterrupt, TRUE)) return false;
    gEchoOff = true;
    if (!SetConsoleMode(input, gEchoMode & ~ENABLE_ECHO_INPUT)) {
        gEchoOff = false;
        SetConsoleCtrlHandler(RestoreEchoOnInterrupt, FALSE);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The Mark of the Web
// ---------------------------------------------------------------------------

namespace {

// The stream a browser or mail program marks a downloaded file with.
const wchar_t kZoneStream[] = L":Zone.Identifier";
const DWORD kZoneMarkLimit = 65536;  // a few lines of text; more is no mark of ours

char gZoneMark[kZoneMarkLimit];
DWORD gZoneMarkLength = 0;
wchar_t gZoneStreamPath[kLongPathUnits + sizeof kZoneStream / sizeof(wchar_t)];

// The stream `path`:Zone.Identifier opened as CreateFileW would with these
// arguments. One thread at a time: the program's before the expansion, then
// the writer's.
HANDLE OpenZoneStream(const char* path, DWORD access, DWORD share, DWORD disposition) {
    WidePath wide(path);
    size_t length = 0;
    while (wide.text[length] != 0) length++;
    if (length >= kLongPathUnits) return INVALID_HANDLE_VALUE;
    CopyMemory(gZoneStreamPath, wide.text, length * sizeof(wchar_t));
    CopyMemory(gZoneStreamPath + length, kZoneStream, sizeof kZoneStream);
    return CreateFileW(gZoneStreamPath, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

void PlatformTakeZoneMark(const char* path) {
    HANDLE stream = OpenZoneStream(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    if (stream == INVALID_HANDLE_VALUE) return;
    DWORD read = 0;
    if (ReadFile(stream, gZoneMark, kZoneMarkLimit, &read, nullptr) && read < kZoneMarkLimit) gZoneMarkLength = read;
    CloseHandle(stream);
}

// The file's own stream is held unshared; a stream beside it is a file of
// its own to the sharing rules. Nothing comes of a failure: a file system
// without streams (FAT) cannot hold the mark.
void PlatformGiveZoneMark(FileHandle, const char* path) {
    if (gZoneMarkLength == 0) return;
    DWORD error = GetLastError();
    HANDLE stream = OpenZoneStream(path, GENERIC_WRITE, 0, CREATE_ALWAYS);
    if (stream != INVALID_HANDLE_VALUE) {
        DWORD written;
        WriteFile(stream, gZoneMark, gZoneMarkLength, &written, nullptr);
        CloseHandle(stream);
    }
    SetLastError(error);
}

void PlatformExit(int exitCode) {
    if (gEchoOff) RestoreEcho();
    ExitProcess(static_cast<UINT>(exitCode));
}

// ---------------------------------------------------------------------------
// Console
// ---------------------------------------------------------------------------

// Through a pipe or into a file the bytes pass unchanged. A console, though,
// shows bytes in its own code page (437 or 850 on a Western system, where
// the ANSI code page is 1252), in which names and the archive's message
// come out garbled and a typed password arrives in the wrong bytes. So a
// console gets text converted from the ANSI code page, written with
// WriteConsoleW, and gives lines read with ReadConsoleW converted back.
namespace {

// Whether a standard handle is a console: asked once per handle.
enum ConsoleKind : char { kNotAsked, kPipeOrFile, kConsole };
ConsoleKind gOutputKind = kNotAsked, gInputKind = kNotAsked;

bool IsConsole(HANDLE handle, ConsoleKind* kind) {
    DWORD mode;
    if (*kind == kNotAsked) *kind = GetConsoleMode(handle, &mode) ? kConsole : kPipeOrFile;
    return *kind == kConsole;
}

// The core's output buffer holds 4,096 bytes, so each of its writes goes
// to the console as one piece. An unfinished character at the end of a
// piece waits in front of the next.
const size_t kPieceBytes = 4096;
const size_t kMostHeldBack = 3;  // of a UTF-8 character
uint8_t gPiece[kPieceBytes + kMostHeldBack];
wchar_t gWidePiece[kPieceBytes + kMostHeldBack];
size_t gHeldBack;

// Cold for size, as WidePath: the console is slower than any of this.
[[gnu::cold]] void WriteToConsole(HANDLE output, const uint8_t* bytes, size_t count) {
    const AnsiCharacters& ansi = Ansi();
    do {
        size_t take = count < kPieceBytes ? count : kPieceBytes;
        CopyMemory(gPiece + gHeldBack, bytes, take);
        size_t length = gHeldBack + take, whole = WholeCharacterBytes(&ansi, gPiece, length);
        bytes += take;
        count -= take;
        int units = whole == 0 ? 0
                               : MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(gPiece), (int)whole,
                                                     gWidePiece, (int)(kPieceBytes + kMostHeldBack));
        gHeldBack = length - whole;
        MoveMemory(gPiece, gPiece + whole, gHeldBack);
        for (const wchar_t* p = gWidePiece; units > 0;) {
            DWORD written = 0;
            if (!WriteConsoleW(output, p, (DWORD)units, &written, nullptr) || written == 0) return;
            p += written;
            units -= (int)written;
        }
    } while (count > 0);
}

// A console line, converted, is handed out as a pipe would deliver it: in
// as many reads as the caller's buffer needs, ending in CR LF.
const DWORD kLineUnits = 1024;
wchar_t gWideLine[kLineUnits];
size_t gWideKept;  // a high surrogate whose low half the next read brings
char gLine[3 * kLineUnits];  // three bytes for each unit at most (UTF-8)
size_t gLineStart, gLineEnd;

[[gnu::cold]] size_t ReadFromConsole(HANDLE input, void* buffer, size_t capacity) {
    while (gLineStart == gLineEnd) {
        DWORD read = 0;
        if (!ReadConsoleW(input, gWideLine + gWideKept, kLineUnits - (DWORD)gWideKept, &read, nullptr) ||
            read == 0)
            return 0;
        // Ctrl+Z at the start of a line is the end of input, as ReadFile
        // reports it.
        if (gWideKept == 0 && gWideLine[0] == 0x1A) return 0;
        size_t units = gWideKept + read, whole = WholeUtf16Units(gWideLine, units);
        int bytes = whole == 0 ? 0
                               : WideCharToMultiByte(CP_ACP, 0, gWideLine, (int)whole, gLine, (int)sizeof gLine,
                                                     nullptr, nullptr);
        gWideKept = units - whole;
        if (gWideKept) gWideLine[0] = gWideLine[whole];
        gLineStart = 0;
        gLineEnd = bytes > 0 ? (size_t)bytes : 0;
    }
    size_t count = gLineEnd - gLineStart;
    if (count > capacity) count = capacity;
    CopyMemory(buffer, gLine + gLineStart, count);
    gLineStart += count;
    return count;
}

}  // namespace

void PlatformConsoleWrite(const void* bytes, size_t count) {
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == INVALID_HANDLE_VALUE || output == nullptr) return;
    const char* p = static_cast<const char*>(bytes);
    if (IsConsole(output, &gOutputKind)) {
        WriteToConsole(output, reinterpret_cast<const uint8_t*>(p), count);
        return;
    }
    while (count > 0) {
        DWORD chunk = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
        DWORD written = 0;
        if (!WriteFile(output, p, chunk, &written, nullptr) || written == 0) return;
        p += written;
        count -= written;
    }
}

size_t PlatformConsoleRead(void* buffer, size_t capacity) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == INVALID_HANDLE_VALUE || input == nullptr || capacity == 0) return 0;
    if (IsConsole(input, &gInputKind)) return ReadFromConsole(input, buffer, capacity);
    DWORD chunk = capacity > 0x40000000u ? 0x40000000u : static_cast<DWORD>(capacity);
    DWORD read = 0;
    if (!ReadFile(input, buffer, chunk, &read, nullptr)) return 0;
    return read;
}
