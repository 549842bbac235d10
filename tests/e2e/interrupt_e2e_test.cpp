// Where the user's machine meets the run: an interrupt while a large file
// is written leaves no temporary file beside the program, a run command
// that names an expanded file starts in the target folder, wherever the
// program was started from, and what a downloaded program writes carries
// its Mark of the Web.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/sfx_fixture.h"

extern char** environ;

namespace {

// The names in `dir`.
std::set<std::string> NamesIn(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

// The size of a temporary file being written in `dir`, 0 when none is.
off_t TemporaryFileSize(const std::string& dir) {
    for (const std::string& name : NamesIn(dir)) {
        struct stat info;
        if (name.rfind(".tarnwick-", 0) == 0 && stat((dir + name).c_str(), &info) == 0) return info.st_size;
    }
    return 0;
}

// The program of `kind` started in `cwd` with standard input and output on
// /dev/null; under wine with the tests' prefix.
pid_t Start(SfxKind kind, const std::string& program, const std::string& cwd) {
    std::vector<std::string> argv;
    if (kind == kWin64Sfx) argv.push_back(TARNWICK_WINE);
    argv.push_back(program);
    std::vector<std::string> wine = kind == kWin64Sfx ? WineRunEnvironment("") : std::vector<std::string>();
    std::vector<char*> argp, envp;
    for (std::string& a : argv) argp.push_back(a.data());
    // First, so that they win over the same names in ours.
    for (std::string& w : wine) envp.push_back(w.data());
    for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
    argp.push_back(nullptr);
    envp.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        if (chdir(cwd.c_str()) == 0) execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    return pid;
}

class Interrupt : public testing::TestWithParam<SfxKind> {};

// SIGINT; under wine the console's Ctrl+C. The native extractor ends by the
// signal; the Windows one with STATUS_CONTROL_C_EXIT, which wine reports in
// its low byte.
TEST_P(Interrupt, LeavesNoTemporaryFile) {
    const SfxKind kind = GetParam();
    const std::string dir = MakeTempDir("interrupt-" + SfxKindName(kind)) + "/";
    std::string big(30u << 20, 0);
    uint32_t seed = 12345;
    for (size_t i = 0; i < big.size(); i++) {
        if (i % 4096 < 3000) {
            seed = seed * 1103515245u + 12345u;
            big[i] = (char)(seed >> 24);
        } else {
            big[i] = big[i - 3000];
        }
    }
    const std::string program =
        MakeSelfExtractor(kind, dir, MakeArchive({StampedFile("done.txt", "written first\n", 1), StampedFile("big.bin", big, 2)}));

    // A run quicker than the test's look at the folder is run again.
    bool interrupted = false;
    for (int attempt = 0; attempt < 5 && !interrupted; attempt++) {
        unlink((dir + "done.txt").c_str());
        unlink((dir + "big.bin").c_str());
        pid_t pid = Start(kind, program, dir);
        ASSERT_GT(pid, 0);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        bool ended = false;
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                ended = true;
                break;
            }
            if (TemporaryFileSize(dir) > (1 << 20)) break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (!ended) {
            kill(pid, SIGINT);
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            interrupted = true;
            if (kind == kNativeSfx) {
                ASSERT_TRUE(WIFSIGNALED(status)) << status;
                EXPECT_EQ(WTERMSIG(status), SIGINT);
            } else {
                ASSERT_TRUE(WIFEXITED(status)) << status;
                EXPECT_EQ(WEXITSTATUS(status), 0xC000013Au & 0xFF);
            }
        } else {
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
    }
    ASSERT_TRUE(interrupted) << "every run ended before it could be interrupted";
    // Under wine the file goes once wine has closed it.
    for (int i = 0; i < 50 && NamesIn(dir).size() > 2; i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(NamesIn(dir), (std::set<std::string>{"setup.exe", "done.txt"}));
    EXPECT_EQ(ReadFileBytes(dir + "done.txt"), "written first\n");
}

INSTANTIATE_TEST_SUITE_P(Kinds, Interrupt, testing::ValuesIn(RunnableSfxKinds()),
                         [](const testing::TestParamInfo<SfxKind>& info) { return SfxKindName(info.param); });

// A batch file with a blank in its name, started from another folder (a
// command prompt elsewhere, a shortcut): it runs, in the target folder.
TEST(RunCommand, StartsInTheTargetFolder_win64) {
    if (!HaveWin64Sfx()) GTEST_SKIP() << "no x86_64 Windows build or wine64";
    const std::string dir = MakeTempDir("run-command");
    const std::string target = dir + "/target/", elsewhere = dir + "/elsewhere/";
    mkdir(target.c_str(), 0777);
    mkdir(elsewhere.c_str(), 0777);
    ArchiveOptions options;
    options.runCommand = "my setup.bat";
    const std::string program = MakeSelfExtractor(
        kWin64Sfx, target, MakeArchive({StampedFile("my setup.bat", "@echo ran> marker.txt\r\n", 1)}, options));

    RunResult r = RunSelfExtractor(kWin64Sfx, program, "", {}, elsewhere);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out.find("Couldn't run"), std::string::npos) << r.out;
    // Nobody waits for the batch file.
    for (int i = 0; i < 300 && ReadFileBytes(target + "marker.txt").empty(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ReadFileBytes(target + "marker.txt"), "ran\r\n");
    EXPECT_EQ(NamesIn(elsewhere), std::set<std::string>{});
}

// Wine has no alternate streams: it takes "file:Zone.Identifier" for a
// file of that name. So the program's mark is planted as that file, and the
// mark given to the temporary file stays behind under the temporary name
// once the file is renamed (on Windows the stream goes with the file).
struct Marked {
    const char* label;
    bool explicitArchive;  // /e: the archive file's mark, not the program's
    bool mark;
};

void PrintTo(const Marked& m, std::ostream* out) { *out << m.label; }

class MarkOfTheWeb : public testing::TestWithParam<Marked> {};

TEST_P(MarkOfTheWeb, GoesToEveryWrittenFile) {
    if (!HaveWin64Sfx()) GTEST_SKIP() << "no x86_64 Windows build or wine64";
    const Marked& m = GetParam();
    const std::string dir = MakeTempDir("zone") + "/";
    const std::string kMark = "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://example.org/setup.exe\r\n";
    const std::vector<uint8_t> archive =
        MakeArchive({StampedFile("a.txt", "first\n", 1), StampedFile("sub\\b.txt", "second\n", 2)});
    std::string carrier;
    RunResult r;
    if (m.explicitArchive) {
        carrier = "pack.bin";
        WriteFileBytes(dir + carrier, std::string(archive.begin(), archive.end()));
        if (m.mark) WriteFileBytes(dir + carrier + ":Zone.Identifier", kMark);
        r = RunExplicitArchive(kWin64Sfx, dir + carrier, "", dir);
    } else {
        carrier = "setup.exe";
        const std::string program = MakeSelfExtractor(kWin64Sfx, dir, archive);
        if (m.mark) WriteFileBytes(dir + carrier + ":Zone.Identifier", kMark);
        r = RunSelfExtractor(kWin64Sfx, program, "");
    }
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(ReadFileBytes(dir + "a.txt"), "first\n");
    std::set<std::string> expected = {carrier, "a.txt", "sub"}, expectedSub = {"b.txt"};
    if (m.mark) {
        expected.insert({carrier + ":Zone.Identifier", ".tarnwick-1.tmp:Zone.Identifier"});
        expectedSub.insert(".tarnwick-1.tmp:Zone.Identifier");
        EXPECT_EQ(ReadFileBytes(dir + ".tarnwick-1.tmp:Zone.Identifier"), kMark);
        EXPECT_EQ(ReadFileBytes(dir + "sub/.tarnwick-1.tmp:Zone.Identifier"), kMark);
    }
    EXPECT_EQ(NamesIn(dir), expected);
    EXPECT_EQ(NamesIn(dir + "sub/"), expectedSub);
}

INSTANTIATE_TEST_SUITE_P(Kinds, MarkOfTheWeb,
                         testing::Values(Marked{"Program_win64", false, true}, Marked{"ArchiveFile_win64", true, true},
                                         Marked{"None_win64", false, false}),
                         [](const testing::TestParamInfo<Marked>& info) { return std::string(info.param.label); });

}  // namespace
