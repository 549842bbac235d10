// The x86_64 extractor under wine64 replacing a file that another program
// holds open without sharing it, as a virus scanner or the search indexer
// holds a file for a moment, and as a running program holds its own file.
// The rename that replaces the old file is tried again for about a second:
// held for 300 ms the run completes; held for 3 s it ends in a write error
// with the old file kept.
//
// The holder is a second extractor under the same wine server, whose share
// modes are what wine enforces: it reads the old file as its archive, which
// it opens without FILE_SHARE_DELETE, and holds it while it waits for the
// answer to a question of its own.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/sfx_fixture.h"

extern char** environ;

namespace {

// A program under wine whose standard input the test writes when it
// chooses, and whose output it reads as it comes.
class Conversation {
  public:
    Conversation(const std::vector<std::string>& args, const std::string& cwd) {
        std::vector<std::string> argv = {TARNWICK_WINE, SfxPath(kWin64Sfx)};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env;
        std::vector<std::string> wine = WineRunEnvironment("");
        for (char** e = environ; *e != nullptr; ++e) {
            std::string entry = *e;
            bool replaced = false;
            for (const std::string& w : wine) replaced |= entry.compare(0, w.find('=') + 1, w, 0, w.find('=') + 1) == 0;
            if (!replaced) env.push_back(entry);
        }
        env.insert(env.end(), wine.begin(), wine.end());
        std::vector<char*> argp, envp;
        for (std::string& a : argv) argp.push_back(a.data());
        for (std::string& e : env) envp.push_back(e.data());
        argp.push_back(nullptr);
        envp.push_back(nullptr);

        int input[2], output[2];
        if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            dup2(input[0], STDIN_FILENO);
            dup2(output[1], STDOUT_FILENO);
            if (chdir(cwd.c_str()) == 0) execve(argp[0], argp.data(), envp.data());
            _exit(127);
        }
        close(input[0]);
        close(output[1]);
        toChild_ = input[1];
        fromChild_ = output[0];
    }

    ~Conversation() {
        if (pid_ > 0 && !ended_) {
            kill(-pid_, SIGKILL);
            Wait();
        }
        CloseInput();
        if (fromChild_ >= 0) close(fromChild_);
    }

    // Reads until the output holds `text` or the time is up.
    bool ReadUntil(const std::string& text, int seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (out_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            pollfd watched = {fromChild_, POLLIN, 0};
            if (poll(&watched, 1, 50) <= 0) continue;
            char buffer[4096];
            ssize_t count = read(fromChild_, buffer, sizeof buffer);
            if (count <= 0) return false;
            out_.append(buffer, static_cast<size_t>(count));
        }
        return true;
    }

    void Say(const std::string& bytes) {
        ssize_t written = write(toChild_, bytes.data(), bytes.size());
        EXPECT_EQ(written, static_cast<ssize_t>(bytes.size()));
    }

    void CloseInput() {
        if (toChild_ >= 0) close(toChild_);
        toChild_ = -1;
    }

    // Everything the program writes until it ends, and its exit code.
    int Wait() {
        CloseInput();
        char buffer[4096];
        for (ssize_t count; (count = read(fromChild_, buffer, sizeof buffer)) > 0;)
            out_.append(buffer, static_cast<size_t>(count));
        int status = 0;
        if (waitpid(pid_, &status, 0) != pid_) return -1;
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const std::string& out() const { return out_; }
    bool started() const { return pid_ > 0; }

  private:
    pid_t pid_ = -1;
    bool ended_ = false;
    int toChild_ = -1, fromChild_ = -1;
    std::string out_;
};

const char kAsked[] = " already exists. Overwrite? (Y/N) : \a";

struct Hold {
    const char* label;
    int milliseconds;
    bool completes;
};

void PrintTo(const Hold& hold, std::ostream* out) { *out << hold.label; }

class LockedTarget : public testing::TestWithParam<Hold> {};

TEST_P(LockedTarget, TheRenameWaitsAboutASecond) {
    if (!HaveWin64Sfx()) GTEST_SKIP() << "no x86_64 Windows build or wine64";
    const Hold& hold = GetParam();
    const std::string dir = MakeTempDir("locked") + "/";
    const std::string shown = ShownPath(kWin64Sfx, dir);

    // a.txt, the old file, is the holder's archive, whose one entry is a.txt
    // again: the holder asks about it and waits.
    const std::vector<uint8_t> held = MakeArchive({StampedFile("a.txt", "the holder's entry\n", 1)});
    const std::string old(held.begin(), held.end());
    WriteFileBytes(dir + "a.txt", old);
    const std::string kNew = "new contents\n", kAfter = "written after it\n";
    const std::vector<uint8_t> archive =
        MakeArchive({StampedFile("a.txt", kNew, 2), StampedFile("after.txt", kAfter, 3)});
    WriteFileBytes(dir + "b.bin", std::string(archive.begin(), archive.end()));

    Conversation holder({"/e", ToWinePath(dir + "a.txt")}, dir);
    ASSERT_TRUE(holder.started());
    ASSERT_TRUE(holder.ReadUntil(kAsked, 120)) << holder.out();

    Conversation run({"/e", ToWinePath(dir + "b.bin")}, dir);
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.ReadUntil(kAsked, 120)) << run.out();
    run.Say("y\r\n");
    run.CloseInput();
    std::this_thread::sleep_for(std::chrono::milliseconds(hold.milliseconds));
    holder.Say("n\r\n");
    EXPECT_EQ(holder.Wait(), 0) << holder.out();
    const int exitCode = run.Wait();

    const std::string asked = std::string(kBannerLine) + shown + "a.txt" + kAsked;
    if (hold.completes) {
        EXPECT_EQ(exitCode, 0) << run.out();
        EXPECT_EQ(run.out(), asked + "expanding : " + shown + "a.txt ... end.\r\n" + "expanding : " + shown +
                                 "after.txt ... end.\r\n");
        EXPECT_EQ(ReadFileBytes(dir + "a.txt"), kNew);
        EXPECT_EQ(ReadFileBytes(dir + "after.txt"), kAfter);
    } else {
        EXPECT_EQ(exitCode, 2) << run.out();
        EXPECT_EQ(run.out(), asked + "expanding : " + shown + "a.txt ... File write error.\r\n" +
                                 "Press Enter key.\a\r\n");
        EXPECT_EQ(ReadFileBytes(dir + "a.txt"), old);
        EXPECT_EQ(ReadFileBytes(dir + "after.txt"), "");
    }
}

// Named as the wine tier's tests are.
INSTANTIATE_TEST_SUITE_P(Kinds, LockedTarget,
                         testing::Values(Hold{"For300ms_win64", 300, true}, Hold{"For3s_win64", 3000, false}),
                         [](const testing::TestParamInfo<Hold>& info) { return std::string(info.param.label); });

}  // namespace
