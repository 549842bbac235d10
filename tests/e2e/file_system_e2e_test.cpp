// Real file systems, tried as an attacker would: the archive named by one of
// its own entries, links and hard links planted below the target folder,
// devices, FIFOs and sockets in the way, closed standard descriptors, a
// file-size limit, and overwrites that fail. Nothing outside the target
// folder changes, nothing blocks, and a file that was to be replaced
// survives a failed run.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <string.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/same_bytes.h"
#include "tests/support/sfx_fixture.h"
#include "tests/support/test_data.h"

namespace fs = std::filesystem;

namespace {

const std::string kNew = "the entry's new contents\r\n";

// What a run left in `dir` that the run made for itself: temporary files.
std::vector<std::string> TemporariesIn(const std::string& dir) {
    std::vector<std::string> found;
    for (const fs::directory_entry& item : fs::recursive_directory_iterator(dir))
        if (item.path().filename().string().rfind(".tarnwick-", 0) == 0) found.push_back(item.path().string());
    return found;
}

bool IsPlainFile(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A run of "/e t/a.bin" in a folder holding t/ (the target) and outside/,
// which the run must leave as it was.
struct Scene {
    std::string dir, target, outside, shown;
    explicit Scene(const std::string& label, SfxKind kind = kNativeSfx) {
        dir = MakeTempDir("fs-" + label + "-" + SfxKindName(kind));
        target = dir + "/t/";
        outside = dir + "/outside/";
        fs::create_directories(target);
        fs::create_directories(outside);
        WriteFileBytes(outside + "victim.txt", "precious");
        shown = ShownPath(kind, target);
    }
    void Archive(const std::vector<uint8_t>& image) const {
        WriteFileBytes(target + "a.bin", std::string(image.begin(), image.end()));
    }
    RunResult Run(const std::string& answers, SfxKind kind = kNativeSfx) const {
        SfxOptions options;
        options.timeoutSeconds = 30;
        return RunExplicitArchive(kind, target + "a.bin", answers, target, options);
    }
    void ExpectOutsideUntouched() const {
        EXPECT_EQ(ReadFileBytes(outside + "victim.txt"), "precious");
        size_t count = 0;
        for (const fs::directory_entry& item : fs::directory_iterator(outside)) count += item.path().filename() != "victim.txt";
        EXPECT_EQ(count, 0u) << "something was written outside the target folder";
        EXPECT_TRUE(TemporariesIn(target).empty());
    }
};

// Something planted under the entry's name (v.txt) or its folder (dlink)
// before the run, and how the run must end.
struct Planted {
    const char* label;
    std::function<bool(const Scene&)> plant;  // false: this system cannot make it (skip)
    std::string entry;                        // the archive's one file entry
    int exitCode;
    std::string outEnd;                       // the dialogue's last line
    std::function<void(const Scene&)> check;  // what the run left under the planted name
    // Also under wine, whose files are these same POSIX files: not for a
    // dangling link (which wine's FindFirstFileA does not see) nor a link
    // to a device (which its MoveFileEx will not replace), which Windows
    // itself has no counterpart of.
    bool underWine = true;
};

void PrintTo(const Planted& planted, std::ostream* out) { *out << planted.label; }

bool Link(const std::string& to, const std::string& at) { return symlink(to.c_str(), at.c_str()) == 0; }

const std::string kAsked = " already exists. Overwrite? (Y/N) : \a";

std::vector<Planted> PlantedCases() {
    auto replacedByTheEntry = [](const Scene& s) {
        EXPECT_TRUE(IsPlainFile(s.target + "v.txt"));
        EXPECT_EQ(ReadFileBytes(s.target + "v.txt"), kNew);
    };
    auto left = [](mode_t type) {
        return [type](const Scene& s) {
            struct stat info;
            ASSERT_EQ(lstat((s.target + "v.txt").c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & S_IFMT, type);
        };
    };
    const std::string writeError = "File write error.\r\nPress Enter key.\a\r\n";
    return {
        {"LinkToAFolderOutside", [](const Scene& s) { return Link(s.outside, s.target + "dlink"); },
         "dlink\\planted.txt", 2, "", [](const Scene& s) { EXPECT_FALSE(fs::exists(s.outside + "planted.txt")); }},
        {"LinkToAFileOutside", [](const Scene& s) { return Link(s.outside + "victim.txt", s.target + "v.txt"); },
         "v.txt", 0, "end.\r\n", replacedByTheEntry},
        {"DanglingLink", [](const Scene& s) { return Link(s.outside + "new.txt", s.target + "v.txt"); }, "v.txt", 0,
         "end.\r\n", replacedByTheEntry, false},
        {"LinkToADevice", [](const Scene& s) { return Link("/dev/null", s.target + "v.txt"); }, "v.txt", 0,
         "end.\r\n", replacedByTheEntry, false},
        {"FileWithAnotherHardLink",
         [](const Scene& s) {
             WriteFileBytes(s.outside + "other.txt", "old");
             return link((s.outside + "other.txt").c_str(), (s.target + "v.txt").c_str()) == 0;
         },
         "v.txt", 0, "end.\r\n",
         [=](const Scene& s) {
             replacedByTheEntry(s);
             EXPECT_EQ(ReadFileBytes(s.outside + "other.txt"), "old");
             fs::remove(s.outside + "other.txt");
         }},
        {"Fifo", [](const Scene& s) { return mkfifo((s.target + "v.txt").c_str(), 0666) == 0; }, "v.txt", 2,
         writeError, left(S_IFIFO)},
        {"Socket",
         [](const Scene& s) {
             sockaddr_un address = {};
             address.sun_family = AF_UNIX;
             std::string path = s.target + "v.txt";
             if (path.size() >= sizeof address.sun_path) return false;
             memcpy(address.sun_path, path.c_str(), path.size() + 1);
             int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             bool bound = fd >= 0 && bind(fd, (sockaddr*)&address, sizeof address) == 0;
             if (fd >= 0) close(fd);
             return bound;
         },
         "v.txt", 2, writeError, left(S_IFSOCK)},
        {"CharacterDevice",
         [](const Scene& s) { return mknod((s.target + "v.txt").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
         "v.txt", 2, writeError, left(S_IFCHR)},
        {"Folder", [](const Scene& s) { return fs::create_directory(s.target + "v.txt"); }, "v.txt", 2, writeError,
         left(S_IFDIR)},
    };
}

class PlantedNames : public testing::TestWithParam<std::tuple<SfxKind, Planted>> {};

TEST_P(PlantedNames, NeverLeadOutsideOrBlock) {
    const SfxKind kind = std::get<0>(GetParam());
    const Planted& c = std::get<1>(GetParam());
    Scene s(c.label, kind);
    if (!c.plant(s)) GTEST_SKIP() << "cannot make it here";
    s.Archive(MakeArchive({StampedFile(c.entry, kNew)}));
    RunResult r = s.Run("y\r\n", kind);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
    if (c.entry == "dlink\\planted.txt") {
        // A link below the target is no folder to make or enter.
        EXPECT_EQ(r.out, kBannerLine + std::string("expanding : ") + s.shown + "dlink\\planted.txt ... " +
                             "Cannot make folder : " + s.shown + "dlink\a\r\n");
    } else {
        std::string dialogue = kBannerLine + s.shown + "v.txt" + kAsked + "expanding : " + s.shown + "v.txt ... ";
        EXPECT_EQ(r.out, dialogue + c.outEnd);
    }
    c.check(s);
    s.ExpectOutsideUntouched();
}

std::vector<std::tuple<SfxKind, Planted>> PlantedRuns() {
    std::vector<std::tuple<SfxKind, Planted>> runs;
    for (SfxKind kind : RunnableSfxKinds())
        for (const Planted& planted : PlantedCases())
            if (kind == kNativeSfx || planted.underWine) runs.emplace_back(kind, planted);
    return runs;
}

INSTANTIATE_TEST_SUITE_P(Kinds, PlantedNames, testing::ValuesIn(PlantedRuns()),
                         [](const testing::TestParamInfo<std::tuple<SfxKind, Planted>>& info) {
                             return std::string(std::get<1>(info.param).label) + "_" +
                                    SfxKindName(std::get<0>(info.param));
                         });

// A link planted at every path of a small tree, to a folder outside, to a
// file outside, or dangling, answered Y to every question: whatever the run
// ends in, nothing outside the target changes, and the planted name is
// either left alone or replaced by its entry's own file.
TEST(PlantedLinks, AtEveryPathOfATree) {
    const std::vector<EntryInput> entries = {StampedFile("top.txt", "top"), FolderEntry("f"),
                                             StampedFile("a\\b\\deep.txt", "deep"), StampedFile("a\\mid.txt", "mid"),
                                             FolderEntry("a\\b\\c")};
    const std::vector<std::string> paths = {"top.txt", "f", "a", "a/b", "a/b/deep.txt", "a/mid.txt", "a/b/c"};
    const std::vector<uint8_t> image = MakeArchive(entries);
    std::string answers;
    for (size_t i = 0; i < entries.size(); i++) answers += "y\r\n";
    int run = 0;
    for (const std::string& path : paths) {
        for (int kind = 0; kind < 3; kind++) {
            Scene s("tree-" + std::to_string(run++));
            std::string at = s.target + path;
            fs::create_directories(fs::path(at).parent_path());
            std::string to = kind == 0 ? s.outside : kind == 1 ? s.outside + "victim.txt" : s.outside + "new";
            ASSERT_TRUE(Link(to, at));
            s.Archive(image);
            RunResult r = s.Run(answers);
            std::string label = path + " -> " + to;
            ASSERT_FALSE(r.timedOut) << label;
            EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 2) << label << "\n" << r.out;
            s.ExpectOutsideUntouched();
            struct stat info;
            ASSERT_EQ(lstat(at.c_str(), &info), 0) << label;
            if (!S_ISLNK(info.st_mode)) {
                EXPECT_TRUE(S_ISREG(info.st_mode)) << label;
                std::string stored = path;
                std::replace(stored.begin(), stored.end(), '/', '\\');
                for (const EntryInput& e : entries)
                    if (e.name == stored) {
                        ExpectSameBytes(e.contents, ReadFileBytes(at), label);
                    }
            }
        }
    }
}

class OwnArchive : public testing::TestWithParam<SfxKind> {};

// An entry named as the archive being read: the archive is never replaced
// while it is read, so the run ends in a write error with it intact.
TEST_P(OwnArchive, AnEntryNamedAsTheArchiveIsAWriteError) {
    Scene s("own", GetParam());
    std::vector<uint8_t> image = MakeArchive({StampedFile("first.txt", kNew), StampedFile("a.bin", kNew)});
    s.Archive(image);
    RunResult r = s.Run("y\r\n", GetParam());
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_EQ(r.out, kBannerLine + std::string("expanding : ") + s.shown + "first.txt ... end.\r\n" + s.shown +
                         "a.bin" + kAsked + "expanding : " + s.shown + "a.bin ... File write error.\r\n" +
                         "Press Enter key.\a\r\n");
    ExpectSameBytes(image, ReadFileBytes(s.target + "a.bin"));
    EXPECT_TRUE(TemporariesIn(s.target).empty());
}

// A file answered Y survives an overwrite that fails: the new contents go
// to a temporary file that only a complete entry renames over it.
TEST_P(OwnArchive, AFailedOverwriteKeepsTheOldFile) {
    Scene s("keep", GetParam());
    WriteFileBytes(s.target + "keep.txt", "old contents");
    ArchiveImage image = BuildArchive(ArchiveOptions(), BuildEntryStream({FileEntry("keep.txt", TextBytes(60000, 7))}));
    ASSERT_GT(image.blockStarts.size(), 3u);
    image.bytes[image.blockStarts[2] + 100] ^= 0x10;
    s.Archive(image.bytes);
    RunResult r = s.Run("y\r\n", GetParam());
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_NE(r.out.find("This file is broken."), std::string::npos) << r.out;
    EXPECT_EQ(ReadFileBytes(s.target + "keep.txt"), "old contents");
    EXPECT_TRUE(TemporariesIn(s.target).empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, OwnArchive, testing::ValuesIn(RunnableSfxKinds()),
                         [](const testing::TestParamInfo<SfxKind>& info) { return SfxKindName(info.param); });

// tarnwick extract meets the same: the archive among its entries, and a
// link where an entry's folder should be.
TEST(PackerExtract, KeepsTheArchiveAndFollowsNoLink) {
    Scene s("packer");
    std::vector<uint8_t> image = MakeArchive({StampedFile("a.bin", kNew)});
    s.Archive(image);
    RunResult own = Tarnwick({"extract", "-q", "--overwrite", "a.bin"}, s.target);
    EXPECT_EQ(own.exitCode, 2) << own.err;
    EXPECT_EQ(own.err.rfind("tarnwick: a.bin: write error (", 0), 0u) << own.err;
    ExpectSameBytes(image, ReadFileBytes(s.target + "a.bin"));

    ASSERT_TRUE(Link(s.outside, s.target + "dlink"));
    s.Archive(MakeArchive({StampedFile("dlink\\planted.txt", kNew)}));
    RunResult linked = Tarnwick({"extract", "-q", "a.bin"}, s.target);
    EXPECT_EQ(linked.exitCode, 2) << linked.err;
    EXPECT_EQ(linked.err.rfind("tarnwick: a.bin: cannot make folder (", 0), 0u) << linked.err;
    s.ExpectOutsideUntouched();
}

// The native extractor started from a shell that changed its process
// first: `prelude` runs before exec.
RunResult RunFromShell(const Scene& s, const std::string& prelude, const std::string& answers) {
    return RunProgram({"/bin/sh", "-c", prelude + "; exec \"$0\" /e a.bin", SfxPath(kNativeSfx)}, answers, s.target,
                      {}, 30);
}

TEST(ClosedDescriptors, TheArchiveNeverAnswersAQuestion) {
    // With descriptor 0 closed the archive would be opened as standard
    // input, and its bytes would answer the question.
    Scene s("closed-stdin");
    WriteFileBytes(s.target + "v.txt", "keep me");
    // The question comes while the archive's file stands inside its blocks:
    // read as answers, its next bytes would decide it.
    s.Archive(MakeArchive({StampedFile("v.txt", kNew), FileEntry("a.dat", RandomBytes(300000, 1))}));
    RunResult r = RunFromShell(s, "exec 0<&-", "");
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out, kBannerLine + std::string("v.txt") + kAsked + "skipping : v.txt\r\nexpanding : a.dat ... end.\r\n");
    EXPECT_EQ(ReadFileBytes(s.target + "v.txt"), "keep me");
}

TEST(FileSizeLimit, IsAWriteErrorThatLeavesNoPartialFile) {
    Scene s("ulimit");
    WriteFileBytes(s.target + "big.bin", "old");
    s.Archive(MakeArchive({StampedFile("big.bin", std::string(200000, 'x'))}));
    // 16 blocks: 8 KB or 16 KB, whichever unit the shell counts in.
    RunResult r = RunFromShell(s, "ulimit -f 16", "y\r\n");
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_NE(r.out.find("File write error.\r\nPress Enter key.\a\r\n"), std::string::npos) << r.out;
    EXPECT_EQ(ReadFileBytes(s.target + "big.bin"), "old");
    EXPECT_TRUE(TemporariesIn(s.target).empty());
}

}  // namespace
