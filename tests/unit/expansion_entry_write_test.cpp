// The write step on a real folder: a file goes in under a temporary name
// and takes its own only once complete, with its stored times; a kept or
// abandoned one leaves what was there; a failure is recorded where the
// write was told to record it, and leaves no temporary file behind.
#include <dirent.h>
#include <sys/stat.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/expansion/entry_write.h"
#include "tests/support/run_program.h"
#include "tests/support/sfx_fixture.h"

namespace {

// The names in a folder.
std::set<std::string> Listing(const std::string& folder) {
    std::set<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return names;
    while (dirent* e = readdir(dir))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
    closedir(dir);
    return names;
}

FileTime TimeOf(uint64_t value) { return FileTime{(uint32_t)value, (uint32_t)(value >> 32)}; }

// One archive's writes below a fresh target folder, with the core's names.
struct Writes {
    std::string target;  // with a trailing '/'
    Failure failure = {kStatusOk, -1, 0, {}};
    EntryWrite write = {};

    explicit Writes(const char* name) : target(MakeTempDir(name) + "/") {
        StartEntryWrites(&write, kInvalidFileHandle, &failure);
        write.targetLength = target.size();
    }
    ~Writes() {
        FreeEntryWrites(&write);
        ByteStringFree(&failure.name);
    }
    // The core's form of a path below the target.
    std::string Core(const std::string& relative) const {
        std::string path = target + relative;
        PlatformImportPath(path.data());
        return path;
    }
    std::string FailedName() const {
        std::string name(ByteStringText(&failure.name));
        PlatformExportPath(name.data());
        return name;
    }
};

const EntryTimes kTimes = {TimeOf(FileTimeOf(1500000000)), TimeOf(FileTimeOf(1600000000)),
                           TimeOf(FileTimeOf(1700000000, 1234500))};

TEST(EntryWrite, AFileTakesItsNameOnlyWhenCompleteWithItsStoredTimes) {
    Writes w("entry-write");
    ASSERT_TRUE(BeginEntryWrite(&w.write, w.Core("a/b/file.txt").c_str(), &kTimes, kWriteFile));
    // Made its folders, and nothing yet under its name.
    EXPECT_EQ(Listing(w.target + "a/b").count("file.txt"), 0u);
    ByteSink sink;
    SinkToEntryWrite(&sink, &w.write);
    ASSERT_FALSE(SinkDiscards(&sink));
    ASSERT_TRUE(SinkWrite(&sink, (const uint8_t*)"first ", 6));
    ASSERT_TRUE(SinkWrite(&sink, (const uint8_t*)"second", 6));
    ASSERT_TRUE(FinishEntryWrite(&w.write));
    EXPECT_EQ(ReadFileBytes(w.target + "a/b/file.txt"), "first second");
    EXPECT_EQ(Listing(w.target + "a/b"), std::set<std::string>{"file.txt"});
    EXPECT_EQ(ReadFileTimes(w.target + "a/b/file.txt").lastWrite, FileTimeOf(1700000000, 1234500));
    EXPECT_EQ(w.failure.status, kStatusOk);
}

TEST(EntryWrite, AnAbandonedOrKeptFileLeavesTheOldOneAsItWas) {
    for (WriteDecision decision : {kWriteFile, kKeepFile}) {
        Writes w("entry-write-old");
        PutFile(w.target + "d/old.txt", "old contents");
        ASSERT_TRUE(BeginEntryWrite(&w.write, w.Core("d/old.txt").c_str(), &kTimes, decision));
        ByteSink sink;
        SinkToEntryWrite(&sink, &w.write);
        // A kept file's bytes go nowhere, and the decoder need not store them.
        EXPECT_EQ(SinkDiscards(&sink), decision == kKeepFile);
        ASSERT_TRUE(SinkWrite(&sink, (const uint8_t*)"new", 3));
        if (decision == kKeepFile)
            ASSERT_TRUE(FinishEntryWrite(&w.write));
        else
            AbandonEntryWrite(&w.write);
        EXPECT_EQ(ReadFileBytes(w.target + "d/old.txt"), "old contents") << decision;
        EXPECT_EQ(Listing(w.target + "d"), std::set<std::string>{"old.txt"}) << decision;
        EXPECT_EQ(w.failure.status, kStatusOk);
    }
}

TEST(EntryWrite, FailuresAreRecordedWhereTheWriteWasToldAndLeaveNoTemporaryFile) {
    struct Case {
        const char* name;
        const char* entry;   // below the target
        const char* inWay;   // a file made there first, or null
        const char* folder;  // a folder made there first, or null
        StatusCode status;
        const char* failedName;
    } cases[] = {
        // A folder where the file would go is not replaced.
        {"folder at the name", "x/name", nullptr, "x/name", kStatusWriteError, "x/name"},
        // A file where a folder of the path would be.
        {"file in the path", "f/g/name", "f", nullptr, kStatusFolderError, "f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Writes w("entry-write-fail");
        if (c.inWay) PutFile(w.target + c.inWay, "in the way");
        if (c.folder) PutFile(w.target + c.folder + "/inside", "");
        EXPECT_FALSE(BeginEntryWrite(&w.write, w.Core(c.entry).c_str(), &kTimes, kWriteFile));
        EXPECT_EQ(w.failure.status, c.status);
        EXPECT_EQ(w.FailedName(), w.target + c.failedName);
        EXPECT_FALSE(w.write.writing);
        std::string parent = w.target + std::string(c.entry).substr(0, std::string(c.entry).rfind('/'));
        for (const std::string& name : Listing(parent)) EXPECT_EQ(name.find(".tarnwick-"), std::string::npos) << name;
    }
}

TEST(EntryWrite, AFolderPathThroughALinkBelowTheTargetIsRefused) {
    Writes w("entry-write-link");
    PutFile(w.target + "real/inside", "");
    ASSERT_EQ(symlink("real", (w.target + "link").c_str()), 0);
    // Also for a file that is kept: nothing is reached through the link.
    EXPECT_FALSE(BeginEntryWrite(&w.write, w.Core("link/kept.txt").c_str(), &kTimes, kKeepFile));
    EXPECT_EQ(w.failure.status, kStatusFolderError);
    EXPECT_EQ(w.FailedName(), w.target + "link");
}

}  // namespace
