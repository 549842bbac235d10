// The walk of `tarnwick create` over folder trees: any depth the file
// system holds, and folders that links reach more than once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/sfx_fixture.h"

namespace fs = std::filesystem;

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The entry names of a `tarnwick list` listing: the last field of each
// line but the summary.
std::vector<std::string> ListedNames(const std::string& listing) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = listing.find('\n', start);
        if (end == std::string::npos) end = listing.size();
        std::string line = listing.substr(start, end - start);
        start = end + 1;
        if (Contains(line, " files, ")) continue;
        size_t last = line.rfind("  ");
        if (last != std::string::npos) names.push_back(line.substr(last + 2));
    }
    return names;
}

// `tarnwick` with a stack of 1 MB, as a release build on Windows has.
RunResult TarnwickOnSmallStack(const std::vector<std::string>& args, const std::string& cwd) {
    std::vector<std::string> argv = {"sh", "-c", "ulimit -s 1024 && exec \"$0\" \"$@\"", TarnwickPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, "", cwd, {}, 120);
}

}  // namespace

// 1,500 nested folders (each "d", so that the path stays under PATH_MAX)
// with one file at the bottom: packed and listed whole. The folders are
// made relative to each other, as no path to the bottom is needed.
TEST(PackerTreeWalk, FifteenHundredFoldersDeep) {
    const int kDepth = 1500;
    std::string dir = MakeTempDir("packer-deep");
    fs::create_directories(dir + "/deep");
    int fd = open((dir + "/deep").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    std::string name = "deep";
    for (int i = 0; i < kDepth; ++i) {
        ASSERT_EQ(mkdirat(fd, "d", 0755), 0) << i;
        int inner = openat(fd, "d", O_RDONLY | O_DIRECTORY);
        close(fd);
        ASSERT_GE(fd = inner, 0) << i;
        name += "\\d";
    }
    int file = openat(fd, "leaf.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    close(fd);
    ASSERT_GE(file, 0);
    ASSERT_EQ(write(file, "bottom", 6), 6);
    close(file);

    RunResult made = TarnwickOnSmallStack({"create", "-q", "--stub", "none", "-o", "deep.twk", "deep"}, dir);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    RunResult list = Tarnwick({"list", "deep.twk"}, dir);
    ASSERT_EQ(list.exitCode, 0) << list.err;
    EXPECT_EQ(ListedNames(list.out), std::vector<std::string>{name + "\\leaf.txt"});
    EXPECT_EQ(Tarnwick({"test", "-q", "deep.twk"}, dir).exitCode, 0);
}

// Thirteen folders, each with a file and two links to the next: every
// folder is stored once at most. The second way into a folder is refused
// like a link back to a folder that contains it, so that a tree of links
// cannot multiply the archive; excluding the second links stores the
// thirteen files once each.
TEST(PackerTreeWalk, AFolderReachedTwiceThroughLinksIsRefused) {
    std::string dir = MakeTempDir("packer-links");
    for (int i = 1; i <= 13; ++i) {
        const std::string folder = dir + "/in/l" + std::to_string(i);
        PutFile(folder + "/file.txt", "file " + std::to_string(i));
        if (i == 13) continue;
        const std::string next = "../l" + std::to_string(i + 1);
        ASSERT_EQ(symlink(next.c_str(), (folder + "/a").c_str()), 0);
        ASSERT_EQ(symlink(next.c_str(), (folder + "/b").c_str()), 0);
    }
    ASSERT_EQ(symlink(".", (dir + "/in/l13/self").c_str()), 0);
    fs::create_directories(dir + "/out");

    RunResult r = Tarnwick({"create", "-q", "--stub", "none", "-o", "out/a.twk", "in/l1"}, dir);
    EXPECT_EQ(r.exitCode, 4);
    // l1/a leads to l2, so l1/b is the second way there; one level down
    // the same holds for l1/a/a and l1/a/b.
    EXPECT_TRUE(Contains(r.err, "tarnwick: \"in/l1/b\": the same folder as \"in/l1/a\", reached again through a link"))
        << r.err;
    EXPECT_TRUE(Contains(r.err, "\"in/l1/a/b\": the same folder as \"in/l1/a/a\"")) << r.err;
    EXPECT_TRUE(Contains(r.err, "a link back to a folder that contains it")) << r.err;
    EXPECT_TRUE(Contains(r.err, "13 inputs cannot be stored")) << r.err;
    EXPECT_TRUE(fs::is_empty(dir + "/out"));

    r = Tarnwick({"create", "-q", "--stub", "none", "--exclude", "**/b", "--exclude", "**/self", "-o", "out/a.twk",
                  "in/l1"},
                 dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    RunResult list = Tarnwick({"list", "out/a.twk"}, dir);
    ASSERT_EQ(list.exitCode, 0) << list.err;
    std::vector<std::string> expected;
    std::string folder = "l1";
    for (int i = 1; i <= 13; ++i, folder += "\\a") expected.push_back(folder + "\\file.txt");
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> listed = ListedNames(list.out);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected);

    // A folder named twice, with no link on either way, is stored twice
    // as before: under each name.
    PutFile(dir + "/plain/sub/x.txt", "x");
    r = Tarnwick({"create", "-q", "--stub", "none", "-o", "out/twice.twk", "plain", "plain/sub"}, dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    listed = ListedNames(Tarnwick({"list", "out/twice.twk"}, dir).out);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"plain\\sub\\x.txt", "sub\\x.txt"}));
}
