// packer_platform.h on Linux.
#include "packer/platform/packer_platform.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <limits.h>
#include <locale.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <wctype.h>

#include "packer/file_time.h"

namespace {

// glibc's converter for each Windows number: CP874 is its WINDOWS-874, CP936
// its GBK, CP949 its UHC, CP950 its BIG5 (with the euro).
std::string IconvName(unsigned codePage) {
    // Number 65001 becomes "UTF-8"; every other number becomes "CP" and its digits, e.g. 1252
    // becomes "CP1252". A name glibc does not know makes iconv_open fail in Convert, and the text
    // comes back as nullopt.
    if (codePage == 65001) return "UTF-8";
    return "CP" + std::to_string(codePage);
}

// Strict conversion: any sequence without a counterpart fails the whole text.
std::optional<std::string> Convert(const std::string& text, const std::string& from, const std::string& to) {
    // iconv_open takes the target encoding first and the source second, and signals failure with
    // (iconv_t)-1 rather than null.
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    // The whole text is converted in one call into a buffer of four bytes per input byte plus 16.
    // A 3-byte input gets 28 bytes. If the buffer runs out, iconv stops with inLeft above zero and
    // the text is refused as a whole.
    std::vector<char> out(text.size() * 4 + 16);
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    size_t result = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    bool ok = result != static_cast<size_t>(-1) && inLeft == 0;
    // iconv counts characters it replaced by a fallback; none is allowed.
    if (ok && result != 0) ok = false;
    // A call with null input writes any closing shift sequence into the rest of the buffer. It
    // must come before outPtr is used to measure the result.
    if (ok) ok = iconv(cd, nullptr, nullptr, &outPtr, &outLeft) != static_cast<size_t>(-1);
    iconv_close(cd);
    if (!ok) return std::nullopt;
    // The length of the result is how far outPtr moved from the start of the buffer.
    return std::string(out.data(), static_cast<size_t>(outPtr - out.data()));
}

// The glibc C locale upper-cases only a to z; C.UTF-8 has the Unicode
// mapping. Made once, kept for the process.
locale_t UnicodeLocale() {
    // The static lambda runs once, on the first call. It tries the two spellings glibc uses for
    // the locale. When neither exists it stays (locale_t)0, which UpperCase reports as nullopt.
    static const locale_t locale = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return l ? l : newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(0));
    }();
    return locale;
}

// The temporary output the signal handler removes.
const std::string* gTemporary = nullptr;

// Removes the temporary file, then lets the signal end the run as it would
// have, so that the caller sees which signal it was.
void RemoveTemporary(int sig) {
    // The handler reads through the pointer, so the caller can fill or clear the string after
    // registering it; an empty string means there is nothing to remove.
    if (gTemporary && !gTemporary->empty()) unlink(gTemporary->c_str());
    // Restoring the default action and raising the signal again ends the process with that
    // signal's status instead of a normal exit.
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

std::vector<std::string> StartPacker(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

unsigned DefaultCodePageNumber() { return 1252; }

std::string InputPath(const std::string& typed) { return typed; }

char PathSeparator() { return '/'; }

const char* PathSeparators() { return "/"; }

std::optional<std::string> ToSystemPath(const std::string& utf8) { return utf8; }

std::string FromSystemPath(const std::string& path) { return path; }

bool ExaminePath(const std::string& path, PathInfo* info, int* error) {
    struct stat st;
    // stat follows links, so a link is described by its target. A link to nothing fails here with
    // ENOENT, which IsLink can then tell apart.
    if (stat(path.c_str(), &st) != 0) {
        *error = errno;
        return false;
    }
    // Anything that is not a regular file, folder, FIFO or socket, such as a character or block
    // device, counts as kDevice.
    info->kind = S_ISREG(st.st_mode)    ? PathKind::kFile
                 : S_ISDIR(st.st_mode)  ? PathKind::kFolder
                 : S_ISFIFO(st.st_mode) ? PathKind::kPipe
                 : S_ISSOCK(st.st_mode) ? PathKind::kSocket
                                        : PathKind::kDevice;
    info->size = static_cast<uint64_t>(st.st_size);
    info->volume = static_cast<uint64_t>(st.st_dev);
    info->index = static_cast<uint64_t>(st.st_ino);
    info->lastAccessTime = FileTimeFromUnix(st.st_atim.tv_sec, st.st_atim.tv_nsec);
    info->lastWriteTime = FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    // The last write time is the fallback. statx replaces it only when stx_mask confirms the file
    // system really returned a birth time.
    info->creationTime = info->lastWriteTime;
    struct statx sx;
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
        info->creationTime = FileTimeFromUnix(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
    }
    return true;
}

bool IsLink(const std::string& path) {
    struct stat link;
    return lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
}

bool IsAccessDenied(int error) { return error == EACCES; }

bool ListFolder(const std::string& path, std::vector<std::string>* names, int* error) {
    // The kernel allows O_NOATIME only to the file's owner or a privileged process and refuses
    // others with EPERM. That one error retries without the flag.
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOATIME);
    if (fd < 0 && errno == EPERM) fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
    if (!dir) {
        *error = errno;
        if (fd >= 0) close(fd);
        return false;
    }
    // readdir returns null both at the end and on an error, so errno is cleared first and only
    // errno tells the two apart.
    errno = 0;
    while (struct dirent* d = readdir(dir)) {
        if (strcmp(d->d_name, ".") == 0 || strcmp(d->d_name, "..") == 0) continue;
        names->push_back(d->d_name);
    }
    *error = errno;
    closedir(dir);
    // A read error partway through returns false, but the names already gathered stay in *names.
    return *error == 0;
}

int OpenInputFile(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOATIME);
    if (fd < 0 && errno == EPERM) fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd;
}

FILE* OpenFileStream(const std::string& path, const char* mode) { return fopen(path.c_str(), mode); }

std::string ErrorText(int error) { return strerror(error); }

FILE* CreateTemporaryBeside(const std::string& output, std::string* name, int* error) {
    // mkstemp replaces the six X's with characters of its own and creates the file exclusively, so
    // an existing file is never reused.
    std::string pattern = output + ".tmp-XXXXXX";
    std::vector<char> chosen(pattern.begin(), pattern.end());
    chosen.push_back(0);
    int fd = mkstemp(chosen.data());
    if (fd < 0) {
        *error = errno;
        return nullptr;
    }
    *name = chosen.data();
    FILE* file = fdopen(fd, "w+b");
    if (!file) {
        *error = errno;
        close(fd);
        unlink(name->c_str());
    }
    return file;
}

FILE* CreateAnonymousFile(int* error) {
    // The name given to memfd_create only labels the file for inspection; the file has no path and
    // lives in memory.
    int fd = memfd_create("tarnwick-output", MFD_CLOEXEC);
    FILE* file = fd < 0 ? nullptr : fdopen(fd, "w+b");
    if (!file) {
        *error = errno;
        if (fd >= 0) close(fd);
    }
    return file;
}

void RemoveOnInterrupt(const std::string* temporary) {
    // Only the pointer is kept, so the string must live as long as the handlers can run. SIGINT,
    // SIGTERM and SIGHUP all go to the same handler.
    gTemporary = temporary;
    signal(SIGINT, RemoveTemporary);
    signal(SIGTERM, RemoveTemporary);
    signal(SIGHUP, RemoveTemporary);
}

int64_t ReadSomeAt(int fd, void* buffer, size_t count, uint64_t offset) {
    // A read cut short by a signal (EINTR) is retried. Any other result, including 0 at end of
    // file, is returned as it is.
    for (;;) {
        ssize_t n = pread(fd, buffer, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

bool ReadAt(int fd, void* buffer, size_t count, uint64_t offset) {
    // ReadAt makes a single pread call, so anything shorter than count counts as a failure.
    return pread(fd, buffer, count, static_cast<off_t>(offset)) == static_cast<ssize_t>(count);
}

bool WriteAt(int fd, const void* buffer, size_t count, uint64_t offset) {
    return pwrite(fd, buffer, count, static_cast<off_t>(offset)) == static_cast<ssize_t>(count);
}

void SetExecutable(FILE* file, bool executable) {
    // fchmod is not filtered by the umask. A failure is ignored and the output is kept as it is.
    if (fchmod(fileno(file), executable ? 0755 : 0644) != 0) {
        // The file is still whole; its mode is a convenience.
    }
}

bool RenameOver(const std::string& from, const std::string& to, int* error) {
    if (rename(from.c_str(), to.c_str()) == 0) return true;
    *error = errno;
    return false;
}

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }

bool MakeFolder(const std::string& path, int* error) {
    // mkdir's 0777 is filtered by the umask. When the folder already exists it returns true, with
    // *error left at EEXIST.
    if (mkdir(path.c_str(), 0777) == 0) return true;
    *error = errno;
    struct stat st;
    if (*error == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    // A file in the way: no call failed, so no system error (as the
    // library says of the folders it makes).
    if (*error == EEXIST) *error = 0;
    return false;
}

bool ChangeFolder(const std::string& path, int* error) {
    if (chdir(path.c_str()) == 0) return true;
    *error = errno;
    return false;
}

std::string OwnFolder() {
    char buffer[PATH_MAX + 1];
    // readlink does not end the text with a zero, so n is used as the length. For example,
    // "/usr/bin/tarnwick" yields "/usr/bin/".
    ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
    if (n <= 0) return "";
    std::string path(buffer, static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

const char* NativeStubName() { return "tarnwick-sfx"; }

std::optional<std::string> Utf8ToCodePage(const std::string& utf8, unsigned codePage) {
    return Convert(utf8, "UTF-8", IconvName(codePage));
}

std::optional<std::string> CodePageToUtf8(const std::string& bytes, unsigned codePage) {
    return Convert(bytes, IconvName(codePage), "UTF-8");
}

std::optional<char32_t> UpperCase(char32_t c) {
    locale_t locale = UnicodeLocale();
    if (!locale) return std::nullopt;
    // With the C.UTF-8 locale, letters outside a to z map too, e.g. U+00E9 gives U+00C9.
    return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), locale));
}

bool UtcCalendar(int64_t secondsSince1970, struct tm* calendar) {
    time_t seconds = static_cast<time_t>(secondsSince1970);
    // gmtime_r returns null when the year does not fit its calendar, and that null becomes false
    // here.
    return gmtime_r(&seconds, calendar) != nullptr;
}

bool IsTerminal(int fd) { return isatty(fd) != 0; }

std::optional<std::string> ReadPasswordFromTerminal(const char* prompt) {
    // Only for someone at the terminal: a script that feeds standard input
    // is not asked (and a test run is not stopped by a prompt it cannot see).
    if (!isatty(STDIN_FILENO)) return std::nullopt;
    // Opening /dev/tty sends the prompt to the controlling terminal and reads the answer from it,
    // even when the standard streams are redirected.
    int fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct termios saved;
    bool isTerminal = tcgetattr(fd, &saved) == 0;
    if (!isTerminal) {
        close(fd);
        return std::nullopt;
    }
    struct termios quiet = saved;
    // With ECHO cleared, typed characters are not shown; ECHONL still shows the final newline, so
    // later output starts on a new line.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    // TCSAFLUSH drops anything typed before the prompt, so earlier keystrokes cannot become part
    // of the password.
    tcsetattr(fd, TCSAFLUSH, &quiet);
    if (write(fd, prompt, strlen(prompt)) < 0) {
        // Nothing to do: the prompt is a courtesy.
    }
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n' && c != '\r') line += c;
    tcsetattr(fd, TCSAFLUSH, &saved);
    close(fd);
    return line;
}
