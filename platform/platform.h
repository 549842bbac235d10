// The one interface between the extractor's core and the operating system.
//
// Everything the core needs of the system goes through these free functions;
// nothing under core/ includes a system header. There are three
// implementations of this header:
//
//   platform/win32/  calls the Win32 functions the format's reference
//                    behaviour is defined in terms of (CreateFile, ReadFile,
//                    SetFilePointer, FindFirstFile, ShellExecuteA, ...) with
//                    the same arguments, and steps characters as CharNextA
//                    does; paths go to the wide forms, converted from the
//                    ANSI code page, so that long paths work too. It imports
//                    from KERNEL32 and the C runtime only.
//   platform/posix/  our own stand-in for Linux. Paths arrive from the core
//                    with backslashes as separators and are mapped to '/'
//                    at the file-system boundary.
//   platform/wasm/   the browser's: the library there reads from memory
//                    and writes to memory, so every file call fails.
//
// Paths and names are NUL-terminated byte strings in the system's ANSI code
// page (UTF-8 on POSIX). Every function reports failure in its result; none
// of them prints anything or ends the process, except PlatformExit.
#pragma once

#include <stddef.h>
#include <stdint.h>

// A system file handle. kInvalidFileHandle (all bits set) is "none", the
// value Win32 uses for INVALID_HANDLE_VALUE.
typedef intptr_t FileHandle;
static const FileHandle kInvalidFileHandle = (FileHandle)-1;

// A Win32 FILETIME: 100-nanosecond intervals since 1601-01-01 UTC, as the
// archive stores it (low half first).
struct FileTime {
    uint32_t lowDateTime;
    uint32_t highDateTime;
};

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

// Opens an existing file for reading; others may read it too
// (GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL).
FileHandle PlatformOpenForRead(const char* path);

// Creates a new file for writing, shared only for deletion (so that an
// interrupt can remove it), and fails when anything already has the name, a
// dangling link included (GENERIC_WRITE, FILE_SHARE_DELETE, CREATE_NEW,
// FILE_ATTRIBUTE_NORMAL). *exists tells that failure apart.
FileHandle PlatformCreateNew(const char* path, bool* exists);

// One system read / write. *transferred receives the byte count moved.
bool PlatformRead(FileHandle handle, void* buffer, uint32_t count, uint32_t* transferred);
bool PlatformWrite(FileHandle handle, const void* buffer, uint32_t count, uint32_t* transferred);

// The file's current size; what it yields when the system cannot report it
// is whatever the system gives (the core does not test it).
int64_t PlatformFileSize(FileHandle handle);

// Moves the file pointer to an absolute position. False when the system
// refuses, as it does for a negative position.
bool PlatformSeek(FileHandle handle, int64_t position);

// The current file position, or -1 when the system reports failure.
int64_t PlatformTell(FileHandle handle);

bool PlatformClose(FileHandle handle);

// Sets the three time stamps of an open file. On POSIX the creation time
// cannot be set and is ignored; the other two are set to the precision the
// file system has.
bool PlatformSetFileTimes(FileHandle handle, const FileTime* creationTime,
                          const FileTime* lastAccessTime, const FileTime* lastWriteTime);

bool PlatformDeleteFile(const char* path);

// Gives the file `from` the name `to` in the same folder, replacing a file
// of that name (MoveFileEx with MOVEFILE_REPLACE_EXISTING). A link named
// `to` is replaced itself, never written through, and a file with other
// hard links keeps its contents under those.
bool PlatformReplaceFile(const char* from, const char* to);

// Whether a finished file may take the name `path`: true when nothing has
// it, or a file, or a link to a file. False, with the system's error set
// (PlatformLastError), for a folder (or a link to one), a device, a FIFO or
// a socket, none of which a file may replace; and for the file `reading`
// is open on (the archive being read), which must survive the run.
// Decided from the names' own attributes: nothing is opened, so a FIFO
// never blocks.
bool PlatformMayReplace(const char* path, FileHandle reading);

// The system's error number of the last call that failed in this thread
// (errno; GetLastError on Windows), for messages that name it.
int PlatformLastError();

// ---------------------------------------------------------------------------
// Names in the file system
// ---------------------------------------------------------------------------

// True when anything (file or folder) has this name. "*" and "?" are never
// wildcards here.
bool PlatformFindFile(const char* path);

// True when this system's file functions take "*" and "?" in a name for
// wildcards and drop the dots and blanks that end a name (Windows): a
// stored name with them cannot be created as it is.
bool PlatformHasWindowsNames();

// The Windows number of the code page this system's names are in (what
// kSystemCodePage stands for): the ANSI code page on Windows, 65001
// (UTF-8) elsewhere.
unsigned PlatformCodePage();

// GetFileAttributes: the attribute bits of the name itself, or
// kPlatformNoAttributes when the name does not exist or cannot be queried.
// A link (a symbolic link or junction) carries kPlatformAttributeReparsePoint,
// and kPlatformAttributeDirectory too when it leads to a folder.
static const uint32_t kPlatformNoAttributes = 0xFFFFFFFFu;
static const uint32_t kPlatformAttributeDirectory = 0x10u;
static const uint32_t kPlatformAttributeReparsePoint = 0x400u;
uint32_t PlatformFileAttributes(const char* path);

// CreateDirectory without security attributes.
bool PlatformCreateFolder(const char* path);

// ---------------------------------------------------------------------------
// Folders held open
//
// Files are written below the target folder through folders held open, so
// that what another process renames or links meanwhile cannot send them
// elsewhere. A held folder is closed with PlatformClose.
// ---------------------------------------------------------------------------

// Opens the existing folder `path` to hold it; links in the path are
// followed (the target folder's own path is the user's).
FileHandle PlatformOpenFolder(const char* path);

// Opens the folder `path`, whose last name lies in the held folder
// `parent`, making it first when missing. Never through a link: a link or
// file of that name is in the way (*inTheWay, and no system error). On
// POSIX the name is opened inside `parent` (openat, O_NOFOLLOW); on
// Windows a held folder cannot be renamed, deleted or replaced (opened
// without FILE_SHARE_DELETE), and a reparse point is refused.
FileHandle PlatformOpenFolderIn(FileHandle parent, const char* path, bool* inTheWay);

// PlatformCreateNew, PlatformReplaceFile and PlatformDeleteFile for names
// whose last part lies in the held folder `folder`, done in that folder.
FileHandle PlatformCreateNewIn(FileHandle folder, const char* path, bool* exists);
bool PlatformReplaceFileIn(FileHandle folder, const char* from, const char* to);
bool PlatformDeleteFileIn(FileHandle folder, const char* path);

// ---------------------------------------------------------------------------
// A second thread
//
// The extractor shows, makes and writes what it has decoded on a second
// thread while it decodes on. A worker is that thread with one lock and one
// condition, which the two threads share: the lock guards what they hand
// each other, the condition wakes the one that waits for the other.
// ---------------------------------------------------------------------------

typedef struct PlatformWorker PlatformWorker;

// Starts run(worker, context) on a new thread. Null when no thread can be
// had (none on this system, or none left) or the process runs on a single
// processor: the caller then does the work on its own thread.
PlatformWorker* PlatformStartWorker(void (*run)(PlatformWorker* worker, void* context), void* context);

// Waits until run has returned, then frees the worker.
void PlatformJoinWorker(PlatformWorker* worker);

void PlatformLockWorker(PlatformWorker* worker);
void PlatformUnlockWorker(PlatformWorker* worker);

// With the lock held: releases it, sleeps until PlatformWakeWorker (or
// spuriously: callers test their condition again), and takes it back.
void PlatformWaitWorker(PlatformWorker* worker);

// With the lock held: wakes whoever waits.
void PlatformWakeWorker(PlatformWorker* worker);

// ---------------------------------------------------------------------------
// Text
// ---------------------------------------------------------------------------

// CharNextA: the start of the character after the one at p; p itself at the
// terminating NUL. Multi-byte aware in the system's code page (UTF-8 on
// POSIX, where an invalid byte is one character).
const char* PlatformCharNext(const char* p);

// ---------------------------------------------------------------------------
// Process
// ---------------------------------------------------------------------------

// Called by the program first, with main's arguments, before any other
// function here. POSIX keeps argc/argv as the command line and sets up the
// process as Windows starts one: a closed standard output must not kill it,
// standard descriptors that were closed are opened on /dev/null (so that
// no file opened later takes their place and answers a question), and a
// write past the file-size limit fails instead of killing it. Win32 ignores
// both arguments and splits GetCommandLineW itself, handing each argument
// on in the ANSI code page (a path the code page cannot hold: see
// PlatformModulePath).
void PlatformStart(int argc, char** argv);

// The command-line arguments, argument 0 (the program) not counted.
int PlatformArgumentCount();
const char* PlatformArgument(int index);  // 1-based, 1 .. PlatformArgumentCount()

// Full path of the running executable as the system reports it for the
// module, NUL-terminated, written into a buffer of PlatformModulePath's own;
// with backslashes as separators (POSIX maps '/' to '\').
// On Win32 it is asked in UTF-16; where the ANSI code page lacks a
// character of it, each such character is "?", never a best fit, and
// the platform's file functions take the path and its folders, and names
// below them, for the UTF-16 original.
// Returns nullptr when it cannot be had.
const char* PlatformModulePath();

// Converts a path typed on the command line into the core's form in place:
// on Win32 nothing changes; on POSIX '/' becomes '\', so that the folder of
// "/data/pack.bin" is "\data\".
void PlatformImportPath(char* path);

// The inverse, for showing a path the core made: on POSIX '\' becomes '/'.
void PlatformExportPath(char* path);

// The text of a system error number (PlatformLastError), NUL-terminated,
// cut to fit `capacity` bytes.
void PlatformErrorText(int error, char* buffer, size_t capacity);

// Starts `file` with the shell's default action, without waiting, in the
// folder `folder` (null: the caller's current folder). Returns a value
// greater than 32 on success (the ShellExecuteA convention).
uintptr_t PlatformShellStart(const char* file, const char* folder);

// Makes an interrupt (Ctrl+C, Ctrl+Break, closing the console; SIGINT,
// SIGTERM, SIGHUP, SIGQUIT) remove the file in the making before the
// process ends as interrupted: with STATUS_CONTROL_C_EXIT (0xC000013A) on
// Windows, by the signal itself on POSIX (a shell shows 128 + its number).
// The extractor's, called once at its start; a library leaves the process's
// interrupts alone.
void PlatformCatchInterrupts();

// Names the file in the making: a temporary file `path`, whose last name
// lies in the held folder `folder`, that an interrupt removes; null when
// none is. Kept in a fixed buffer of the platform's, so that the interrupt
// needs nothing else.
void PlatformNoteFileInMaking(FileHandle folder, const char* path);

// The Mark of the Web: PlatformTakeZoneMark keeps the Zone.Identifier
// stream of the file `path` (the program, or the archive it expands), and
// PlatformGiveZoneMark writes it to the new file `path` in the held folder
// `folder`, so that what was downloaded stays marked as downloaded. Nothing
// where the file has no mark, or the system no alternate streams (POSIX); a
// file system without them leaves the new file unmarked.
void PlatformTakeZoneMark(const char* path);
void PlatformGiveZoneMark(FileHandle folder, const char* path);

// Ends the process with the exit code. The caller flushes the console first.
[[noreturn]] void PlatformExit(int exitCode);

// ---------------------------------------------------------------------------
// Console (standard input and output, in binary: bytes pass unchanged)
//
// On Win32 a console itself is the exception: text for it is converted from
// the ANSI code page and written as UTF-16 (a character cut off at the end
// of one write is finished by the next), and a typed line is read as UTF-16
// and handed on converted to the ANSI code page, CR LF as a pipe gives it.
// ---------------------------------------------------------------------------

// Writes all bytes to standard output; failures are ignored.
void PlatformConsoleWrite(const void* bytes, size_t count);

// Reads up to `capacity` bytes from standard input. Returns the number read,
// 0 at end of input or on failure (both are end of input to the caller).
size_t PlatformConsoleRead(void* buffer, size_t capacity);

// Turns off (on = false) the echo of what is typed, for a password, when
// standard input is a console or terminal; turns it back on (on = true).
// True when it did so: off only where there was echo to turn off, on only
// after an off. Piped input is never touched. While the echo is off, an
// interrupt (Ctrl+C, Ctrl+Break, closing the console; SIGINT, SIGTERM,
// SIGHUP, SIGQUIT) and PlatformExit turn it back on before the process
// ends.
bool PlatformConsoleEcho(bool on);
