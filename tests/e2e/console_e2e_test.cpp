// The Windows extractor on a console. Started on a terminal, wine gives the
// program a console that shows UTF-16 text on the terminal in UTF-8, much as
// a Western Windows console shows it in code page 850: bytes written to it
// unchanged come out in the console's code page (é in 1252 as Θ), and a typed
// ä arrives in it. The archive here is in 1252 (wine's ANSI code page for
// en_US): its message and names must show right, and a password typed with
// ä must be taken.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/sfx_fixture.h"
#include "tests/support/test_data.h"

namespace {

struct TerminalRun {
    std::string out;  // what the terminal received, cursor controls and all
    int exitCode;     // -1 when ended after the timeout
};

// Runs argv on a new terminal in `cwd`; once `prompt` has appeared, types
// `typed`. Ends the program after `timeoutSeconds`.
TerminalRun RunOnATerminal(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                           const std::string& cwd, const std::string& prompt, const std::string& typed,
                           int timeoutSeconds) {
    TerminalRun run = {"", -1};
    // Raw from the start: what is typed before wine takes the terminal over
    // is neither echoed nor turned from CR into LF by the terminal itself.
    termios raw = {};
    cfmakeraw(&raw);
    // Wide enough that the console wraps no line of the run.
    winsize size = {};
    size.ws_row = 50;
    size.ws_col = 500;
    int terminal = -1;
    pid_t pid = forkpty(&terminal, nullptr, &raw, &size);
    if (pid < 0) {
        ADD_FAILURE() << "forkpty failed";
        return run;
    }
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(126);
        for (const std::string& variable : env) putenv(const_cast<char*>(variable.c_str()));
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    bool sent = false;
    const time_t deadline = time(nullptr) + timeoutSeconds;
    while (time(nullptr) < deadline) {
        pollfd ready = {terminal, POLLIN, 0};
        if (poll(&ready, 1, 500) <= 0) continue;
        char buffer[4096];
        ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n <= 0) break;  // the program and all it started have closed the terminal
        run.out.append(buffer, (size_t)n);
        if (!sent && run.out.find(prompt) != std::string::npos) {
            sent = write(terminal, typed.data(), typed.size()) == (ssize_t)typed.size();
        }
    }
    if (time(nullptr) >= deadline) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(terminal);
    if (WIFEXITED(status) && time(nullptr) < deadline) run.exitCode = WEXITSTATUS(status);
    return run;
}

class Console : public testing::TestWithParam<SfxKind> {};

TEST_P(Console, ShowsAnsiTextAndTakesATypedPassword) {
    std::string dir = MakeTempDir("console-win64");
    EntryInput file = FileEntry("caf\xE9.txt", BytesOf("hello\r\n"));
    ArchiveOptions options;
    options.message = "Gr\xFC\xDF" "e, caf\xE9";
    options.password = "p\xE4sswort";
    std::string program = MakeSelfExtractor(kWin64Sfx, dir, MakeArchive({file}, options));

    std::vector<std::string> env = WineRunEnvironment("en_US.UTF-8");
    TerminalRun r = RunOnATerminal({TARNWICK_WINE, program}, env, dir, "Password :", "p\xC3\xA4sswort\r", 60);

    EXPECT_EQ(r.exitCode, 0) << r.out;
    // The message goes a character at a time, each among cursor controls.
    for (const char* shown : {"\xC3\xBC", "\xC3\x9F", "\xC3\xA9", "caf\xC3\xA9.txt ..."})
        EXPECT_NE(r.out.find(shown), std::string::npos) << testing::PrintToString(shown) << " in " << r.out;
    EXPECT_EQ(r.out.find("\xCE\x98"), std::string::npos) << "é shown in the console's code page: " << r.out;
    EXPECT_EQ(r.out.find("Password :"), r.out.rfind("Password :")) << "the password was refused: " << r.out;
    EXPECT_EQ(ReadFileBytes(dir + "/caf\xC3\xA9.txt"), "hello\r\n");
}

// tarnwick.exe asks for the password on the console, twice, without echo,
// and stores what was typed in the archive's code page.
TEST_P(Console, PackerAsksForThePasswordWithoutEcho) {
    std::string dir = MakeTempDir("console-packer");
    WriteFileBytes(dir + "/a.txt", "secret\r\n");
    std::vector<std::string> env = WineRunEnvironment("en_US.UTF-8");
    TerminalRun r = RunOnATerminal({TARNWICK_WINE, WindowsTarnwickPath(), "create", "-q", "--password", "--stub",
                                    "none", "-o", "a.bin", "a.txt"},
                                   env, dir, "Password:", "p\xC3\xA4sswort\rp\xC3\xA4sswort\r", 60);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("Password again:"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("sswort"), std::string::npos) << "the password was echoed: " << r.out;
    WriteFileBytes(dir + "/password", "p\xC3\xA4sswort\n");
    RunResult tested = Tarnwick({"test", "--password-file", "password", "a.bin"}, dir);
    EXPECT_EQ(tested.exitCode, 0) << tested.err;
    WriteFileBytes(dir + "/wrong", "passwort\n");
    EXPECT_EQ(Tarnwick({"test", "--password-file", "wrong", "a.bin"}, dir).exitCode, 1);
}

std::vector<SfxKind> Win64Only() {
    std::vector<SfxKind> kinds;
    if (HaveWin64Sfx()) kinds.push_back(kWin64Sfx);
    return kinds;
}

INSTANTIATE_TEST_SUITE_P(Kinds, Console, testing::ValuesIn(Win64Only()),
                         [](const testing::TestParamInfo<SfxKind>& info) { return SfxKindName(info.param); });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Console);

}  // namespace
