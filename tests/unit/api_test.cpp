// The C interface: opening from memory and from a file, the entries and
// their data, passwords, broken archives, expansion into a folder under
// each overwrite policy, and two archives read on two threads at once.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "core/common/version.h"
#include "packer/archive_writer.h"
#include "packer/bit_writer.h"
#include "packer/codepage.h"
#include "packer/entry_writer.h"
#include "tarnwick/tarnwick.h"
#include "tests/support/item_stream.h"
#include "tests/support/run_program.h"
#include "tests/support/same_bytes.h"
#include "tests/support/status_names.h"
#include "tests/support/test_data.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Owns one archive handle: tarnwick_new runs as each Handle is made and tarnwick_free at scope
// end; copying is deleted so no handle is freed twice.
struct Handle {
    tarnwick_archive* a = tarnwick_new();
    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { tarnwick_free(a); }
};

// Folders, a file of several blocks and several callback pieces (48 KB),
// one that takes a prefix of it, an empty file, and random bytes.
std::vector<EntryInput> SampleEntries() {
    // Entries by index, which the tests below use: 0 docs, 1 a.txt (70,000 bytes), 2 b.txt, 3
    // empty.bin, 4 empty folder, 5 random.bin. b.txt is a's first 5,000 bytes plus 3,000 new ones,
    // 8,000 in all; back reference 1 and prefix 5,000 name exactly those bytes of a.txt.
    Bytes a = TextBytes(70000, 1);
    return {
        FolderEntry("docs"),
        FileEntry("docs\\a.txt", a),
        FileEntry("docs\\b.txt", Concat(Bytes(a.begin(), a.begin() + 5000), TextBytes(3000, 2)), 1, 5000),
        FileEntry("empty.bin", {}),
        FolderEntry("empty folder"),
        FileEntry("random.bin", RandomBytes(9000, 3)),
    };
}

ArchiveOptions SampleOptions() {
    ArchiveOptions options;
    // The leading bytes sit in front of the archive and are left out of tarnwick_archive_length;
    // the message is 12 bytes with its CR LF.
    options.leading = BytesOf("MZ, a program in front");
    options.message = "Hello\r\nworld";
    options.runCommand = "setup.exe /q";
    return options;
}

Bytes ArchiveOf(const std::vector<EntryInput>& entries, const ArchiveOptions& options = ArchiveOptions()) {
    // Encodes the entries into one stream, then wraps it with the options into an archive image,
    // keeping only its bytes.
    return BuildArchive(options, BuildEntryStream(entries)).bytes;
}

// An entry as the interface gives it, with its data read into a buffer.
struct Listed {
    // Member order is the order of the brace lists in Expected and ReadAll; the defaulted ==
    // compares every member, data included.
    std::string name;
    tarnwick_entry_kind kind;
    int64_t size;
    uint64_t creation, lastAccess, lastWrite;
    unsigned backReference;
    int64_t prefixLength;
    Bytes data;
    bool operator==(const Listed&) const = default;
};

std::vector<Listed> Expected(const std::vector<EntryInput>& entries) {
    std::vector<Listed> listed;
    for (const EntryInput& e : entries) {
        // A folder is expected with size, stamps, back reference and prefix all zero and no data;
        // a file with its stored stamps, size and contents.
        if (e.isFolder)
            listed.push_back({e.name, TARNWICK_ENTRY_FOLDER, 0, 0, 0, 0, 0, 0, {}});
        else
            listed.push_back({e.name, TARNWICK_ENTRY_FILE, (int64_t)e.contents.size(), e.creationTime,
                              e.lastAccessTime, e.lastWriteTime, (unsigned)e.backReference, e.prefixLength,
                              e.contents});
    }
    return listed;
}

// Walks the remaining entries, reading every file into a buffer of its
// size. Returns the status that ended the walk (TARNWICK_END when none).
tarnwick_status ReadAll(tarnwick_archive* a, std::vector<Listed>* out) {
    tarnwick_entry e;
    tarnwick_status status;
    while ((status = tarnwick_next_entry(a, &e)) == TARNWICK_OK) {
        Listed l = {std::string(e.name, e.name_length), e.kind, e.size, e.creation_time, e.last_access_time,
                    e.last_write_time, e.back_reference, e.prefix_length, {}};
        if (e.kind == TARNWICK_ENTRY_FILE) {
            // The buffer is exactly the entry's size; one byte less is refused, as
            // CallsOutOfOrderAndSmallBuffersLeaveTheArchiveUsable shows.
            l.data.resize((size_t)e.size);
            // 99 rather than 0, so a read that leaves `length` unset fails the size check below.
            size_t length = 99;
            status = tarnwick_read(a, l.data.data(), l.data.size(), &length);
            // A failing read ends the walk with its own status instead of TARNWICK_END.
            if (status != TARNWICK_OK) return status;
            EXPECT_EQ(length, l.data.size()) << l.name;
        }
        out->push_back(std::move(l));
    }
    return status;
}

TEST(TarnwickApi, OpensFromMemoryAndFromAFile) {
    std::vector<EntryInput> entries = SampleEntries();
    ArchiveOptions options = SampleOptions();
    Bytes image = ArchiveOf(entries, options);
    std::string path = MakeTempDir("api-open") + "/setup.exe";
    WriteFileBytes(path, std::string(image.begin(), image.end()));

    // Each way opens the same image; the lambdas capture nothing, so they convert to the plain
    // function pointer `open`.
    struct Way {
        const char* name;
        tarnwick_status (*open)(tarnwick_archive*, const Bytes&, const std::string&);
    } ways[] = {
        {"memory", [](tarnwick_archive* a, const Bytes& b, const std::string&) {
             return tarnwick_open_memory(a, b.data(), b.size(), nullptr);
         }},
        {"file", [](tarnwick_archive* a, const Bytes&, const std::string& p) {
             return tarnwick_open_file(a, p.c_str(), nullptr);
         }},
    };
    for (const Way& way : ways) {
        Handle h;
        ASSERT_EQ(way.open(h.a, image, path), TARNWICK_OK) << way.name << ": " << tarnwick_error(h.a);
        size_t length = 0;
        EXPECT_STREQ(tarnwick_message(h.a, &length), "Hello\r\nworld") << way.name;
        EXPECT_EQ(length, 12u);
        EXPECT_STREQ(tarnwick_run_command(h.a, nullptr), "setup.exe /q") << way.name;
        EXPECT_EQ(tarnwick_is_protected(h.a), 0);
        // The leading text is 22 bytes, so an image of N bytes reports an archive of N - 22.
        EXPECT_EQ(tarnwick_archive_length(h.a), (int64_t)(image.size() - options.leading.size())) << way.name;

        std::vector<Listed> listed;
        EXPECT_EQ(ReadAll(h.a, &listed), TARNWICK_END) << way.name;
        EXPECT_TRUE(listed == Expected(entries)) << way.name;
        // After the last entry, the position equals the entry stream's length: nothing of the
        // stream is left unread.
        EXPECT_EQ(tarnwick_stream_position(h.a), (int64_t)BuildEntryStream(entries).size()) << way.name;
        tarnwick_entry e;
        // Past the end, next_entry keeps answering TARNWICK_END while status_of stays OK and the
        // error text empty.
        EXPECT_EQ(tarnwick_next_entry(h.a, &e), TARNWICK_END) << way.name;
        EXPECT_EQ(tarnwick_status_of(h.a), TARNWICK_OK) << way.name;
        EXPECT_STREQ(tarnwick_error(h.a), "") << way.name;
    }

    Handle missing;
    // A missing file fails the open with a read error whose text starts "read error (".
    EXPECT_EQ(tarnwick_open_file(missing.a, (path + ".not-there").c_str(), nullptr), TARNWICK_READ_ERROR);
    EXPECT_EQ(std::string(tarnwick_error(missing.a)).rfind("read error (", 0), 0u) << tarnwick_error(missing.a);
}

TEST(TarnwickApi, EntriesNotReadAreDecodedOnTheWay) {
    // b.txt takes its prefix and preload from a.txt, which is passed over.
    std::vector<EntryInput> entries = SampleEntries();
    Bytes image = ArchiveOf(entries);
    Handle h;
    ASSERT_EQ(tarnwick_open_memory(h.a, image.data(), image.size(), nullptr), TARNWICK_OK);
    tarnwick_entry e;
    // Three steps: docs, a.txt (not read), then b.txt.
    for (int i = 0; i < 3; i++) ASSERT_EQ(tarnwick_next_entry(h.a, &e), TARNWICK_OK);
    EXPECT_STREQ(e.name, "docs\\b.txt");
    EXPECT_EQ(e.back_reference, 1u);
    EXPECT_EQ(e.prefix_length, 5000);
    Bytes b((size_t)e.size);
    ASSERT_EQ(tarnwick_read(h.a, b.data(), b.size(), nullptr), TARNWICK_OK);
    // b.txt's first 5,000 bytes come from a.txt, which was never read: it was decoded while being
    // passed over.
    ExpectSameBytes(entries[2].contents, b);
    // The whole test of the rest.
    EXPECT_EQ(tarnwick_test(h.a), TARNWICK_OK);
}

TEST(TarnwickApi, CallsOutOfOrderAndSmallBuffersLeaveTheArchiveUsable) {
    std::vector<EntryInput> entries = SampleEntries();
    Bytes image = ArchiveOf(entries);
    Handle h;
    tarnwick_entry e;
    Bytes buffer(100000);
    EXPECT_EQ(tarnwick_next_entry(h.a, &e), TARNWICK_INVALID_ARGUMENT);  // nothing open
    ASSERT_EQ(tarnwick_open_memory(h.a, image.data(), image.size(), nullptr), TARNWICK_OK);
    ASSERT_EQ(tarnwick_next_entry(h.a, &e), TARNWICK_OK);
    EXPECT_EQ(tarnwick_read(h.a, buffer.data(), buffer.size(), nullptr), TARNWICK_INVALID_ARGUMENT);  // a folder
    ASSERT_EQ(tarnwick_next_entry(h.a, &e), TARNWICK_OK);
    size_t length = 7;
    // One byte short: refused, with length set to 0 and the status recorded, yet the entry stays
    // pending, so the next read with a large enough buffer still gets it.
    EXPECT_EQ(tarnwick_read(h.a, buffer.data(), (size_t)e.size - 1, &length), TARNWICK_INVALID_ARGUMENT);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(tarnwick_status_of(h.a), TARNWICK_INVALID_ARGUMENT);
    EXPECT_STREQ(tarnwick_error(h.a), "invalid argument");
    ASSERT_EQ(tarnwick_read(h.a, buffer.data(), buffer.size(), &length), TARNWICK_OK);
    EXPECT_EQ(tarnwick_status_of(h.a), TARNWICK_OK);
    // length is the 70,000 bytes read into the 100,000-byte buffer.
    ExpectSameBytes(entries[1].contents, Bytes(buffer.begin(), buffer.begin() + (long)length));
    EXPECT_EQ(tarnwick_read(h.a, buffer.data(), buffer.size(), &length), TARNWICK_INVALID_ARGUMENT);  // twice
    std::vector<Listed> rest;
    // The walk goes on from entry 2 as if nothing had been refused.
    EXPECT_EQ(ReadAll(h.a, &rest), TARNWICK_END);
    std::vector<Listed> expected = Expected(entries);
    EXPECT_TRUE(rest == std::vector<Listed>(expected.begin() + 2, expected.end()));
}

struct Pieces {
    Bytes data;
    size_t count = 0;
    size_t largest = 0;
    size_t stopAfter = SIZE_MAX;  // pieces accepted before the callback says stop
};

int TakePiece(void* user, const void* bytes, size_t count) {
    Pieces* p = (Pieces*)user;
    // Once count equals stopAfter the answer is 0, which stops the read; with stopAfter 0 the very
    // first piece is refused and count stays 0.
    if (p->count == p->stopAfter) return 0;
    p->data.insert(p->data.end(), (const uint8_t*)bytes, (const uint8_t*)bytes + count);
    p->count++;
    p->largest = std::max(p->largest, count);
    return 1;
}

TEST(TarnwickApi, ReadsThroughACallbackThatMayStop) {
    std::vector<EntryInput> entries = SampleEntries();
    Bytes image = ArchiveOf(entries);
    // SIZE_MAX never stops; 0 refuses the first piece; 1 takes one piece and refuses the second.
    for (size_t stopAfter : {SIZE_MAX, (size_t)0, (size_t)1}) {
        Handle h;
        ASSERT_EQ(tarnwick_open_memory(h.a, image.data(), image.size(), nullptr), TARNWICK_OK);
        tarnwick_entry e;
        // The first entry is the docs folder, passed over with its status unchecked.
        tarnwick_next_entry(h.a, &e);
        ASSERT_EQ(tarnwick_next_entry(h.a, &e), TARNWICK_OK);
        Pieces pieces;
        pieces.stopAfter = stopAfter;
        tarnwick_status status = tarnwick_read_to(h.a, TakePiece, &pieces);
        if (stopAfter == SIZE_MAX) {
            EXPECT_EQ(status, TARNWICK_OK);
            ExpectSameBytes(entries[1].contents, pieces.data);
            // 70,000 bytes in pieces of at most 49,152 need at least two pieces.
            EXPECT_GE(pieces.count, 2u);
            EXPECT_LE(pieces.largest, 48u * 1024);
        } else {
            EXPECT_EQ(status, TARNWICK_CANCELLED) << stopAfter;
            EXPECT_EQ(tarnwick_status_of(h.a), TARNWICK_CANCELLED) << stopAfter;
            EXPECT_EQ(std::string(tarnwick_error(h.a)).rfind("cancelled", 0), 0u) << tarnwick_error(h.a);
            EXPECT_EQ(pieces.count, stopAfter);
        }
    }
}

// The password callback's answers, one per attempt.
struct Answers {
    std::vector<std::string> answers;
    std::vector<int> attempts;  // as the callback was called
};

int Answer(void* user, int attempt, char* buffer, size_t capacity, size_t* length) {
    Answers* a = (Answers*)user;
    a->attempts.push_back(attempt);
    // attempt counts from 1, so attempt 3 takes answers[2]. Past the last answer, or with an
    // answer longer than the buffer, the callback returns 0 to give up.
    if ((size_t)attempt > a->answers.size()) return 0;
    const std::string& answer = a->answers[(size_t)attempt - 1];
    if (answer.size() > capacity) return 0;
    memcpy(buffer, answer.data(), answer.size());
    *length = answer.size();
    return 1;
}

TEST(TarnwickApi, PasswordGivenOrAskedWithAttempts) {
    // Holds a byte above 0x7F, so the password is compared as raw bytes, not as text in some
    // encoding.
    const std::string password = "pw\xE9";
    std::vector<EntryInput> entries = SampleEntries();
    ArchiveOptions options;
    options.password = password;
    Bytes image = ArchiveOf(entries, options);

    struct Case {
        const char* name;
        const char* given;  // or null
        bool ask;
        std::vector<std::string> answers;
        int maxAttempts;
        tarnwick_status status;
        int calls;
    } cases[] = {
        {"given", "pw\xE9", false, {}, 0, TARNWICK_OK, 0},
        {"none", nullptr, false, {}, 0, TARNWICK_WRONG_PASSWORD, 0},
        {"wrong", "pw", false, {}, 0, TARNWICK_WRONG_PASSWORD, 0},
        {"wrong given, then asked", "pw", true, {"x", password}, 0, TARNWICK_OK, 2},
        {"third answer", nullptr, true, {"a", "b", password}, 0, TARNWICK_OK, 3},
        {"three wrong answers", nullptr, true, {"a", "b", "c", password}, 0, TARNWICK_WRONG_PASSWORD, 3},
        {"five attempts", nullptr, true, {"a", "b", "c", "d", password}, 5, TARNWICK_OK, 5},
        {"gives up", nullptr, true, {}, 0, TARNWICK_WRONG_PASSWORD, 1},
    };
    // max_attempts 0 takes the default, which these cases show is three asks: the fourth answer of
    // "three wrong answers" is never used. A given password that is wrong does not count as an
    // ask, so "wrong given, then asked" asks twice.
    for (const Case& c : cases) {
        Answers answers = {c.answers, {}};
        tarnwick_open_options o = TARNWICK_OPEN_OPTIONS_INIT;
        o.password = c.given;
        o.password_length = c.given ? strlen(c.given) : 0;
        o.ask_password = c.ask ? Answer : nullptr;
        o.user = &answers;
        o.max_attempts = c.maxAttempts;
        Handle h;
        EXPECT_EQ(tarnwick_open_memory(h.a, image.data(), image.size(), &o), c.status) << c.name;
        // The archive reports itself protected even when the open fails on the password.
        EXPECT_EQ(tarnwick_is_protected(h.a), 1) << c.name;
        EXPECT_EQ((int)answers.attempts.size(), c.calls) << c.name;
        // Each ask receives the next attempt number: 1, then 2, then 3.
        for (size_t i = 0; i < answers.attempts.size(); i++) EXPECT_EQ(answers.attempts[i], (int)i + 1) << c.name;
        std::vector<Listed> listed;
        tarnwick_status walked = ReadAll(h.a, &listed);
        if (c.status == TARNWICK_OK) {
            EXPECT_EQ(walked, TARNWICK_END) << c.name;
            EXPECT_TRUE(listed == Expected(entries)) << c.name;
        } else {
            // After a failed open, the walk's first call repeats TARNWICK_WRONG_PASSWORD.
            EXPECT_EQ(walked, TARNWICK_WRONG_PASSWORD) << c.name;
            EXPECT_STREQ(tarnwick_error(h.a), "wrong password") << c.name;
        }
    }
}

// A stream whose only record is a file entry of size 2^63: negative as the
// signed size the format stores.
Bytes NegativeSizeStream() {
    // The record begins with the same bytes OddRecordsStream writes for a file named x; the first
    // integer after them is the size.
    Bytes stream = {0, 'x', 0};
    stream.insert(stream.end(), 24, 0);
    BitWriter bits;
    // 2^63 read as a signed 64-bit size is INT64_MIN, so the error names entry x as outside the
    // format.
    bits.WriteInteger(1ull << 63);
    bits.WriteInteger(0);
    bits.Finish();
    return Concat(stream, bits.TakeBytes());
}

TEST(TarnwickApi, BrokenArchivesGiveTheirStatusAndWhere) {
    std::vector<EntryInput> entries = SampleEntries();
    // blockStarts holds each block's offset in the image; more than four are required so block 2
    // exists to be damaged.
    ArchiveImage good = BuildArchive(ArchiveOptions(), BuildEntryStream(entries));
    ASSERT_GT(good.blockStarts.size(), 4u);
    Bytes damaged = good.bytes;
    // One bit flipped 100 bytes into block 2; the error text names that block.
    damaged[good.blockStarts[2] + 100] ^= 0x04;
    Bytes stream = BuildEntryStream(entries);
    // Cutting the stream's last 3,000 bytes ends it inside the last entry, random.bin of 9,000
    // bytes, so decoding runs out of input: a read error rather than a bad record.
    stream.erase(stream.end() - 3000, stream.end());
    Bytes badSignature = good.bytes;
    // Flipping bit 0x20 of byte 1 is enough for the open to refuse the image.
    badSignature[1] ^= 0x20;

    struct Case {
        const char* name;
        Bytes image;
        tarnwick_status open;  // and, when the open succeeds, the test
        tarnwick_status test;
        const char* error;  // tarnwick_error begins with it
    } cases[] = {
        {"damaged block", damaged, TARNWICK_OK, TARNWICK_DAMAGED_BLOCK, "damaged block (block 2)"},
        {"stream cut inside an entry", BuildArchive(ArchiveOptions(), stream).bytes, TARNWICK_OK,
         TARNWICK_READ_ERROR, "read error"},
        {"negative entry size", BuildArchive(ArchiveOptions(), NegativeSizeStream()).bytes, TARNWICK_OK,
         TARNWICK_BAD_RECORD, "record outside the format (x)"},
        {"random bytes", RandomBytes(5000, 4), TARNWICK_NOT_ARCHIVE, TARNWICK_NOT_ARCHIVE, "not an archive"},
        {"signature", badSignature, TARNWICK_NOT_ARCHIVE, TARNWICK_NOT_ARCHIVE, "not an archive"},
        {"nothing", {}, TARNWICK_NOT_ARCHIVE, TARNWICK_NOT_ARCHIVE, "not an archive"},
    };
    for (const Case& c : cases) {
        Handle h;
        tarnwick_status status = tarnwick_open_memory(h.a, c.image.data(), c.image.size(), nullptr);
        EXPECT_EQ(status, c.open) << c.name;
        // Only an image that opens is tested; for the others the open's status must equal both
        // expected values.
        if (status == TARNWICK_OK) status = tarnwick_test(h.a);
        EXPECT_EQ(status, c.test) << c.name;
        EXPECT_EQ(std::string(tarnwick_error(h.a)).rfind(c.error, 0), 0u) << c.name << ": " << tarnwick_error(h.a);
        // The archive's use has ended: later calls give the same.
        tarnwick_entry e;
        // The failure sticks: the next call gives the same status without decoding further.
        EXPECT_EQ(tarnwick_next_entry(h.a, &e), c.test) << c.name;
        EXPECT_EQ(tarnwick_status_of(h.a), c.test) << c.name;
    }
}

Bytes FileBytes(const fs::path& path) {
    std::string s = ReadFileBytes(path.string());
    return Bytes(s.begin(), s.end());
}

// A file entry "x" whose record says 5 bytes while its last match runs to
// 11, behind a record "." (the target folder itself), and a file "y" after
// them: the next record must be found where the match ended.
Bytes OddRecordsStream() {
    // A record "." for the target folder comes first, then x's record with 5 as its size and 0,
    // followed by a literal 7 and a match that together decode eleven 7s.
    Bytes stream = {0, '.', 0, 0, 'x', 0};
    stream.insert(stream.end(), 24, 0);
    ItemStream x;
    x.w.WriteInteger(5);
    x.w.WriteInteger(0);
    x.Put(Literal(7));
    x.Put(Match(10, 1));
    x.w.Finish();
    stream = Concat(stream, x.w.TakeBytes());
    // y's record starts right after the bits of x's match; its three literals are the bytes 1, 2,
    // 3.
    Bytes y = {0, 'y', 0};
    y.insert(y.end(), 24, 0);
    ItemStream body;
    body.w.WriteInteger(3);
    body.w.WriteInteger(0);
    for (uint8_t b : {1, 2, 3}) body.Put(Literal(b));
    body.w.Finish();
    return Concat(Concat(stream, y), body.w.TakeBytes());
}

int CountBytes(void* user, const void*, size_t count) {
    *(size_t*)user += count;
    return 1;
}

TEST(TarnwickApi, ReadsOddRecordsAsTheExtractorDoes) {
    Bytes image = BuildArchive(ArchiveOptions(), OddRecordsStream()).bytes;
    {
        // Listed and read: "." is a folder entry, the target folder itself,
        // named "", and x gives the 5 bytes its record announces, however
        // it is read.
        Handle h;
        ASSERT_EQ(tarnwick_open_memory(h.a, image.data(), image.size(), nullptr), TARNWICK_OK);
        std::vector<Listed> listed;
        EXPECT_EQ(ReadAll(h.a, &listed), TARNWICK_END) << tarnwick_error(h.a);
        ASSERT_EQ(listed.size(), 3u);
        EXPECT_EQ(listed[0].kind, TARNWICK_ENTRY_FOLDER);
        EXPECT_EQ(listed[0].name, "");
        // x reads as the 5 bytes its record names, though 11 were decoded.
        EXPECT_EQ(listed[1].data, Bytes(5, 7));
        EXPECT_EQ(listed[2].data, Bytes({1, 2, 3}));

        Handle through;
        ASSERT_EQ(tarnwick_open_memory(through.a, image.data(), image.size(), nullptr), TARNWICK_OK);
        tarnwick_entry e;
        size_t count = 0;
        while (tarnwick_next_entry(through.a, &e) == TARNWICK_OK)
            if (e.kind == TARNWICK_ENTRY_FILE) {
                // count restarts at 0 for each file, so read_to must also give exactly the
                // record's size.
                count = 0;
                EXPECT_EQ(tarnwick_read_to(through.a, CountBytes, &count), TARNWICK_OK);
                EXPECT_EQ(count, (size_t)e.size) << e.name;
            }
        EXPECT_EQ(tarnwick_status_of(through.a), TARNWICK_OK);
    }
    // Expanded, x holds all 11 bytes, as the extractor writes them.
    fs::path dir = MakeTempDir("api-odd-records");
    Handle h;
    ASSERT_EQ(tarnwick_open_memory(h.a, image.data(), image.size(), nullptr), TARNWICK_OK);
    EXPECT_EQ(tarnwick_expand(h.a, dir.c_str(), nullptr), TARNWICK_OK) << tarnwick_error(h.a);
    EXPECT_EQ(FileBytes(dir / "x"), Bytes(11, 7));
    EXPECT_EQ(FileBytes(dir / "y"), Bytes({1, 2, 3}));
}


// Overwrite decisions: yes for names that end in ".bin".
int AskOverwrite(void* user, const char* path) {
    ((std::vector<std::string>*)user)->push_back(path);
    // Every path asked about is recorded, so the "ask" case can compare the names in order.
    std::string p = path;
    return p.size() > 4 && p.compare(p.size() - 4, 4, ".bin") == 0;
}

struct Seen {
    std::vector<std::string> paths;
    std::vector<int> skipped;
};

int OnEntry(void* user, const tarnwick_entry*, const char* path, int skipped) {
    Seen* seen = (Seen*)user;
    seen->paths.push_back(path);
    seen->skipped.push_back(skipped);
    return 1;
}

TEST(TarnwickApi, ExpandsUnderEachOverwritePolicy) {
    std::vector<EntryInput> entries = SampleEntries();
    Bytes image = ArchiveOf(entries);
    const Bytes old = BytesOf("old");
    const Bytes& a = entries[1].contents;
    const Bytes& b = entries[2].contents;
    const Bytes& random = entries[5].contents;
    // docs/a.txt and random.bin exist before the expansion.
    struct Case {
        const char* name;
        tarnwick_overwrite policy;
        tarnwick_status status;
        Bytes a, random;  // their bytes after it
        std::vector<std::string> asked;
    } cases[] = {
        {"fail", TARNWICK_OVERWRITE_FAIL, TARNWICK_FILE_EXISTS, old, old, {}},
        {"skip", TARNWICK_OVERWRITE_SKIP, TARNWICK_OK, old, old, {}},
        {"all", TARNWICK_OVERWRITE_ALL, TARNWICK_OK, a, random, {}},
        {"ask", TARNWICK_OVERWRITE_ASK, TARNWICK_OK, old, random, {"docs/a.txt", "random.bin"}},
    };
    // FAIL stops at docs/a.txt; SKIP keeps both old files; ALL replaces both; ASK is asked about
    // both and replaces only random.bin, since AskOverwrite says yes only to a ".bin" name.
    for (const Case& c : cases) {
        fs::path dir = MakeTempDir(std::string("api-expand-") + c.name);
        fs::create_directories(dir / "docs");
        WriteFileBytes((dir / "docs/a.txt").string(), "old");
        WriteFileBytes((dir / "random.bin").string(), "old");
        std::vector<std::string> asked;
        Seen seen;
        tarnwick_expand_options o = TARNWICK_EXPAND_OPTIONS_INIT;
        o.overwrite = c.policy;
        o.ask_overwrite = AskOverwrite;
        o.on_entry = OnEntry;
        // Both callbacks share o.user; on_entry is turned off when it holds the asked list, so
        // OnEntry never reads that list as a Seen.
        o.user = c.policy == TARNWICK_OVERWRITE_ASK ? (void*)&asked : (void*)&seen;
        if (c.policy == TARNWICK_OVERWRITE_ASK) o.on_entry = nullptr;

        Handle h;
        ASSERT_EQ(tarnwick_open_memory(h.a, image.data(), image.size(), nullptr), TARNWICK_OK);
        EXPECT_EQ(tarnwick_expand(h.a, dir.c_str(), &o), c.status) << c.name << ": " << tarnwick_error(h.a);
        ExpectSameBytes(c.a, FileBytes(dir / "docs/a.txt"), c.name);
        ExpectSameBytes(c.random, FileBytes(dir / "random.bin"), c.name);
        std::vector<std::string> askedNames;
        // Asked paths are full paths; made relative to dir they read "docs/a.txt" and
        // "random.bin".
        for (const std::string& p : asked) askedNames.push_back(fs::relative(p, dir).string());
        EXPECT_EQ(askedNames, c.asked) << c.name;
        if (c.status == TARNWICK_FILE_EXISTS) {
            // The error names the full path of the file that stopped the expansion, and nothing
            // after that file was written.
            EXPECT_EQ(tarnwick_error(h.a), "file exists (" + (dir / "docs/a.txt").string() + ")");
            EXPECT_FALSE(fs::exists(dir / "docs/b.txt"));
            // Called again with another policy, the expansion goes on with
            // the file that stopped it.
            o.overwrite = TARNWICK_OVERWRITE_ALL;
            o.on_entry = nullptr;
            // The same handle, called again, replaces docs/a.txt first, then writes the rest.
            EXPECT_EQ(tarnwick_expand(h.a, dir.c_str(), &o), TARNWICK_OK) << tarnwick_error(h.a);
            ExpectSameBytes(a, FileBytes(dir / "docs/a.txt"));
            ExpectSameBytes(b, FileBytes(dir / "docs/b.txt"));
            ExpectSameBytes(random, FileBytes(dir / "random.bin"));
            continue;
        }
        // b.txt takes its prefix from a.txt's archived bytes, kept or not.
        ExpectSameBytes(b, FileBytes(dir / "docs/b.txt"), c.name);
        EXPECT_TRUE(fs::is_regular_file(dir / "empty.bin")) << c.name;
        EXPECT_TRUE(fs::is_directory(dir / "empty folder")) << c.name;
        if (c.policy == TARNWICK_OVERWRITE_SKIP) {
            std::vector<std::string> expected = {"docs", "docs/a.txt", "docs/b.txt", "empty.bin",
                                                 "empty folder", "random.bin"};
            ASSERT_EQ(seen.paths.size(), expected.size());
            for (size_t i = 0; i < expected.size(); i++) {
                // on_entry gets full paths in archive order, folders included; the skipped flag is
                // 1 only for the two files that existed.
                EXPECT_EQ(seen.paths[i], dir.string() + "/" + expected[i]);
                EXPECT_EQ(seen.skipped[i], expected[i] == "docs/a.txt" || expected[i] == "random.bin") << i;
            }
        }
        if (c.policy == TARNWICK_OVERWRITE_ALL) {
            // The stored last write time, to the 100 ns.
            struct stat st = {};
            ASSERT_EQ(stat((dir / "docs/b.txt").c_str(), &st), 0);
            // st_mtim as a FILETIME: seconds times 10^7, plus the Unix epoch's offset in 100-ns
            // ticks, plus nanoseconds / 100. kTestLastWriteTime ends in 543 ticks, so a stamp kept
            // only to the second or the microsecond would not match.
            uint64_t written = (uint64_t)st.st_mtim.tv_sec * 10000000 + 116444736000000000ull +
                               (uint64_t)st.st_mtim.tv_nsec / 100;
            EXPECT_EQ(written, kTestLastWriteTime);
        }
    }
}

const char* AddFolder(void*, const char* stored, size_t) {
    // thread_local static: the returned pointer stays valid after the call returns, until the next
    // call on the same thread.
    static thread_local std::string mapped;
    mapped = std::string("mapped\\") + stored;
    return mapped.c_str();
}
const char* ClimbOut(void*, const char*, size_t) { return "..\\up.txt"; }
// A null answer cancels the expansion, as the "no mapped name" case expects.
const char* Refuse(void*, const char*, size_t) { return nullptr; }

TEST(TarnwickApi, NamesThatWouldLeaveTheFolderAreRefused) {
    Bytes sample = ArchiveOf(SampleEntries());
    Bytes climbing = ArchiveOf({FileEntry("ok.txt", BytesOf("fine")), FileEntry("..\\evil.txt", BytesOf("x"))});
    struct Case {
        const char* name;
        const Bytes* image;
        const char* (*map)(void*, const char*, size_t);
        tarnwick_status status;
        const char* error;  // tarnwick_error begins with it
    } cases[] = {
        {"stored name", &climbing, nullptr, TARNWICK_REFUSED_NAME, "refused name (..\\evil.txt)"},
        {"mapped name", &sample, ClimbOut, TARNWICK_REFUSED_NAME, "refused name (..\\up.txt)"},
        {"no mapped name", &sample, Refuse, TARNWICK_CANCELLED, "cancelled"},
        {"mapped into a folder", &sample, AddFolder, TARNWICK_OK, ""},
    };
    // The target is a subfolder, so a name climbing one level would land in `parent`, where
    // evil.txt and up.txt are checked absent.
    for (const Case& c : cases) {
        fs::path parent = MakeTempDir(std::string("api-refused-") + c.name);
        fs::path dir = parent / "target";
        fs::create_directories(dir);
        tarnwick_expand_options o = TARNWICK_EXPAND_OPTIONS_INIT;
        o.map_name = c.map;
        Handle h;
        ASSERT_EQ(tarnwick_open_memory(h.a, c.image->data(), c.image->size(), nullptr), TARNWICK_OK);
        EXPECT_EQ(tarnwick_expand(h.a, dir.c_str(), &o), c.status) << c.name;
        EXPECT_EQ(std::string(tarnwick_error(h.a)).rfind(c.error, 0), 0u) << c.name << ": " << tarnwick_error(h.a);
        EXPECT_FALSE(fs::exists(parent / "evil.txt")) << c.name;
        EXPECT_FALSE(fs::exists(parent / "up.txt")) << c.name;
        if (c.status == TARNWICK_OK) {
            // AddFolder's "mapped\" prefix puts every entry below target/mapped.
            ExpectSameBytes(SampleEntries()[2].contents, FileBytes(dir / "mapped/docs/b.txt"));
        }
    }
}

// On this system a backslash in the folder is part of a name, which the
// library would take for a separator: the folder is refused, and the
// archive stays usable.
TEST(TarnwickApi, AFolderWithABackslashIsRefused) {
    Bytes image = ArchiveOf(SampleEntries());
    fs::path base = MakeTempDir("api-backslash-folder");
    fs::create_directories(base / "in");
    // On this system "dl\..\..\x" is one folder name; read with backslashes as separators it would
    // climb out of "in" to base/x.
    const std::string folder = (base / "in").string() + "/dl\\..\\..\\x";
    Handle h;
    ASSERT_EQ(tarnwick_open_memory(h.a, image.data(), image.size(), nullptr), TARNWICK_OK);
    EXPECT_EQ(tarnwick_expand(h.a, folder.c_str(), nullptr), TARNWICK_INVALID_ARGUMENT);
    EXPECT_EQ(tarnwick_error(h.a), "invalid argument (" + folder + ": a backslash in a folder's name)");
    EXPECT_FALSE(fs::exists(base / "x"));
    EXPECT_TRUE(fs::is_empty(base / "in"));
    // The refused call did nothing to the handle: the next expansion, into a plain folder, writes
    // every entry.
    EXPECT_EQ(tarnwick_expand(h.a, (base / "in").c_str(), nullptr), TARNWICK_OK) << tarnwick_error(h.a);
    ExpectSameBytes(SampleEntries()[2].contents, FileBytes(base / "in/docs/b.txt"));
}

const char* NameFrom932(void* user, const char* stored, size_t length) {
    // The converted name is kept in the string `user` points at, so the returned pointer outlives
    // the call; a name that does not convert gives null, which cancels the expansion.
    std::optional<std::string> name = ToUtf8(std::string(stored, length), CodePage::kShiftJis932);
    *(std::string*)user = name ? *name : "";
    return name ? ((std::string*)user)->c_str() : nullptr;
}

// Names stored in code page 932, where the second byte of 表 (0x95 0x5C)
// and ソ (0x83 0x5C) is a backslash: read in the code page the open options
// give, it is no separator; read in this system's (UTF-8), it is one.
TEST(TarnwickApi, NamesAreSteppedInTheCodePageOfTheOpenOptions) {
    struct Case {
        const char* name;
        tarnwick_status in932, inSystem;
    } cases[] = {
        {"\x95\x5C" "CON.txt", TARNWICK_OK, TARNWICK_REFUSED_NAME},     // 表CON.txt
        {"\x83\x5C\\x.txt", TARNWICK_OK, TARNWICK_OK},                // ソ\x.txt
        {"CON.txt", TARNWICK_REFUSED_NAME, TARNWICK_REFUSED_NAME},
        {"\x95\x5C\\CON.txt", TARNWICK_REFUSED_NAME, TARNWICK_REFUSED_NAME},  // 表\CON.txt
        {"\x83\x5C\\..\\x", TARNWICK_REFUSED_NAME, TARNWICK_REFUSED_NAME},   // ソ\..\x
    };
    for (const Case& c : cases) {
        Bytes image = ArchiveOf({FileEntry(c.name, BytesOf("x"))});
        // 932 steps the names in that code page; 0 in this system's.
        for (unsigned codePage : {932u, 0u}) {
            tarnwick_open_options o = TARNWICK_OPEN_OPTIONS_INIT;
            o.code_page = codePage;
            Handle h;
            ASSERT_EQ(tarnwick_open_memory(h.a, image.data(), image.size(), &o), TARNWICK_OK);
            EXPECT_EQ(tarnwick_test(h.a), codePage ? c.in932 : c.inSystem) << c.name << " in " << codePage;
        }
    }
    // Expanded, the name that reaches the file system is checked as this
    // system steps paths: 表CON.txt converted by map_name is a file; as
    // stored, its 0x5C would make a folder "\x95" and a file "CON.txt".
    Bytes image = ArchiveOf({FileEntry(cases[0].name, BytesOf("x"))});
    tarnwick_open_options o = TARNWICK_OPEN_OPTIONS_INIT;
    o.code_page = 932;
    fs::path dir = MakeTempDir("api-code-page");
    std::string mapped;
    tarnwick_expand_options x = TARNWICK_EXPAND_OPTIONS_INIT;
    x.map_name = NameFrom932;
    x.user = &mapped;
    Handle converted, stored;
    ASSERT_EQ(tarnwick_open_memory(converted.a, image.data(), image.size(), &o), TARNWICK_OK);
    EXPECT_EQ(tarnwick_expand(converted.a, (dir / "converted").c_str(), &x), TARNWICK_OK)
        << tarnwick_error(converted.a);
    // The file carries the UTF-8 name NameFrom932 made, with "CON.txt" part of that single name.
    ExpectSameBytes("x", FileBytes(dir / "converted/\xE8\xA1\xA8" "CON.txt"));
    ASSERT_EQ(tarnwick_open_memory(stored.a, image.data(), image.size(), &o), TARNWICK_OK);
    EXPECT_EQ(tarnwick_expand(stored.a, (dir / "stored").c_str(), nullptr), TARNWICK_REFUSED_NAME);
    // Refused before anything was made: not even the target folder exists.
    EXPECT_FALSE(fs::exists(dir / "stored"));
}

// Everything an archive gives, read from memory.
std::vector<Listed> ListArchive(const Bytes& image, const std::string& password) {
    tarnwick_open_options o = TARNWICK_OPEN_OPTIONS_INIT;
    // For the unprotected image the empty password is passed with length 0.
    o.password = password.data();
    o.password_length = password.size();
    Handle h;
    std::vector<Listed> listed;
    EXPECT_EQ(tarnwick_open_memory(h.a, image.data(), image.size(), &o), TARNWICK_OK);
    EXPECT_EQ(ReadAll(h.a, &listed), TARNWICK_END);
    return listed;
}

TEST(TarnwickApi, TwoArchivesOnTwoThreadsAtOnce) {
    ArchiveOptions protectedOptions;
    protectedOptions.password = "two";
    std::vector<EntryInput> more = {FileEntry("runs", RunBytes(300000, 5)), FileEntry("text", TextBytes(120000, 6))};
    const Bytes images[2] = {ArchiveOf(SampleEntries(), SampleOptions()), ArchiveOf(more, protectedOptions)};
    const std::string passwords[2] = {"", "two"};
    std::vector<Listed> alone[2] = {ListArchive(images[0], passwords[0]), ListArchive(images[1], passwords[1])};
    ASSERT_TRUE(alone[0] == Expected(SampleEntries()));
    ASSERT_TRUE(alone[1] == Expected(more));

    std::vector<Listed> together[2][3];
    // Both threads wait at the latch, so their listings overlap instead of running one after the
    // other.
    std::latch start(2);
    auto run = [&](int which) {
        start.arrive_and_wait();
        // Each thread lists its archive three times, each time on a fresh handle.
        for (auto& result : together[which]) result = ListArchive(images[which], passwords[which]);
    };
    std::thread first(run, 0), second(run, 1);
    first.join();
    second.join();
    for (int which = 0; which < 2; which++)
        for (const auto& result : together[which]) EXPECT_TRUE(result == alone[which]) << which;
}

// The header's version is the one the build was given (CMakeLists.txt's
// project()), and the library's is the same.
TEST(TarnwickApi, VersionIsTheBuildsInEveryForm) {
    char fromMacros[32];
    snprintf(fromMacros, sizeof fromMacros, "%d.%d.%d", TARNWICK_VERSION_MAJOR, TARNWICK_VERSION_MINOR,
             TARNWICK_VERSION_PATCH);
    EXPECT_STREQ(fromMacros, TARNWICK_VERSION);
    EXPECT_STREQ(tarnwick_version(), TARNWICK_VERSION);
    // For 1.2.3 the number would be 10203.
    EXPECT_EQ(TARNWICK_VERSION_NUMBER,
              TARNWICK_VERSION_MAJOR * 10000 + TARNWICK_VERSION_MINOR * 100 + TARNWICK_VERSION_PATCH);
    EXPECT_EQ(tarnwick_version_number(), TARNWICK_VERSION_NUMBER);
}

// An options struct as a program built against a later header passes it:
// the members this library knows, then more.
template <typename Options>
struct LaterOptions {
    Options known;
    // later[0] stays 0 and later[1] carries the case's value, so only a later member set to
    // nonzero is refused.
    uint64_t later[2];
};

enum OptionsSize { kSizeZero, kSizeMemberOnly, kLastMemberCut, kThisHeaders, kLaterHeaders };

template <typename Options>
size_t SizeOf(OptionsSize size) {
    switch (size) {
        case kSizeZero: return 0;
        // Just the leading size member, none of the options after it.
        case kSizeMemberOnly: return sizeof(size_t);
        case kLastMemberCut: return sizeof(Options) - 1;
        case kThisHeaders: return sizeof(Options);
        case kLaterHeaders: return sizeof(LaterOptions<Options>);
    }
    // Not reached for any of the five enum values.
    return 0;
}

// The size each struct starts with tells the library which members the
// caller has: too small is refused; larger is taken when what it adds is
// zero (the defaults) and refused when it asks for something this library
// does not know.
TEST(TarnwickApi, OptionsAreTakenByTheirSize) {
    ArchiveOptions protectedArchive;
    protectedArchive.password = "pw";
    Bytes image = ArchiveOf(SampleEntries(), protectedArchive);
    Bytes sample = ArchiveOf(SampleEntries());
    struct Case {
        const char* name;
        OptionsSize size;
        uint64_t later;  // a later header's member
        tarnwick_status status;
    } cases[] = {
        {"zero", kSizeZero, 0, TARNWICK_INVALID_ARGUMENT},
        {"the size member only", kSizeMemberOnly, 0, TARNWICK_INVALID_ARGUMENT},
        {"the last member cut", kLastMemberCut, 0, TARNWICK_INVALID_ARGUMENT},
        {"this header's", kThisHeaders, 0, TARNWICK_OK},
        {"a later header's", kLaterHeaders, 0, TARNWICK_OK},
        {"a later member set", kLaterHeaders, 1, TARNWICK_INVALID_ARGUMENT},
    };
    for (const Case& c : cases) {
        // Open: the password is taken only from a struct that is.
        LaterOptions<tarnwick_open_options> open = {TARNWICK_OPEN_OPTIONS_INIT, {0, c.later}};
        open.known.size = SizeOf<tarnwick_open_options>(c.size);
        open.known.password = "pw";
        open.known.password_length = 2;
        Handle h;
        EXPECT_EQ(tarnwick_open_memory(h.a, image.data(), image.size(), &open.known), c.status) << c.name;
        // After a refused open, test repeats TARNWICK_INVALID_ARGUMENT; after a taken one, the
        // password has opened the archive and test passes.
        EXPECT_EQ(tarnwick_test(h.a), c.status) << c.name;

        // Expand: a refused struct leaves the archive as it was; one taken
        // replaces the file that exists.
        fs::path dir = MakeTempDir(std::string("api-options-") + c.name);
        WriteFileBytes((dir / "empty.bin").string(), "old");
        LaterOptions<tarnwick_expand_options> expand = {TARNWICK_EXPAND_OPTIONS_INIT, {0, c.later}};
        expand.known.size = SizeOf<tarnwick_expand_options>(c.size);
        expand.known.overwrite = TARNWICK_OVERWRITE_ALL;
        Handle x;
        ASSERT_EQ(tarnwick_open_memory(x.a, sample.data(), sample.size(), nullptr), TARNWICK_OK);
        EXPECT_EQ(tarnwick_expand(x.a, dir.c_str(), &expand.known), c.status) << c.name;
        if (c.status == TARNWICK_OK) {
            EXPECT_TRUE(FileBytes(dir / "empty.bin").empty()) << c.name;
        } else {
            EXPECT_EQ(FileBytes(dir / "empty.bin"), BytesOf("old")) << c.name;
            EXPECT_FALSE(fs::exists(dir / "docs")) << c.name;
            // With null options the existing empty.bin stops the expansion with FILE_EXISTS: the
            // refused call left the archive at its first entry and wrote nothing.
            EXPECT_EQ(tarnwick_expand(x.a, dir.c_str(), nullptr), TARNWICK_FILE_EXISTS) << c.name;
        }
    }

    // An overwrite policy of a later header is refused, not taken for
    // "replace".
    fs::path dir = MakeTempDir("api-options-later-policy");
    WriteFileBytes((dir / "empty.bin").string(), "old");
    tarnwick_expand_options later = TARNWICK_EXPAND_OPTIONS_INIT;
    // One past the last policy this header knows.
    later.overwrite = (tarnwick_overwrite)(TARNWICK_OVERWRITE_ASK + 1);
    Handle x;
    ASSERT_EQ(tarnwick_open_memory(x.a, sample.data(), sample.size(), nullptr), TARNWICK_OK);
    EXPECT_EQ(tarnwick_expand(x.a, dir.c_str(), &later), TARNWICK_INVALID_ARGUMENT);
    EXPECT_EQ(FileBytes(dir / "empty.bin"), BytesOf("old"));
    EXPECT_FALSE(fs::exists(dir / "docs"));
}

// The system's error number comes with a failure of a call to the system,
// as tarnwick_error names it; other failures, and success, have none.
TEST(TarnwickApi, SystemErrorOfTheFailure) {
    fs::path dir = MakeTempDir("api-system-error");
    Bytes image = ArchiveOf(SampleEntries());

    Handle missing;
    EXPECT_EQ(tarnwick_open_file(missing.a, (dir / "not-there.exe").c_str(), nullptr), TARNWICK_READ_ERROR);
    EXPECT_EQ(tarnwick_system_error(missing.a), ENOENT);
    EXPECT_NE(std::string(tarnwick_error(missing.a)).find(strerror(ENOENT)), std::string::npos)
        << tarnwick_error(missing.a);

    // A folder whose name is longer than the file system takes.
    Bytes tooLong = ArchiveOf({FileEntry(std::string(300, 'f') + "\\a.txt", BytesOf("a"))});
    Handle refused;
    ASSERT_EQ(tarnwick_open_memory(refused.a, tooLong.data(), tooLong.size(), nullptr), TARNWICK_OK);
    // No system error is reported before any system call has failed.
    EXPECT_EQ(tarnwick_system_error(refused.a), 0);
    EXPECT_EQ(tarnwick_expand(refused.a, dir.c_str(), nullptr), TARNWICK_FOLDER_ERROR);
    EXPECT_EQ(tarnwick_system_error(refused.a), ENAMETOOLONG);
    EXPECT_NE(std::string(tarnwick_error(refused.a)).find(strerror(ENAMETOOLONG)), std::string::npos)
        << tarnwick_error(refused.a);

    Bytes damaged = image;
    // A bit flipped in the middle gives a damaged block, which is no system failure, so
    // system_error stays 0.
    damaged[damaged.size() / 2] ^= 0x10;
    Handle h;
    ASSERT_EQ(tarnwick_open_memory(h.a, damaged.data(), damaged.size(), nullptr), TARNWICK_OK);
    EXPECT_EQ(tarnwick_test(h.a), TARNWICK_DAMAGED_BLOCK);
    EXPECT_EQ(tarnwick_system_error(h.a), 0);
    // A null handle gives 0 as well.
    EXPECT_EQ(tarnwick_system_error(nullptr), 0);
}

int TakeEntryName(void* user, const tarnwick_entry* entry, const char*, int) {
    ((std::vector<std::string>*)user)->push_back(std::string(entry->name, entry->name_length));
    return 1;
}

// A folder comes without the "\." that marks it in the archive, the target
// folder itself (".") as "", whether listed or expanded.
TEST(TarnwickApi, FolderNamesLeaveOutTheirMark) {
    // Stored forms: "." is the target folder itself, and "x." is a folder whose name ends in a
    // dot, which it keeps.
    Bytes image = ArchiveOf({FolderEntry("."), FolderEntry("docs"), FolderEntry("docs\\sub"),
                             FileEntry("docs\\sub\\a.txt", BytesOf("a")), FolderEntry("x.")});
    const std::vector<std::string> expected = {"", "docs", "docs\\sub", "docs\\sub\\a.txt", "x."};
    Handle h;
    ASSERT_EQ(tarnwick_open_memory(h.a, image.data(), image.size(), nullptr), TARNWICK_OK);
    std::vector<std::string> listed;
    tarnwick_entry e;
    while (tarnwick_next_entry(h.a, &e) == TARNWICK_OK) {
        listed.push_back(e.name);
        // name_length matches the terminated string, so no embedded or missing terminator.
        EXPECT_EQ(strlen(e.name), e.name_length) << e.name;
        EXPECT_EQ(e.kind, listed.back() == "docs\\sub\\a.txt" ? TARNWICK_ENTRY_FILE : TARNWICK_ENTRY_FOLDER)
            << e.name;
    }
    EXPECT_EQ(tarnwick_status_of(h.a), TARNWICK_OK) << tarnwick_error(h.a);
    EXPECT_EQ(listed, expected);

    fs::path dir = MakeTempDir("api-folder-names");
    std::vector<std::string> expanded;
    tarnwick_expand_options o = TARNWICK_EXPAND_OPTIONS_INIT;
    o.on_entry = TakeEntryName;
    o.user = &expanded;
    Handle x;
    ASSERT_EQ(tarnwick_open_memory(x.a, image.data(), image.size(), nullptr), TARNWICK_OK);
    EXPECT_EQ(tarnwick_expand(x.a, (dir / "out").c_str(), &o), TARNWICK_OK) << tarnwick_error(x.a);
    // An expansion hands on_entry the same names next_entry gives.
    EXPECT_EQ(expanded, expected);
    EXPECT_TRUE(fs::is_directory(dir / "out/docs/sub"));
    EXPECT_TRUE(fs::is_directory(dir / "out/x."));
}

// Call sequences on one handle: reading or testing the entry an expansion
// stopped before, a cancelled read, an unknown policy, and callbacks that
// call into the handle they were called from. The archive is protected
// (the password is asked for) and docs/a.txt exists in the target folder.

// What the callbacks of a sequence do, and what they saw.
struct Sequence {
    tarnwick_archive* a = nullptr;
    const Bytes* image = nullptr;
    std::string target;
    bool reenter = false;                     // callbacks call into the handle
    std::vector<tarnwick_status> reentered;   // what those calls returned
    bool looked = true;                       // calls that only look worked
    size_t stopAfter = SIZE_MAX;              // read_to's pieces before it stops
    Pieces pieces;
};

// Every call that moves the archive, opens it or frees it, from a callback.
void CallIn(Sequence* s) {
    if (!s->reenter) return;
    // Seven calls, each expected to return TARNWICK_INVALID_ARGUMENT without disturbing the call
    // in progress.
    tarnwick_entry e;
    Bytes buffer(100000);
    size_t count = 0;
    tarnwick_expand_options o = TARNWICK_EXPAND_OPTIONS_INIT;
    o.overwrite = TARNWICK_OVERWRITE_ALL;
    s->reentered.push_back(tarnwick_next_entry(s->a, &e));
    s->reentered.push_back(tarnwick_read(s->a, buffer.data(), buffer.size(), &count));
    s->reentered.push_back(tarnwick_read_to(s->a, CountBytes, &count));
    s->reentered.push_back(tarnwick_test(s->a));
    s->reentered.push_back(tarnwick_expand(s->a, s->target.c_str(), &o));
    s->reentered.push_back(tarnwick_open_memory(s->a, s->image->data(), s->image->size(), nullptr));
    s->reentered.push_back(tarnwick_open_file(s->a, "setup.exe", nullptr));
    // tarnwick_free from a callback must leave the handle alive: the lookups below run on it
    // afterwards and expect an open, protected archive with no error.
    tarnwick_free(s->a);
    // looked stays false once any lookup from any callback has failed.
    s->looked = s->looked && tarnwick_status_of(s->a) == TARNWICK_OK && strcmp(tarnwick_error(s->a), "") == 0 &&
                tarnwick_is_protected(s->a) && tarnwick_archive_length(s->a) > 0 && tarnwick_system_error(s->a) == 0;
}

int SequencePassword(void* user, int, char* buffer, size_t, size_t* length) {
    // Calls in first, then answers "pw" on every attempt, so each open succeeds.
    CallIn((Sequence*)user);
    memcpy(buffer, "pw", 2);
    *length = 2;
    return 1;
}
int SequencePiece(void* user, const void* bytes, size_t count) {
    Sequence* s = (Sequence*)user;
    CallIn(s);
    // Copied on each piece, because RunStep resets s->pieces before the read starts.
    s->pieces.stopAfter = s->stopAfter;
    return TakePiece(&s->pieces, bytes, count);
}
int SequenceAsk(void* user, const char*) {
    CallIn((Sequence*)user);
    return 1;
}
const char* SequenceMap(void* user, const char* name, size_t) {
    CallIn((Sequence*)user);
    return name;
}
int SequenceOnEntry(void* user, const tarnwick_entry*, const char*, int) {
    CallIn((Sequence*)user);
    return 1;
}

enum SequenceCall {
    kNext,
    kRead,
    kReadSmall,  // into a buffer a byte too small
    kReadTo,
    kReadToStop,  // the callback stops after one piece
    kTest,
    kExpandFail,
    kExpandAll,
    kExpandAsk,      // ask_overwrite says yes
    kExpandOnEntry,  // every policy ALL, with the callback named
    kExpandMap,
    kExpandPolicy77,
};

struct Step {
    SequenceCall call;
    tarnwick_status status;
    int data = -1;  // the entry whose data a read gives
};

tarnwick_status RunStep(Sequence* s, const Step& step, const std::vector<EntryInput>& entries) {
    tarnwick_expand_options o = TARNWICK_EXPAND_OPTIONS_INIT;
    o.user = s;
    o.overwrite = TARNWICK_OVERWRITE_ALL;
    Bytes buffer(100000);
    size_t length = 0;
    tarnwick_status status = TARNWICK_OK;
    // Cleared so that a step's comparison sees only its own bytes.
    s->pieces = Pieces();
    switch (step.call) {
        case kNext: {
            tarnwick_entry e;
            return tarnwick_next_entry(s->a, &e);
        }
        case kRead:
        case kReadSmall: {
            // A buffer of the entry's exact size, or one byte less for kReadSmall; without an
            // entry, the whole 100,000 bytes.
            size_t capacity = step.data >= 0 ? entries[(size_t)step.data].contents.size() : buffer.size();
            status = tarnwick_read(s->a, buffer.data(), step.call == kReadSmall ? capacity - 1 : capacity, &length);
            // A refused read sets length to 0, so pieces.data is empty then.
            s->pieces.data.assign(buffer.begin(), buffer.begin() + (long)length);
            break;
        }
        case kReadTo:
        case kReadToStop:
            s->stopAfter = step.call == kReadToStop ? 1 : SIZE_MAX;
            status = tarnwick_read_to(s->a, SequencePiece, s);
            break;
        // Test and the expansions return at once; only the reads reach the comparison below.
        case kTest: return tarnwick_test(s->a);
        case kExpandFail: o.overwrite = TARNWICK_OVERWRITE_FAIL; return tarnwick_expand(s->a, s->target.c_str(), &o);
        case kExpandAll: return tarnwick_expand(s->a, s->target.c_str(), &o);
        case kExpandAsk:
            o.overwrite = TARNWICK_OVERWRITE_ASK;
            o.ask_overwrite = SequenceAsk;
            return tarnwick_expand(s->a, s->target.c_str(), &o);
        case kExpandOnEntry: o.on_entry = SequenceOnEntry; return tarnwick_expand(s->a, s->target.c_str(), &o);
        case kExpandMap: o.map_name = SequenceMap; return tarnwick_expand(s->a, s->target.c_str(), &o);
        case kExpandPolicy77: {
            // The int 77 is copied into the enum member, a policy no header names.
            int policy = 77;
            memcpy(&o.overwrite, &policy, sizeof policy);
            return tarnwick_expand(s->a, s->target.c_str(), &o);
        }
    }
    // Data is compared only for a read that succeeded and names an entry.
    if (status == TARNWICK_OK && step.data >= 0) ExpectSameBytes(entries[(size_t)step.data].contents, s->pieces.data);
    return status;
}

TEST(TarnwickApi, CallSequencesLeaveTheHandleUsable) {
    std::vector<EntryInput> entries = SampleEntries();
    ArchiveOptions protectedArchive;
    protectedArchive.password = "pw";
    const Bytes image = ArchiveOf(entries, protectedArchive);
    const std::vector<Listed> expected = Expected(entries);
    struct Case {
        const char* name;
        bool reenter;
        std::vector<Step> steps;
        std::vector<int> written;  // the file entries expanded (docs/a.txt is "old" unless named)
        size_t rest;               // the entry the next tarnwick_next_entry gives
    } cases[] = {
        {"read takes the entry an expansion stopped before", false,
         {{kExpandFail, TARNWICK_FILE_EXISTS}, {kRead, TARNWICK_OK, 1}, {kExpandAll, TARNWICK_OK}}, {2, 3, 5}, 6},
        {"read_to takes it", false,
         {{kExpandFail, TARNWICK_FILE_EXISTS}, {kReadTo, TARNWICK_OK, 1}, {kExpandAll, TARNWICK_OK}}, {2, 3, 5}, 6},
        {"test takes it", false,
         {{kExpandFail, TARNWICK_FILE_EXISTS}, {kTest, TARNWICK_OK}, {kExpandAll, TARNWICK_OK}}, {}, 6},
        {"next_entry passes it over", false,
         {{kExpandFail, TARNWICK_FILE_EXISTS}, {kNext, TARNWICK_OK}, {kRead, TARNWICK_OK, 2}}, {}, 3},
        {"a refused read leaves it pending", false,
         {{kExpandFail, TARNWICK_FILE_EXISTS}, {kReadSmall, TARNWICK_INVALID_ARGUMENT, 1}, {kExpandAll, TARNWICK_OK}},
         {1, 2, 3, 5}, 6},
        {"a cancelled read has taken its entry", false,
         {{kNext, TARNWICK_OK}, {kNext, TARNWICK_OK}, {kReadToStop, TARNWICK_CANCELLED}, {kRead, TARNWICK_INVALID_ARGUMENT}},
         {}, 2},
        {"an expansion after a cancelled read", false,
         {{kNext, TARNWICK_OK}, {kNext, TARNWICK_OK}, {kReadToStop, TARNWICK_CANCELLED}, {kExpandFail, TARNWICK_OK}},
         {2, 3, 5}, 6},
        {"an unknown overwrite policy", false, {{kExpandPolicy77, TARNWICK_INVALID_ARGUMENT}, {kNext, TARNWICK_OK}}, {}, 1},
        {"calls from ask_password and read_to's callback", true,
         {{kNext, TARNWICK_OK}, {kNext, TARNWICK_OK}, {kReadTo, TARNWICK_OK, 1}}, {}, 2},
        {"calls from ask_overwrite", true, {{kExpandAsk, TARNWICK_OK}}, {1, 2, 3, 5}, 6},
        {"calls from on_entry", true, {{kExpandOnEntry, TARNWICK_OK}}, {1, 2, 3, 5}, 6},
        {"calls from map_name", true, {{kExpandMap, TARNWICK_OK}}, {1, 2, 3, 5}, 6},
    };
    // First case traced: the FAIL expansion stops at docs/a.txt (entry 1); the read takes entry 1
    // into memory, not into the file; ALL then writes entries 2, 3 and 5, a.txt stays "old", and
    // rest 6 means the final walk finds no entry. In "a refused read leaves it pending" the short
    // read fails, so ALL writes entry 1 too.
    for (const Case& c : cases) {
        fs::path dir = MakeTempDir("api-sequence");
        fs::create_directories(dir / "docs");
        WriteFileBytes((dir / "docs/a.txt").string(), "old");
        Handle h;
        Sequence s;
        s.a = h.a;
        s.image = &image;
        s.target = dir.string();
        s.reenter = c.reenter;
        tarnwick_open_options o = TARNWICK_OPEN_OPTIONS_INIT;
        o.ask_password = SequencePassword;
        o.user = &s;
        ASSERT_EQ(tarnwick_open_memory(h.a, image.data(), image.size(), &o), TARNWICK_OK) << c.name;
        for (size_t i = 0; i < c.steps.size(); i++) {
            EXPECT_EQ(RunStep(&s, c.steps[i], entries), c.steps[i].status) << c.name << ", step " << i;
            // status_of follows the last call's result, success included.
            EXPECT_EQ(tarnwick_status_of(h.a), c.steps[i].status) << c.name << ", step " << i;
        }
        // A call from a callback is refused, and the call in progress goes on.
        // (ask_password's calls are 7 of them.)
        EXPECT_EQ(s.reentered.size() > 7, c.reenter) << c.name;
        for (tarnwick_status status : s.reentered) EXPECT_EQ(status, TARNWICK_INVALID_ARGUMENT) << c.name;
        EXPECT_TRUE(s.looked) << c.name;
        // Turned off so the final walk runs without calls in from callbacks.
        s.reenter = false;

        std::vector<Listed> rest;
        EXPECT_EQ(ReadAll(h.a, &rest), TARNWICK_END) << c.name << ": " << tarnwick_error(h.a);
        // The walk must resume exactly at entry c.rest, whatever the steps left behind.
        EXPECT_TRUE(rest == std::vector<Listed>(expected.begin() + (long)c.rest, expected.end())) << c.name;
        for (size_t i = 0; i < entries.size(); i++) {
            if (entries[i].isFolder) continue;
            std::string name = entries[i].name;
            // Archive names use backslashes; the path on this file system uses slashes.
            std::replace(name.begin(), name.end(), '\\', '/');
            fs::path path = dir / name;
            // A file listed in c.written holds its archived bytes; docs/a.txt otherwise keeps
            // "old"; any other file must not exist.
            bool written = std::find(c.written.begin(), c.written.end(), (int)i) != c.written.end();
            if (written)
                ExpectSameBytes(entries[i].contents, FileBytes(path));
            else if (name == "docs/a.txt")
                EXPECT_EQ(FileBytes(path), BytesOf("old")) << c.name;
            else
                EXPECT_FALSE(fs::exists(path)) << c.name << ": " << name;
        }
    }
}

// map_name is given an entry's name as tarnwick_entry gives it (a folder's
// without its "\." mark, the target folder as "") and answers in that form.
struct Renames {
    std::vector<std::string> given;
    std::string from, to;  // a whole name mapped; any other stays
    std::string result;
};

const char* Rename(void* user, const char* name, size_t length) {
    Renames* r = (Renames*)user;
    r->given.push_back(std::string(name, length));
    // The answer is kept in r->result, so the returned pointer stays valid until the next call.
    r->result = r->given.back() == r->from ? r->to : r->given.back();
    return r->result.c_str();
}

TEST(TarnwickApi, MapNameTakesAndGivesFolderNamesWithoutTheirMark) {
    Bytes image = ArchiveOf({FolderEntry("."), FolderEntry("docs"), FileEntry("docs\\a.txt", BytesOf("a")),
                             FolderEntry("empty")});
    // The names map_name should receive: the target folder as "", folders without their mark.
    const std::vector<std::string> given = {"", "docs", "docs\\a.txt", "empty"};
    struct Case {
        const char* name;
        const char* from;
        const char* to;
        tarnwick_status status;
        const char* error;
        std::vector<std::string> folders;  // in the target's parent, sorted
        std::vector<std::string> files;
    } cases[] = {
        {"as stored", "", "", TARNWICK_OK, "", {"target", "target/docs", "target/empty"}, {"target/docs/a.txt"}},
        {"a folder renamed", "empty", "void", TARNWICK_OK, "", {"target", "target/docs", "target/void"},
         {"target/docs/a.txt"}},
        {"the target folder moved in", "", "in", TARNWICK_OK, "",
         {"target", "target/docs", "target/empty", "target/in"}, {"target/docs/a.txt"}},
        {"a file named nothing", "docs\\a.txt", "", TARNWICK_REFUSED_NAME, "refused name (docs\\a.txt)",
         {"target", "target/docs"}, {}},
        {"a folder that would leave", "empty", "..", TARNWICK_REFUSED_NAME, "refused name (..)",
         {"target", "target/docs"}, {"target/docs/a.txt"}},
    };
    // "as stored" maps "" to "", which changes nothing; "the target folder moved in" maps "" to
    // "in", making target/in. A file mapped to "" is refused with its stored name in the error, a
    // folder mapped to ".." with the mapped name; entries before the refused one stay written.
    for (const Case& c : cases) {
        fs::path parent = MakeTempDir("api-map-folders");
        fs::path dir = parent / "target";
        Renames renames;
        renames.from = c.from;
        renames.to = c.to;
        tarnwick_expand_options o = TARNWICK_EXPAND_OPTIONS_INIT;
        o.map_name = Rename;
        o.user = &renames;
        Handle h;
        ASSERT_EQ(tarnwick_open_memory(h.a, image.data(), image.size(), nullptr), TARNWICK_OK);
        EXPECT_EQ(tarnwick_expand(h.a, dir.c_str(), &o), c.status) << c.name;
        EXPECT_STREQ(tarnwick_error(h.a), c.error) << c.name;
        if (c.status == TARNWICK_OK) {
            // Only a finished expansion has passed every name; a refused one stops early.
            EXPECT_EQ(renames.given, given) << c.name;
        }
        std::vector<std::string> folders, files;
        // Walks everything below parent, so a name that left target would show up here too.
        for (const auto& item : fs::recursive_directory_iterator(parent))
            (item.is_directory() ? folders : files).push_back(fs::relative(item.path(), parent).generic_string());
        // Only folders are sorted; at most one file is expected.
        std::sort(folders.begin(), folders.end());
        EXPECT_EQ(folders, c.folders) << c.name;
        EXPECT_EQ(files, c.files) << c.name;
    }
}

}  // namespace
