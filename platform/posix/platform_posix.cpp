// platform.h on POSIX: our own stand-in for the Win32 functions, for Linux.
//
// The core speaks in Win32 terms: paths with backslashes, FILETIME stamps,
// the ANSI code page (UTF-8 here), ShellExecuteA results. Every function
// below translates at the boundary and otherwise keeps the Win32 behaviour
// the core relies on: a folder cannot be opened as a file, a negative seek
// fails, a shell start reports success as a value above 32.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

#include "platform/platform.h"

extern char** environ;

namespace {

// ShellExecuteA results: above 32 is success; 2 is "file not found", 31 is
// "no application is associated with the file".
const uintptr_t kShellStarted = 33;
const uintptr_t kShellFileNotFound = 2;
const uintptr_t kShellNoAssociation = 31;

int AsDescriptor(FileHandle handle) { return static_cast<int>(handle); }

// A path from the core with every '\' byte mapped to '/', the form the file
// system takes. Short paths stay on the stack; paths have no length limit,
// so longer ones go to the heap. Text() is null when that allocation fails.
class NativePath {
  public:
    explicit NativePath(const char* path) {
        size_t length = strlen(path);
        text_ = length < sizeof(local_) ? local_ : static_cast<char*>(malloc(length + 1));
        if (text_ == nullptr) return;
        for (size_t i = 0; i <= length; ++i) text_[i] = path[i] == '\\' ? '/' : path[i];
    }
    ~NativePath() {
        if (text_ != local_) free(text_);
    }
    NativePath(const NativePath&) = delete;
    NativePath& operator=(const NativePath&) = delete;

    const char* Text() const { return text_; }

  private:
    char local_[256];
    char* text_;
};

// FILETIME counts 100-nanosecond ticks since 1601-01-01 UTC. Dividing the
// unsigned tick count first keeps the seconds exact and the nanoseconds in
// [0, 1e9) for times before 1970 too (the seconds are then negative).
// The value 0 (and all bits set) means "leave this stamp alone" to
// SetFileTime, so it leaves the stamp alone here as well.
timespec ToTimespec(const FileTime* time) {
    timespec result;
    uint64_t ticks = time == nullptr ? 0 : (static_cast<uint64_t>(time->highDateTime) << 32) | time->lowDateTime;
    if (ticks == 0 || ticks == ~static_cast<uint64_t>(0)) {
        result.tv_sec = 0;
        result.tv_nsec = UTIME_OMIT;
        return result;
    }
    const uint64_t kTicksPerSecond = 10000000;
    const int64_t kSecondsFrom1601To1970 = 11644473600;
    result.tv_sec = static_cast<time_t>(static_cast<int64_t>(ticks / kTicksPerSecond) - kSecondsFrom1601To1970);
    result.tv_nsec = static_cast<long>(ticks % kTicksPerSecond) * 100;
    return result;
}

// The first "xdg-open" on PATH that may be executed, in a heap buffer the
// caller frees; nullptr when there is none.
char* FindOpener() {
    static const char kOpener[] = "xdg-open";
    const char* path = getenv("PATH");
    if (path == nullptr) return nullptr;
    while (*path != 0) {
        const char* end = strchr(path, ':');
        size_t length = end != nullptr ? static_cast<size_t>(end - path) : strlen(path);
        if (length > 0) {
            char* candidate = static_cast<char*>(malloc(length + 1 + sizeof(kOpener)));
            if (candidate == nullptr) return nullptr;
            memcpy(candidate, path, length);
            candidate[length] = '/';
            memcpy(candidate + length + 1, kOpener, sizeof(kOpener));
            struct stat info;
            if (stat(candidate, &info) == 0 && S_ISREG(info.st_mode) && access(candidate, X_OK) == 0) {
                return candidate;
            }
            free(candidate);
        }
        if (end == nullptr) break;
        path = end + 1;
    }
    return nullptr;
}

// Arguments as main received them.
int gArgumentTotal = 0;  // argument 0 included
char** gArguments = nullptr;

// The executable's path in the core's form, asked once.
bool gModulePathAsked = false;
char* gModulePath = nullptr;


}  // namespace


// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

FileHandle PlatformOpenForRead(const char* path) {
    NativePath native(path);
    if (native.Text() == nullptr) return kInvalidFileHandle;
    // Opened without waiting: a FIFO would wait for a writer, and a device
    // may wait for input. Only a regular file can hold an archive (CreateFileA
    // cannot open a folder as a file; open(2) can); reads wait as usual.
    int descriptor = open(native.Text(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return kInvalidFileHandle;
    struct stat info;
    int error = 0;
    if (fstat(descriptor, &info) != 0) {
        error = errno;
    } else if (!S_ISREG(info.st_mode)) {
        error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    } else {
        int flags = fcntl(descriptor, F_GETFL);
        if (flags < 0 || fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) error = errno;
    }
    if (error != 0) {
        close(descriptor);
        errno = error;
        return kInvalidFileHandle;
    }
    return descriptor;
}

FileHandle PlatformCreateNew(const char* path, bool* exists) {
    *exists = false;
    NativePath native(path);
    if (native.Text() == nullptr) return kInvalidFileHandle;
    // O_EXCL fails on any existing name, a link included, dangling or not.
    int descriptor = open(native.Text(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        *exists = errno == EEXIST;
        return kInvalidFileHandle;
    }
    return descriptor;
}

// ReadFile and WriteFile on a file move the whole count unless the file
// ends or the device fails; read(2) and write(2) may stop short, so they are
// repeated until `count` bytes have moved, the file ends (a move of 0), or
// the call fails.
template <typename Move>
static bool MoveAll(uint32_t count, uint32_t* transferred, Move move) {
    uint32_t done = 0;
    while (done < count) {
        uint32_t chunk = count - done > 0x40000000u ? 0x40000000u : count - done;
        ssize_t moved = move(done, chunk);
        if (moved < 0) {
            if (errno == EINTR) continue;
            *transferred = done;
            return false;
        }
        if (moved == 0) break;
        done += static_cast<uint32_t>(moved);
    }
    *transferred = done;
    return true;
}

bool PlatformRead(FileHandle handle, void* buffer, uint32_t count, uint32_t* transferred) {
    char* bytes = static_cast<char*>(buffer);
    return MoveAll(count, transferred,
                   [&](uint32_t at, uint32_t n) { return read(AsDescriptor(handle), bytes + at, n); });
}

bool PlatformWrite(FileHandle handle, const void* buffer, uint32_t count, uint32_t* transferred) {
    const char* bytes = static_cast<const char*>(buffer);
    return MoveAll(count, transferred,
                   [&](uint32_t at, uint32_t n) { return write(AsDescriptor(handle), bytes + at, n); });
}

int64_t PlatformFileSize(FileHandle handle) {
    struct stat info;
    if (fstat(AsDescriptor(handle), &info) != 0) return -1;
    return static_cast<int64_t>(info.st_size);
}

bool PlatformSeek(FileHandle handle, int64_t position) {
    return lseek(AsDescriptor(handle), static_cast<off_t>(position), SEEK_SET) != static_cast<off_t>(-1);
}

int64_t PlatformTell(FileHandle handle) {
    off_t position = lseek(AsDescriptor(handle), 0, SEEK_CUR);
    return position == static_cast<off_t>(-1) ? -1 : static_cast<int64_t>(position);
}

bool PlatformClose(FileHandle handle) {
    return close(AsDescriptor(handle)) == 0;
}

bool PlatformSetFileTimes(FileHandle handle, const FileTime*, const FileTime* lastAccessTime,
                          const FileTime* lastWriteTime) {
    timespec times[2] = {ToTimespec(lastAccessTime), ToTimespec(lastWriteTime)};
    return futimens(AsDescriptor(handle), times) == 0;
}

bool PlatformDeleteFile(const char* path) {
    NativePath native(path);
    return native.Text() != nullptr && unlink(native.Text()) == 0;
}

// A file system that refuses to replace a file without write permission,
// as Windows refuses a read-only one, gets the rule the Windows side has:
// the old file, which the user chose to replace, is given write permission
// for the rename, and gets its mode back should the rename fail all the
// same.
bool PlatformReplaceFile(const char* from, const char* to) {
    NativePath nativeFrom(from), nativeTo(to);
    if (nativeFrom.Text() == nullptr || nativeTo.Text() == nullptr) return false;
    if (rename(nativeFrom.Text(), nativeTo.Text()) == 0) return true;
    int error = errno;
    struct stat old;
    if (error == EACCES && lstat(nativeTo.Text(), &old) == 0 && S_ISREG(old.st_mode) && !(old.st_mode & S_IWUSR) &&
        chmod(nativeTo.Text(), (old.st_mode & 07777) | S_IWUSR) == 0) {
        if (rename(nativeFrom.Text(), nativeTo.Text()) == 0) return true;
        error = errno;
        chmod(nativeTo.Text(), old.st_mode & 07777);
    }
    errno = error;
    return false;
}

bool PlatformMayReplace(const char* path, FileHandle reading) {
    NativePath native(path);
    struct stat info;
    if (native.Text() == nullptr) return false;
    if (lstat(native.Text(), &info) != 0) return errno == ENOENT || errno == ENOTDIR;
    if (S_ISLNK(info.st_mode)) {
        // The link is replaced, not followed; a link to a folder is a folder
        // in the way, as on Windows.
        struct stat target;
        if (stat(native.Text(), &target) == 0 && S_ISDIR(target.st_mode)) {
            errno = EISDIR;
            return false;
        }
        return true;
    }
    if (S_ISDIR(info.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        errno = EPERM;  // a device, FIFO or socket
        return false;
    }
    struct stat read;
    if (reading != kInvalidFileHandle && fstat(AsDescriptor(reading), &read) == 0 && read.st_dev == info.st_dev &&
        read.st_ino == info.st_ino) {
        errno = ETXTBSY;  // the file is in use: the archive being read
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Names in the file system
// ---------------------------------------------------------------------------

bool PlatformFindFile(const char* path) {
    NativePath native(path);
    struct stat info;
    return native.Text() != nullptr && lstat(native.Text(), &info) == 0;
}

bool PlatformHasWindowsNames() { return false; }

unsigned PlatformCodePage() { return 65001; }

uint32_t PlatformFileAttributes(const char* path) {
    static const uint32_t kAttributeNormal = 0x80u;
    NativePath native(path);
    struct stat info;
    if (native.Text() == nullptr || lstat(native.Text(), &info) != 0) return kPlatformNoAttributes;
    if (S_ISLNK(info.st_mode)) {
        struct stat target;
        bool folder = stat(native.Text(), &target) == 0 && S_ISDIR(target.st_mode);
        return kPlatformAttributeReparsePoint | (folder ? kPlatformAttributeDirectory : 0);
    }
    return S_ISDIR(info.st_mode) ? kPlatformAttributeDirectory : kAttributeNormal;
}

bool PlatformCreateFolder(const char* path) {
    NativePath native(path);
    if (native.Text() == nullptr || mkdir(native.Text(), 0777) != 0) return false;
    return true;
}

// ---------------------------------------------------------------------------
// Folders held open
// ---------------------------------------------------------------------------

// The system's limit on a path holds for a path reached folder by folder
// too, so that what expands does not depend on how it was opened.
static bool WithinPathLimit(const char* path) {
    if (strlen(path) < PATH_MAX) return true;
    errno = ENAMETOOLONG;
    return false;
}

// The last part of a core path: after its last separator.
static const char* LastName(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/') name = p + 1;
    return name;
}

FileHandle PlatformOpenFolder(const char* path) {
    NativePath native(path);
    if (native.Text() == nullptr) return kInvalidFileHandle;
    int descriptor = open(native.Text(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return descriptor < 0 ? kInvalidFileHandle : descriptor;
}

FileHandle PlatformOpenFolderIn(FileHandle parent, const char* path, bool* inTheWay) {
    *inTheWay = false;
    if (!WithinPathLimit(path)) return kInvalidFileHandle;
    const char* name = LastName(path);
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int descriptor = openat(AsDescriptor(parent), name, flags);
    if (descriptor < 0 && errno == ENOENT) {
        if (mkdirat(AsDescriptor(parent), name, 0777) != 0 && errno != EEXIST) return kInvalidFileHandle;
        descriptor = openat(AsDescriptor(parent), name, flags);
    }
    if (descriptor >= 0) return descriptor;
    // A link (ELOOP) or anything but a folder (ENOTDIR) has the name.
    *inTheWay = errno == ELOOP || errno == ENOTDIR;
    return kInvalidFileHandle;
}

FileHandle PlatformCreateNewIn(FileHandle folder, const char* path, bool* exists) {
    *exists = false;
    if (!WithinPathLimit(path)) return kInvalidFileHandle;
    int descriptor =
        openat(AsDescriptor(folder), LastName(path), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    *exists = descriptor < 0 && errno == EEXIST;
    return descriptor < 0 ? kInvalidFileHandle : descriptor;
}

// As PlatformReplaceFile, inside the folder.
bool PlatformReplaceFileIn(FileHandle folder, const char* from, const char* to) {
    if (!WithinPathLimit(from) || !WithinPathLimit(to)) return false;
    int at = AsDescriptor(folder);
    const char* fromName = LastName(from);
    const char* toName = LastName(to);
    if (renameat(at, fromName, at, toName) == 0) return true;
    int error = errno;
    struct stat old;
    if (error == EACCES && fstatat(at, toName, &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode) &&
        !(old.st_mode & S_IWUSR) && fchmodat(at, toName, (old.st_mode & 07777) | S_IWUSR, 0) == 0) {
        if (renameat(at, fromName, at, toName) == 0) return true;
        error = errno;
        fchmodat(at, toName, old.st_mode & 07777, 0);
    }
    errno = error;
    return false;
}

bool PlatformDeleteFileIn(FileHandle folder, const char* path) {
    return unlinkat(AsDescriptor(folder), LastName(path), 0) == 0;
}

// ---------------------------------------------------------------------------
// A second thread
// ---------------------------------------------------------------------------

struct PlatformWorker {
    pthread_t thread;
    pthread_mutex_t lock;
    pthread_cond_t condition;
    void (*run)(PlatformWorker* worker, void* context);
    void* context;
};

static void* RunWorker(void* argument) {
    PlatformWorker* worker = static_cast<PlatformWorker*>(argument);
    worker->run(worker, worker->context);
    return nullptr;
}

PlatformWorker* PlatformStartWorker(void (*run)(PlatformWorker* worker, void* context), void* context) {
    // On one processor the two threads would only take turns.
    cpu_set_t processors;
    if (sched_getaffinity(0, sizeof processors, &processors) == 0 && CPU_COUNT(&processors) < 2) return nullptr;
    PlatformWorker* worker = static_cast<PlatformWorker*>(calloc(1, sizeof(PlatformWorker)));
    if (worker == nullptr) return nullptr;
    worker->run = run;
    worker->context = context;
    pthread_attr_t attributes;
    bool started = false;
    if (pthread_mutex_init(&worker->lock, nullptr) == 0) {
        if (pthread_cond_init(&worker->condition, nullptr) == 0) {
            // The worker's calls are shallow: a small stack, not the default 8 MB.
            if (pthread_attr_init(&attributes) == 0) {
                pthread_attr_setstacksize(&attributes, 256 * 1024);
                started = pthread_create(&worker->thread, &attributes, RunWorker, worker) == 0;
                pthread_attr_destroy(&attributes);
            }
            if (!started) pthread_cond_destroy(&worker->condition);
        }
        if (!started) pthread_mutex_destroy(&worker->lock);
    }
    if (started) return worker;
    free(worker);
    return nullptr;
}

void PlatformJoinWorker(PlatformWorker* worker) {
    pthread_join(worker->thread, nullptr);
    pthread_cond_destroy(&worker->condition);
    pthread_mutex_destroy(&worker->lock);
    free(worker);
}

void PlatformLockWorker(PlatformWorker* worker) { pthread_mutex_lock(&worker->lock); }
void PlatformUnlockWorker(PlatformWorker* worker) { pthread_mutex_unlock(&worker->lock); }
void PlatformWaitWorker(PlatformWorker* worker) { pthread_cond_wait(&worker->condition, &worker->lock); }
void PlatformWakeWorker(PlatformWorker* worker) { pthread_cond_broadcast(&worker->condition); }

// ---------------------------------------------------------------------------
// Text
// ---------------------------------------------------------------------------

// One UTF-8 character: a lead byte with exactly the continuation bytes it
// announces, each in the range that keeps the sequence well-formed (no
// overlong forms, no surrogates, nothing above U+10FFFF). Any byte that does
// not start such a sequence is a character of its own. NUL is never a
// continuation byte, so the step never passes the end of the string.
const char* PlatformCharNext(const char* p) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(p);
    unsigned char lead = s[0];
    if (lead == 0) return p;
    if (lead < 0x80) return p + 1;
    int trailCount;
    unsigned char secondLow = 0x80, secondHigh = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        trailCount = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trailCount = 2;
        if (lead == 0xE0) secondLow = 0xA0;
        if (lead == 0xED) secondHigh = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trailCount = 3;
        if (lead == 0xF0) secondLow = 0x90;
        if (lead == 0xF4) secondHigh = 0x8F;
    } else {
        return p + 1;
    }
    if (s[1] < secondLow || s[1] > secondHigh) return p + 1;
    for (int i = 2; i <= trailCount; ++i) {
        if ((s[i] & 0xC0) != 0x80) return p + 1;
    }
    return p + 1 + trailCount;
}

// ---------------------------------------------------------------------------
// Process
// ---------------------------------------------------------------------------

void PlatformStart(int argc, char** argv) {
    gArgumentTotal = argc;
    gArguments = argv;
    // A closed standard output must not end the program: console failures
    // are ignored, as on Windows.
    signal(SIGPIPE, SIG_IGN);
    // A write past the file-size limit fails with EFBIG, a write error the
    // run reports (deleting the partial file), instead of killing it.
    signal(SIGXFSZ, SIG_IGN);
    // A standard descriptor closed at start would be the number the next
    // open takes: the archive would answer the questions, or an output file
    // receive the dialogue. /dev/null takes its place.
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
        int opened = open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != descriptor) close(opened);
    }
}

int PlatformArgumentCount() { return gArgumentTotal > 0 ? gArgumentTotal - 1 : 0; }

const char* PlatformArgument(int index) {
    if (index < 1 || index >= gArgumentTotal) return nullptr;
    return gArguments[index];
}

const char* PlatformModulePath() {
    if (gModulePathAsked) return gModulePath;
    gModulePathAsked = true;
    for (size_t size = 256; size <= (1u << 24); size *= 2) {
        char* buffer = static_cast<char*>(malloc(size));
        if (buffer == nullptr) return nullptr;
        ssize_t length = readlink("/proc/self/exe", buffer, size);
        if (length < 0) {
            free(buffer);
            return nullptr;
        }
        if (static_cast<size_t>(length) < size) {
            buffer[length] = 0;
            PlatformImportPath(buffer);
            gModulePath = buffer;
            return gModulePath;
        }
        free(buffer);
    }
    return nullptr;
}

void PlatformImportPath(char* path) {
    for (; *path != 0; ++path) {
        if (*path == '/') *path = '\\';
    }
}

void PlatformExportPath(char* path) {
    for (; *path != 0; ++path) {
        if (*path == '\\') *path = '/';
    }
}

void PlatformErrorText(int error, char* buffer, size_t capacity) {
    if (capacity == 0) return;
    snprintf(buffer, capacity, "%s", strerror(error));
}

// The run command is one path, relative to the current folder unless it is
// absolute, never split into a program and parameters. An executable file
// is started directly; any other existing name goes to the desktop's opener,
// the nearest thing to the shell's default action. The child shares our
// standard input and output, starts in `folder` when one is given, and
// nobody waits for it.
uintptr_t PlatformShellStart(const char* file, const char* folder) {
    NativePath native(file);
    struct stat info;
    if (native.Text() == nullptr || native.Text()[0] == 0 || stat(native.Text(), &info) != 0) {
        return kShellFileNotFound;
    }

    char* opener = nullptr;
    char* arguments[3];
    const char* program;
    if (S_ISREG(info.st_mode) && access(native.Text(), X_OK) == 0) {
        program = native.Text();
        arguments[0] = const_cast<char*>(native.Text());
        arguments[1] = nullptr;
    } else {
        opener = FindOpener();
        if (opener == nullptr) return kShellNoAssociation;
        program = opener;
        arguments[0] = const_cast<char*>("xdg-open");
        arguments[1] = const_cast<char*>(native.Text());
        arguments[2] = nullptr;
    }

    // We ignore SIGPIPE; the child starts with the default again.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    NativePath nativeFolder(folder == nullptr ? "" : folder);
    if (folder != nullptr && nativeFolder.Text() != nullptr)
        posix_spawn_file_actions_addchdir_np(&actions, nativeFolder.Text());

    pid_t child;
    int result = posix_spawn(&child, program, &actions, &attributes, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    free(opener);
    return result == 0 ? kShellStarted : kShellFileNotFound;
}

namespace {

// The terminal as it was before the echo went off, and the signals' actions
// before ours; each interrupting signal puts both back, then ends the
// process as it would have ended it.
const int kEchoSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
const int kEchoSignalCount = sizeof kEchoSignals / sizeof kEchoSignals[0];
struct termios gEchoTerminal;
struct sigaction gEchoSignalActions[kEchoSignalCount];
volatile sig_atomic_t gEchoOff = 0;

void RestoreEcho() {
    tcsetattr(STDIN_FILENO, TCSANOW, &gEchoTerminal);
    for (int i = 0; i < kEchoSignalCount; i++) sigaction(kEchoSignals[i], &gEchoSignalActions[i], nullptr);
    gEchoOff = 0;
}

// Only async-signal-safe calls: the signal is blocked while this runs, so
// raising it again takes effect, with the old action, once it returns.
void RestoreEchoAndInterrupt(int signalNumber) {
    if (gEchoOff) RestoreEcho();
    raise(signalNumber);
}

}  // namespace

bool PlatformConsoleEcho(bool on) {
    if (on) {
        if (!gEchoOff) return false;
        RestoreEcho();
        return true;
    }
    if (gEchoOff || !isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &gEchoTerminal) != 0 ||
        !(gEchoTerminal.c_lflag & ECHO))
        return false;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = RestoreEchoAndInterrupt;
    sigemptyset(&action.sa_mask);
    // A signal the process ignores stays ignored.
    for (int i = 0; i < kEchoSignalCount; i++) {
        sigaction(kEchoSignals[i], nullptr, &gEchoSignalActions[i]);
        if (gEchoSignalActions[i].sa_handler != SIG_IGN) sigaction(kEchoSignals[i], &action, nullptr);
    }
    gEchoOff = 1;
    struct termios quiet = gEchoTerminal;
    quiet.c_lflag &= ~(tcflag_t)ECHO;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &quiet) != 0) {
        RestoreEcho();
        return false;
    }
    return true;
}

void PlatformExit(int exitCode) {
    if (gEchoOff) RestoreEcho();
    _exit(exitCode);
}

// ---------------------------------------------------------------------------
// Interrupts
// ---------------------------------------------------------------------------

namespace {

// The file in the making, as the handler needs it: its folder's descriptor
// and its last name (or, with no folder held, its whole path). The name is
// written only while gInMaking is 0; the handler reads it only while it is
// 1. A longer path than the buffer takes is not noted, and an interrupt
// leaves that file.
const int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
volatile sig_atomic_t gInMaking = 0;
volatile sig_atomic_t gInMakingFolder = AT_FDCWD;
char gInMakingName[4096];

// Async-signal-safe only. Runs after the echo's handler, which gives the
// terminal back and then raises the signal again with ours in place.
void RemoveFileInMakingAndEnd(int signalNumber) {
    if (gInMaking) unlinkat(gInMakingFolder, gInMakingName, 0);
    gInMaking = 0;
    signal(signalNumber, SIG_DFL);
    // Blocked while this runs: the default action ends the process once it
    // returns, with the signal as the cause.
    raise(signalNumber);
}

}  // namespace

void PlatformCatchInterrupts() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = RemoveFileInMakingAndEnd;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : kInterruptSignals) sigaddset(&action.sa_mask, signalNumber);
    // A signal the process ignores (started with nohup, in the background)
    // stays ignored.
    for (int signalNumber : kInterruptSignals) {
        struct sigaction before;
        if (sigaction(signalNumber, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
            sigaction(signalNumber, &action, nullptr);
    }
}

void PlatformNoteFileInMaking(FileHandle folder, const char* path) {
    gInMaking = 0;
    if (path == nullptr) return;
    const char* name = path;
    if (folder != kInvalidFileHandle)
        for (const char* p = path; *p; ++p)
            if (*p == '\\' || *p == '/') name = p + 1;
    size_t length = strlen(name);
    if (length >= sizeof gInMakingName) return;
    for (size_t i = 0; i <= length; i++) gInMakingName[i] = name[i] == '\\' ? '/' : name[i];
    gInMakingFolder = folder != kInvalidFileHandle ? AsDescriptor(folder) : AT_FDCWD;
    gInMaking = 1;
}

// No alternate streams here.
void PlatformTakeZoneMark(const char*) {}
void PlatformGiveZoneMark(FileHandle, const char*) {}

int PlatformLastError() { return errno; }

// ---------------------------------------------------------------------------
// Console
// ---------------------------------------------------------------------------

void PlatformConsoleWrite(const void* bytes, size_t count) {
    const char* p = static_cast<const char*>(bytes);
    while (count > 0) {
        ssize_t written = write(STDOUT_FILENO, p, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        p += written;
        count -= static_cast<size_t>(written);
    }
}

size_t PlatformConsoleRead(void* buffer, size_t capacity) {
    for (;;) {
        ssize_t received = read(STDIN_FILENO, buffer, capacity);
        if (received < 0 && errno == EINTR) continue;
        return received > 0 ? static_cast<size_t>(received) : 0;
    }
}
