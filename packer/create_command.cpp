// tarnwick create: packs files and folders into a self-extracting program
// or a bare archive.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "packer/archive_builder.h"
#include "packer/branding.h"
#include "packer/cli_support.h"
#include "packer/codepage.h"
#include "packer/commands.h"
#include "packer/file_order.h"
#include "packer/file_tree.h"
#include "packer/pe_image.h"
#include "packer/pe_checksum.h"
#include "packer/platform/packer_platform.h"
#include "packer/progress.h"
#include "packer/stub_locator.h"
#include "packer/windows_names.h"

const char kCreateHelp[] =
    "usage: tarnwick create -o OUT [options] PATH...\n"
    "\n"
    "Packs files and folders (recursively) into a self-extracting program, or\n"
    "with --stub none into a bare archive for \"tarnwick-sfx /e\".\n"
    "\n"
    "  -o, --output OUT      the file to write (replaced at the end; nothing is\n"
    "                        written when the run fails); - for standard output\n"
    "  -1 .. -9              compression level: 1 fastest, 9 smallest (default 6)\n"
    "  --stub KIND           the extractor to put in front: win32 (default), win64,\n"
    "                        native (this system's) or none\n"
    "  --stub-file FILE      any other extractor program\n"
    "  --message TEXT        text shown before the expansion (line breaks become CR LF)\n"
    "  --message-file FILE   the message from a file\n"
    "  --run COMMAND         started by the extractor when it has finished\n"
    "  --password            ask for a password on the terminal (twice, no echo)\n"
    "  --password-file FILE  the password is the file's first line\n"
    "  --codepage CP         code page of names and texts: " TARNWICK_DEFAULT_CODE_PAGE_HELP ", 874, 932,\n"
    "                        936, 949, 950, 1250 to 1258, or utf8 (not for Windows)\n"
    "  --icon FILE.ico       the Windows program's icon (Windows stubs only)\n"
    "  --version-info K=V    a version string: ProductName, ProductVersion,\n"
    "                        FileVersion, CompanyName, FileDescription,\n"
    "                        LegalCopyright, OriginalFilename (repeatable;\n"
    "                        versions a.b.c.d; Windows stubs only)\n"
    "  -T, --threads N       threads that compress (default: the machine's cores);\n"
    "                        the archive is the same for every N\n"
    "  --exclude PATTERN     leave out the entries whose name matches (repeatable;\n"
    "                        see below)\n"
    "  --files-from FILE     the PATHs, one a line (- for standard input)\n"
    "  --skip-unreadable     leave out, with a warning, files and folders that\n"
    "                        cannot be read and links to nothing\n"
    "  -q, --quiet           no progress bar and no summary\n"
    "  -h, --help            this text\n"
    "\n"
    "A folder PATH gives its entries its own name (docs -> docs\\a.txt); a PATH\n"
    "ending in \"/\" or \".\" puts its contents at the top. Time stamps come from\n"
    "the file system, as they were before the run read the file; SOURCE_DATE_EPOCH\n"
    "(seconds since 1970), when set, caps every one of them.\n"
    "\n"
    "--exclude matches the whole entry name (docs\\img\\a.png): / and \\ both\n"
    "separate folders, * and ? stand for characters within a name, ** for any\n"
    "number of folders. \"*.log\" matches a.log at the top only, \"**/*.log\" every\n"
    "a.log, \"docs/img\" the folder and everything in it.\n";

namespace {

// The temporary output, removed when the run stops early.
std::string gTemporary;

// Line breaks as the extractor prints them: CR LF.
std::string WithCrLf(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            out += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::string InCodePage(const std::string& text, CodePage codePage, const char* what) {
    if (text.find('\0') != std::string::npos) throw CliError(kExitRefused, std::string(what) + " holds a NUL byte");
    std::optional<std::string> converted = FromUtf8(text, codePage);
    if (!converted) {
        throw CliError(kExitRefused, std::string(what) + " does not fit code page " + CodePageName(codePage) +
                                         " (or is not UTF-8)");
    }
    return *converted;
}

// The whole of `fd` to standard output.
void CopyToStandardOutput(int fd) {
    std::vector<char> piece(1 << 20);
    uint64_t at = 0;
    int64_t n;
    while ((n = ReadSomeAt(fd, piece.data(), piece.size(), at)) > 0) {
        if (fwrite(piece.data(), 1, static_cast<size_t>(n), stdout) != static_cast<size_t>(n)) break;
        at += static_cast<uint64_t>(n);
    }
    if (n != 0 || fflush(stdout) != 0) throw std::runtime_error("cannot write to standard output");
}

// The paths of --files-from: one a line, CR LF or LF, blank lines passed over.
std::vector<std::string> PathsFrom(const std::string& list) {
    std::string text;
    if (list == "-") {
        char buffer[65536];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, stdin)) > 0) text.append(buffer, n);
        if (ferror(stdin)) throw CliError(kExitRefused, "cannot read the paths from standard input");
    } else {
        text = ReadWholeFile(list);
    }
    std::vector<std::string> paths;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") != std::string::npos) paths.push_back(line);
        start = end + 1;
    }
    return paths;
}

// SOURCE_DATE_EPOCH as a FILETIME; nullopt when unset or empty.
std::optional<uint64_t> SourceDateEpoch() {
    const char* text = getenv("SOURCE_DATE_EPOCH");
    if (!text || !*text) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    long long seconds = strtoll(text, &end, 10);
    if (*text < '0' || *text > '9' || *end != 0 || errno == ERANGE) {
        UsageError(std::string("SOURCE_DATE_EPOCH must be seconds since 1970, not \"") + text + "\"");
    }
    // Past any time a file system gives: nothing is capped.
    const long long kNoLimit = 100000000000LL;
    return FileTimeFromUnix(seconds < kNoLimit ? seconds : kNoLimit, 0);
}

// What the command line asks for.
struct CreateRequest {
    std::string output;
    bool toStdout = false;  // -o -
    int level = 6;
    std::optional<StubKind> stubKind;
    std::string stubFile;
    std::optional<std::string> message, messageFile, run, passwordFile;
    bool askPassword = false;
    bool quiet = false;
    CodePage codePage = DefaultCodePage();
    int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::string> paths;
    Branding branding;
    InputChoice choice;
    std::optional<uint64_t> timeLimit;  // SOURCE_DATE_EPOCH
};

// UTF-8 is the native extractor's system code page; Windows has none that
// is UTF-8 everywhere.
const char kUtf8ForWindows[] =
    "--codepage utf8 is for --stub native or none; a Windows extractor reads names in an ANSI code page";

// Reads the options and the paths, in order; false when --help was asked
// for (and printed).
bool ParseOptions(int argc, char** argv, int first, CreateRequest* request) {
    ArgumentCursor args(argc, argv, first);
    while (args.Next()) {
        if (!args.IsOption()) {
            request->paths.push_back(InputPath(args.Current()));
            continue;
        }
        std::string name = args.Name();
        if (name == "-h" || name == "--help") {
            fputs(kCreateHelp, stdout);
            return false;
        } else if (name == "-o" || name == "--output") {
            request->output = args.Value();
        } else if (name.size() == 2 && name[1] >= '1' && name[1] <= '9') {
            request->level = name[1] - '0';
        } else if (name == "--stub") {
            std::string kind = args.Value();
            request->stubKind = ParseStubKind(kind);
            if (!request->stubKind) UsageError("--stub takes win32, win64, native or none, not \"" + kind + "\"");
        } else if (name == "--stub-file") {
            request->stubFile = args.Value();
        } else if (name == "--message") {
            request->message = args.Value();
        } else if (name == "--message-file") {
            request->messageFile = args.Value();
        } else if (name == "--run") {
            request->run = args.Value();
        } else if (name == "--password") {
            request->askPassword = true;
        } else if (name == "--password-file") {
            request->passwordFile = args.Value();
        } else if (name == "--codepage") {
            std::string cp = args.Value();
            std::optional<CodePage> parsed = ParseCodePage(cp);
            if (!parsed) UsageError(std::string("--codepage takes ") + kCodePageChoices + ", not \"" + cp + "\"");
            request->codePage = *parsed;
        } else if (name == "--icon") {
            request->branding.iconPath = args.Value();
        } else if (name == "--version-info") {
            AddVersionInfo(request->branding, args.Value());
        } else if (name == "-T" || name == "--threads") {
            std::string count = args.Value();
            char* end = nullptr;
            errno = 0;
            long n = strtol(count.c_str(), &end, 10);
            if (count.empty() || count[0] < '0' || count[0] > '9' || *end != 0 || errno != 0 || n < 1 || n > 1024) {
                UsageError("--threads takes a number from 1 to 1024, not \"" + count + "\"");
            }
            request->threads = static_cast<int>(n);
        } else if (name == "--exclude") {
            std::string pattern = args.Value();
            if (pattern.find_first_not_of("/\\") == std::string::npos) UsageError("--exclude needs a pattern");
            request->choice.exclude.push_back(pattern);
        } else if (name == "--files-from") {
            for (const std::string& listed : PathsFrom(args.Value())) request->paths.push_back(InputPath(listed));
        } else if (name == "--skip-unreadable") {
            request->choice.skipUnreadable = true;
        } else if (name == "-q" || name == "--quiet") {
            request->quiet = true;
        } else {
            UsageError("create: unknown option " + args.Current());
        }
    }
    return true;
}

// The options that need one another or exclude one another, and
// SOURCE_DATE_EPOCH.
void CheckRequest(CreateRequest* request) {
    if (request->output.empty()) UsageError("create needs -o OUT");
    request->toStdout = request->output == "-";
    if (request->toStdout && IsTerminal(1)) UsageError("-o - will not write an archive to a terminal");
    if (request->paths.empty()) UsageError("create needs at least one PATH");
    if (request->stubKind && !request->stubFile.empty()) UsageError("--stub and --stub-file exclude each other");
    if (request->message && request->messageFile) UsageError("--message and --message-file exclude each other");
    if (request->askPassword && request->passwordFile) {
        UsageError("--password and --password-file exclude each other");
    }
    const StubKind kind = request->stubKind.value_or(StubKind::kWin32);
    CheckBrandingStub(request->branding, kind, !request->stubFile.empty());
    if (request->codePage == CodePage::kUtf8 && request->stubFile.empty() &&
        (kind == StubKind::kWin32 || kind == StubKind::kWin64)) {
        UsageError(kUtf8ForWindows);
    }
    request->timeLimit = SourceDateEpoch();
}

// The archive's texts and password in its code page, and the extractor in
// front of it, branded.
BuildSettings ArchiveSettings(const CreateRequest& request) {
    BuildSettings settings;
    settings.level = request.level;
    settings.threads = request.threads;
    ArchiveOptions& archive = settings.archive;
    std::optional<std::string> message = request.message;
    if (request.messageFile) message = ReadWholeFile(*request.messageFile);
    if (message) archive.message = InCodePage(WithCrLf(*message), request.codePage, "the message");
    if (request.run) archive.runCommand = InCodePage(*request.run, request.codePage, "the run command");
    if (request.passwordFile) {
        archive.password = InCodePage(PasswordFromFile(*request.passwordFile), request.codePage, "the password");
    } else if (request.askPassword) {
        std::optional<std::string> first = ReadPasswordFromTerminal("Password: ");
        if (!first) throw CliError(kExitUsage, "--password needs a terminal; use --password-file");
        std::optional<std::string> second = ReadPasswordFromTerminal("Password again: ");
        if (!second || *second != *first) throw CliError(kExitRefused, "the two passwords differ");
        archive.password = InCodePage(*first, request.codePage, "the password");
    }
    const bool ownStub = !request.stubFile.empty();
    std::vector<uint8_t> stub =
        ownStub ? LoadStubFile(request.stubFile) : LoadStub(request.stubKind.value_or(StubKind::kWin32));
    archive.leading = BrandStub(stub, request.branding, ownStub ? request.stubFile : "the extractor");
    return settings;
}

// The entries of the paths, their times capped, in the order they are
// compressed.
std::vector<InputEntry> GatherEntries(const CreateRequest& request, bool forWindows) {
    std::vector<InputEntry> entries;
    try {
        InputChoice choice = request.choice;
        choice.warn = [](const std::string& line) { fprintf(stderr, "tarnwick: warning: %s\n", line.c_str()); };
        entries = CollectInputs(request.paths, request.codePage, request.toStdout ? "" : request.output,
                                forWindows ? NameRules::kWindows : NameRules::kAnySystem, choice);
    } catch (const InputError& e) {
        for (const std::string& line : e.names) fprintf(stderr, "tarnwick: %s\n", line.c_str());
        throw CliError(kExitRefused, e.what());
    }
    if (entries.empty()) throw CliError(kExitRefused, "nothing to store");
    if (request.timeLimit) ClampTimes(entries, *request.timeLimit);
    // The extractor hands the whole run command to the system as one file
    // name: the format has no place for arguments.
    const std::optional<std::string>& run = request.run;
    if (run && run->find(' ') != std::string::npos && !NamesAnEntry(entries, *run)) {
        fprintf(stderr,
                "tarnwick: warning: the run command \"%s\" names no entry; the extractor starts the whole text, "
                "blanks and all, as one file name (an archive carries no arguments)\n",
                run->c_str());
    }
    OrderForCompression(entries);
    return entries;
}

// Where the archive goes while it is made.
struct OutputFile {
    FILE* file = stdout;
    int fd = -1;
    bool inMemory = false;  // a Windows program for standard output
    std::vector<char> buffer = std::vector<char>(1 << 20);
};

// Written under a temporary name beside the output and renamed at the end,
// so that a failed run leaves nothing half-written. Standard output is
// written as the archive is made; a Windows program is made in memory (a
// file of no name) and goes there at the end, since its padding and its
// checksum, near the start, are written last and a pipe cannot be gone
// back to.
void OpenOutput(const CreateRequest& request, bool checksummed, OutputFile* out) {
    out->inMemory = request.toStdout && checksummed;
    int error = 0;
    if (out->inMemory) {
        out->file = CreateAnonymousFile(&error);
        if (!out->file) throw CliError(kExitRefused, "cannot make the program in memory: " + ErrorText(error));
        out->fd = fileno(out->file);
        setvbuf(out->file, out->buffer.data(), _IOFBF, out->buffer.size());
    } else if (request.toStdout) {
        // Static: stdout is flushed again at exit.
        static char stdoutBuffer[1 << 20];
        setvbuf(out->file, stdoutBuffer, _IOFBF, sizeof stdoutBuffer);
    } else {
        std::string name;
        out->file = CreateTemporaryBeside(request.output, &name, &error);
        if (!out->file) throw CliError(kExitRefused, "cannot create \"" + request.output + "\": " + ErrorText(error));
        out->fd = fileno(out->file);
        gTemporary = name;
        RemoveOnInterrupt(&gTemporary);
        setvbuf(out->file, out->buffer.data(), _IOFBF, out->buffer.size());
    }
}

// Builds the archive into the output, with the progress bar; a Windows
// program's checksum last. Standard output is flushed; a file stays open.
BuildResult WriteArchive(const CreateRequest& request, const std::vector<InputEntry>& entries,
                         const BuildSettings& settings, std::optional<size_t> checksumField, OutputFile* out) {
    Progress progress(!request.quiet, "create");
    BuildResult result;
    try {
        result = WriteArchiveFile(out->file, entries, settings, [&](const BuildProgress& p) {
            progress.Update(p.files, p.totalFiles, p.bytes,
                            p.totalBytes ? static_cast<double>(p.bytes) / p.totalBytes : 1.0);
        });
        if (fflush(out->file) != 0 || ferror(out->file)) {
            throw std::runtime_error(request.toStdout ? "cannot write to standard output"
                                                      : "cannot write \"" + request.output + "\"");
        }
        // Last, over the final bytes.
        if (checksumField) WritePeChecksum(out->fd, *checksumField);
        if (out->inMemory) CopyToStandardOutput(out->fd);
    } catch (const std::exception& e) {
        progress.Finish();
        if (out->file != stdout) fclose(out->file);
        if (!request.toStdout) RemoveFile(gTemporary);
        throw CliError(kExitRefused, e.what());
    }
    progress.Finish();
    if (request.toStdout) {
        if (out->file != stdout) fclose(out->file);
        if (fflush(stdout) != 0) throw CliError(kExitRefused, "cannot write to standard output");
    }
    return result;
}

// The finished file takes the output's name (executable when it is a
// program).
void PutInPlace(const CreateRequest& request, bool executable, OutputFile* out) {
    SetExecutable(out->file, executable);
    int error = 0;
    const bool closed = fclose(out->file) == 0;
    if (!closed) error = errno;
    if (!closed || !RenameOver(gTemporary, request.output, &error)) {
        RemoveFile(gTemporary);
        throw CliError(kExitRefused, "cannot write \"" + request.output + "\": " + ErrorText(error));
    }
    gTemporary.clear();
}

// On standard error when the archive is on standard output.
void PrintSummary(const CreateRequest& request, size_t entries, const BuildResult& result, size_t leadingBytes) {
    if (request.quiet) return;
    uint64_t archiveBytes = result.fileBytes - leadingBytes - result.paddingBytes;
    fprintf(request.toStdout ? stderr : stdout, "%s: %zu entries, %llu bytes in, %llu bytes of archive (%.1f%%)\n",
            request.toStdout ? "standard output" : request.output.c_str(), entries,
            (unsigned long long)result.inputBytes, (unsigned long long)archiveBytes,
            result.inputBytes ? 100.0 * archiveBytes / result.inputBytes : 0.0);
}

}  // namespace

int CreateCommand(int argc, char** argv, int first) {
    CreateRequest request;
    if (!ParseOptions(argc, argv, first, &request)) return kExitOk;
    CheckRequest(&request);
    BuildSettings settings = ArchiveSettings(request);
    const std::vector<uint8_t>& leading = settings.archive.leading;
    const bool forWindows = LooksLikePe(leading.data(), leading.size());
    if (request.codePage == CodePage::kUtf8 && forWindows) UsageError(kUtf8ForWindows);
    const std::vector<InputEntry> entries = GatherEntries(request, forWindows);
    // A Windows program is made ready for signing: its length a multiple of
    // 8, and its checksum the whole file's.
    const std::optional<size_t> checksumField = PeChecksumOffset(leading.data(), leading.size());
    if (checksumField) settings.fileAlignment = 8;

    OutputFile out;
    OpenOutput(request, checksumField.has_value(), &out);
    const BuildResult result = WriteArchive(request, entries, settings, checksumField, &out);
    if (!request.toStdout) PutInPlace(request, !leading.empty(), &out);
    PrintSummary(request, entries.size(), result, leading.size());
    return kExitOk;
}
