// A password typed at the extractor's prompt on a terminal is not shown:
// the echo is off while the line is read, a line end follows it, and the
// terminal has its echo back afterwards, also when Ctrl+C ends the run at
// the prompt. Piped input (every other test) is left as it was.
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

const char kSecret[] = "Secret9";

struct TerminalRun {
    std::string out;          // what the terminal showed
    int status = -1;          // waitpid's status; -1 after the timeout
    bool echoAfter = false;   // the terminal echoes again once the run is over
};

// Runs argv on a new terminal with the usual settings (lines, echo, Ctrl+C)
// in `cwd`; once `prompt` has appeared, types `typed`.
// `raw`: the terminal raw from the start, for wine, whose console takes it
// over and does its own echo (what is typed before that is then neither
// echoed nor turned from CR into LF by the terminal itself).
TerminalRun RunOnATerminal(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                           const std::string& cwd, const std::string& prompt, const std::string& typed,
                           bool raw = false) {
    TerminalRun run;
    int terminal = -1;
    termios rawSettings = {};
    cfmakeraw(&rawSettings);
    pid_t pid = forkpty(&terminal, nullptr, raw ? &rawSettings : nullptr, nullptr);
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
    const time_t deadline = time(nullptr) + 60;
    while (time(nullptr) < deadline) {
        pollfd ready = {terminal, POLLIN, 0};
        if (poll(&ready, 1, 200) <= 0) {
            if (waitpid(pid, &run.status, WNOHANG) == pid) break;
            continue;
        }
        char buffer[4096];
        ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n <= 0) break;
        run.out.append(buffer, (size_t)n);
        if (!sent && run.out.find(prompt) != std::string::npos) {
            // Typed once the program waits for it, as a person would.
            usleep(200 * 1000);
            sent = write(terminal, typed.data(), typed.size()) == (ssize_t)typed.size();
        }
    }
    if (time(nullptr) >= deadline) kill(pid, SIGKILL);
    if (waitpid(pid, &run.status, 0) != pid && time(nullptr) >= deadline) run.status = -1;
    termios after;
    run.echoAfter = tcgetattr(terminal, &after) == 0 && (after.c_lflag & ECHO) != 0;
    close(terminal);
    return run;
}

struct EchoCase {
    const char* label;
    std::string secret;  // typed, then Enter or Ctrl+C
    bool interrupted;    // Ctrl+C at the prompt
};

void PrintTo(const EchoCase& c, std::ostream* out) { *out << c.label; }

class PasswordEcho : public testing::TestWithParam<EchoCase> {};

TEST_P(PasswordEcho, IsOffWhileTheLineIsTypedAndBackAfterwards) {
    const EchoCase& c = GetParam();
    const std::string dir = MakeTempDir("password-echo");
    ArchiveOptions options;
    options.password = kSecret;
    const std::string program =
        MakeSelfExtractor(kNativeSfx, dir, MakeArchive({FileEntry("a.txt", BytesOf("hello\r\n"))}, options));
    TerminalRun r = RunOnATerminal({program}, {}, dir, "Password : ", c.secret + (c.interrupted ? "\x03" : "\r"));

    EXPECT_EQ(r.out.find(c.secret), std::string::npos) << "the password was shown: " << r.out;
    EXPECT_TRUE(r.echoAfter) << "the terminal was left without echo";
    if (c.interrupted) {
        EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGINT) << r.status << " " << r.out;
        EXPECT_EQ(ReadFileBytes(dir + "/a.txt"), "");
    } else {
        ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
        EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.out;
        // The line end the hidden Enter did not show (the terminal makes
        // each LF a CR LF).
        EXPECT_NE(r.out.find("Password : \r\r\n"), std::string::npos) << r.out;
        EXPECT_EQ(ReadFileBytes(dir + "/a.txt"), "hello\r\n");
    }
}

// The x86_64 extractor under wine64, on the console wine makes of a
// terminal.
class PasswordEchoOnAConsole : public testing::TestWithParam<SfxKind> {};

TEST_P(PasswordEchoOnAConsole, TheTypedPasswordIsNotShown) {
    const std::string dir = MakeTempDir("password-echo-win64");
    ArchiveOptions options;
    options.password = kSecret;
    const std::string program =
        MakeSelfExtractor(kWin64Sfx, dir, MakeArchive({FileEntry("a.txt", BytesOf("hello\r\n"))}, options));
    TerminalRun r = RunOnATerminal({TARNWICK_WINE, program}, WineRunEnvironment(""), dir, "Password :",
                                   std::string(kSecret) + "\r", true);
    ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
    EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.out;
    EXPECT_EQ(r.out.find(kSecret), std::string::npos) << "the password was shown: " << r.out;
    EXPECT_EQ(ReadFileBytes(dir + "/a.txt"), "hello\r\n");
}

std::vector<SfxKind> Win64Only() {
    std::vector<SfxKind> kinds;
    if (HaveWin64Sfx()) kinds.push_back(kWin64Sfx);
    return kinds;
}

// Named as the wine tier's tests are.
INSTANTIATE_TEST_SUITE_P(Kinds, PasswordEchoOnAConsole, testing::ValuesIn(Win64Only()),
                         [](const testing::TestParamInfo<SfxKind>& info) { return SfxKindName(info.param); });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PasswordEchoOnAConsole);

INSTANTIATE_TEST_SUITE_P(
    Terminal, PasswordEcho,
    testing::Values(EchoCase{"Typed", kSecret, false}, EchoCase{"CtrlCHalfWay", std::string(kSecret, 3), true}),
    [](const testing::TestParamInfo<EchoCase>& info) { return std::string(info.param.label); });

}  // namespace
