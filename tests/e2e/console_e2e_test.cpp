// The Windows extractor on a console. Started on a terminal, wine gives the
// program a console that shows UTF-16 text on the terminal in UTF-8, much as
// a Western Windows console shows it in code page 850: bytes written to it
// unchanged come out in the console's code page (é in 1252 as Θ), and a typed
// ä arrives in it. The archive here is in 1252 (wine's ANSI code page for
// en_US): its message and names must show right, and a password typed with
// ä must be taken.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/sfx_fixture.h"
#include "tests/support/terminal_run.h"
#include "tests/support/test_data.h"

namespace {

class Console : public testing::TestWithParam<SfxKind> {};

TEST_P(Console, ShowsAnsiTextAndTakesATypedPassword) {
    std::string dir = MakeTempDir("console-win64");
    EntryInput file = FileEntry("caf\xE9.txt", BytesOf("hello\r\n"));
    ArchiveOptions options;
    options.message = "Gr\xFC\xDF" "e, caf\xE9";
    options.password = "p\xE4sswort";
    std::string program = MakeSelfExtractor(kWin64Sfx, dir, MakeArchive({file}, options));

    std::vector<std::string> env = WineRunEnvironment("en_US.UTF-8");
    TerminalRun r = RunOnATerminal({TARNWICK_WINE, program}, env, dir, "Password :", "p\xC3\xA4sswort\r", {.raw = true});

    EXPECT_EQ(ExitCodeOf(r), 0) << r.out;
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
                                   env, dir, "Password:", "p\xC3\xA4sswort\rp\xC3\xA4sswort\r", {.raw = true});
    EXPECT_EQ(ExitCodeOf(r), 0) << r.out;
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
