// What `tarnwick list`, `test` and `extract` and the library say about a
// file that holds no archive, and about a path that is no file at all.
// (The extractor's own words for these are its format's: see the frame
// failures in container_e2e_test.cpp.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tarnwick/tarnwick.h"
#include "tests/support/sfx_fixture.h"

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct Handle {
    tarnwick_archive* a = tarnwick_new();
    ~Handle() { tarnwick_free(a); }
};

// An archive of one small file that does not shrink.
std::string SmallArchive(const std::string& dir) {
    std::string noise(3000, '\0');
    uint32_t state = 1;
    for (char& c : noise) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
    PutFile(dir + "/in/a.bin", noise);
    RunResult made = Tarnwick({"create", "-q", "--stub", "none", "-o", "whole.twk", "in"}, dir);
    EXPECT_EQ(made.exitCode, 0) << made.err;
    return ReadFileBytes(dir + "/whole.twk");
}

}  // namespace

// A file that cannot hold an archive is "not an archive" (exit 1), however
// its trailer fails: a length of 0 to 5 or a file shorter than the trailer
// included, which the extractor reports as a read error.
TEST(ArchiveOpening, NoArchiveIsNotAnArchiveInEveryCommandAndTheLibrary) {
    std::string dir = MakeTempDir("no-archive");
    const std::string whole = SmallArchive(dir);
    ASSERT_GT(whole.size(), 200u);
    std::string lengthThree(100, '\0');
    lengthThree[100 - 12] = 3;
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::vector<Case> cases = {
        {"bare extractor", ReadFileBytes(SfxPath(kNativeSfx))},
        {"100 zero bytes", std::string(100, '\0')},
        {"trailer length 3", lengthThree},
        {"shorter than the trailer", whole.substr(0, 11)},
        {"empty", ""},
        {"truncated archive", whole.substr(0, whole.size() - 100)},
    };
    if (!std::string(TARNWICK_WIN32_SFX).empty())
        cases.push_back({"bare Windows extractor", ReadFileBytes(TARNWICK_WIN32_SFX)});
    for (const Case& c : cases) {
        const std::string path = dir + "/file.bin";
        WriteFileBytes(path, c.bytes);
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"list", path}, {"test", path}, {"extract", "-q", path, "-C", dir + "/out"}}) {
            RunResult r = Tarnwick(args);
            EXPECT_EQ(r.exitCode, 1) << c.name << ", " << args[0] << ": " << r.err;
            EXPECT_EQ(r.err, "tarnwick: " + path + ": not an archive\n") << c.name << ", " << args[0];
        }
        Handle file, memory;
        EXPECT_EQ(tarnwick_open_file(file.a, path.c_str(), nullptr), TARNWICK_NOT_ARCHIVE) << c.name;
        EXPECT_STREQ(tarnwick_error(file.a), "not an archive") << c.name;
        EXPECT_EQ(tarnwick_open_memory(memory.a, c.bytes.data(), c.bytes.size(), nullptr), TARNWICK_NOT_ARCHIVE)
            << c.name;
    }
    // The handle that failed opens the next file as a fresh one.
    Handle reused;
    const std::string missing = dir + "/missing.bin";
    EXPECT_EQ(tarnwick_open_memory(reused.a, "", 0, nullptr), TARNWICK_NOT_ARCHIVE);
    EXPECT_EQ(tarnwick_open_file(reused.a, missing.c_str(), nullptr), TARNWICK_READ_ERROR);
    EXPECT_EQ(tarnwick_open_memory(reused.a, whole.data(), whole.size(), nullptr), TARNWICK_OK);
    tarnwick_entry entry;
    EXPECT_EQ(tarnwick_next_entry(reused.a, &entry), TARNWICK_OK);
    RunResult r = Tarnwick({"list", missing});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(Contains(r.err, "read error (" + missing + ": No such file or directory)")) << r.err;
}

// A FIFO named as the archive is refused at once as a read error, as a
// folder is, instead of waiting for a writer that never comes. Each run has
// a timeout, so that a regression fails instead of hanging.
TEST(ArchiveOpening, AFifoIsAReadErrorAtOnce) {
    std::string dir = MakeTempDir("fifo-archive");
    const std::string fifo = dir + "/f.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"list", fifo}, {"test", fifo}, {"extract", "-q", fifo, "-C", "out"}}) {
        std::vector<std::string> argv = {TarnwickPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        RunResult r = RunProgram(argv, "", dir, {}, 20);
        ASSERT_FALSE(r.timedOut) << args[0];
        EXPECT_EQ(r.exitCode, 2) << args[0] << ": " << r.err;
        EXPECT_EQ(r.err, "tarnwick: " + fifo + ": read error (" + fifo + ": Invalid argument)\n") << args[0];
    }
    SfxOptions quick;
    quick.timeoutSeconds = 20;
    RunResult sfx = RunExplicitArchive(kNativeSfx, fifo, "", dir, quick);
    ASSERT_FALSE(sfx.timedOut);
    EXPECT_EQ(sfx.exitCode, 2);
    EXPECT_EQ(sfx.out, std::string(kBannerLine) + "File read error.\r\nPress Enter key.\a\r\n");

    // The library, on a thread of its own: should the open wait, a writer
    // opened after the deadline lets it go on, and the test fails.
    Handle handle;
    std::atomic<bool> done{false};
    tarnwick_status status = TARNWICK_OK;
    std::thread opener([&] {
        status = tarnwick_open_file(handle.a, fifo.c_str(), nullptr);
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool prompt = done;
    if (!prompt) close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
    opener.join();
    EXPECT_TRUE(prompt) << "tarnwick_open_file waited on a FIFO";
    EXPECT_EQ(status, TARNWICK_READ_ERROR);
    EXPECT_EQ(std::string(tarnwick_error(handle.a)), "read error (" + fifo + ": Invalid argument)");
    EXPECT_EQ(mkdir((dir + "/folder").c_str(), 0755), 0);
    EXPECT_EQ(tarnwick_open_file(handle.a, (dir + "/folder").c_str(), nullptr), TARNWICK_READ_ERROR);
    EXPECT_EQ(std::string(tarnwick_error(handle.a)), "read error (" + dir + "/folder: Is a directory)");
}
