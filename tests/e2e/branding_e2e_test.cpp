// tarnwick create --icon and --version-info: the branded program still runs
// and expands byte for byte under wine, tarnwick reads it, and wrong
// options or icon files stop create before anything is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/icon_fixture.h"
#include "tests/support/same_bytes.h"
#include "tests/support/sfx_fixture.h"

namespace fs = std::filesystem;

namespace {

// Turns the test icon into a string so it can be written with PutFile and cut with substr in the
// refusal cases.
std::string IconBytes() {
    std::vector<uint8_t> ico = TestIconFile(9);
    return std::string(ico.begin(), ico.end());
}

// A few files of different kinds, one of them larger than a block.
void MakeInputs(const std::string& dir) {
    std::string big;
    // Appends numbered lines until there are at least 200000 bytes; i * 7919 % 1000 varies the
    // numbers (i = 1 gives 919, i = 2 gives 838), so the lines are not all the same.
    for (int i = 0; big.size() < 200000; ++i) big += "line " + std::to_string(i * 7919 % 1000) + " of the branded program\r\n";
    PutFile(dir + "/in/readme.txt", "Read me.\r\n");
    PutFile(dir + "/in/data/big.txt", big);
    // A zero-length entry, so the run checks that an empty file also comes out.
    PutFile(dir + "/in/data/empty.bin", "");
    PutFile(dir + "/app.ico", IconBytes());
}

// Parameterized on the extractor kind, but instantiated below with kWin64Sfx only.
class BrandedProgram : public testing::TestWithParam<SfxKind> {};

// The branded win64 program expands under wine into its own folder byte
// for byte, and tarnwick test reads it; wrestool finds the icons and the
// version resource in it.
TEST_P(BrandedProgram, RunsAndExpandsByteForByte) {
    if (!HaveWin64Sfx()) GTEST_SKIP() << "no win64 extractor or wine64";
    std::string dir = MakeTempDir("branded");
    MakeInputs(dir);
    fs::create_directories(dir + "/out");
    // The program is written into out/, and it expands into its own folder, so the entries land
    // under out/in/ beside it.
    RunResult r = Tarnwick({"create", "-q", "--stub", "win64", "--icon", "app.ico", "--version-info",
                            "ProductName=Branded Setup", "--version-info", "FileVersion=2.5.0.17",
                            "--version-info", "CompanyName=Tarnwick Tests", "-o", "out/setup.exe", "in"},
                           dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string program = dir + "/out/setup.exe";

    // The trailing space in each pattern keeps "--name=1 " from matching a longer name such as
    // "--name=10". Types 3, 14, 16 and 24 are the Windows icon, group icon, version and manifest
    // resource types; names 1 and 2 of type 3 are two icon images.
    RunResult listing = RunProgram({"wrestool", "-l", program}, "", "", {}, 60);
    ASSERT_EQ(listing.exitCode, 0) << listing.err;
    for (const char* resource : {"--type=3 --name=1 ", "--type=3 --name=2 ", "--type=14 --name=1 ",
                                 "--type=16 --name=1 ", "--type=24 --name=1 "}) {
        EXPECT_NE(listing.out.find(resource), std::string::npos) << resource << " missing from\n" << listing.out;
    }
    EXPECT_EQ(Tarnwick({"test", "-q", program}, dir).exitCode, 0);

    RunResult x = RunSelfExtractor(kWin64Sfx, program, "");
    ASSERT_EQ(x.exitCode, 0) << x.out;
    for (const char* name : {"in/readme.txt", "in/data/big.txt", "in/data/empty.bin"}) {
        // Compares each input under in/ with the copy the program expanded under out/in/.
        ExpectSameBytes(ReadFileBytes(dir + "/" + name), ReadFileBytes(dir + "/out/" + name), name);
        // Checked on its own so that empty.bin is known to exist, not only to read as empty.
        EXPECT_TRUE(fs::exists(dir + "/out/" + name)) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, BrandedProgram, testing::Values(kWin64Sfx),
                         [](const testing::TestParamInfo<SfxKind>& info) { return SfxKindName(info.param); });

// Wrong options and icon files: the exit code, the message, and no output.
TEST(BrandingOptions, RefusalsWriteNothing) {
    std::string dir = MakeTempDir("branding-refused");
    MakeInputs(dir);
    std::string ico = IconBytes();
    // Keeps 27 bytes: the 6-byte icon header, one 16-byte directory entry and 5 bytes more.
    PutFile(dir + "/cut.ico", ico.substr(0, 6 + 16 + 5));
    // Drops the last 10 bytes, so the image data the directory points to runs past the end of the
    // file.
    PutFile(dir + "/short.ico", ico.substr(0, ico.size() - 10));
    PutFile(dir + "/text.ico", "not an icon at all\n");
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int exitCode;
        const char* message;
    };
    const bool haveWin64 = !std::string(TARNWICK_WIN64_SFX).empty();
    const std::vector<Case> cases = {
        {"IconWithoutStub", {"--stub", "none", "--icon", "app.ico"}, 3, "need a Windows stub"},
        {"VersionWithNativeStub", {"--stub", "native", "--version-info", "ProductName=x"}, 3, "need a Windows stub"},
        {"UnknownKey", {"--stub", "win64", "--version-info", "Author=me"}, 3, "unknown key \"Author\""},
        {"BadVersion", {"--stub", "win64", "--version-info", "ProductVersion=v1"}, 3, "a.b.c.d"},
        {"NotAnIcon", {"--stub", "win64", "--icon", "text.ico"}, 4, "text.ico: not an icon file"},
        {"CutDirectory", {"--stub", "win64", "--icon", "cut.ico"}, 4, "cut.ico: the icon file's directory is cut short"},
        {"ImagePastTheEnd", {"--stub", "win64", "--icon", "short.ico"}, 4, "lies past the end"},
        {"MissingIcon", {"--stub", "win64", "--icon", "none.ico"}, 4, "none.ico"},
    };
    for (const Case& c : cases) {
        // The icon-file cases (exit 4) run only when a win64 stub was built. The option cases
        // (exit 3) run either way, so those options are refused even when no win64 stub exists.
        if (c.exitCode == 4 && !haveWin64) continue;
        std::vector<std::string> args = {"create", "-q", "-o", "out.exe"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("in");
        RunResult r = Tarnwick(args, dir);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        // The refusal must be exactly one line of text.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": one line\n" << r.err;
        EXPECT_FALSE(fs::exists(dir + "/out.exe")) << c.name;
    }
    // Catches any file whose name contains out.exe, such as a partly written copy, not only
    // out.exe itself.
    for (const auto& e : fs::directory_iterator(dir)) {
        EXPECT_EQ(e.path().filename().string().find("out.exe"), std::string::npos) << "left behind: " << e.path();
    }
}

}  // namespace
