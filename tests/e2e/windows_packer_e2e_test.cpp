// tarnwick.exe under wine64: the same archives, listings, reports and exit
// codes as the Linux tarnwick on the same tree, a tree that comes back byte
// for byte through its own extract and through the program it made, and
// the system's ANSI code page as the default.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/same_bytes.h"
#include "tests/support/sfx_fixture.h"

namespace fs = std::filesystem;

namespace {

// Every stored time becomes this one, so that two packers reading the same
// tree through different systems store the same stamps.
const char kEpoch[] = "SOURCE_DATE_EPOCH=1000000000";

// A tree of accented names, nested folders, an empty folder and an empty
// file, a file of several blocks, and one whose path is longer than the
// plain Windows calls take.
void MakeAccentedTree(const std::string& root) {
    std::string deep = root + "/deep";
    for (int i = 0; i < 10; ++i) deep += "/a-folder-with-a-rather-long-name-" + std::to_string(i);
    PutFile(deep + "/end.txt", "the end\n");
    PutFile(root + "/caf\xC3\xA9.txt", "cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e\r\n");
    PutFile(root + "/\xC3\x84rger/\xC3\xBC" "ber/gr\xC3\xBC\xC3\x9F" "e.txt", "Gr\xC3\xBC\xC3\x9F" "e\n");
    PutFile(root + "/\xC3\x84rger/leer.dat", "");
    std::string big;
    for (int i = 0; big.size() < 60000; ++i) big += "line " + std::to_string(i * 7919 % 1000) + " of the tree\n";
    PutFile(root + "/nested/a/b/big.txt", big);
    fs::create_directories(root + "/vide/dedans");
}

class WindowsPacker : public testing::TestWithParam<SfxKind> {
protected:
    void SetUp() override {
        if (!HaveWin64Sfx()) GTEST_SKIP() << "no x86_64 Windows extractor or no wine64";
        ASSERT_TRUE(fs::exists(WindowsTarnwickPath())) << "the x86_64 build made no " << WindowsTarnwickPath();
    }

    // tarnwick.exe with `args`, in `cwd`, under wine with the given locale.
    static RunResult Windows(const std::vector<std::string>& args, const std::string& cwd,
                             const std::string& locale = "") {
        std::vector<std::string> argv = {TARNWICK_WINE, WindowsTarnwickPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env = WineRunEnvironment(locale);
        env.push_back(kEpoch);
        return RunProgram(argv, "", cwd, env, 180);
    }

    static RunResult Linux(const std::vector<std::string>& args, const std::string& cwd) {
        std::vector<std::string> argv = {TarnwickPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(argv, "", cwd, {kEpoch}, 180);
    }
};

// create with the default extractor (the 32-bit one beside tarnwick.exe)
// and with --stub win64 gives the Linux packer's bytes; list --json and
// test print what Linux prints; extract -C and the program itself give the
// tree back.
TEST_P(WindowsPacker, MakesTheLinuxArchiveAndReadsItBack) {
    const std::string dir = MakeTempDir("windows-packer");
    MakeAccentedTree(dir + "/in");
    struct Made {
        std::vector<std::string> stub;
        const char* name;
    };
    for (const Made& made : {Made{{}, "setup.exe"}, Made{{"--stub", "win64"}, "setup64.exe"}}) {
        std::vector<std::string> args = {"create", "-o", std::string("win-") + made.name, "in"};
        args.insert(args.begin() + 1, made.stub.begin(), made.stub.end());
        RunResult windows = Windows(args, dir);
        ASSERT_EQ(windows.exitCode, 0) << windows.err;
        args[args.size() - 2] = std::string("linux-") + made.name;
        if (made.stub.empty()) args.insert(args.begin() + 1, {"--stub", "win32"});
        RunResult linux = Linux(args, dir);
        ASSERT_EQ(linux.exitCode, 0) << linux.err;
        ExpectSameBytes(ReadFileBytes(dir + "/linux-" + made.name), ReadFileBytes(dir + "/win-" + made.name), made.name);
        EXPECT_EQ(windows.out, "win-" + linux.out.substr(6)) << "the summary";
    }

    RunResult windowsList = Windows({"list", "--json", "win-setup.exe"}, dir);
    RunResult linuxList = Linux({"list", "--json", "linux-setup.exe"}, dir);
    EXPECT_EQ(windowsList.exitCode, 0) << windowsList.err;
    EXPECT_EQ(windowsList.out, linuxList.out);
    EXPECT_NE(windowsList.out.find("\"name\": \"in\\\\caf\xC3\xA9.txt\""), std::string::npos) << windowsList.out;

    size_t bytes = 0;
    for (const auto& [name, contents] : Snapshot(dir + "/in")) bytes += contents.size();
    RunResult tested = Windows({"test", "win-setup.exe"}, dir);
    EXPECT_EQ(tested.exitCode, 0) << tested.err;
    EXPECT_EQ(tested.out, "win-setup.exe: OK, 5 files, 1 folders, " + std::to_string(bytes) + " bytes\n");

    RunResult extracted = Windows({"extract", "-C", "out\\x", "win-setup.exe"}, dir);
    EXPECT_EQ(extracted.exitCode, 0) << extracted.err;
    ExpectSameTree(dir + "/in", dir + "/out/x/in");

    fs::create_directories(dir + "/run");
    fs::copy_file(dir + "/win-setup64.exe", dir + "/run/setup64.exe");
    RunResult ran = RunSelfExtractor(kWin64Sfx, dir + "/run/setup64.exe", "");
    EXPECT_EQ(ran.exitCode, 0) << ran.out;
    ExpectSameTree(dir + "/in", dir + "/run/in");
}

// Under a Japanese wine the default code page is 932: 表 (0x95 0x5C) is
// stored as one character, and a name 932 lacks is refused as on Linux with
// --codepage 932, nothing written. 1258 stores and shows what Linux does,
// and letter case clashes are the ones Linux finds. A missing input and a
// wrong command line are told as on Linux.
TEST_P(WindowsPacker, TakesTheSystemCodePageAndRefusesWhatDoesNotFit) {
    const std::string dir = MakeTempDir("windows-packer-932");
    PutFile(dir + "/jp/\xE8\xA1\xA8.txt", "hyou\n");  // 表.txt
    RunResult made = Windows({"create", "-q", "--stub", "none", "-o", "jp.bin", "jp"}, dir, "ja_JP.UTF-8");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    RunResult listed = Linux({"list", "--codepage", "932", "jp.bin"}, dir);
    EXPECT_NE(listed.out.find("jp\\\xE8\xA1\xA8.txt\n"), std::string::npos) << listed.out;

    PutFile(dir + "/jp/caf\xC3\xA9.txt", "");
    RunResult refused = Windows({"create", "-q", "-o", "no.exe", "jp"}, dir, "ja_JP.UTF-8");
    RunResult linux = Linux({"create", "-q", "--codepage", "932", "-o", "no.exe", "jp"}, dir);
    EXPECT_EQ(refused.exitCode, 4);
    EXPECT_EQ(refused.err, linux.err);
    EXPECT_FALSE(fs::exists(dir + "/no.exe"));

    // A Vietnamese letter 1258 has no byte for is a letter and a tone mark,
    // as iconv stores it.
    PutFile(dir + "/vi/Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t.txt", "");  // Tiếng Việt.txt
    RunResult vietnamese = Windows({"create", "-q", "--codepage", "1258", "--stub", "none", "-o", "w.bin", "vi"}, dir);
    EXPECT_EQ(vietnamese.exitCode, 0) << vietnamese.err;
    EXPECT_EQ(Linux({"create", "-q", "--codepage", "1258", "--stub", "none", "-o", "l.bin", "vi"}, dir).exitCode, 0);
    ExpectSameBytes(ReadFileBytes(dir + "/l.bin"), ReadFileBytes(dir + "/w.bin"));
    RunResult vietnameseList = Windows({"list", "--codepage", "1258", "w.bin"}, dir);
    EXPECT_EQ(vietnameseList.out, Linux({"list", "--codepage", "1258", "w.bin"}, dir).out);

    // Letter case as on Linux, µ and Μ (which Windows' own tables keep
    // apart) included.
    PutFile(dir + "/el/\xC2\xB5.txt", "");  // µ.txt
    PutFile(dir + "/el/\xCE\x9C.txt", "");  // Μ.txt
    PutFile(dir + "/el/\xCE\xAC.txt", "");  // ά.txt
    PutFile(dir + "/el/\xCE\x86.txt", "");  // Ά.txt
    RunResult greek = Windows({"create", "-q", "--codepage", "1253", "-o", "el.exe", "el"}, dir);
    EXPECT_EQ(greek.exitCode, 4);
    EXPECT_EQ(greek.err, Linux({"create", "-q", "--codepage", "1253", "-o", "el.exe", "el"}, dir).err);
    EXPECT_NE(greek.err.find("2 names cannot be stored"), std::string::npos) << greek.err;

    // A missing input and a wrong command line, as on Linux.
    RunResult missing = Windows({"create", "-o", "x.exe", "nothing-here"}, dir);
    EXPECT_EQ(missing.exitCode, 4);
    EXPECT_EQ(missing.err, Linux({"create", "-o", "x.exe", "nothing-here"}, dir).err);
    RunResult usage = Windows({"create", "jp"}, dir);
    EXPECT_EQ(usage.exitCode, 3);
    EXPECT_EQ(usage.err, Linux({"create", "jp"}, dir).err);
}

INSTANTIATE_TEST_SUITE_P(Kinds, WindowsPacker, testing::Values(kWin64Sfx),
                         [](const testing::TestParamInfo<SfxKind>& info) { return SfxKindName(info.param); });

}  // namespace
