// The packer's one interface to the operating system: walking folders,
// reading inputs and their time stamps, the output file, code-page
// conversion, the terminal. Everything else under packer/ is the same on
// every system. Two implementations, chosen at build time like platform/:
//
//   packer/platform/posix/  Linux: opendir, O_NOATIME, statx, iconv,
//                           /dev/tty.
//   packer/platform/win32/  the wide functions (long paths included),
//                           WideCharToMultiByte, the console functions.
//
// Paths and names are UTF-8 with '/' between folders (Windows takes '\' too
// and is handed '/' as it comes). A failure comes back as false or -1 with
// an error number, an errno value on every system (on Windows an error
// without one keeps a number of its own), which ErrorText names; nothing
// here prints (except the password prompt) or ends the process.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include <optional>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Start
// ---------------------------------------------------------------------------

// The command line as UTF-8, argument 0 first (Windows reads it in UTF-16,
// whatever the ANSI code page holds), with standard input and output set
// to pass bytes unchanged.
std::vector<std::string> StartPacker(int argc, char** argv);

// The code page create takes and list, test and extract read names in when
// --codepage is not given: 1252 on POSIX, the ANSI code page on Windows
// (1252 where that is none of the Windows ANSI code pages, or UTF-8).
unsigned DefaultCodePageNumber();

// How the help texts name that default, in as many characters.
#ifdef _WIN32
#define TARNWICK_DEFAULT_CODE_PAGE_HELP "ANSI (default)"
#else
#define TARNWICK_DEFAULT_CODE_PAGE_HELP "1252 (default)"
#endif

// A path typed on the command line, with '/' between folders.
std::string InputPath(const std::string& typed);

// The separator put between a folder typed on the command line and a path
// below it, and every character that separates folders in a typed path.
char PathSeparator();
const char* PathSeparators();

// A path or name (UTF-8) as the library takes it: on Windows in the ANSI
// code page, its short form where a name has no place there; nullopt when
// neither will do. And the library's paths back to UTF-8.
std::optional<std::string> ToSystemPath(const std::string& utf8);
std::string FromSystemPath(const std::string& path);

// ---------------------------------------------------------------------------
// Inputs
// ---------------------------------------------------------------------------

enum class PathKind { kFile, kFolder, kPipe, kSocket, kDevice };

// What a path is: links followed. Times are FILETIMEs; the creation time is
// the birth time where the file system keeps one, else the last write time.
// volume and index tell files apart (a folder reached twice, the output).
struct PathInfo {
    PathKind kind = PathKind::kFile;
    uint64_t size = 0;
    uint64_t volume = 0;
    uint64_t index = 0;
    uint64_t creationTime = 0;
    uint64_t lastAccessTime = 0;
    uint64_t lastWriteTime = 0;
};

bool ExaminePath(const std::string& path, PathInfo* info, int* error);

// Whether the path's last component is itself a link (on Windows any
// reparse point, a junction too). After ExaminePath failed: a link whose
// target is missing.
bool IsLink(const std::string& path);

// Whether the error is "no permission" (EACCES).
bool IsAccessDenied(int error);

// The names in a folder, "." and ".." left out, in the order the system
// gives them. The folder's last access time is left alone where that can
// be asked for.
bool ListFolder(const std::string& path, std::vector<std::string>* names, int* error);

// Opens an input for reading without moving its last access time, which
// the next run would store (O_NOATIME; a file of another owner, for which
// the kernel refuses it, is opened plainly). A descriptor for read() and
// close(), or -1 and errno on failure.
int OpenInputFile(const std::string& path);

// fopen on a path of this system; null and errno on failure.
FILE* OpenFileStream(const std::string& path, const char* mode);

// The text for an error number: strerror's, or the Windows message of an
// error that has no errno value.
std::string ErrorText(int error);

// ---------------------------------------------------------------------------
// The output
// ---------------------------------------------------------------------------

// A new file with a name of its own beside `output` (output + ".tmp-" and
// six characters), open for reading and writing. Null and the error on
// failure.
FILE* CreateTemporaryBeside(const std::string& output, std::string* name, int* error);

// A file of no name, in memory where the system has such a thing.
FILE* CreateAnonymousFile(int* error);

// Removes `*temporary` (while it is not empty) when an interrupt or a
// termination ends the run, then lets the signal end it as it would have.
void RemoveOnInterrupt(const std::string* temporary);

// pread and pwrite on a descriptor: the whole count, or false.
bool ReadAt(int fd, void* buffer, size_t count, uint64_t offset);
bool WriteAt(int fd, const void* buffer, size_t count, uint64_t offset);
// Reads up to `count` bytes at `offset`: the number read, 0 at the end,
// -1 on failure.
int64_t ReadSomeAt(int fd, void* buffer, size_t count, uint64_t offset);

// Gives a finished output its permissions: executable or not (POSIX).
void SetExecutable(FILE* file, bool executable);

// Gives `from` the name `to`, replacing a file of that name.
bool RenameOver(const std::string& from, const std::string& to, int* error);
bool RemoveFile(const std::string& path);

// ---------------------------------------------------------------------------
// Folders
// ---------------------------------------------------------------------------

// Makes the folder unless one is there. False with the system's error, or
// with 0 when something else has the name.
bool MakeFolder(const std::string& path, int* error);
bool ChangeFolder(const std::string& path, int* error);

// The folder of the running program, ending in its separator; "" when the
// system cannot say.
std::string OwnFolder();

// The name of the extractor of this system beside the program.
const char* NativeStubName();

// ---------------------------------------------------------------------------
// Text
// ---------------------------------------------------------------------------

// UTF-8 in the code page (a Windows number, 65001 aside), strictly: nullopt
// when a character has no place there or would take a best fit.
std::optional<std::string> Utf8ToCodePage(const std::string& utf8, unsigned codePage);
// Bytes of the code page as UTF-8; nullopt when a sequence has no character.
std::optional<std::string> CodePageToUtf8(const std::string& bytes, unsigned codePage);

// The simple Unicode upper case of a character, as Windows compares names;
// nullopt when the system cannot tell (no C.UTF-8 locale).
std::optional<char32_t> UpperCase(char32_t c);

// A FILETIME's seconds as a UTC calendar time.
bool UtcCalendar(int64_t secondsSince1970, struct tm* calendar);

// ---------------------------------------------------------------------------
// Terminal
// ---------------------------------------------------------------------------

// Whether standard input (0), output (1) or error (2) is a terminal.
bool IsTerminal(int fd);

// A password typed at the terminal without echo. nullopt when standard
// input is not a terminal.
std::optional<std::string> ReadPasswordFromTerminal(const char* prompt);
