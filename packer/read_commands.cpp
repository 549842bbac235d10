// tarnwick list, test and extract, on the library's C interface: the same
// record reader, history table and decoder as the extractor, without its
// dialogue. Nothing here ends the process: every failure comes back from
// the library as a status and is told as one line on standard error,
// "tarnwick: ARCHIVE: what went wrong (where)".
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "packer/cli_support.h"
#include "packer/codepage.h"
#include "packer/commands.h"
#include "packer/platform/packer_platform.h"
#include "packer/progress.h"
#include "packer/target_folder.h"
#include "packer/visible_text.h"
#include "tarnwick/tarnwick.h"

const char kListHelp[] =
    "usage: tarnwick list [options] ARCHIVE\n"
    "\n"
    "Lists the entries of an archive (a self-extracting program or a bare\n"
    "archive; - reads it from standard input): size, last write time (UTC)\n"
    "and name; folders end in \"\\\".\n"
    "Control characters in names are shown as \\x and two hex digits (\\x1b),\n"
    "and a backslash before such a text as \\x5c.\n"
    "\n"
    "  --json                one JSON document: message, run command, and every\n"
    "                        entry with its three time stamps (and \"error\" when\n"
    "                        the archive fails part way)\n"
    "  --password-file FILE  the password of a protected archive (first line);\n"
    "                        without it the password is asked on the terminal\n"
    "  --codepage CP         code page the names are stored in: " TARNWICK_DEFAULT_CODE_PAGE_HELP ",\n"
    "                        874, 932, 936, 949, 950, 1250 to 1258, or utf8\n"
    "  -h, --help            this text\n";

const char kTestHelp[] =
    "usage: tarnwick test [options] ARCHIVE\n"
    "\n"
    "Reads every block and decodes every entry without writing anything\n"
    "(ARCHIVE - reads it from standard input).\n"
    "Exit code 0 when the archive is sound; otherwise one line on standard\n"
    "error says what went wrong and where, and the exit code is 1 (no valid\n"
    "archive, a wrong or missing password) or 2 (damaged data, a read error).\n"
    "\n"
    "  --password-file FILE  the password of a protected archive (first line)\n"
    "  --codepage CP         code page the names are stored in: " TARNWICK_DEFAULT_CODE_PAGE_HELP ",\n"
    "                        874, 932, 936, 949, 950, 1250 to 1258, or utf8\n"
    "  -q, --quiet           no progress bar and no summary\n"
    "  -h, --help            this text\n";

const char kExtractHelp[] =
    "usage: tarnwick extract [options] ARCHIVE\n"
    "\n"
    "Expands every entry, without questions, under the same safety rules as\n"
    "the extractor (names stay inside the target folder). ARCHIVE - reads it\n"
    "from standard input.\n"
    "\n"
    "  -C DIR                expand into DIR, a path of this system where a backslash\n"
    "                        is part of a name (default: the current folder)\n"
    "  --overwrite           replace files that exist\n"
    "  --skip-existing       keep files that exist (their entries are passed over)\n"
    "                        without either, an existing file stops the run\n"
    "  --password-file FILE  the password of a protected archive (first line)\n"
    "  --codepage CP         code page the names are stored in: " TARNWICK_DEFAULT_CODE_PAGE_HELP ",\n"
    "                        874, 932, 936, 949, 950, 1250 to 1258, or utf8\n"
    "  -v, --verbose         name every file on standard output\n"
    "  -q, --quiet           no progress bar\n"
    "  -h, --help            this text\n";

namespace {

enum class Mode { kList, kTest, kExtract };

struct ReadOptions {
    std::string archive;
    std::optional<std::string> passwordFile;
    CodePage codePage = DefaultCodePage();
    bool json = false;
    bool quiet = false;
    bool verbose = false;
    std::string target;
    tarnwick_overwrite existing = TARNWICK_OVERWRITE_FAIL;
};

ReadOptions ParseReadOptions(Mode mode, int argc, char** argv, int first, bool* help) {
    ReadOptions o;
    ArgumentCursor args(argc, argv, first);
    const char* command = mode == Mode::kList ? "list" : mode == Mode::kTest ? "test" : "extract";
    bool sawOverwrite = false, sawSkip = false;
    while (args.Next()) {
        if (!args.IsOption()) {
            if (!o.archive.empty()) UsageError(std::string(command) + " takes one ARCHIVE");
            o.archive = args.Current();
            continue;
        }
        std::string name = args.Name();
        if (name == "-h" || name == "--help") {
            *help = true;
            return o;
        } else if (name == "--password-file") {
            o.passwordFile = args.Value();
        } else if (name == "--codepage") {
            std::string cp = args.Value();
            std::optional<CodePage> parsed = ParseCodePage(cp);
            if (!parsed) UsageError(std::string("--codepage takes ") + kCodePageChoices + ", not \"" + cp + "\"");
            o.codePage = *parsed;
        } else if (name == "--json" && mode == Mode::kList) {
            o.json = true;
        } else if ((name == "-q" || name == "--quiet") && mode != Mode::kList) {
            o.quiet = true;
        } else if ((name == "-v" || name == "--verbose") && mode == Mode::kExtract) {
            o.verbose = true;
        } else if (name == "-C" && mode == Mode::kExtract) {
            o.target = args.Value();
        } else if (name == "--overwrite" && mode == Mode::kExtract) {
            sawOverwrite = true;
            o.existing = TARNWICK_OVERWRITE_ALL;
        } else if (name == "--skip-existing" && mode == Mode::kExtract) {
            sawSkip = true;
            o.existing = TARNWICK_OVERWRITE_SKIP;
        } else {
            UsageError(std::string(command) + ": unknown option " + args.Current());
        }
    }
    if (sawOverwrite && sawSkip) UsageError("--overwrite and --skip-existing exclude each other");
    if (o.archive.empty()) UsageError(std::string(command) + " needs an ARCHIVE");
    if (o.archive == "-" && IsTerminal(0)) UsageError(std::string(command) + " - will not read an archive from a terminal");
    return o;
}

// The exit code of each status the library returns, and what the packer
// adds to its message. 1 and 2 are the extractor's codes.
struct StatusExit {
    tarnwick_status status;
    int exitCode;
    const char* advice;  // null: none
};

const StatusExit kStatusExits[] = {
    {TARNWICK_OK, kExitOk, nullptr},
    {TARNWICK_END, kExitOk, nullptr},
    {TARNWICK_NOT_ARCHIVE, kExitNoArchive, nullptr},
    {TARNWICK_WRONG_PASSWORD, kExitNoArchive, nullptr},
    {TARNWICK_READ_ERROR, kExitFatal, nullptr},
    {TARNWICK_DAMAGED_BLOCK, kExitFatal, nullptr},
    {TARNWICK_BAD_RECORD, kExitFatal, nullptr},
    {TARNWICK_REFUSED_NAME, kExitFatal, nullptr},
    {TARNWICK_WRITE_ERROR, kExitFatal, nullptr},
    {TARNWICK_FOLDER_ERROR, kExitFatal, nullptr},
    {TARNWICK_NO_MEMORY, kExitFatal, nullptr},
    {TARNWICK_FILE_EXISTS, kExitRefused, "use --overwrite or --skip-existing"},
    // Only map_name stops an expansion here: a name outside the code page.
    {TARNWICK_CANCELLED, kExitRefused, nullptr},
    {TARNWICK_INVALID_ARGUMENT, kExitFatal, nullptr},
};

const StatusExit kOtherStatus = {TARNWICK_INVALID_ARGUMENT, kExitFatal, nullptr};

const StatusExit& StatusExitOf(tarnwick_status status) {
    for (const StatusExit& row : kStatusExits)
        if (row.status == status) return row;
    return kOtherStatus;
}

// The stored bytes as UTF-8 for showing; bytes without a character in the
// code page become U+FFFD.
std::string Shown(const std::string& bytes, CodePage codePage) {
    if (std::optional<std::string> text = ToUtf8(bytes, codePage)) return *text;
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 0x80) out += static_cast<char>(c);
        else out += "\xEF\xBF\xBD";
    }
    return out;
}

// A message of the library may carry a stored name (in the archive's code
// page) or a path of this system (UTF-8): shown as UTF-8 either way.
std::string Readable(const std::string& text, CodePage codePage) {
    return IsValidUtf8(text) ? text : Shown(text, codePage);
}

// How a command ended: the exit code and, for a failure, what went wrong.
struct Outcome {
    int exitCode = kExitOk;
    std::string what;
    bool Failed() const { return exitCode != kExitOk; }
};

// One archive handle and what the packer's callbacks found out: the library
// knows only that a callback gave up, the callback knows why.
class Reader {
public:
    explicit Reader(const ReadOptions& options) : options_(options), archive_(tarnwick_new()) {}
    ~Reader() { tarnwick_free(archive_); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    tarnwick_archive* Archive() const { return archive_; }

    // Opens the archive; the password comes from --password-file, else
    // from the terminal (three tries).
    tarnwick_status Open() {
        if (!archive_) return TARNWICK_NO_MEMORY;
        tarnwick_open_options open = TARNWICK_OPEN_OPTIONS_INIT;
        open.ask_password = AskPassword;
        open.user = this;
        open.max_attempts = options_.passwordFile ? 1 : 3;
        open.code_page = CodePageNumber(options_.codePage);
        if (options_.archive != "-") {
            std::optional<std::string> path = ToSystemPath(options_.archive);
            if (!path) {
                GiveUp(TARNWICK_READ_ERROR, kExitFatal, "read error (the path is not in this system's code page)");
                return TARNWICK_READ_ERROR;
            }
            return tarnwick_open_file(archive_, path->c_str(), &open);
        }
        // The library reads an archive from a file or from memory, and a
        // pipe cannot be sought in: standard input is read whole first.
        char buffer[65536];
        ssize_t n;
        while ((n = read(STDIN_FILENO, buffer, sizeof buffer)) != 0) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                GiveUp(TARNWICK_READ_ERROR, kExitFatal, "read error (standard input: " + ErrorText(errno) + ")");
                return TARNWICK_READ_ERROR;
            }
            input_.append(buffer, static_cast<size_t>(n));
        }
        return tarnwick_open_memory(archive_, input_.data(), input_.size(), &open);
    }

    // The failure behind `status` (none for OK and END).
    Outcome OutcomeOf(tarnwick_status status) const {
        const StatusExit& row = StatusExitOf(status);
        Outcome outcome;
        outcome.exitCode = row.exitCode;
        if (!outcome.Failed()) return outcome;
        if (!why_.empty() && whyStatus_ == status) {
            outcome.exitCode = whyExitCode_;
            outcome.what = why_;
            return outcome;
        }
        outcome.what = Readable(archive_ ? tarnwick_error(archive_) : tarnwick_status_message(status), options_.codePage);
        if (row.advice) outcome.what += std::string(", ") + row.advice;
        return outcome;
    }

    // Why a callback gave up, for the status the library then returns.
    void GiveUp(tarnwick_status status, int exitCode, const std::string& why) {
        whyStatus_ = status;
        whyExitCode_ = exitCode;
        why_ = why;
    }

    // map_name: the stored name as this system names files (UTF-8; on
    // Windows the ANSI code page, which the library takes), or null (and the
    // reason kept) when it has no characters in the code page.
    const char* NameInUtf8(const char* stored, size_t length) {
        std::string bytes(stored, length);
        std::optional<std::string> name = ToUtf8(bytes, options_.codePage);
        if (name && !(name = ToSystemPath(*name))) {
            GiveUp(TARNWICK_CANCELLED, kExitRefused,
                   "the name \"" + Shown(bytes, options_.codePage) + "\" has no characters in this system's code page");
            return nullptr;
        }
        if (!name) {
            GiveUp(TARNWICK_CANCELLED, kExitRefused,
                   "the name \"" + Shown(bytes, options_.codePage) + "\" is not in code page " +
                       CodePageName(options_.codePage) + " (see --codepage)");
            return nullptr;
        }
        mappedName_ = std::move(*name);
        return mappedName_.c_str();
    }

    double StreamFraction() const {
        int64_t length = tarnwick_archive_length(archive_);
        return length > 0 ? static_cast<double>(tarnwick_stream_position(archive_)) / length : -1;
    }

private:
    // The library is built without exceptions: none may leave a callback.
    static int AskPassword(void* user, int attempt, char* buffer, size_t capacity, size_t* length) noexcept {
        Reader* reader = static_cast<Reader*>(user);
        try {
            std::optional<std::string> password;
            if (reader->options_.passwordFile) {
                password = PasswordFromFile(*reader->options_.passwordFile);
            } else {
                password = ReadPasswordFromTerminal(attempt == 1 ? "Password: " : "Wrong password, again: ");
                if (!password) {
                    reader->GiveUp(TARNWICK_WRONG_PASSWORD, kExitNoArchive,
                                   "the archive is protected: give --password-file (no terminal to ask on)");
                    return 0;
                }
            }
            // Typed in UTF-8, stored in the code page; taken as bytes when it
            // does not convert.
            std::optional<std::string> converted = FromUtf8(*password, reader->options_.codePage);
            if (!converted) converted = password;
            *length = converted->size() < capacity ? converted->size() : capacity;
            memcpy(buffer, converted->data(), *length);
            return 1;
        } catch (const CliError& e) {
            reader->GiveUp(TARNWICK_WRONG_PASSWORD, e.exitCode, e.what());
        } catch (const std::exception& e) {
            reader->GiveUp(TARNWICK_WRONG_PASSWORD, kExitFatal, e.what());
        }
        return 0;
    }

    const ReadOptions& options_;
    tarnwick_archive* archive_;
    tarnwick_status whyStatus_ = TARNWICK_OK;
    int whyExitCode_ = kExitOk;
    std::string why_;
    std::string mappedName_;
    std::string input_;  // standard input's bytes, for ARCHIVE "-"
};

// The one line a failure gets, after whatever standard output holds. What
// went wrong may name an entry: shown with its control bytes escaped.
int Report(const ReadOptions& o, const Outcome& outcome) {
    if (!outcome.Failed()) return kExitOk;
    fflush(stdout);
    fprintf(stderr, "tarnwick: %s: %s\n", o.archive.c_str(), VisibleText(outcome.what).c_str());
    return outcome.exitCode;
}

// "2024-01-01 12:00:00" (UTC); with `iso` "2024-01-01T12:00:00.1234567Z".
std::string FormatFileTime(uint64_t ticks, bool iso) {
    const int64_t kSecondsFrom1601To1970 = 11644473600;
    struct tm tm = {};
    UtcCalendar(static_cast<int64_t>(ticks / 10000000) - kSecondsFrom1601To1970, &tm);
    char text[64];
    strftime(text, sizeof text, iso ? "%Y-%m-%dT%H:%M:%S" : "%Y-%m-%d %H:%M:%S", &tm);
    std::string out = text;
    if (iso) {
        char fraction[16];
        snprintf(fraction, sizeof fraction, ".%07llu", static_cast<unsigned long long>(ticks % 10000000));
        out += fraction;
        out += 'Z';
    }
    return out;
}

// JSON's own escapes for the control characters, DEL and the C1 controls
// (U+0080-U+009F) among them, so that the document is exact and shows no
// control character either.
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        const unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        const bool c1 = c == 0xC2 && next >= 0x80 && next < 0xA0;
        if (c1) c = static_cast<unsigned char>(text[++i]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F || c1) {
                    char escape[8];
                    snprintf(escape, sizeof escape, "\\u%04x", c);
                    out += escape;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

std::string MessageOf(const tarnwick_archive* a) {
    size_t length = 0;
    const char* bytes = tarnwick_message(a, &length);
    return std::string(bytes, length);
}

std::string RunCommandOf(const tarnwick_archive* a) {
    size_t length = 0;
    const char* bytes = tarnwick_run_command(a, &length);
    return std::string(bytes, length);
}

// extract's callbacks: the name in UTF-8, and -v and the progress bar after
// each entry. The library names paths from the folder extract moved into.
struct Extraction {
    Reader* reader;
    Progress* progress;
    bool verbose;
    const std::string* target;  // -C as given
    uint64_t files = 0;
    uint64_t bytes = 0;
};

const char* MapName(void* user, const char* stored, size_t length) noexcept {
    try {
        return static_cast<Extraction*>(user)->reader->NameInUtf8(stored, length);
    } catch (const std::exception& e) {
        static_cast<Extraction*>(user)->reader->GiveUp(TARNWICK_CANCELLED, kExitFatal, e.what());
        return nullptr;
    }
}

int OnEntry(void* user, const tarnwick_entry* entry, const char* path, int skipped) noexcept {
    Extraction* x = static_cast<Extraction*>(user);
    if (entry->kind == TARNWICK_ENTRY_FOLDER) return 1;
    try {
        if (x->verbose) {
            printf("%s%s\n", skipped ? "skipped " : "",
                   VisibleText(PathUnder(*x->target, FromSystemPath(path))).c_str());
        }
    } catch (const std::exception& e) {
        x->reader->GiveUp(TARNWICK_CANCELLED, kExitFatal, e.what());
        return 0;
    }
    ++x->files;
    x->bytes += static_cast<uint64_t>(entry->size);
    x->progress->Update(x->files, 0, x->bytes, x->reader->StreamFraction());
    return 1;
}

}  // namespace

int ListCommand(int argc, char** argv, int first) {
    bool help = false;
    ReadOptions o = ParseReadOptions(Mode::kList, argc, argv, first, &help);
    if (help) {
        fputs(kListHelp, stdout);
        return kExitOk;
    }
    Reader reader(o);
    tarnwick_status status = reader.Open();
    tarnwick_archive* a = reader.Archive();
    // What the frame held, or what was read of it before a failure.
    std::string message = a ? Shown(MessageOf(a), o.codePage) : "";
    std::string runCommand = a ? Shown(RunCommandOf(a), o.codePage) : "";
    bool isProtected = a && tarnwick_is_protected(a);
    if (o.json) {
        printf("{\"message\": %s, \"runCommand\": %s, \"protected\": %s, \"entries\": [", JsonString(message).c_str(),
               JsonString(runCommand).c_str(), isProtected ? "true" : "false");
    } else if (status == TARNWICK_OK) {
        if (!runCommand.empty()) printf("run command: %s\n", VisibleText(runCommand).c_str());
        if (isProtected) printf("protected\n");
    }
    uint64_t files = 0, folders = 0, bytes = 0;
    bool firstEntry = true;
    tarnwick_entry e;
    while (status == TARNWICK_OK && (status = tarnwick_next_entry(a, &e)) == TARNWICK_OK) {
        bool isFolder = e.kind == TARNWICK_ENTRY_FOLDER;
        // A folder shows as "docs\", the target folder itself as ".".
        std::string stored(e.name, e.name_length);
        if (isFolder) stored = stored.empty() ? "." : stored + "\\";
        std::string name = Shown(stored, o.codePage);
        if (o.json) {
            printf("%s\n  {\"name\": %s, \"type\": \"%s\"", firstEntry ? "" : ",", JsonString(name).c_str(),
                   isFolder ? "folder" : "file");
            if (!isFolder) {
                printf(", \"size\": %lld, \"creationTime\": \"%s\", \"lastAccessTime\": \"%s\", "
                       "\"lastWriteTime\": \"%s\", \"backReference\": %u, \"prefixLength\": %lld",
                       static_cast<long long>(e.size), FormatFileTime(e.creation_time, true).c_str(),
                       FormatFileTime(e.last_access_time, true).c_str(),
                       FormatFileTime(e.last_write_time, true).c_str(), e.back_reference,
                       static_cast<long long>(e.prefix_length));
            }
            fputs("}", stdout);
        } else if (isFolder) {
            printf("%12s  %19s  %s\n", "-", "", VisibleText(name).c_str());
        } else {
            printf("%12lld  %s  %s\n", static_cast<long long>(e.size), FormatFileTime(e.last_write_time, false).c_str(),
                   VisibleText(name).c_str());
        }
        firstEntry = false;
        if (isFolder) {
            ++folders;
        } else {
            ++files;
            bytes += static_cast<uint64_t>(e.size);
        }
    }
    Outcome outcome = reader.OutcomeOf(status);
    if (o.json) {
        // The document stays whole: the entries read so far, and the failure.
        fputs("\n]", stdout);
        if (outcome.Failed()) printf(", \"error\": %s", JsonString(outcome.what).c_str());
        fputs("}\n", stdout);
    } else if (!outcome.Failed()) {
        printf("%llu files, %llu folders, %llu bytes\n", (unsigned long long)files, (unsigned long long)folders,
               (unsigned long long)bytes);
    }
    return Report(o, outcome);
}

int TestCommand(int argc, char** argv, int first) {
    bool help = false;
    ReadOptions o = ParseReadOptions(Mode::kTest, argc, argv, first, &help);
    if (help) {
        fputs(kTestHelp, stdout);
        return kExitOk;
    }
    Reader reader(o);
    tarnwick_status status = reader.Open();
    Progress progress(!o.quiet, "test");
    uint64_t files = 0, folders = 0, bytes = 0;
    tarnwick_entry e;
    // Each call decodes the file entry before the one it returns; the last
    // is decoded on the way to TARNWICK_END.
    while (status == TARNWICK_OK && (status = tarnwick_next_entry(reader.Archive(), &e)) == TARNWICK_OK) {
        if (e.kind == TARNWICK_ENTRY_FOLDER) {
            ++folders;
            continue;
        }
        ++files;
        bytes += static_cast<uint64_t>(e.size);
        progress.Update(files, 0, bytes, reader.StreamFraction());
    }
    progress.Finish();
    Outcome outcome = reader.OutcomeOf(status);
    if (outcome.Failed()) return Report(o, outcome);
    if (!o.quiet) {
        printf("%s: OK, %llu files, %llu folders, %llu bytes\n", o.archive.c_str(), (unsigned long long)files,
               (unsigned long long)folders, (unsigned long long)bytes);
    }
    return kExitOk;
}

int ExtractCommand(int argc, char** argv, int first) {
    bool help = false;
    ReadOptions o = ParseReadOptions(Mode::kExtract, argc, argv, first, &help);
    if (help) {
        fputs(kExtractHelp, stdout);
        return kExitOk;
    }
    Reader reader(o);
    tarnwick_status status = reader.Open();
    Progress progress(!o.quiet, "extract");
    // -C names a folder of this system, whatever its names hold: extract
    // moves into it and expands into "" (see target_folder.h).
    if (status == TARNWICK_OK) {
        if (std::optional<FolderFailure> failure = EnterFolder(o.target)) {
            Outcome outcome;
            outcome.exitCode = StatusExitOf(TARNWICK_FOLDER_ERROR).exitCode;
            outcome.what = std::string(tarnwick_status_message(TARNWICK_FOLDER_ERROR)) + " (" + failure->path +
                           (failure->error ? ": " + ErrorText(failure->error) : "") + ")";
            progress.Finish();
            return Report(o, outcome);
        }
        Extraction extraction = {&reader, &progress, o.verbose, &o.target};
        tarnwick_expand_options expand = TARNWICK_EXPAND_OPTIONS_INIT;
        expand.overwrite = o.existing;
        expand.map_name = MapName;
        expand.on_entry = OnEntry;
        expand.user = &extraction;
        status = tarnwick_expand(reader.Archive(), "", &expand);
    }
    progress.Finish();
    Outcome outcome = reader.OutcomeOf(status);
    // These name a file or folder of the expansion.
    if (status == TARNWICK_FILE_EXISTS || status == TARNWICK_WRITE_ERROR || status == TARNWICK_FOLDER_ERROR)
        outcome.what = MessageUnder(o.target, outcome.what, tarnwick_status_message(status));
    return Report(o, outcome);
}
