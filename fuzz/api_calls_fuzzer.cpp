// Fuzz target: the C interface's calls on one handle in an order the input
// chooses, callbacks that call back into the same handle included, over
// entry records in a sound frame (as the stream target builds it), and
// expansions into a folder of its own.
//
//   flags      1 byte: bit 0 the archive is protected by "secret"; bit 1
//              the open gives it (else only the password callback does);
//              bit 2 the callback answers "wrong" first; bit 3 the password
//              callback calls into the handle first
//   n          1 byte
//   program    min(n, what is left) bytes: the calls, one byte each (the
//              low 4 bits choose the call, the high 4 its argument); an
//              expansion takes the next byte for its options
//   stream     the rest: the entry records
//
// Whatever the calls, what the header promises holds: every status is one
// the call can give (a cancel only when a callback asked for it, a failure
// of the archive only when the archive fails tarnwick_test on a handle of
// its own); a failure of the archive stays; each entry on_entry reports
// is on disk as it says; nothing is written outside the target folder.
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "packer/archive_writer.h"
#include "tarnwick/tarnwick.h"

namespace fs = std::filesystem;

namespace {

// Names map_name may give: odd ones, and ones that would leave the folder.
const char* const kOddNames[] = {"",       ".",          "\\.",      "..",     "x",          "x\\.",
                                 "a\\b",   "a\\..\\b",   "..\\out",  "\\root", "/root",      "CON",
                                 "dir\\",  "trail.",     "a/b",      "\\\\.",  "x\\.\\y\\."};

// TARNWICK_FUZZ_AVOID_PENDING set: the target steers round the findings
// kept in fuzz/regressions/api-calls while their fixes are pending (no
// policy out of range, no call back into the handle, no read or test of an
// entry an expansion stopped before, no cancelled read), so that a long run
// can look for others.
const bool kAvoidPending = getenv("TARNWICK_FUZZ_AVOID_PENDING") != nullptr;

enum Call { kNext, kRead, kReadTo, kTest, kExpand, kError, kReopen, kRenew, kFrame, kReadNothing };

struct Run {
    tarnwick_archive* archive = nullptr;
    const std::vector<uint8_t>* image = nullptr;
    uint8_t flags = 0;
    unsigned codePage = 0;              // the open's
    int reference[2] = {-1, -1};        // tarnwick_test on a handle of its own in code page 0 and 932, once needed
    tarnwick_status sticky = TARNWICK_OK;     // the archive's failure, once there is one
    bool open = false;
    bool stopAsked = false;   // a callback asked the call in progress to stop
    bool inCallback = false;  // a callback is calling into the handle
    bool expandStopped = false;  // the last expansion stopped before an entry
    int reentry = -1;         // the call a callback makes into the handle, or none
    unsigned answers = 0;     // password callback calls, ask_overwrite answers
    unsigned cancelAfter = 0; // read_to's callback stops after this many pieces (0: never)
    unsigned pieces = 0;
    unsigned mapMode = 0;
    unsigned mapCount = 0;
    unsigned onEntryMode = 0;
    std::string target;     // the expansions' folder, ending in '/'
};

bool IsArchiveFailure(tarnwick_status s) {
    return s == TARNWICK_NOT_ARCHIVE || s == TARNWICK_WRONG_PASSWORD || s == TARNWICK_READ_ERROR ||
           s == TARNWICK_DAMAGED_BLOCK || s == TARNWICK_BAD_RECORD || s == TARNWICK_REFUSED_NAME ||
           s == TARNWICK_WRITE_ERROR || s == TARNWICK_FOLDER_ERROR || s == TARNWICK_NO_MEMORY;
}

void MakeCall(Run* run, int call, unsigned argument, unsigned options);

// The archive's own outcome, tested on a handle of its own opened in the
// same code page.
tarnwick_status Reference(Run* run) {
    int& known = run->reference[run->codePage == 932];
    if (known < 0) {
        tarnwick_archive* reference = tarnwick_new();
        FUZZ_CHECK(reference != nullptr);
        tarnwick_open_options options = TARNWICK_OPEN_OPTIONS_INIT;
        options.password = "secret";
        options.password_length = 6;
        options.code_page = run->codePage;
        tarnwick_status status = tarnwick_open_memory(reference, run->image->data(), run->image->size(), &options);
        FUZZ_CHECK(status == TARNWICK_OK);
        known = tarnwick_test(reference);
        tarnwick_free(reference);
    }
    return (tarnwick_status)known;
}

// A callback's call into the handle it was called from; its outcome only
// has to be a status.
void CallBack(Run* run) {
    if (run->reentry < 0 || run->inCallback) return;
    run->inCallback = true;
    tarnwick_status status;
    tarnwick_entry entry;
    uint8_t byte;
    size_t length;
    switch (run->reentry) {
        case 0: status = tarnwick_next_entry(run->archive, &entry); break;
        case 1: status = tarnwick_read(run->archive, &byte, 1, &length); break;
        case 2: status = tarnwick_test(run->archive); break;
        case 3: status = tarnwick_expand(run->archive, run->target.c_str(), nullptr); break;
        default:
            FUZZ_CHECK(tarnwick_error(run->archive) != nullptr);
            status = tarnwick_status_of(run->archive);
            break;
    }
    FUZZ_CHECK(status >= TARNWICK_OK && status <= TARNWICK_INVALID_ARGUMENT);
    run->inCallback = false;
}

int AskPassword(void* user, int attempt, char* buffer, size_t capacity, size_t* length) {
    Run* run = static_cast<Run*>(user);
    FUZZ_CHECK(attempt >= 1 && attempt <= 3 && capacity >= 16);
    if (run->flags & 8) CallBack(run);
    const char* answer = (run->flags & 4) && attempt == 1 ? "wrong" : "secret";
    *length = strlen(answer);
    memcpy(buffer, answer, *length);
    return 1;
}

int TakePiece(void* user, const void* bytes, size_t count) {
    Run* run = static_cast<Run*>(user);
    FUZZ_CHECK(bytes != nullptr && count > 0);
    CallBack(run);
    if (run->cancelAfter && ++run->pieces >= run->cancelAfter) {
        run->stopAsked = true;
        return 0;
    }
    return 1;
}

const char* MapName(void* user, const char* stored, size_t length) {
    Run* run = static_cast<Run*>(user);
    FUZZ_CHECK(stored != nullptr && strlen(stored) == length);
    CallBack(run);
    unsigned n = run->mapCount++;
    if (run->mapMode == 1) return stored;
    if (run->mapMode == 3 && n % 3 == 2) {
        run->stopAsked = true;
        return nullptr;
    }
    return kOddNames[n % (sizeof kOddNames / sizeof kOddNames[0])];
}

int AskOverwrite(void* user, const char* path) {
    Run* run = static_cast<Run*>(user);
    FUZZ_CHECK(path != nullptr);
    CallBack(run);
    return run->answers++ & 1;
}

// What on_entry is told is on disk, and inside the target folder.
int OnEntry(void* user, const tarnwick_entry* entry, const char* path, int skipped) {
    Run* run = static_cast<Run*>(user);
    FUZZ_CHECK(entry != nullptr && path != nullptr);
    FUZZ_CHECK(strncmp(path, run->target.c_str(), run->target.size() - 1) == 0);
    struct stat info;
    if (entry->kind == TARNWICK_ENTRY_FOLDER) {
        FUZZ_CHECK(stat(path, &info) == 0 && S_ISDIR(info.st_mode));
    } else if (!skipped) {
        const bool written = lstat(path, &info) == 0 && S_ISREG(info.st_mode) && (int64_t)info.st_size >= entry->size;
        if (!written) fprintf(stderr, "%s: no file of %lld bytes\n", path, (long long)entry->size);
        FUZZ_CHECK(written);
    }
    CallBack(run);
    if (run->onEntryMode == 2) {
        run->stopAsked = true;
        return 0;
    }
    return 1;
}

tarnwick_status Open(Run* run, unsigned argument) {
    tarnwick_open_options options = TARNWICK_OPEN_OPTIONS_INIT;
    if (run->flags & 2) {
        options.password = "secret";
        options.password_length = 6;
    }
    if (!(argument & 1)) options.ask_password = AskPassword;
    options.user = run;
    options.code_page = run->codePage = argument & 2 ? 932 : 0;
    run->reentry = run->flags & 8 && !kAvoidPending ? (int)(argument >> 2) : -1;
    tarnwick_status status =
        tarnwick_open_memory(run->archive, run->image->data(), run->image->size(), &options);
    run->reentry = -1;
    FUZZ_CHECK(status == TARNWICK_OK || status == TARNWICK_WRONG_PASSWORD);
    run->open = status == TARNWICK_OK;
    run->sticky = status;
    return status;
}

tarnwick_expand_options ExpandOptions(Run* run, unsigned byte) {
    tarnwick_expand_options o = TARNWICK_EXPAND_OPTIONS_INIT;
    static const int kPolicies[8] = {0, 1, 2, 3, 77, -1, 4, 3};
    int policy = kPolicies[kAvoidPending ? byte & 3 : byte & 7];
    memcpy(&o.overwrite, &policy, sizeof policy);  // out-of-range values as a C caller passes them
    if ((byte & 7) != 7) o.ask_overwrite = AskOverwrite;
    run->mapMode = (byte >> 3) & 3;
    if (run->mapMode) o.map_name = MapName;
    run->onEntryMode = byte >> 5;
    if (run->onEntryMode) o.on_entry = OnEntry;
    // Modes 3 to 7: every callback calls into the handle.
    run->reentry = run->onEntryMode >= 3 && !kAvoidPending ? (int)run->onEntryMode - 3 : -1;
    o.user = run;
    return o;
}

void MakeCall(Run* run, int call, unsigned argument, unsigned options) {
    tarnwick_archive* a = run->archive;
    if (kAvoidPending && run->expandStopped && (call == kRead || call == kReadTo || call == kTest)) return;
    run->stopAsked = false;
    run->reentry = -1;
    tarnwick_status status = TARNWICK_OK;
    tarnwick_entry entry;
    size_t length = 1;
    bool canFailArchive = true;  // false: a call that only looks (its status is the last call's)
    switch (call) {
        case kNext:
            status = tarnwick_next_entry(a, &entry);
            run->expandStopped = false;
            break;
        case kRead: {
            // The current entry's size is not known here: a buffer of
            // 2^argument bytes, too small or large enough.
            std::vector<uint8_t> buffer(size_t(1) << argument);
            status = tarnwick_read(a, buffer.data(), buffer.size(), &length);
            if (status != TARNWICK_OK) FUZZ_CHECK(length == 0);
            break;
        }
        case kReadTo:
            run->cancelAfter = kAvoidPending ? 0 : argument;
            run->pieces = 0;
            run->reentry = argument >= 12 && !kAvoidPending ? (int)argument - 12 : -1;
            status = tarnwick_read_to(a, TakePiece, run);
            break;
        case kTest: status = tarnwick_test(a); break;
        case kExpand: {
            tarnwick_expand_options o = ExpandOptions(run, options);
            status = tarnwick_expand(a, run->target.c_str(), &o);
            unsigned policy;
            memcpy(&policy, &o.overwrite, sizeof policy);
            if (policy > TARNWICK_OVERWRITE_ASK || (policy == TARNWICK_OVERWRITE_ASK && !o.ask_overwrite))
                FUZZ_CHECK(status == TARNWICK_INVALID_ARGUMENT || status == run->sticky);
            if (status == TARNWICK_FILE_EXISTS) FUZZ_CHECK(policy == TARNWICK_OVERWRITE_FAIL);
            run->expandStopped = status == TARNWICK_FILE_EXISTS || status == TARNWICK_CANCELLED;
            break;
        }
        case kError:
            canFailArchive = false;
            FUZZ_CHECK(tarnwick_error(a) != nullptr);
            tarnwick_system_error(a);
            FUZZ_CHECK(tarnwick_stream_position(a) >= 0);
            status = tarnwick_status_of(a);
            FUZZ_CHECK(status != TARNWICK_END);
            break;
        case kReopen:
            run->expandStopped = false;
            Open(run, argument);
            return;
        case kRenew:
            tarnwick_free(a);
            run->archive = tarnwick_new();
            FUZZ_CHECK(run->archive != nullptr);
            run->open = false;
            run->expandStopped = false;
            run->sticky = TARNWICK_OK;
            if (argument & 4) Open(run, argument);
            return;
        case kFrame: {
            canFailArchive = false;
            size_t messageLength = 0, commandLength = 0;
            FUZZ_CHECK(strlen(tarnwick_message(a, &messageLength)) == messageLength);
            FUZZ_CHECK(strlen(tarnwick_run_command(a, &commandLength)) == commandLength);
            FUZZ_CHECK(tarnwick_is_protected(a) == (run->open ? (run->flags & 1) : 0) || !run->open);
            break;
        }
        default:
            status = tarnwick_read(a, nullptr, 0, &length);
            break;
    }
    FUZZ_CHECK(status >= TARNWICK_OK && status <= TARNWICK_INVALID_ARGUMENT);
    if (!canFailArchive) return;
    FUZZ_CHECK(tarnwick_status_of(a) == (status == TARNWICK_END ? TARNWICK_OK : status));
    // A callback's stop is the only cancel; a file that exists stops only
    // tarnwick_expand.
    FUZZ_CHECK(status != TARNWICK_CANCELLED || run->stopAsked);
    if (status == TARNWICK_FILE_EXISTS) FUZZ_CHECK(call == kExpand);
    // A failure of the archive stays: every later call gives it again.
    if (IsArchiveFailure(run->sticky)) {
        FUZZ_CHECK(status == run->sticky);
        return;
    }
    if (!IsArchiveFailure(status)) return;
    // The archive fails as tarnwick_test on its own handle says; the file
    // system, and names as they reach it (mapped, or in this system's code
    // page), fail only an expansion; memory never runs out here.
    bool allowed = status == Reference(run) ||
                   (call == kExpand && (status == TARNWICK_WRITE_ERROR || status == TARNWICK_FOLDER_ERROR ||
                                        status == TARNWICK_REFUSED_NAME));
    if (!allowed) fprintf(stderr, "call %d: %s where the archive tests as %s\n", call, tarnwick_error(a),
                          tarnwick_status_message(Reference(run)));
    FUZZ_CHECK(allowed);
    run->sticky = status;
}

// The folder all expansions of this process go into, emptied for each input.
const std::string& ScratchFolder() {
    static std::string folder;
    if (folder.empty()) {
        // In memory where there is such a file system: the expansions'
        // files cost the target most of its time.
        char name[] = "/dev/shm/tarnwick-fuzz-XXXXXX";
        char elsewhere[] = "/tmp/tarnwick-fuzz-XXXXXX";
        const char* made = mkdtemp(name);
        if (!made) made = mkdtemp(elsewhere);
        FUZZ_CHECK(made != nullptr);
        folder = made;
        atexit([] {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        });
    }
    return folder;
}

}  // namespace

int FuzzApiCalls(const uint8_t* data, size_t size) {
    if (size < 2) return TARNWICK_INVALID_ARGUMENT;
    const uint8_t flags = data[0];
    const size_t programLength = data[1] < size - 2 ? data[1] : size - 2;
    const uint8_t* program = data + 2;
    ArchiveOptions archiveOptions;
    archiveOptions.message = "calls";
    archiveOptions.runCommand = "run.exe";
    if (flags & 1) archiveOptions.password = "secret";
    const std::vector<uint8_t> image =
        BuildArchive(archiveOptions, std::vector<uint8_t>(program + programLength, data + size)).bytes;

    Run run;
    run.flags = flags;
    run.image = &image;
    const fs::path scratch = ScratchFolder();
    std::error_code error;
    fs::remove_all(scratch / "t", error);
    FUZZ_CHECK(fs::create_directory(scratch / "t", error));
    run.target = (scratch / "t").string() + "/";

    run.archive = tarnwick_new();
    FUZZ_CHECK(run.archive != nullptr);
    Open(&run, 0);
    for (size_t i = 0; i < programLength; i++) {
        const int call = program[i] & 15;
        unsigned options = 0;
        if (call == kExpand && i + 1 < programLength) options = program[++i];
        MakeCall(&run, call <= kReadNothing ? call : kNext, program[i] >> 4, options);
    }
    const tarnwick_status last = tarnwick_status_of(run.archive);
    tarnwick_free(run.archive);

    // Nothing outside the target folder.
    for (const fs::directory_entry& item : fs::directory_iterator(scratch, error))
        FUZZ_CHECK(item.path().filename() == "t");
    fs::remove_all(scratch / "t", error);
    return last;
}

TARNWICK_FUZZ_ENTRY(FuzzApiCalls)
