#include "fuzz/archive_check.h"

#include <string.h>

#include "fuzz/fuzz_target.h"

namespace {

// Buffers up to this size are allocated for tarnwick_read; larger entries
// are read through the callback.
const int64_t kLargestBuffer = 1 << 24;

enum Action { kPass, kRead, kReadTo, kTooSmall, kCancel };

Action ActionFor(uint32_t choice, int entry) {
    static const Action kActions[8] = {kPass, kRead, kReadTo, kTooSmall, kCancel, kPass, kRead, kReadTo};
    return kActions[(choice >> (3 * (entry % 10))) & 7];
}

struct Answers {
    const std::vector<std::string>* lines;
    size_t next = 0;
};

int AskPassword(void* user, int attempt, char* buffer, size_t capacity, size_t* length) {
    Answers* answers = static_cast<Answers*>(user);
    FUZZ_CHECK(attempt >= 1 && attempt <= 3);
    FUZZ_CHECK(buffer != nullptr && capacity >= 256);
    if (answers->next >= answers->lines->size()) return 0;
    const std::string& line = (*answers->lines)[answers->next++];
    *length = line.size() < capacity ? line.size() : capacity;
    memcpy(buffer, line.data(), *length);
    return 1;
}

// What every call's status must agree with: the handle's status, and a
// message exactly when there is a failure.
void CheckStatus(tarnwick_archive* archive, tarnwick_status status) {
    FUZZ_CHECK(status >= TARNWICK_OK && status <= TARNWICK_INVALID_ARGUMENT);
    const char* error = tarnwick_error(archive);
    FUZZ_CHECK(error != nullptr);
    FUZZ_CHECK(tarnwick_status_of(archive) == (status == TARNWICK_END ? TARNWICK_OK : status));
    if (status == TARNWICK_END) return;
    FUZZ_CHECK((error[0] == 0) == (status == TARNWICK_OK));
    // The message begins with the status in words.
    const char* words = tarnwick_status_message(status);
    FUZZ_CHECK(status == TARNWICK_OK || strncmp(error, words, strlen(words)) == 0);
}

// Failures a stranger's archive may cause when it is only read (nothing is
// written, no folder made; the record reader refuses an unsafe name for
// every reader).
bool ArchiveFailure(tarnwick_status status) {
    return status == TARNWICK_NOT_ARCHIVE || status == TARNWICK_WRONG_PASSWORD || status == TARNWICK_READ_ERROR ||
           status == TARNWICK_DAMAGED_BLOCK || status == TARNWICK_BAD_RECORD || status == TARNWICK_REFUSED_NAME;
}

tarnwick_status Open(tarnwick_archive* archive, const uint8_t* bytes, size_t size, Answers* answers,
                     unsigned codePage = 0) {
    answers->next = 0;
    tarnwick_open_options options = TARNWICK_OPEN_OPTIONS_INIT;
    options.code_page = codePage;
    if (!answers->lines->empty()) {
        options.password = (*answers->lines)[0].data();
        options.password_length = (*answers->lines)[0].size();
        answers->next = 1;
    }
    options.ask_password = AskPassword;
    options.user = answers;
    tarnwick_status status = tarnwick_open_memory(archive, bytes, size, &options);
    CheckStatus(archive, status);
    FUZZ_CHECK(status == TARNWICK_OK || status == TARNWICK_NOT_ARCHIVE || status == TARNWICK_WRONG_PASSWORD ||
               status == TARNWICK_READ_ERROR);
    if (status == TARNWICK_OK) {
        FUZZ_CHECK(tarnwick_archive_length(archive) > 0 && tarnwick_archive_length(archive) <= (int64_t)size);
        size_t length = 0;
        const char* text = tarnwick_message(archive, &length);
        FUZZ_CHECK(strlen(text) == length);
        text = tarnwick_run_command(archive, &length);
        FUZZ_CHECK(strlen(text) == length);
    }
    return status;
}

struct Counted {
    int64_t bytes = 0;
    bool stopAtFirst = false;
};

int CountPiece(void* user, const void* bytes, size_t count) {
    Counted* counted = static_cast<Counted*>(user);
    FUZZ_CHECK(bytes != nullptr && count > 0 && count <= 48 * 1024);
    counted->bytes += static_cast<int64_t>(count);
    return counted->stopAtFirst ? 0 : 1;
}

// Reads one file entry as `action` says. Returns the read's status, and
// sets *cancelled when the callback stopped it.
tarnwick_status ReadEntry(tarnwick_archive* archive, const tarnwick_entry& entry, Action action, bool* cancelled) {
    if (action == kRead && entry.size > kLargestBuffer) action = kReadTo;
    if (action == kTooSmall) {
        if (entry.size == 0 || entry.size > kLargestBuffer) return TARNWICK_OK;
        std::vector<uint8_t> small(static_cast<size_t>(entry.size) - 1);
        size_t length = 1;
        tarnwick_status status = tarnwick_read(archive, small.data(), small.size(), &length);
        CheckStatus(archive, status);
        FUZZ_CHECK(status == TARNWICK_INVALID_ARGUMENT && length == 0);
        // The entry stays unread: the buffer that fits is taken next.
        action = kRead;
    }
    if (action == kRead) {
        std::vector<uint8_t> buffer(static_cast<size_t>(entry.size));
        size_t length = 1;
        tarnwick_status status = tarnwick_read(archive, buffer.data(), buffer.size(), &length);
        CheckStatus(archive, status);
        FUZZ_CHECK(status == TARNWICK_OK || ArchiveFailure(status));
        if (status == TARNWICK_OK) FUZZ_CHECK(length == buffer.size());
        // A second read of the same entry is a call out of order.
        if (status == TARNWICK_OK) {
            tarnwick_status again = tarnwick_read(archive, buffer.data(), buffer.size(), &length);
            CheckStatus(archive, again);
            FUZZ_CHECK(again == TARNWICK_INVALID_ARGUMENT);
        }
        return status;
    }
    if (action == kReadTo || action == kCancel) {
        Counted counted;
        counted.stopAtFirst = action == kCancel;
        tarnwick_status status = tarnwick_read_to(archive, CountPiece, &counted);
        CheckStatus(archive, status);
        if (status == TARNWICK_CANCELLED) {
            FUZZ_CHECK(action == kCancel && counted.bytes > 0);
            *cancelled = true;
            return status;
        }
        FUZZ_CHECK(status == TARNWICK_OK || ArchiveFailure(status));
        if (status == TARNWICK_OK) FUZZ_CHECK(counted.bytes == entry.size);
        return status;
    }
    return TARNWICK_OK;
}

}  // namespace

tarnwick_status CheckArchiveReading(const uint8_t* bytes, size_t archiveSize, const std::vector<std::string>& passwords,
                                    uint32_t choice) {
    Answers answers;
    answers.lines = &passwords;
    tarnwick_archive* archive = tarnwick_new();
    FUZZ_CHECK(archive != nullptr);
    tarnwick_status opened = Open(archive, bytes, archiveSize, &answers);
    // The walk: every entry, each taken as its action says.
    tarnwick_status walked = opened;
    bool cancelled = false;
    // Every name seen, and none with a byte above ASCII (where code page
    // 932 steps as every other does).
    bool walkedToEnd = false;
    bool asciiNames = true;
    for (int i = 0; walked == TARNWICK_OK && !cancelled; i++) {
        tarnwick_entry entry;
        tarnwick_status status = tarnwick_next_entry(archive, &entry);
        CheckStatus(archive, status);
        if (status == TARNWICK_END) {
            // And it stays at the end.
            FUZZ_CHECK(tarnwick_next_entry(archive, &entry) == TARNWICK_END);
            walkedToEnd = true;
            break;
        }
        FUZZ_CHECK(status == TARNWICK_OK || ArchiveFailure(status));
        walked = status;
        if (status != TARNWICK_OK) break;
        FUZZ_CHECK(entry.name != nullptr && strlen(entry.name) == entry.name_length);
        for (size_t c = 0; c < entry.name_length; c++)
            if ((uint8_t)entry.name[c] >= 0x80) asciiNames = false;
        if (entry.kind == TARNWICK_ENTRY_FOLDER) {
            FUZZ_CHECK(entry.size == 0 && entry.prefix_length == 0);
            // A folder has no data to read.
            size_t length = 1;
            uint8_t byte;
            FUZZ_CHECK(tarnwick_read(archive, &byte, 1, &length) == TARNWICK_INVALID_ARGUMENT && length == 0);
            continue;
        }
        FUZZ_CHECK(entry.kind == TARNWICK_ENTRY_FILE);
        FUZZ_CHECK(entry.size >= 0 && entry.prefix_length >= 0 && entry.prefix_length <= entry.size);
        FUZZ_CHECK(entry.back_reference <= 255);
        walked = ReadEntry(archive, entry, ActionFor(choice, i), &cancelled);
    }
    // A failure of the archive ends its use: the next call says it again.
    if (ArchiveFailure(walked)) {
        tarnwick_entry entry;
        FUZZ_CHECK(tarnwick_next_entry(archive, &entry) == walked);
        FUZZ_CHECK(tarnwick_test(archive) == walked);
    }

    // The same archive tested on a second handle, while the first is still
    // open: the same outcome, failing at the same point.
    if (!cancelled) {
        tarnwick_archive* second = tarnwick_new();
        FUZZ_CHECK(second != nullptr);
        tarnwick_status tested = Open(second, bytes, archiveSize, &answers);
        FUZZ_CHECK(tested == opened);
        if (tested == TARNWICK_OK) {
            tested = tarnwick_test(second);
            CheckStatus(second, tested);
        }
        FUZZ_CHECK(tested == walked);
        FUZZ_CHECK(strcmp(tarnwick_error(second), tarnwick_error(archive)) == 0);
        FUZZ_CHECK(tarnwick_stream_position(second) == tarnwick_stream_position(archive) || tested != TARNWICK_OK);
        tarnwick_free(second);

        // Names stepped in code page 932, where a lead byte takes the byte
        // after it, are refused no more than this system's steps refuse
        // them (those look at every ASCII byte): unless a name was refused,
        // the outcome is the same. Names all in ASCII step alike in both.
        if (tested != TARNWICK_REFUSED_NAME && !(walkedToEnd && asciiNames)) {
            tarnwick_archive* third = tarnwick_new();
            FUZZ_CHECK(third != nullptr);
            tarnwick_status in932 = Open(third, bytes, archiveSize, &answers, 932);
            if (in932 == TARNWICK_OK) in932 = tarnwick_test(third);
            FUZZ_CHECK(in932 == tested);
            tarnwick_free(third);
        }
    }
    tarnwick_free(archive);
    return walked;
}

