// Another process that may write in the target folder races the expansion:
// as soon as the first file is in `sub`, it exchanges `sub` for a link to a
// folder outside the target. Files go on into the folder the extraction
// made and holds, never through the link: nothing ever lands outside.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "include/tarnwick/tarnwick.h"
#include "tests/support/run_program.h"
#include "tests/support/sfx_fixture.h"

namespace {

const int kFiles = 3000;

// Files below a folder, links not followed.
int CountFiles(const std::string& folder) {
    int count = 0;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return 0;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat info;
        std::string path = folder + "/" + name;
        if (lstat(path.c_str(), &info) != 0) continue;
        count += S_ISDIR(info.st_mode) ? CountFiles(path) : 1;
    }
    closedir(dir);
    return count;
}

// Swaps target/sub with target/swap (a link to the outside folder).
bool Exchange(const std::string& target) {
    return renameat2(AT_FDCWD, (target + "sub").c_str(), AT_FDCWD, (target + "swap").c_str(), RENAME_EXCHANGE) == 0;
}

// A target folder with the link ready beside where `sub` will be, and a
// folder outside that must stay empty.
struct RaceGround {
    std::string target = MakeTempDir("race-target") + "/";
    std::string outside = MakeTempDir("race-outside");
    RaceGround() { EXPECT_EQ(symlink(outside.c_str(), (target + "swap").c_str()), 0); }
};

std::vector<uint8_t> ManySmallFiles(int count) {
    std::vector<EntryInput> entries;
    EntryInput folder;
    folder.name = "sub";
    folder.isFolder = true;
    entries.push_back(folder);
    for (int i = 0; i < count; i++) {
        char name[32];
        snprintf(name, sizeof name, "sub\\f%04d.txt", i);
        entries.push_back(StampedFile(name, std::string("file ") + name));
    }
    return MakeArchive(entries);
}

// The racer: a thread of this process, as quick as another process would
// be, polling for the first file and exchanging the folder at once.
TEST(Race, FolderExchangedForALinkWhileFilesGoIntoIt) {
    const std::vector<uint8_t> archive = ManySmallFiles(kFiles);
    int swapped = 0;
    const int kRuns = 5;
    for (int run = 0; run < kRuns; run++) {
        RaceGround ground;
        std::string program = MakeSelfExtractor(kNativeSfx, ground.target, archive);
        std::atomic<bool> done{false};
        std::atomic<bool> exchanged{false};
        std::thread racer([&] {
            std::string first = ground.target + "sub/f0000.txt";
            struct stat info;
            while (!done.load()) {
                if (lstat(first.c_str(), &info) == 0) {
                    exchanged = Exchange(ground.target);
                    return;
                }
            }
        });
        RunResult r = RunSelfExtractor(kNativeSfx, program, "");
        done = true;
        racer.join();
        swapped += exchanged;
        EXPECT_EQ(CountFiles(ground.outside), 0) << "run " << run << ", exit " << r.exitCode << "\n" << r.out;
        if (exchanged) {
            // Every file went into the folder that was made, now named `swap`.
            EXPECT_EQ(r.exitCode, 0) << r.out;
            EXPECT_EQ(CountFiles(ground.target + "swap"), kFiles);
        }
    }
    // The race was run, not missed every time.
    EXPECT_GT(swapped, 0);
}

// Through the C interface the exchange can come at a chosen moment: between
// two calls of tarnwick_expand, or from on_entry after the first file.
struct ApiRace {
    std::string target;
    bool swapInCallback;
    int entries = 0;
};

int SwapAfterFirstFile(void* user, const tarnwick_entry* entry, const char*, int) {
    ApiRace* race = static_cast<ApiRace*>(user);
    if (entry->kind != TARNWICK_ENTRY_FILE || race->entries++ != 0) return 1;
    if (race->swapInCallback) return Exchange(race->target) ? 1 : 0;
    return 0;  // stop: the exchange comes before the next call
}

TEST(Race, ExchangeBetweenLibraryCalls) {
    const std::vector<uint8_t> archive = ManySmallFiles(3);
    for (bool inCallback : {false, true}) {
        SCOPED_TRACE(inCallback ? "from on_entry" : "between two calls");
        RaceGround ground;
        ApiRace race = {ground.target, inCallback};
        tarnwick_archive* a = tarnwick_new();
        ASSERT_EQ(tarnwick_open_memory(a, archive.data(), archive.size(), nullptr), TARNWICK_OK);
        tarnwick_expand_options options = TARNWICK_EXPAND_OPTIONS_INIT;
        options.on_entry = SwapAfterFirstFile;
        options.user = &race;
        tarnwick_status first = tarnwick_expand(a, ground.target.c_str(), &options);
        if (inCallback) {
            // The call holds the folder it made: the files go on into it.
            EXPECT_EQ(first, TARNWICK_OK) << tarnwick_error(a);
            EXPECT_EQ(CountFiles(ground.target + "swap"), 3);
        } else {
            // The next call finds a link where the folder was, and stops.
            EXPECT_EQ(first, TARNWICK_CANCELLED);
            ASSERT_TRUE(Exchange(ground.target));
            EXPECT_EQ(tarnwick_expand(a, ground.target.c_str(), &options), TARNWICK_FOLDER_ERROR);
            EXPECT_EQ(CountFiles(ground.target + "swap"), 1);
        }
        tarnwick_free(a);
        EXPECT_EQ(CountFiles(ground.outside), 0);
    }
}

// Under wine64 the racer is a Windows program (race_racer_win.c, built
// here by MinGW): wine enforces share modes only among its own processes,
// and share modes are what keep a held folder from being renamed on
// Windows. A native racer would bypass them, as nothing on Windows can.
class RaceUnderWine : public testing::TestWithParam<SfxKind> {};

TEST_P(RaceUnderWine, FolderMovedForALinkWhileFilesGoIntoIt) {
    if (!HaveWin64Sfx()) GTEST_SKIP() << "no x86_64 Windows build given";
    std::string source = __FILE__;
    source = source.substr(0, source.rfind('/') + 1) + "race_racer_win.c";
    std::string racer = MakeTempDir("race-racer") + "/racer.exe";
    RunResult built = RunProgram({"x86_64-w64-mingw32-gcc", "-municode", "-O2", "-o", racer, source}, "", "", {}, 120);
    ASSERT_EQ(built.exitCode, 0) << built.err;
    const std::vector<uint8_t> archive = ManySmallFiles(kFiles);
    const std::vector<std::string> env = WineRunEnvironment("");
    int tried = 0;
    for (int run = 0; run < 2; run++) {
        RaceGround ground;
        std::string program = MakeSelfExtractor(kWin64Sfx, ground.target, archive);
        RunResult raced;
        std::thread racing([&] {
            raced = RunProgram({TARNWICK_WINE, racer, ToWinePath(ground.target), ToWinePath(ground.outside)}, "", "",
                               env, 120);
        });
        struct stat info;
        for (int i = 0; i < 600 && lstat((ground.target + "racer-ready").c_str(), &info) != 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        RunResult r = RunSelfExtractor(kWin64Sfx, program, "");
        racing.join();
        EXPECT_EQ(CountFiles(ground.outside), 0) << "run " << run << ", racer: " << raced.out << "\n" << r.out;
        EXPECT_EQ(raced.out.rfind("moved", 0), std::string::npos) << raced.out;
        tried += raced.out.rfind("refused", 0) == 0;
    }
    EXPECT_GT(tried, 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RaceUnderWine, testing::Values(kWin64Sfx),
                         [](const testing::TestParamInfo<SfxKind>& info) { return SfxKindName(info.param); });

}  // namespace
