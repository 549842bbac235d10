// packer_platform.h on Windows. Paths arrive as UTF-8 and reach the wide
// functions as UTF-16, in the \\?\ form once they are long enough to need
// it; names leave the file system as UTF-16 and become UTF-8 here. The
// descriptors are the C runtime's, opened on wide paths, so that the rest
// of the packer reads and writes them as it does on POSIX.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "packer/platform/packer_platform.h"
#include "packer/utf8.h"
#include "platform/win32/long_path.h"

namespace {

// UTF-8 to UTF-16; a lone byte that is no UTF-8 gives U+FFFD (it names no
// file, so the call that gets it fails).
std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) return L"";
    int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), units);
    return out;
}

// UTF-16 to UTF-8. A lone surrogate, which a Windows name may hold, becomes
// the three bytes it would have in UTF-8 (not valid UTF-8), so that the
// name is refused as not UTF-8 instead of being changed.
std::string Utf8(const wchar_t* text, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::string Utf8(const std::wstring& text) { return Utf8(text.data(), text.size()); }

// A path for the wide functions: as it is while its full form is short
// enough for the plain calls, else the full form with \\?\ in front (which
// the system takes as it stands: "." and ".." resolved, '/' made '\').
const DWORD kPlainPathUnits = MAX_PATH - 12;  // CreateDirectory's limit: room for an 8.3 name

std::wstring WidePath(const std::string& utf8) {
    std::wstring path = Wide(utf8);
    DWORD need = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (need <= kPlainPathUnits) return path;
    std::wstring full(need + 6, L'\0');
    DWORD length = GetFullPathNameW(path.c_str(), need, full.data() + 6, nullptr);
    if (length == 0 || length >= need) return path;
    return LongPathForm(full.data() + 6);
}

uint64_t Ticks(const FILETIME& time) { return uint64_t{time.dwHighDateTime} << 32 | time.dwLowDateTime; }

// Errors are errno values, as on POSIX, so that ErrorText names any of
// them as strerror does: a Windows error with a counterpart becomes it, and
// any other keeps its own number above kWindowsErrors, for its own text.
const int kWindowsErrors = 0x10000;

int ErrnoOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_DIRECTORY: return ENOTDIR;
        case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
        case ERROR_WRITE_PROTECT: return EROFS;
        default: return kWindowsErrors + static_cast<int>(error);
    }
}

int LastError() { return ErrnoOf(GetLastError()); }

// A descriptor of the C runtime on a handle; -1 and errno when it fails.
int DescriptorOf(HANDLE handle, int flags) {
    if (handle == INVALID_HANDLE_VALUE) {
        errno = ErrnoOf(GetLastError());
        return -1;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
    if (fd < 0) CloseHandle(handle);
    return fd;
}

// One character in the code page, with no best fit (a yen sign is no
// backslash, an ä no a) and no default character; and since a character
// without a byte of its own may still come back as another, only one that
// converts back to itself counts.
std::optional<std::string> CharacterInCodePage(const std::wstring& character, unsigned codePage) {
    const int units = static_cast<int>(character.size());
    BOOL usedDefault = FALSE;
    char bytes[8];
    int count = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, character.data(), units, bytes, sizeof bytes,
                                    nullptr, &usedDefault);
    if (count == 0 || usedDefault) return std::nullopt;
    wchar_t back[4];
    int backUnits = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes, count, back, 4);
    if (backUnits != units || std::wstring(back, static_cast<size_t>(backUnits)) != character) return std::nullopt;
    return std::string(bytes, static_cast<size_t>(count));
}

// 1255 and 1258 have combining marks of their own.
bool HasCombiningMarks(unsigned codePage) { return codePage == 1255 || codePage == 1258; }

// The text as it stands when the system cannot normalise it.
std::wstring Normalized(NORM_FORM form, const std::wstring& text) {
    if (text.empty()) return text;
    int estimate = NormalizeString(form, text.data(), static_cast<int>(text.size()), nullptr, 0);
    for (int attempt = 0; estimate > 0 && attempt < 4; ++attempt) {
        std::wstring out(static_cast<size_t>(estimate), L'\0');
        int units = NormalizeString(form, text.data(), static_cast<int>(text.size()), out.data(), estimate);
        if (units > 0) return out.substr(0, static_cast<size_t>(units));
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
        estimate = -units;
    }
    return text;
}

// A letter the code page has no byte for, such as the Vietnamese ệ in 1258,
// as a letter it has and one combining mark (ê and the dot below), as
// glibc's iconv stores it: the mark taken off is the last of the canonical
// decomposition that leaves a letter of the code page.
std::optional<std::string> DecomposedInCodePage(const std::wstring& character, unsigned codePage) {
    if (!HasCombiningMarks(codePage)) return std::nullopt;
    const std::wstring parts = Normalized(NormalizationD, character);
    for (size_t mark = parts.size(); mark-- > 1;) {
        std::wstring rest = parts;
        rest.erase(mark, 1);
        std::optional<std::string> base = CharacterInCodePage(Normalized(NormalizationC, rest), codePage);
        std::optional<std::string> combining = CharacterInCodePage(parts.substr(mark, 1), codePage);
        if (base && combining) return *base + *combining;
    }
    return std::nullopt;
}

const std::string* gTemporary = nullptr;

void RemoveTemporary(int sig) {
    if (gTemporary && !gTemporary->empty()) DeleteFileW(WidePath(*gTemporary).c_str());
    signal(sig, SIG_DFL);
    raise(sig);
}

// ENABLE_VIRTUAL_TERMINAL_PROCESSING, which older headers lack.
const DWORD kVirtualTerminal = 0x0004;

HANDLE StandardHandle(int fd) {
    return GetStdHandle(fd == 0 ? STD_INPUT_HANDLE : fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool IsConsole(HANDLE handle) {
    DWORD mode;
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode) != 0;
}

UINT gConsoleCodePage = 0;

void RestoreConsoleCodePage() { SetConsoleOutputCP(gConsoleCodePage); }

}  // namespace

std::vector<std::string> StartPacker(int, char**) {
    // Bytes pass unchanged: CR LF is written as CR LF, never LF as CR LF.
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
    _setmode(2, _O_BINARY);
    // The text is UTF-8, as on Linux: a console shows it so while the run
    // lasts, and draws the progress bar from its escapes.
    HANDLE output = StandardHandle(1), error = StandardHandle(2);
    if (IsConsole(output) || IsConsole(error)) {
        gConsoleCodePage = GetConsoleOutputCP();
        SetConsoleOutputCP(CP_UTF8);
        atexit(RestoreConsoleCodePage);
    }
    DWORD mode;
    if (IsConsole(error) && GetConsoleMode(error, &mode)) SetConsoleMode(error, mode | kVirtualTerminal);
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 0; wide && i < count; ++i) arguments.push_back(Utf8(wide[i], wcslen(wide[i])));
    if (wide) LocalFree(wide);
    return arguments;
}

unsigned DefaultCodePageNumber() { return GetACP(); }

std::string InputPath(const std::string& typed) {
    std::string path = typed;
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

char PathSeparator() { return '\\'; }

const char* PathSeparators() { return "/\\"; }

std::optional<std::string> ToSystemPath(const std::string& utf8) {
    std::wstring wide = Wide(utf8);
    if (std::optional<std::string> ansi = Utf8ToCodePage(utf8, CP_ACP)) return ansi;
    // A name the ANSI code page lacks may still have a short form.
    DWORD need = GetShortPathNameW(wide.c_str(), nullptr, 0);
    if (need == 0) return std::nullopt;
    std::wstring shortPath(need, L'\0');
    DWORD length = GetShortPathNameW(wide.c_str(), shortPath.data(), need);
    if (length == 0 || length >= need) return std::nullopt;
    shortPath.resize(length);
    return Utf8ToCodePage(Utf8(shortPath), CP_ACP);
}

std::string FromSystemPath(const std::string& path) { return CodePageToUtf8(path, CP_ACP).value_or(path); }

bool ExaminePath(const std::string& path, PathInfo* info, int* error) {
    // No access asked: only the attributes are read. Links are followed;
    // a folder needs backup semantics to be opened at all.
    HANDLE handle = CreateFileW(WidePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = LastError();
        return false;
    }
    BY_HANDLE_FILE_INFORMATION about;
    const DWORD type = GetFileType(handle);
    const bool known = GetFileInformationByHandle(handle, &about) != 0;
    if (!known) *error = LastError();
    CloseHandle(handle);
    if (type == FILE_TYPE_PIPE) {
        info->kind = PathKind::kPipe;
        return true;
    }
    if (type == FILE_TYPE_CHAR) {
        info->kind = PathKind::kDevice;
        return true;
    }
    if (!known) return false;
    info->kind = (about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::kFolder : PathKind::kFile;
    info->size = uint64_t{about.nFileSizeHigh} << 32 | about.nFileSizeLow;
    info->volume = about.dwVolumeSerialNumber;
    info->index = uint64_t{about.nFileIndexHigh} << 32 | about.nFileIndexLow;
    info->creationTime = Ticks(about.ftCreationTime);
    info->lastAccessTime = Ticks(about.ftLastAccessTime);
    info->lastWriteTime = Ticks(about.ftLastWriteTime);
    return true;
}

bool IsLink(const std::string& path) {
    DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool IsAccessDenied(int error) { return error == EACCES; }

bool ListFolder(const std::string& path, std::vector<std::string>* names, int* error) {
    std::string pattern = path;
    if (pattern.empty() || (pattern.back() != '/' && pattern.back() != '\\')) pattern += '/';
    pattern += '*';
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(WidePath(pattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        *error = LastError();
        return false;
    }
    do {
        if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) continue;
        names->push_back(Utf8(found.cFileName, wcslen(found.cFileName)));
    } while (FindNextFileW(search, &found));
    *error = GetLastError() == ERROR_NO_MORE_FILES ? 0 : LastError();
    FindClose(search);
    return *error == 0;
}

int OpenInputFile(const std::string& path) {
    // Others may go on reading and writing it: a file in use is still read.
    HANDLE handle = CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    return DescriptorOf(handle, _O_RDONLY);
}

FILE* OpenFileStream(const std::string& path, const char* mode) {
    const bool reading = mode[0] == 'r' && !strchr(mode, '+');
    HANDLE handle = reading ? CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_EXISTING, 0, nullptr)
                            : CreateFileW(WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                          nullptr, CREATE_ALWAYS, 0, nullptr);
    int fd = DescriptorOf(handle, reading ? _O_RDONLY : _O_RDWR);
    if (fd < 0) return nullptr;
    FILE* file = _fdopen(fd, mode);
    if (!file) _close(fd);
    return file;
}

std::string ErrorText(int error) {
    if (error < kWindowsErrors) return strerror(error);
    error -= kWindowsErrors;
    wchar_t* text = nullptr;
    DWORD units = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = units && text ? Utf8(text, units) : "error " + std::to_string(error);
    if (text) LocalFree(text);
    // Without the line end, and without the full stop, as strerror gives it.
    while (!message.empty() && strchr(" \r\n.", message.back())) message.pop_back();
    return message;
}

FILE* CreateTemporaryBeside(const std::string& output, std::string* name, int* error) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    uint64_t seed = GetTickCount64() ^ (uint64_t{GetCurrentProcessId()} << 20);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = output + ".tmp-";
        for (int i = 0; i < 6; ++i) {
            seed = seed * 6364136223846793005u + 1442695040888963407u;
            candidate += kLetters[(seed >> 33) % (sizeof kLetters - 1)];
        }
        // Shared for deletion only, so that Ctrl+C can remove it while it
        // is open (it goes when the run ends).
        HANDLE handle = CreateFileW(WidePath(candidate).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS) continue;
            *error = LastError();
            return nullptr;
        }
        int fd = DescriptorOf(handle, _O_RDWR);
        FILE* file = fd < 0 ? nullptr : _fdopen(fd, "w+b");
        if (!file) {
            *error = ENOMEM;
            if (fd >= 0) _close(fd);
            DeleteFileW(WidePath(candidate).c_str());
            return nullptr;
        }
        *name = candidate;
        return file;
    }
    return nullptr;
}

FILE* CreateAnonymousFile(int* error) {
    wchar_t folder[MAX_PATH + 1];
    wchar_t path[MAX_PATH + 1];
    if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"twk", 0, path) == 0) {
        *error = LastError();
        return nullptr;
    }
    // Gone when it is closed, whatever ends the run.
    HANDLE handle = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = LastError();
        DeleteFileW(path);
        return nullptr;
    }
    int fd = DescriptorOf(handle, _O_RDWR);
    FILE* file = fd < 0 ? nullptr : _fdopen(fd, "w+b");
    if (!file) {
        *error = ENOMEM;
        if (fd >= 0) _close(fd);
    }
    return file;
}

void RemoveOnInterrupt(const std::string* temporary) {
    gTemporary = temporary;
    signal(SIGINT, RemoveTemporary);
    signal(SIGTERM, RemoveTemporary);
}

// Through the handle with an offset, so that the runtime's own position is
// no matter; the callers seek their FILE again before they write through it.
int64_t ReadSomeAt(int fd, void* buffer, size_t count, uint64_t offset) {
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD done = 0;
    DWORD ask = count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count);
    if (!ReadFile(handle, buffer, ask, &done, &at)) {
        if (GetLastError() == ERROR_HANDLE_EOF) return 0;
        errno = LastError();
        return -1;
    }
    return done;
}

bool ReadAt(int fd, void* buffer, size_t count, uint64_t offset) {
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        int64_t n = ReadSomeAt(fd, bytes, count, offset);
        if (n <= 0) return false;
        bytes += n;
        count -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

bool WriteAt(int fd, const void* buffer, size_t count, uint64_t offset) {
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    while (count > 0) {
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD done = 0;
        DWORD ask = count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count);
        if (!WriteFile(handle, bytes, ask, &done, &at) || done == 0) {
            errno = done == 0 ? ENOSPC : LastError();
            return false;
        }
        bytes += done;
        count -= done;
        offset += done;
    }
    return true;
}

void SetExecutable(FILE*, bool) {}

bool RenameOver(const std::string& from, const std::string& to, int* error) {
    if (MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    *error = LastError();
    return false;
}

bool RemoveFile(const std::string& path) { return DeleteFileW(WidePath(path).c_str()) != 0; }

bool MakeFolder(const std::string& path, int* error) {
    const std::wstring wide = WidePath(path);
    if (CreateDirectoryW(wide.c_str(), nullptr)) return true;
    *error = LastError();
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return true;
    // Something else has the name: no call failed for a reason of its own.
    if (attributes != INVALID_FILE_ATTRIBUTES) *error = 0;
    return false;
}

bool ChangeFolder(const std::string& path, int* error) {
    if (SetCurrentDirectoryW(Wide(path).c_str())) return true;
    *error = LastError();
    return false;
}

std::string OwnFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return "";
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    size_t separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? "" : Utf8(path.substr(0, separator + 1));
}

// The extractor for the packer's own kind of Windows.
const char* NativeStubName() { return sizeof(void*) == 8 ? "tarnwick-sfx-win64.exe" : "tarnwick-sfx-win32.exe"; }

std::optional<std::string> Utf8ToCodePage(const std::string& utf8, unsigned codePage) {
    if (utf8.empty() || codePage == CP_UTF8) return utf8;
    int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                    nullptr, 0);
    if (units == 0) return std::nullopt;
    std::wstring wide(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), units);
    std::string out;
    for (size_t i = 0; i < wide.size();) {
        // One character: a surrogate pair stays whole.
        size_t length = wide[i] >= 0xD800 && wide[i] <= 0xDBFF && i + 1 < wide.size() ? 2 : 1;
        std::wstring character = wide.substr(i, length);
        std::optional<std::string> bytes = CharacterInCodePage(character, codePage);
        if (!bytes) bytes = DecomposedInCodePage(character, codePage);
        if (!bytes) return std::nullopt;
        out += *bytes;
        i += length;
    }
    return out;
}

std::optional<std::string> CodePageToUtf8(const std::string& bytes, unsigned codePage) {
    if (bytes.empty()) return std::string();
    int units = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                                    nullptr, 0);
    if (units == 0) return std::nullopt;
    std::wstring wide(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), units);
    // A letter stored as a base and a mark comes back as the one letter.
    if (HasCombiningMarks(codePage)) wide = Normalized(NormalizationC, wide);
    return Utf8(wide);
}

std::optional<char32_t> UpperCase(char32_t c) {
    // Windows' tables leave three letters of the ANSI code pages as they
    // are that Unicode upper-cases (µ, dotless ı, final ς): mapped as the
    // C library maps them on Linux, so that both packers refuse the same
    // names.
    switch (c) {
        case 0x00B5: return 0x039C;
        case 0x0131: return 0x0049;
        case 0x03C2: return 0x03A3;
    }
    // Beyond the basic plane Windows compares names as they are.
    if (c > 0xFFFF || (c >= 0xD800 && c <= 0xDFFF)) return c;
    // The invariant locale: the same in every user's language.
    wchar_t unit = static_cast<wchar_t>(c), upper = unit;
    if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, &unit, 1, &upper, 1, nullptr, nullptr, 0) != 1) {
        return c;
    }
    return static_cast<char32_t>(upper);
}

bool UtcCalendar(int64_t secondsSince1970, struct tm* calendar) {
    __time64_t seconds = secondsSince1970;
    return _gmtime64_s(calendar, &seconds) == 0;
}

bool IsTerminal(int fd) { return IsConsole(StandardHandle(fd)); }

std::optional<std::string> ReadPasswordFromTerminal(const char* prompt) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD saved;
    if (!IsConsole(input) || !GetConsoleMode(input, &saved)) return std::nullopt;
    // Asked on the console itself, as /dev/tty is on POSIX.
    HANDLE output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    std::wstring text = Wide(prompt);
    DWORD written;
    if (output != INVALID_HANDLE_VALUE) WriteConsoleW(output, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    SetConsoleMode(input, (saved | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    std::wstring line;
    wchar_t unit;
    DWORD got;
    while (ReadConsoleW(input, &unit, 1, &got, nullptr) && got == 1 && unit != L'\r' && unit != L'\n') line += unit;
    // The line end that was not echoed.
    if (output != INVALID_HANDLE_VALUE) {
        WriteConsoleW(output, L"\r\n", 2, &written, nullptr);
        CloseHandle(output);
    }
    // The LF after the CR belongs to this line.
    if (unit == L'\r') ReadConsoleW(input, &unit, 1, &got, nullptr);
    SetConsoleMode(input, saved);
    return Utf8(line);
}
