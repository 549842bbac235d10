// A failing file system under the native extractor: the disk fills at the
// first write, in the middle of a file and at the last write; a folder
// cannot be made; the time stamps cannot be set; the archive has a bad
// spot. The faults come from a
// preloaded shim (tests/fault/fault_shim.c); the program has no switch
// for them. Each run ends with the program's message and exit code, leaves
// no partial file, and leaves alone the existing file the user chose to
// keep.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/same_bytes.h"
#include "tests/support/sfx_fixture.h"
#include "tests/support/test_data.h"

namespace fs = std::filesystem;

namespace {

const char kPressEnter[] = "Press Enter key.\a\r\n";
const char kKept[] = "precious, not to be overwritten\n";
const int64_t kKeptTime = 1000000000;  // 2001

// keep.txt exists and is kept (answered n); big.bin is written in several
// pieces (the window writes 32,768 bytes at a time); small.txt, last, in one.
const std::string kBig = AsString(TextBytes(150000, 1));
const std::string kSmall = "the last file\n";

std::vector<EntryInput> WriteEntries() {
    return {StampedFile("keep.txt", "new contents", 1), StampedFile("big.bin", kBig, 2),
            StampedFile("small.txt", kSmall, 3)};
}

// keep.txt again; then a folder entry and a file two folders deep.
std::vector<EntryInput> FolderEntries() {
    return {StampedFile("keep.txt", "new contents", 1), FolderEntry("made"),
            StampedFile("sub\\inner\\file.txt", kSmall, 4)};
}

struct FaultRun {
    std::string dir;     // the target folder
    std::string shown;   // as the program writes it
    RunResult result;
};

// The shim, preloaded; a sanitizer build's runtime must not insist on
// being loaded first.
std::vector<std::string> ShimEnvironment(const std::string& fault, const std::string& log = "",
                                         bool oneProcessor = false) {
    const char* asan = getenv("ASAN_OPTIONS");
    std::vector<std::string> env = {
        std::string("LD_PRELOAD=") + TARNWICK_FAULT_SHIM, "TARNWICK_FAULT=" + fault,
        std::string("ASAN_OPTIONS=") + (asan != nullptr && *asan ? std::string(asan) + ":" : "") +
            "verify_asan_link_order=0"};
    if (!log.empty()) env.push_back("TARNWICK_FAULT_LOG=" + log);
    if (oneProcessor) env.push_back("TARNWICK_PROCESSORS=1");
    return env;
}

// Writes the archive and the file to keep into a new folder, then runs
// "/e a.bin" with the fault, answering `answer` (n unless told) to the
// question about keep.txt.
FaultRun RunWithFault(const std::vector<uint8_t>& archive, const std::string& fault, const std::string& log = "",
                      const std::string& answer = "n\r\n", bool oneProcessor = false) {
    FaultRun run;
    run.dir = MakeTempDir("fault");
    run.shown = ShownPath(kNativeSfx, run.dir + "/");
    WriteFileBytes(run.dir + "/a.bin", std::string(archive.begin(), archive.end()));
    WriteFileBytes(run.dir + "/keep.txt", kKept);
    struct timespec times[2] = {{kKeptTime, 0}, {kKeptTime, 0}};
    EXPECT_EQ(utimensat(AT_FDCWD, (run.dir + "/keep.txt").c_str(), times, 0), 0);
    SfxOptions options;
    options.extraEnv = ShimEnvironment(fault, log, oneProcessor);
    run.result = RunSfx(kNativeSfx, {"/e", run.dir + "/a.bin"}, answer, run.dir, options);
    return run;
}

FaultRun RunWithFault(const std::vector<EntryInput>& entries, const std::string& fault, const std::string& log = "",
                      const std::string& answer = "n\r\n") {
    return RunWithFault(MakeArchive(entries), fault, log, answer);
}

std::string KeepDialogue(const FaultRun& run) {
    return std::string(kBannerLine) + run.shown + "keep.txt already exists. Overwrite? (Y/N) : \askipping : " +
           run.shown + "keep.txt\r\n";
}

void ExpectKeptFileUntouched(const FaultRun& run) {
    EXPECT_EQ(ReadFileBytes(run.dir + "/keep.txt"), kKept);
    struct stat info;
    ASSERT_EQ(stat((run.dir + "/keep.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, kKeptTime);
}

// What the run left in its folder besides the archive, sorted.
std::vector<std::string> FilesLeft(const std::string& dir) {
    std::vector<std::string> names;
    for (const fs::directory_entry& item : fs::recursive_directory_iterator(dir)) {
        std::string name = fs::relative(item.path(), dir).string();
        if (name != "a.bin") names.push_back(name + (item.is_directory() ? "/" : ""));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Writes to regular files in a whole run without faults, from the shim's log.
int CountWrites() {
    std::string log = MakeTempDir("fault-log") + "/writes";
    FaultRun run = RunWithFault(WriteEntries(), "none", log);
    EXPECT_EQ(run.result.exitCode, 0) << run.result.out;
    ExpectSameBytes(kBig, ReadFileBytes(run.dir + "/big.bin"));
    std::istringstream lines(ReadFileBytes(log));
    int count = 0;
    for (std::string line; std::getline(lines, line);) ++count;
    return count;
}

TEST(Faults, TheShimCountsEveryWriteOfAWholeRun) {
    // big.bin takes several writes and small.txt one, so the cases below
    // hit the first, a middle and the last write where they mean to.
    EXPECT_GE(CountWrites(), 4);
}

struct WriteFault {
    const char* label;
    const char* fault;      // "%d" stands for the count of all writes
    bool bigFails;          // else small.txt fails and big.bin is whole
};

void PrintTo(const WriteFault& fault, std::ostream* out) { *out << fault.label; }

class WriteFaults : public testing::TestWithParam<WriteFault> {};

TEST_P(WriteFaults, EndInWriteErrorAndDeleteThePartialFile) {
    const WriteFault& c = GetParam();
    std::string fault = c.fault;
    size_t last = fault.find("%d");
    if (last != std::string::npos) fault.replace(last, 2, std::to_string(CountWrites()));
    FaultRun run = RunWithFault(WriteEntries(), fault);
    ASSERT_FALSE(run.result.timedOut);
    std::string dialogue = KeepDialogue(run);
    if (c.bigFails) {
        dialogue += "expanding : " + run.shown + "big.bin ... File write error.\r\n" + kPressEnter;
        EXPECT_EQ(FilesLeft(run.dir), std::vector<std::string>{"keep.txt"});
    } else {
        dialogue += "expanding : " + run.shown + "big.bin ... end.\r\n" + "expanding : " + run.shown +
                    "small.txt ... File write error.\r\n" + kPressEnter;
        EXPECT_EQ(FilesLeft(run.dir), (std::vector<std::string>{"big.bin", "keep.txt"}));
        ExpectSameBytes(kBig, ReadFileBytes(run.dir + "/big.bin"));
        EXPECT_EQ(ReadFileTimes(run.dir + "/big.bin").lastWrite, WriteEntries()[1].lastWriteTime);
    }
    EXPECT_EQ(run.result.out, dialogue);
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.result.exitCode, 2);
    ExpectKeptFileUntouched(run);
}

INSTANTIATE_TEST_SUITE_P(
    DiskFull, WriteFaults,
    testing::Values(WriteFault{"FirstWrite", "write:1", true}, WriteFault{"MiddleOfAFile", "write:2", true},
                    WriteFault{"ShortWriteInTheMiddle", "write:2:short", true},
                    WriteFault{"LastWrite", "write:%d", false}, WriteFault{"ShortLastWrite", "write:%d:short", false}),
    [](const testing::TestParamInfo<WriteFault>& info) { return std::string(info.param.label); });

// keep.txt answered Y: whatever stops its overwrite, the old file stays as
// it was and no temporary file is left.
TEST(Faults, AnOverwriteThatFailsKeepsTheOldFile) {
    for (const char* fault : {"write:1", "write:1:short", "times:1", "rename:1"}) {
        FaultRun run = RunWithFault(WriteEntries(), fault, "", "y\r\n");
        EXPECT_EQ(run.result.out, std::string(kBannerLine) + run.shown + "keep.txt already exists. Overwrite? (Y/N) : \a" +
                                      "expanding : " + run.shown + "keep.txt ... File write error.\r\n" + kPressEnter)
            << fault;
        EXPECT_EQ(run.result.exitCode, 2) << fault;
        EXPECT_EQ(FilesLeft(run.dir), std::vector<std::string>{"keep.txt"}) << fault;
        ExpectKeptFileUntouched(run);
    }
}

// keep.txt read-only, answered Y, where a file without write permission
// cannot be replaced (Windows' rule, from the shim): it is replaced all the
// same, and the new file has a new file's mode.
TEST(Faults, AReadOnlyOldFileAnsweredYIsReplaced) {
    const std::string dir = MakeTempDir("fault-readonly");
    const std::string shown = ShownPath(kNativeSfx, dir + "/");
    const std::vector<uint8_t> archive = MakeArchive(WriteEntries());
    WriteFileBytes(dir + "/a.bin", std::string(archive.begin(), archive.end()));
    WriteFileBytes(dir + "/keep.txt", kKept);
    ASSERT_EQ(chmod((dir + "/keep.txt").c_str(), 0444), 0);
    SfxOptions options;
    options.extraEnv = ShimEnvironment("readonly");
    RunResult r = RunSfx(kNativeSfx, {"/e", dir + "/a.bin"}, "y\r\n", dir, options);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out.substr(0, r.out.find("big.bin")), std::string(kBannerLine) + shown +
                                                          "keep.txt already exists. Overwrite? (Y/N) : \a" +
                                                          "expanding : " + shown + "keep.txt ... end.\r\n" +
                                                          "expanding : " + shown);
    EXPECT_EQ(ReadFileBytes(dir + "/keep.txt"), "new contents");
    struct stat info;
    ASSERT_EQ(stat((dir + "/keep.txt").c_str(), &info), 0);
    EXPECT_NE(info.st_mode & S_IWUSR, 0u);
    EXPECT_EQ(FilesLeft(dir), (std::vector<std::string>{"big.bin", "keep.txt", "small.txt"}));
}

TEST(Faults, TimeStampsThatCannotBeSetEndInWriteErrorAndDeleteTheFile) {
    FaultRun run = RunWithFault(WriteEntries(), "times:1");
    EXPECT_EQ(run.result.out,
              KeepDialogue(run) + "expanding : " + run.shown + "big.bin ... File write error.\r\n" + kPressEnter);
    EXPECT_EQ(run.result.exitCode, 2);
    EXPECT_EQ(FilesLeft(run.dir), std::vector<std::string>{"keep.txt"});
    ExpectKeptFileUntouched(run);
}

// Files are written on a second thread while the entries after them are
// decoded, but a failure is still the one met first in the archive's order:
// the rename of big.bin, not the damage in the entry after it. Damage alone
// ends that entry after big.bin's "end.". The same on one processor, where
// one thread does it all.
TEST(Faults, AFileThatCannotBeFinishedIsReportedBeforeDamageAfterIt) {
    std::vector<EntryInput> entries = WriteEntries();
    // Noise fills blocks of its own, so the damage lies well after big.bin.
    std::vector<uint8_t> noise = RandomBytes(30000, 9);
    entries.back() = StampedFile("after.bin", AsString(noise), 3);
    ArchiveImage image = BuildArchive({}, BuildEntryStream(entries));
    image.bytes[image.blockStarts.back() + 10] ^= 0x40;
    for (bool oneProcessor : {false, true}) {
        for (const char* fault : {"rename:1", "none"}) {
            SCOPED_TRACE(oneProcessor ? "one processor" : "every processor");
            FaultRun run = RunWithFault(image.bytes, fault, "", "n\r\n", oneProcessor);
            std::string expected = KeepDialogue(run) + "expanding : " + run.shown + "big.bin ... ";
            if (std::string(fault) == "none") {
                expected += "end.\r\nexpanding : " + run.shown + "after.bin ... This file is broken.\r\n";
                EXPECT_EQ(FilesLeft(run.dir), (std::vector<std::string>{"big.bin", "keep.txt"}));
            } else {
                expected += "File write error.\r\n";
                EXPECT_EQ(FilesLeft(run.dir), std::vector<std::string>{"keep.txt"});
            }
            EXPECT_EQ(run.result.out, expected + kPressEnter) << fault;
            EXPECT_EQ(run.result.exitCode, 2) << fault;
            ExpectKeptFileUntouched(run);
        }
    }
}

// A name longer than the extractor hands between its threads in one piece
// (64 KB) still reaches the dialogue whole; the system refuses its folders.
TEST(Faults, ANameLongerThanAQueueChunkIsShownWhole) {
    std::string name;
    while (name.size() < 70000) name += std::string(200, 'd') + "\\";
    name += "f.txt";
    FaultRun run = RunWithFault(
        std::vector<EntryInput>{StampedFile("keep.txt", "new contents", 1), StampedFile(name, kSmall, 2)}, "none");
    ASSERT_FALSE(run.result.timedOut);
    const std::string line = KeepDialogue(run) + "expanding : " + run.shown + name + " ... Cannot make folder : ";
    EXPECT_EQ(run.result.out.substr(0, line.size()), line);
    EXPECT_EQ(run.result.exitCode, 2);
    ExpectKeptFileUntouched(run);
}

TEST(Faults, ABadSpotInTheArchiveEndsInReadErrorAtTheBlockItLiesIn) {
    // Blocks are read several at a time; the read that takes in the bad
    // spot must not end the run before the blocks in front of it are used:
    // keep.txt's record and big.bin's first blocks come before it.
    std::vector<uint8_t> archive = MakeArchive(WriteEntries());
    ASSERT_GT(archive.size(), 3u * 4098) << "big.bin must span several blocks";
    FaultRun run = RunWithFault(WriteEntries(), "read:" + std::to_string(archive.size() / 2));
    EXPECT_EQ(run.result.out, KeepDialogue(run) + "expanding : " + run.shown + "big.bin ... File read error.\r\n" +
                                  kPressEnter);
    EXPECT_EQ(run.result.exitCode, 2);
    EXPECT_EQ(FilesLeft(run.dir), std::vector<std::string>{"keep.txt"});
    ExpectKeptFileUntouched(run);
}

TEST(Faults, AFolderEntryThatCannotBeMadeEndsAtOnce) {
    FaultRun run = RunWithFault(FolderEntries(), "mkdir:1");
    EXPECT_EQ(run.result.out, KeepDialogue(run) + "Cannot make folder : " + run.shown + "made\a\r\n");
    EXPECT_EQ(run.result.exitCode, 2);
    EXPECT_EQ(FilesLeft(run.dir), std::vector<std::string>{"keep.txt"});
    ExpectKeptFileUntouched(run);
}

TEST(Faults, AFileFolderThatCannotBeMadeEndsAtOnceKeepingTheFoldersMadeBefore) {
    // mkdir 1 makes "made", 2 "sub"; the third, "sub\inner", fails.
    FaultRun run = RunWithFault(FolderEntries(), "mkdir:3");
    EXPECT_EQ(run.result.out, KeepDialogue(run) + "expanding : " + run.shown + "sub\\inner\\file.txt ... " +
                                  "Cannot make folder : " + run.shown + "sub\\inner\a\r\n");
    EXPECT_EQ(run.result.exitCode, 2);
    EXPECT_EQ(FilesLeft(run.dir), (std::vector<std::string>{"keep.txt", "made/", "sub/"}));
    ExpectKeptFileUntouched(run);
}

}  // namespace
