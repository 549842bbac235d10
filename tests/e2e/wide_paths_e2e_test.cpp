// The x86_64 extractor under wine64 in folders whose names the ANSI code
// page cannot hold. The program's own path and an archive named on the
// command line are taken in UTF-16; the A functions' best fit of such a
// path names another folder ("Łódź" becomes "Lódz" under 1252) or none.
// The console shows the folder with "?" for each character the code page
// lacks.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/sfx_fixture.h"

namespace {

struct CodePage {
    const char* label;
    const char* locale;
    const char* shown;  // "Łódź 表" as the transcript shows it
};

void PrintTo(const CodePage& page, std::ostream* out) { *out << page.label; }

// "\xC5\x81\xC3\xB3d\xC5\xBA \xE8\xA1\xA8" is "Łódź 表" in UTF-8. Under 932
// the folder's 表 is 0x95 0x5C, whose trail byte is a backslash.
const char kFolder[] = "\xC5\x81\xC3\xB3" "d\xC5\xBA \xE8\xA1\xA8";

class WidePaths : public testing::TestWithParam<CodePage> {
  protected:
    void SetUp() override {
        if (!HaveWin64Sfx()) GTEST_SKIP() << "no x86_64 Windows build or wine64";
        options_.locale = GetParam().locale;
    }
    SfxOptions options_;
};

// Run twice in the folder: the second run finds the file there and asks,
// so the existence check sees the folder too.
TEST_P(WidePaths, TheProgramExpandsIntoItsOwnFolder) {
    const std::string base = MakeTempDir("wide") + "/", dir = base + kFolder + "/";
    std::filesystem::create_directory(dir);
    const std::string program =
        MakeSelfExtractor(kWin64Sfx, base + kFolder, MakeArchive({StampedFile("own.txt", "own\n", 1)}));
    const std::string shown = ShownPath(kWin64Sfx, base) + GetParam().shown + "\\own.txt";

    RunResult first = RunSelfExtractor(kWin64Sfx, program, "", {}, "", options_);
    EXPECT_EQ(first.exitCode, 0) << first.out;
    EXPECT_EQ(first.out, std::string(kBannerLine) + "expanding : " + shown + " ... end.\r\n");
    EXPECT_EQ(ReadFileBytes(dir + "own.txt"), "own\n");

    WriteFileBytes(dir + "own.txt", "kept\n");
    RunResult second = RunSelfExtractor(kWin64Sfx, program, "n\r\n", {}, "", options_);
    EXPECT_EQ(second.exitCode, 0) << second.out;
    EXPECT_EQ(second.out, std::string(kBannerLine) + shown + " already exists. Overwrite? (Y/N) : \askipping : " +
                              shown + "\r\n");
    EXPECT_EQ(ReadFileBytes(dir + "own.txt"), "kept\n");
}

// "/e" with an archive two such folders deep, the extractor elsewhere.
TEST_P(WidePaths, AnArchiveNamedOnTheCommandLine) {
    const std::string base = MakeTempDir("wide") + "/", dir = base + kFolder + "/" + kFolder + "/";
    const std::vector<uint8_t> archive = MakeArchive({StampedFile("own.txt", "own\n", 1)});
    PutFile(dir + "data.bin", std::string(archive.begin(), archive.end()));
    const std::string shown = ShownPath(kWin64Sfx, base) + GetParam().shown + "\\" + GetParam().shown + "\\own.txt";

    RunResult run = RunExplicitArchive(kWin64Sfx, dir + "data.bin", "", base, options_);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(run.out, std::string(kBannerLine) + "expanding : " + shown + " ... end.\r\n");
    EXPECT_EQ(ReadFileBytes(dir + "own.txt"), "own\n");
}

// Named as the wine tier's tests are.
INSTANTIATE_TEST_SUITE_P(Kinds, WidePaths,
                         testing::Values(CodePage{"cp1252_win64", "en_US.UTF-8", "?\xF3" "d? ?"},
                                         CodePage{"cp932_win64", "ja_JP.UTF-8", "??d? \x95\x5C"}),
                         [](const testing::TestParamInfo<CodePage>& info) { return std::string(info.param.label); });

// Under 1252 the best fit of "Łódź" is "Lódz". A program in Łódź with
// another archive at Lódz\setup.exe expands its own, into its own folder,
// and leaves the other alone.
class WidePathTwins : public WidePaths {};

TEST_P(WidePathTwins, TheProgramNeverOpensItsBestFitTwin) {
    const std::string base = MakeTempDir("twin") + "/";
    const std::string own = base + "\xC5\x81\xC3\xB3" "d\xC5\xBA", twin = base + "L\xC3\xB3" "dz";
    std::filesystem::create_directory(own);
    std::filesystem::create_directory(twin);
    const std::string program = MakeSelfExtractor(kWin64Sfx, own, MakeArchive({StampedFile("own.txt", "own\n", 1)}));
    MakeSelfExtractor(kWin64Sfx, twin, MakeArchive({StampedFile("twin.txt", "twin\n", 2)}));

    RunResult run = RunSelfExtractor(kWin64Sfx, program, "", {}, "", options_);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(ReadFileBytes(own + "/own.txt"), "own\n");
    EXPECT_FALSE(std::filesystem::exists(own + "/twin.txt"));
    EXPECT_FALSE(std::filesystem::exists(twin + "/twin.txt"));
    EXPECT_FALSE(std::filesystem::exists(twin + "/own.txt"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, WidePathTwins, testing::Values(CodePage{"cp1252_win64", "en_US.UTF-8", ""}),
                         [](const testing::TestParamInfo<CodePage>& info) { return std::string(info.param.label); });

}  // namespace
