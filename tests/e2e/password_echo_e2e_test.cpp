// A password typed at the extractor's prompt on a terminal is not shown:
// the echo is off while the line is read, a line end follows it, and the
// terminal has its echo back afterwards, also when Ctrl+C ends the run at
// the prompt. Piped input (every other test) is left as it was.
#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/sfx_fixture.h"
#include "tests/support/terminal_run.h"
#include "tests/support/test_data.h"

namespace {

const char kSecret[] = "Secret9";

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
                                   std::string(kSecret) + "\r", {.raw = true});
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
