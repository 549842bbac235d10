// The tarnwick command: archives it creates expand byte for byte with the
// extractor (natively and under wine) and with its own extract; refusals
// leave nothing behind; list, test and extract behave as documented and
// tell a failure in one line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/same_bytes.h"
#include "tests/support/sfx_fixture.h"
#include "tests/support/test_data.h"

namespace fs = std::filesystem;

namespace {

// A tree with nested and empty folders, empty files, a file of several MB
// and 300+ small files, many of which begin like an earlier one (prefixes,
// and a history that wraps past 256 file entries).
void MakeTree(const std::string& root) {
    PutFile(root + "/readme.txt", AsString(TextBytes(20000, 1)));
    PutFile(root + "/zero.dat", "");
    PutFile(root + "/a/b/c/deep.txt", AsString(TextBytes(3000, 2)) + "deep");
    PutFile(root + "/a/b/empty-file", "");
    fs::create_directories(root + "/empty/inner");
    fs::create_directories(root + "/a/also-empty");
    std::vector<uint8_t> text = TextBytes(1500000, 3);
    std::string big = AsString(Concat(Concat(text, RandomBytes(1000000, 4)), {text.begin(), text.begin() + 700000}));
    PutFile(root + "/big.bin", big);
    std::string header = AsString(TextBytes(30000, 5));
    for (int i = 0; i < 320; ++i) {
        char name[64];
        snprintf(name, sizeof name, "/many/f%03d.%s", i, i % 3 == 0 ? "txt" : i % 3 == 1 ? "h" : "log");
        std::string body =
            AsString(i % 2 ? Concat(BytesOf(header.substr(0, 100 + i * 37)), TextBytes(500 + i * 13, 100 + i))
                           : TextBytes(i, 200 + i));
        PutFile(root + name, body);
    }
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The tree is made once; every test packs it anew.
const std::string& Tree() {
    static const std::string dir = [] {
        std::string d = MakeTempDir("packer-tree");
        MakeTree(d + "/src");
        return d;
    }();
    return dir;
}

class PackerRoundTrip : public testing::TestWithParam<SfxKind> {};

// A self-extracting program of each runnable kind expands into its own
// folder, and the bare archive of the same tree expands with "/e".
TEST_P(PackerRoundTrip, ExpandsByteForByteWithTheExtractor) {
    const SfxKind kind = GetParam();
    const std::string stub = kind == kNativeSfx ? "native" : "win64";
    std::string dir = MakeTempDir("packer-sfx-" + stub);
    RunResult r = Tarnwick({"create", "-q", "--stub", stub, "-o", dir + "/setup.exe", "src"}, Tree());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFileBytes(dir + "/setup.exe").substr(0, 2), kind == kNativeSfx ? "\x7F" "E" : "MZ");

    RunResult x = RunSelfExtractor(kind, dir + "/setup.exe", "");
    ASSERT_EQ(x.exitCode, 0) << x.out;
    ExpectSameTree(Tree() + "/src", dir + "/src");
    struct stat st;
    ASSERT_EQ(stat((Tree() + "/src/readme.txt").c_str(), &st), 0);
    EXPECT_EQ(ReadFileTimes(dir + "/src/readme.txt").lastWrite, FileTimeOf(st.st_mtim.tv_sec, st.st_mtim.tv_nsec / 100));

    std::string bare = MakeTempDir("packer-bare-" + stub);
    r = Tarnwick({"create", "-q", "-9", "--stub", "none", "-o", bare + "/pack.bin", "src"}, Tree());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    x = RunExplicitArchive(kind, bare + "/pack.bin", "", bare);
    ASSERT_EQ(x.exitCode, 0) << x.out;
    ExpectSameTree(Tree() + "/src", bare + "/src");
}

INSTANTIATE_TEST_SUITE_P(Kinds, PackerRoundTrip, testing::ValuesIn(RunnableSfxKinds()),
                         [](const testing::TestParamInfo<SfxKind>& info) { return SfxKindName(info.param); });

// Every level round-trips through tarnwick extract, the top levels are
// smaller, and the same inputs give the same bytes.
TEST(PackerLevels, ExtractRoundTripsAndOutputIsDeterministic) {
    std::string dir = MakeTempDir("packer-levels");
    std::map<int, size_t> sizes;
    for (int level : {1, 4, 6, 9}) {
        std::string out = dir + "/l" + std::to_string(level) + ".twk";
        RunResult r = Tarnwick({"create", "-q", "-" + std::to_string(level), "--stub", "none", "-o", out, "src"}, Tree());
        ASSERT_EQ(r.exitCode, 0) << r.err;
        sizes[level] = ReadFileBytes(out).size();
        std::string target = dir + "/x" + std::to_string(level);
        r = Tarnwick({"extract", "-q", out, "-C", target});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        ExpectSameTree(Tree() + "/src", target + "/src");
    }
    EXPECT_LT(sizes[9], sizes[6]);
    EXPECT_LT(sizes[6], sizes[1]);
    RunResult again = Tarnwick({"create", "-q", "-9", "--stub", "none", "-o", dir + "/again.twk", "src"}, Tree());
    ASSERT_EQ(again.exitCode, 0);
    ExpectSameBytes(ReadFileBytes(dir + "/l9.twk"), ReadFileBytes(dir + "/again.twk"));
}

// Packing reads every file but leaves its last access time alone, so that a
// second run of an unchanged tree stores the same times and gives the same
// bytes; SOURCE_DATE_EPOCH caps every stored time.
TEST(PackerReproducible, SecondRunGivesTheSameBytes) {
    std::string dir = MakeTempDir("packer-repro");
    PutFile(dir + "/in/a.txt", AsString(TextBytes(5000, 31)));
    PutFile(dir + "/in/sub/b.bin", AsString(RandomBytes(3000, 32)));
    PutFile(dir + "/in/old.txt", "old");
    fs::create_directories(dir + "/in/empty");  // a folder read is left alone too
    // An access time older than the write time: a plain read would move it
    // under strictatime and relatime alike.
    const struct timespec old[2] = {{1000000000, 0}, {1200000000, 500}};
    for (const char* name : {"a.txt", "sub/b.bin", "old.txt", "empty"}) {
        ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/in/" + name).c_str(), old, 0), 0) << name;
    }
    const struct timespec recent[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/in/a.txt").c_str(), recent, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/in/old.txt").c_str(), old, 0), 0);
    auto create = [&](const std::string& out, const std::vector<std::string>& env) {
        RunResult r = RunProgram({TarnwickPath(), "create", "-q", "--stub", "none", "-o", out, "in"}, "", dir, env, 600);
        EXPECT_EQ(r.exitCode, 0) << out << ": " << r.err;
        return ReadFileBytes(dir + "/" + out);
    };
    for (const std::vector<std::string>& env : {std::vector<std::string>{}, {"SOURCE_DATE_EPOCH=1500000000"}}) {
        const std::string context = env.empty() ? "no epoch" : env[0];
        std::string first = create("1.twk", env);
        EXPECT_EQ(ReadFileTimes(dir + "/in/sub/b.bin").lastAccess, FileTimeOf(1000000000)) << context;
        EXPECT_EQ(ReadFileTimes(dir + "/in/empty").lastAccess, FileTimeOf(1000000000)) << context;
        EXPECT_TRUE(create("2.twk", env) == first) << context;
    }
    // Capped at 2017-07-14 02:40:00: a.txt's times (2023), and no earlier one.
    RunResult list = Tarnwick({"list", "--json", "1.twk"}, dir);
    ASSERT_EQ(list.exitCode, 0) << list.err;
    const std::string cap = "2017-07-14T02:40:00.0000000Z";
    EXPECT_TRUE(Contains(list.out, "\"name\": \"in\\\\a.txt\", \"type\": \"file\", \"size\": 5000, \"creationTime\": \"" + cap +
                                       "\", \"lastAccessTime\": \"" + cap + "\", \"lastWriteTime\": \"" + cap + "\""))
        << list.out;
    EXPECT_TRUE(Contains(list.out, "\"lastAccessTime\": \"2001-09-09T01:46:40.0000000Z\", "
                                   "\"lastWriteTime\": \"2008-01-10T21:20:00.0000005Z\""))
        << list.out;
    for (const char* bad : {"SOURCE_DATE_EPOCH=12abc", "SOURCE_DATE_EPOCH=-5", "SOURCE_DATE_EPOCH= 7"}) {
        RunResult r = RunProgram({TarnwickPath(), "create", "-q", "--stub", "none", "-o", "bad.twk", "in"}, "", dir,
                                 {bad}, 600);
        EXPECT_EQ(r.exitCode, 3) << bad << ": " << r.err;
        EXPECT_FALSE(fs::exists(dir + "/bad.twk")) << bad;
    }
}

// -T and --threads reach the encoder; the archive is the same as with the
// default number of threads. (The bytes for many thread counts are
// compared in the unit tests.) The first run only settles the access times
// that reading leaves.
TEST(PackerThreads, SameArchiveWhateverTheThreads) {
    std::string dir = MakeTempDir("packer-threads");
    ASSERT_EQ(Tarnwick({"create", "-q", "--stub", "none", "-o", dir + "/settle.twk", "src"}, Tree()).exitCode, 0);
    std::vector<std::vector<std::string>> runs = {{}, {"-T", "1"}, {"--threads=3"}, {"--threads", "8"}};
    std::vector<std::string> archives;
    for (const auto& options : runs) {
        std::vector<std::string> args = {"create", "-q", "--stub", "none", "-o", dir + "/a.twk"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back("src");
        RunResult r = Tarnwick(args, Tree());
        ASSERT_EQ(r.exitCode, 0) << r.err;
        archives.push_back(ReadFileBytes(dir + "/a.twk"));
    }
    for (size_t i = 1; i < archives.size(); ++i) EXPECT_TRUE(archives[i] == archives[0]) << runs[i][0];
    for (const char* bad : {"0", "-2", "two", "", "1x"}) {
        RunResult r = Tarnwick({"create", "-q", "--threads", bad, "--stub", "none", "-o", dir + "/bad.twk", "src"},
                               Tree());
        EXPECT_EQ(r.exitCode, 3) << bad;
        EXPECT_TRUE(Contains(r.err, "--threads")) << r.err;
        EXPECT_FALSE(fs::exists(dir + "/bad.twk")) << bad;
    }
}

// The entry names `list` shows, folders with their trailing backslash.
std::set<std::string> ListedNames(const std::string& listing) {
    std::set<std::string> names;
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = listing.find('\n', start);
        std::string line = listing.substr(start, end - start);
        size_t gap = line.rfind("  ");
        if (line.find(" files, ") == std::string::npos && gap != std::string::npos) names.insert(line.substr(gap + 2));
        start = end == std::string::npos ? listing.size() : end + 1;
    }
    return names;
}

// --exclude matches whole entry names: * and ? within a component, ** across
// folders, / or \ between them; a matching folder goes with all it holds,
// and one left empty is still stored as a folder.
TEST(PackerInputs, ExcludeMatchesGlobsOnTheEntryName) {
    std::string dir = MakeTempDir("packer-exclude");
    for (const char* name : {"in/a.txt", "in/b.log", "in/ab.txt", "in/sub/c.log", "in/sub/deep/d.log",
                             "in/sub/keep.txt", "in/build/x.o", "in/build/y/z.txt", "in/\xC3\xA9.txt"}) {
        PutFile(dir + "/" + name, name);
    }
    const std::set<std::string> all = {"in\\a.txt", "in\\b.log", "in\\ab.txt", "in\\sub\\c.log",
                                       "in\\sub\\deep\\d.log", "in\\sub\\keep.txt", "in\\build\\x.o",
                                       "in\\build\\y\\z.txt", "in\\\xC3\xA9.txt"};
    struct Case {
        std::vector<std::string> patterns;
        std::set<std::string> gone;    // of `all`
        std::set<std::string> folders;  // folder entries the exclusion leaves
    };
    const std::vector<Case> cases = {
        {{"*.log"}, {}, {}},  // the top holds only "in"
        {{"**/*.log"}, {"in\\b.log", "in\\sub\\c.log", "in\\sub\\deep\\d.log"}, {"in\\sub\\deep\\"}},
        {{"in\\sub\\*"}, {"in\\sub\\c.log", "in\\sub\\deep\\d.log", "in\\sub\\keep.txt"}, {"in\\sub\\"}},
        {{"in/build"}, {"in\\build\\x.o", "in\\build\\y\\z.txt"}, {}},
        {{"in/?.txt"}, {"in\\a.txt", "in\\\xC3\xA9.txt"}, {}},
        {{"**/deep/**", "in//build/y/"}, {"in\\sub\\deep\\d.log", "in\\build\\y\\z.txt"}, {}},
        {{"in/**/*.o", "**/k*p.txt"}, {"in\\build\\x.o", "in\\sub\\keep.txt"}, {}},
        {{"in"}, {"in\\a.txt"}, {}},  // everything: nothing to store
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"create", "-q", "--stub", "none", "-o", "-"};
        std::string context;
        for (const std::string& p : c.patterns) {
            args.insert(args.end(), {"--exclude", p});
            context += p + " ";
        }
        args.push_back("in");
        RunResult made = Tarnwick(args, dir);
        if (c.patterns[0] == "in") {
            EXPECT_EQ(made.exitCode, 4) << context;
            EXPECT_TRUE(Contains(made.err, "nothing to store")) << context << made.err;
            continue;
        }
        ASSERT_EQ(made.exitCode, 0) << context << made.err;
        RunResult list = Tarnwick({"list", "-"}, dir, made.out);
        ASSERT_EQ(list.exitCode, 0) << context << list.err;
        std::set<std::string> expected = c.folders;
        for (const std::string& name : all)
            if (!c.gone.count(name)) expected.insert(name);
        EXPECT_EQ(ListedNames(list.out), expected) << context;
    }
    EXPECT_EQ(Tarnwick({"create", "--exclude", "", "--stub", "none", "-o", "x.twk", "in"}, dir).exitCode, 3);
    EXPECT_EQ(Tarnwick({"create", "--exclude", "/", "--stub", "none", "-o", "x.twk", "in"}, dir).exitCode, 3);
}

// --files-from takes paths as the command line does, from a file (CR LF or
// LF, blank lines passed over) or from standard input, beside the paths given.
TEST(PackerInputs, FilesFromAFileOrStandardInput) {
    std::string dir = MakeTempDir("packer-files-from");
    PutFile(dir + "/in/a b.txt", "blank in the name");
    PutFile(dir + "/in/sub/c.txt", "c");
    PutFile(dir + "/in/unlisted.txt", "u");
    PutFile(dir + "/top.txt", "t");
    PutFile(dir + "/list", "in/a b.txt\r\n\r\n   \nin/sub\n");
    const std::set<std::string> expected = {"a b.txt", "sub\\c.txt", "top.txt"};
    RunResult r = Tarnwick({"create", "-q", "--stub", "none", "--files-from", "list", "-o", "f.twk", "top.txt"}, dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ListedNames(Tarnwick({"list", "f.twk"}, dir).out), expected);
    r = Tarnwick({"create", "-q", "--stub", "none", "--files-from", "-", "-o", "s.twk", "top.txt"}, dir,
                 ReadFileBytes(dir + "/list"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ListedNames(Tarnwick({"list", "s.twk"}, dir).out), expected);
    // A listed path that is missing is named like one on the command line.
    r = Tarnwick({"create", "-q", "--stub", "none", "--files-from", "-", "-o", "m.twk"}, dir, "in/a b.txt\nin/gone\n");
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_TRUE(Contains(r.err, "\"in/gone\": No such file or directory")) << r.err;
    EXPECT_FALSE(fs::exists(dir + "/m.twk"));
    EXPECT_EQ(Tarnwick({"create", "-q", "--stub", "none", "--files-from", "nolist", "-o", "n.twk"}, dir).exitCode, 4);
    EXPECT_EQ(Tarnwick({"create", "-q", "--stub", "none", "--files-from", "-", "-o", "e.twk"}, dir, "\n\n").exitCode,
              3);  // no PATH at all
}

// A crafted header just long enough to carry a PE checksum field.
std::string TinyPeStub() {
    std::string pe(0x40 + 4 + 20 + 96, '\0');
    pe[0] = 'M';
    pe[1] = 'Z';
    pe[0x3C] = 0x40;
    pe.replace(0x40, 4, std::string("PE\0\0", 4));
    pe[0x44] = 0x4C;  // i386
    pe[0x45] = 0x01;
    pe[0x44 + 16] = 96;  // SizeOfOptionalHeader
    pe[0x58] = 0x0B;     // PE32
    pe[0x59] = 0x01;
    return pe;
}

// -o - gives the same bytes as -o FILE (a Windows program too: its checksum
// covers the whole output), and list, test and extract read them from "-".
TEST(PackerInputs, StandardOutputAndInputRoundTrip) {
    std::string dir = MakeTempDir("packer-stdio");
    PutFile(dir + "/stub.exe", TinyPeStub());
    for (const std::vector<std::string>& stub :
         {std::vector<std::string>{"--stub", "none"}, {"--stub", "native"}, {"--stub-file", dir + "/stub.exe"}}) {
        const std::string context = stub.back();
        std::vector<std::string> args = {"create", "-q"};
        args.insert(args.end(), stub.begin(), stub.end());
        args.insert(args.end(), {"-o", dir + "/file.out", "src"});
        RunResult toFile = Tarnwick(args, Tree());
        ASSERT_EQ(toFile.exitCode, 0) << context << toFile.err;
        args[args.size() - 2] = "-";
        RunResult piped = Tarnwick(args, Tree());
        ASSERT_EQ(piped.exitCode, 0) << context << piped.err;
        EXPECT_EQ(piped.err, "") << context;
        ExpectSameBytes(ReadFileBytes(dir + "/file.out"), piped.out, context);
    }
    RunResult piped = Tarnwick({"create", "--stub", "none", "-o", "-", "src"}, Tree());
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_TRUE(Contains(piped.err, "standard output: 327 entries")) << piped.err;  // the summary stays off the archive
    RunResult list = Tarnwick({"list", "-"}, "", piped.out);
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_TRUE(Contains(list.out, "325 files, 2 folders, ")) << list.out;
    EXPECT_EQ(Tarnwick({"test", "-q", "-"}, "", piped.out).exitCode, 0);
    RunResult x = Tarnwick({"extract", "-q", "-", "-C", dir + "/x"}, "", piped.out);
    ASSERT_EQ(x.exitCode, 0) << x.err;
    ExpectSameTree(Tree() + "/src", dir + "/x/src");
    // Damage and noise on standard input fail as in a file.
    std::string damaged = piped.out;
    damaged[damaged.size() / 2] ^= 0x20;
    RunResult bad = Tarnwick({"test", "-q", "-"}, "", damaged);
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(Contains(bad.err, "tarnwick: -: damaged block")) << bad.err;
    RunResult noise = Tarnwick({"list", "-"}, "", AsString(RandomBytes(3000, 12)));
    EXPECT_EQ(noise.exitCode, 1);
    EXPECT_EQ(noise.err, "tarnwick: -: not an archive\n");
}

// A terminal gets no archive bytes, and gives none: both are wrong command
// lines. The run is put on a pseudo-terminal by python's pty module.
TEST(PackerInputs, RefusesATerminalForTheArchive) {
    std::string dir = MakeTempDir("packer-tty");
    PutFile(dir + "/in/a.txt", "a");
    const char* script =
        "import os, pty, sys\n"
        "pid, fd = pty.fork()\n"
        "if pid == 0:\n"
        "    os.chdir(sys.argv[1]); os.execv(sys.argv[2], sys.argv[2:])\n"
        "out = b''\n"
        "while True:\n"
        "    try: chunk = os.read(fd, 4096)\n"
        "    except OSError: break\n"
        "    if not chunk: break\n"
        "    out += chunk\n"
        "_, status = os.waitpid(pid, 0)\n"
        "sys.stdout.write('%d|%s' % (os.waitstatus_to_exitcode(status), out.decode(errors='replace')))\n";
    for (const std::vector<std::string>& args : {std::vector<std::string>{"create", "--stub", "none", "-o", "-", "in"},
                                                 {"list", "-"}, {"extract", "-", "-C", "t"}}) {
        std::vector<std::string> argv = {"python3", "-c", script, dir, TarnwickPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        RunResult r = RunProgram(argv, "", "", {}, 60);
        EXPECT_EQ(r.out.substr(0, 2), "3|") << args[0] << ": " << r.out << r.err;
        EXPECT_TRUE(Contains(r.out, "terminal")) << args[0] << ": " << r.out;
    }
    EXPECT_FALSE(fs::exists(dir + "/t"));
}

// Every input that cannot be stored is named in one run, with nothing
// written; --skip-unreadable leaves out dangling links and unreadable
// files with a warning, but still refuses what no option makes storable.
TEST(PackerInputs, EveryProblemNamedAndUnreadableOnesSkippedOnRequest) {
    std::string dir = MakeTempDir("packer-problems");
    PutFile(dir + "/in/fine.txt", "fine");
    PutFile(dir + "/in/sub/also-fine.txt", "fine too");
    ASSERT_EQ(symlink("/nonexistent/target", (dir + "/in/dangling").c_str()), 0);
    ASSERT_EQ(symlink("../missing", (dir + "/in/sub/broken").c_str()), 0);
    const bool asRoot = geteuid() == 0;  // root reads any file
    if (!asRoot) {
        PutFile(dir + "/in/locked.txt", "x");
        chmod((dir + "/in/locked.txt").c_str(), 0);
        fs::create_directories(dir + "/in/closed");
        chmod((dir + "/in/closed").c_str(), 0);
    }
    fs::create_directories(dir + "/out");
    auto create = [&](std::vector<std::string> options) {
        std::vector<std::string> args = {"create", "-q", "--stub", "none", "-o", "out/a.twk"};
        args.insert(args.end(), options.begin(), options.end());
        return Tarnwick(args, dir);
    };
    std::vector<std::string> unreadable = {"\"in/dangling\": a link to nothing", "\"in/sub/broken\": a link to nothing"};
    if (!asRoot) unreadable.insert(unreadable.end(), {"\"in/locked.txt\": cannot be read", "\"in/closed\": cannot be read"});

    RunResult r = create({"in"});
    EXPECT_EQ(r.exitCode, 4);
    for (const std::string& line : unreadable) EXPECT_TRUE(Contains(r.err, "tarnwick: " + line)) << line << r.err;
    EXPECT_TRUE(Contains(r.err, std::to_string(unreadable.size()) + " inputs cannot be stored (each named above)"))
        << r.err;
    EXPECT_TRUE(fs::is_empty(dir + "/out"));

    r = create({"--skip-unreadable", "in"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const std::string& line : unreadable) {
        EXPECT_TRUE(Contains(r.err, "tarnwick: warning: " + line)) << line << r.err;
    }
    EXPECT_EQ(ListedNames(Tarnwick({"list", "out/a.twk"}, dir).out),
              (std::set<std::string>{"in\\fine.txt", "in\\sub\\also-fine.txt"}));
    fs::remove(dir + "/out/a.twk");

    // Names and special files stop the run even so, each named with the rest.
    PutFile(dir + "/in/con.txt", "device name");
    ASSERT_EQ(mkfifo((dir + "/in/pipe").c_str(), 0644), 0);
    r = create({"--skip-unreadable", "in", "in/nothing-here"});
    EXPECT_EQ(r.exitCode, 4);
    for (const char* line : {"\"in/con.txt\": the extractor refuses the name", "\"in/pipe\": a named pipe cannot be stored",
                             "\"in/nothing-here\": No such file or directory", "3 inputs cannot be stored"}) {
        EXPECT_TRUE(Contains(r.err, line)) << line << ": " << r.err;
    }
    EXPECT_TRUE(Contains(r.err, "warning: \"in/dangling\"")) << r.err;
    EXPECT_TRUE(fs::is_empty(dir + "/out"));
    if (!asRoot) chmod((dir + "/in/closed").c_str(), 0755);
}

// The default extractor is the 32-bit Windows one; --stub-file takes any.
TEST(PackerStubs, Win32ByDefaultAndAnyFileOnRequest) {
    std::string dir = MakeTempDir("packer-stubs");
    PutFile(dir + "/in/hello.txt", "hello\r\n");
    RunResult r = Tarnwick({"create", "-q", "-o", dir + "/setup.exe", "in"}, dir);
    if (std::string(TARNWICK_WIN32_SFX).empty()) {
        EXPECT_EQ(r.exitCode, 4);
        EXPECT_TRUE(Contains(r.err, "win32 extractor is not available")) << r.err;
    } else {
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::string stubBytes = ReadFileBytes(TARNWICK_WIN32_SFX);
        // The extractor, its checksum field (now the whole file's) aside.
        const size_t field = (static_cast<uint8_t>(stubBytes[60]) | static_cast<uint8_t>(stubBytes[61]) << 8) + 24 + 64;
        std::string made = ReadFileBytes(dir + "/setup.exe").substr(0, stubBytes.size());
        made.replace(field, 4, stubBytes, field, 4);
        EXPECT_EQ(made, stubBytes);
        EXPECT_EQ(Tarnwick({"test", "-q", dir + "/setup.exe"}).exitCode, 0);
    }
    PutFile(dir + "/stub.bin", "any leading bytes");
    r = Tarnwick({"create", "-q", "--stub-file", dir + "/stub.bin", "-o", dir + "/custom.bin", "in"}, dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFileBytes(dir + "/custom.bin").substr(0, 17), "any leading bytes");
    EXPECT_EQ(Tarnwick({"test", "-q", dir + "/custom.bin"}).exitCode, 0);
    EXPECT_EQ(Tarnwick({"create", "--stub", "win16", "-o", dir + "/x", "in"}, dir).exitCode, 3);
}

class PackerProtected : public testing::TestWithParam<SfxKind> {};

// Password, message (LF lines become CR LF) and run command reach the
// extractor; tarnwick reads the archive with the password file only.
TEST_P(PackerProtected, PasswordMessageAndRunCommand) {
    const SfxKind kind = GetParam();
    std::string dir = MakeTempDir("packer-protected");
    PutFile(dir + "/in/secret.txt", AsString(TextBytes(50000, 9)));
    PutFile(dir + "/pw", "s3cret\n");
    PutFile(dir + "/wrong", "guess\n");
    PutFile(dir + "/msg", "Welcome\nline two");
    std::string program = dir + "/out/setup.exe";
    fs::create_directories(dir + "/out");
    RunResult r = Tarnwick({"create", "-q", "--stub", kind == kNativeSfx ? "native" : "win64", "--password-file",
                            dir + "/pw", "--message-file", dir + "/msg", "--run", "missing-setup.exe", "-o", program,
                            "in"},
                           dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;

    RunResult x = RunSelfExtractor(kind, program, "s3cret\r\n");
    EXPECT_EQ(x.exitCode, 0) << x.out;
    EXPECT_TRUE(Contains(x.out, std::string(kBannerLine) + "Welcome\r\nline two\r\nPassword : ")) << x.out;
    EXPECT_TRUE(Contains(x.out, "Couldn't run missing-setup.exe")) << x.out;
    ExpectSameBytes(TextBytes(50000, 9), ReadFileBytes(dir + "/out/in/secret.txt"));

    RunResult list = Tarnwick({"list", "--json", "--password-file", dir + "/pw", program});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_TRUE(Contains(list.out, "\"runCommand\": \"missing-setup.exe\"")) << list.out;
    EXPECT_TRUE(Contains(list.out, "\"protected\": true")) << list.out;
    r = Tarnwick({"extract", "-q", "--password-file", dir + "/wrong", program, "-C", dir + "/w"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Contains(r.err, "wrong password")) << r.err;
    EXPECT_FALSE(fs::exists(dir + "/w"));
    EXPECT_EQ(Tarnwick({"test", "-q", program}).exitCode, 1);  // no password, no terminal
    r = Tarnwick({"extract", "-q", "--password-file", dir + "/pw", program, "-C", dir + "/ok"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ExpectSameBytes(TextBytes(50000, 9), ReadFileBytes(dir + "/ok/in/secret.txt"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, PackerProtected, testing::ValuesIn(RunnableSfxKinds()),
                         [](const testing::TestParamInfo<SfxKind>& info) { return SfxKindName(info.param); });

// Inputs that cannot be stored stop the run before anything is written:
// no output, no temporary file.
TEST(PackerRefusals, StopBeforeWritingAnything) {
    struct Case {
        const char* name;
        void (*make)(const std::string& in);
        std::vector<std::string> options;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"dangling link", [](const std::string& in) { (void)!symlink("/nonexistent/target", (in + "/link").c_str()); },
         {}, "link"},
        {"named pipe", [](const std::string& in) { mkfifo((in + "/pipe").c_str(), 0644); }, {}, "named pipe"},
        {"dots name", [](const std::string& in) { PutFile(in + "/sub/...", "x"); }, {}, "refuses the name"},
        {"device name", [](const std::string& in) { PutFile(in + "/con.txt", "x"); }, {}, "refuses the name"},
        {"outside 1252", [](const std::string& in) { PutFile(in + "/\xE6\x97\xA5\xE6\x9C\xAC.txt", "x"); }, {},
         "does not fit code page 1252"},
        {"outside 932", [](const std::string& in) { PutFile(in + "/\xC3\xA9t\xC3\xA9\xE2\x82\xAC.txt", "x"); },
         {"--codepage", "932"}, "does not fit code page 932"},
        // The yen sign is 0x5C in code page 932: the extractor reads
        // a\..\x.txt and a\b.txt.
        {"yen dots in 932", [](const std::string& in) { PutFile(in + "/a\xC2\xA5..\xC2\xA5x.txt", "x"); },
         {"--codepage", "932"}, "refuses the name"},
        {"yen in 932", [](const std::string& in) { PutFile(in + "/a\xC2\xA5" "b.txt", "x"); }, {"--codepage", "932"},
         "becomes a backslash in code page 932"},
        {"unreadable", [](const std::string& in) {
             PutFile(in + "/locked.txt", "x");
             chmod((in + "/locked.txt").c_str(), 0);
         }, {}, "cannot be read"},
    };
    for (const Case& c : cases) {
        if (std::string(c.name) == "unreadable" && geteuid() == 0) continue;  // root reads it anyway
        std::string dir = MakeTempDir("packer-refuse");
        PutFile(dir + "/in/fine.txt", "fine");
        c.make(dir + "/in");
        std::vector<std::string> args = {"create", "-q", "--stub", "none", "-o", dir + "/out/a.twk"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("in");
        fs::create_directories(dir + "/out");
        RunResult r = Tarnwick(args, dir);
        EXPECT_EQ(r.exitCode, 4) << c.name;
        EXPECT_TRUE(Contains(r.err, c.message)) << c.name << ": " << r.err;
        EXPECT_TRUE(fs::is_empty(dir + "/out")) << c.name;
    }
}

// Names outside ASCII are stored in the code page asked for, and read
// back from it.
TEST(PackerCodePages, NamesRoundTripThroughTheCodePage) {
    std::string dir = MakeTempDir("packer-codepage");
    const std::string cafe = "caf\xC3\xA9 \xE2\x82\xAC.txt";        // café €.txt: in 1252
    const std::string nihon = "\xE6\x97\xA5\xE6\x9C\xAC\xE3\x82\xBD.txt";  // 日本ソ.txt: 932, ソ ends in 0x5C
    PutFile(dir + "/in/" + cafe, "latin");
    PutFile(dir + "/jp/" + nihon, "japanese");
    ASSERT_EQ(Tarnwick({"create", "-q", "--stub", "none", "-o", "latin.twk", "in"}, dir).exitCode, 0);
    ASSERT_EQ(Tarnwick({"create", "-q", "--stub", "none", "--codepage", "932", "-o", "jp.twk", "jp"}, dir).exitCode, 0);
    // The stored bytes: 1252 for é and €, Shift-JIS for the Japanese name.
    EXPECT_TRUE(Contains(Tarnwick({"list", "--codepage", "1252", dir + "/latin.twk"}).out, "in\\" + cafe));
    RunResult raw = Tarnwick({"list", "--json", "--codepage", "932", dir + "/jp.twk"});
    EXPECT_TRUE(Contains(raw.out, "\"jp\\\\" + nihon + "\"")) << raw.out;
    ASSERT_EQ(Tarnwick({"extract", "-q", "latin.twk", "-C", "x"}, dir).exitCode, 0);
    ASSERT_EQ(Tarnwick({"extract", "-q", "--codepage", "932", "jp.twk", "-C", "x"}, dir).exitCode, 0);
    EXPECT_EQ(ReadFileBytes(dir + "/x/in/" + cafe), "latin");
    EXPECT_EQ(ReadFileBytes(dir + "/x/jp/" + nihon), "japanese");
    if (HaveWin64Sfx()) {
        // The Windows extractor in a Japanese locale makes the same name.
        std::string run = MakeTempDir("packer-codepage-wine");
        ASSERT_EQ(Tarnwick({"create", "-q", "--stub", "win64", "--codepage", "932", "-o", run + "/setup.exe", "jp"}, dir)
                      .exitCode, 0);
        SfxOptions options;
        options.locale = "ja_JP.UTF-8";
        RunResult x = RunSelfExtractor(kWin64Sfx, run + "/setup.exe", "", {}, "", options);
        EXPECT_EQ(x.exitCode, 0) << x.out;
        EXPECT_EQ(ReadFileBytes(run + "/jp/" + nihon), "japanese");
    }
}

// Names stored in code page 932, where the trail byte of 表 (0x95 0x5C)
// and ソ (0x83 0x5C) is a backslash: with --codepage 932 every command
// steps them as the Windows extractor does, so 表CON.txt is one component
// and a real CON component is still refused.
TEST(PackerCodePages, Names932AreSteppedInTheirCodePage) {
    std::string dir = MakeTempDir("packer-codepage-932");
    const std::string hyoCon = "\xE8\xA1\xA8" "CON.txt";  // 表CON.txt
    PutFile(dir + "/jp/" + hyoCon, "table");
    ASSERT_EQ(Tarnwick({"create", "-q", "--stub", "none", "--codepage", "932", "-o", "made.twk", "jp"}, dir).exitCode, 0);
    struct Case {
        std::string archive;
        std::string extracted;  // the UTF-8 path it gives; empty: refused
    };
    auto archiveOf = [&](const std::string& name, const std::string& stored) {
        EntryInput e;
        e.name = stored;
        e.contents = {'x'};
        std::vector<uint8_t> bytes = MakeArchive({e});
        WriteFileBytes(dir + "/" + name, std::string(bytes.begin(), bytes.end()));
        return name;
    };
    const std::vector<Case> cases = {
        {"made.twk", "jp/" + hyoCon},
        {archiveOf("sep.twk", "\x83\x5C\\x.txt"), "\xE3\x82\xBD/x.txt"},  // ソ\x.txt
        {archiveOf("con.twk", "CON.txt"), ""},
        {archiveOf("hyo-con.twk", "\x95\x5C\\CON.txt"), ""},              // 表\CON.txt
        {archiveOf("up.twk", "\x83\x5C\\..\\x"), ""},                    // ソ\..\x
    };
    for (const Case& c : cases) {
        const std::string target = "x-" + c.archive;
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"list", "--codepage", "932", c.archive},
                 {"test", "-q", "--codepage", "932", c.archive},
                 {"extract", "-q", "--codepage", "932", c.archive, "-C", target}}) {
            RunResult r = Tarnwick(args, dir);
            EXPECT_EQ(r.exitCode, c.extracted.empty() ? 2 : 0) << args[0] << " " << c.archive << ": " << r.err;
            if (c.extracted.empty()) {
                EXPECT_TRUE(Contains(r.err, ": refused name (")) << args[0] << " " << c.archive << ": " << r.err;
            }
        }
        if (!c.extracted.empty()) {
            EXPECT_TRUE(fs::is_regular_file(dir + "/" + target + "/" + c.extracted)) << c.archive;
        }
    }
    EXPECT_EQ(ReadFileBytes(dir + "/x-made.twk/jp/" + hyoCon), "table");
}

// An existing file stops extract unless a policy says what to do.
TEST(PackerExtract, EachOverwritePolicy) {
    std::string dir = MakeTempDir("packer-overwrite");
    PutFile(dir + "/in/a.txt", "new a");
    PutFile(dir + "/in/b.txt", "new b");
    ASSERT_EQ(Tarnwick({"create", "-q", "--stub", "none", "-o", "p.twk", "in"}, dir).exitCode, 0);
    auto reset = [&] {
        fs::remove_all(dir + "/t");
        PutFile(dir + "/t/in/a.txt", "old a");
    };
    reset();
    RunResult r = Tarnwick({"extract", "-q", "p.twk", "-C", "t"}, dir);
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_TRUE(Contains(r.err, "exists")) << r.err;
    EXPECT_EQ(ReadFileBytes(dir + "/t/in/a.txt"), "old a");

    reset();
    EXPECT_EQ(Tarnwick({"extract", "-q", "--skip-existing", "p.twk", "-C", "t"}, dir).exitCode, 0);
    EXPECT_EQ(ReadFileBytes(dir + "/t/in/a.txt"), "old a");
    EXPECT_EQ(ReadFileBytes(dir + "/t/in/b.txt"), "new b");

    reset();
    EXPECT_EQ(Tarnwick({"extract", "-q", "--overwrite", "p.twk", "-C", "t"}, dir).exitCode, 0);
    EXPECT_EQ(ReadFileBytes(dir + "/t/in/a.txt"), "new a");
    EXPECT_EQ(ReadFileBytes(dir + "/t/in/b.txt"), "new b");
    EXPECT_EQ(Tarnwick({"extract", "--overwrite", "--skip-existing", "p.twk"}, dir).exitCode, 3);
}

// -C takes a path of this system, where a backslash is part of a name:
// -C 'dl\..\..\x' writes only into the folder named so. The paths extract
// prints are -C as given, then the entry's path.
TEST(PackerExtract, DashCIsAPathOfThisSystem) {
    std::string dir = MakeTempDir("packer-dash-c");
    PutFile(dir + "/in/a.txt", "new a");
    PutFile(dir + "/in/sub/b.txt", "new b");
    ASSERT_EQ(Tarnwick({"create", "-q", "--stub", "none", "-o", "p.twk", "in"}, dir).exitCode, 0);
    PutFile(dir + "/x/keep.txt", "outside");  // where dl/../../x leads from work
    fs::create_directories(dir + "/work");
    RunResult r = Tarnwick({"extract", "-q", "-v", "../p.twk", "-C", "dl\\..\\..\\x"}, dir + "/work");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "dl\\..\\..\\x/in/a.txt\ndl\\..\\..\\x/in/sub/b.txt\n");
    EXPECT_EQ(ReadFileBytes(dir + "/work/dl\\..\\..\\x/in/sub/b.txt"), "new b");
    EXPECT_EQ(Snapshot(dir + "/x").size(), 1u);
    EXPECT_FALSE(fs::exists(dir + "/work/dl"));

    struct Case {
        std::vector<std::string> args;
        std::string out, err;  // err: the line after "tarnwick: p.twk: "
        int exitCode;
    };
    const std::string abs = dir + "/abs";
    const std::vector<Case> cases = {
        {{"-C", "t"}, "t/in/a.txt\nt/in/sub/b.txt\n", "", 0},
        {{"-C", "t/"}, "", "file exists (t/in/a.txt), use --overwrite or --skip-existing", 4},
        {{"--skip-existing", "-C", "./t"}, "skipped ./t/in/a.txt\nskipped ./t/in/sub/b.txt\n", "", 0},
        {{"-C", "deep//er/"}, "deep//er/in/a.txt\ndeep//er/in/sub/b.txt\n", "", 0},
        {{"-C", abs}, abs + "/in/a.txt\n" + abs + "/in/sub/b.txt\n", "", 0},
        {{}, "", "file exists (in/a.txt), use --overwrite or --skip-existing", 4},
        {{"-C", "p.twk/sub"}, "", "cannot make folder (p.twk)", 2},
        {{"-C", "file-in-the-way"}, "", "cannot make folder (file-in-the-way/in)", 2},
    };
    PutFile(dir + "/file-in-the-way/in", "a file");
    for (const Case& c : cases) {
        std::vector<std::string> args = {"extract", "-q", "-v", "p.twk"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult run = Tarnwick(args, dir);
        const std::string context = c.args.empty() ? "no -C" : c.args.back();
        EXPECT_EQ(run.exitCode, c.exitCode) << context << ": " << run.err;
        EXPECT_EQ(run.out, c.out) << context;
        EXPECT_EQ(run.err, c.err.empty() ? "" : "tarnwick: p.twk: " + c.err + "\n") << context;
    }
}

// A failure of list, test or extract is one line on standard error,
// "tarnwick: ARCHIVE: what went wrong (where)": no BEL, no CR, no prompt.
void ExpectOneLineError(const RunResult& r, const std::string& archive, const std::string& what,
                        const std::string& context) {
    const std::string line = "tarnwick: " + archive + ": " + what;
    EXPECT_EQ(r.err.substr(0, line.size()), line) << context;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << context << ": " << r.err;
    EXPECT_EQ(r.err.find_first_of("\r\a"), std::string::npos) << context << ": " << r.err;
}

// `list --json` output checked by a real JSON parser: "ENTRIES|ERROR", or
// the parser's complaint.
std::string ParsedJsonSummary(const std::string& document) {
    const char* script =
        "import json, sys\n"
        "d = json.load(sys.stdin)\n"
        "assert set(d) >= {'message', 'runCommand', 'protected', 'entries'}, d\n"
        "print('%d|%s' % (len(d['entries']), d.get('error', '')), end='')\n";
    RunResult r = RunProgram({"python3", "-c", script}, document, "", {}, 60);
    return r.exitCode == 0 ? r.out : "parse failed: " + r.err;
}

// Five files of random bytes: about eight blocks, and where each starts.
ArchiveImage FiveFileArchive() {
    std::vector<EntryInput> entries;
    for (int i = 0; i < 5; ++i) {
        EntryInput e;
        e.name = std::string("f") + char('0' + i) + ".bin";
        e.contents = RandomBytes(6000, 20 + i);
        entries.push_back(e);
    }
    return BuildArchive(ArchiveOptions(), BuildEntryStream(entries));
}

// Each kind of damage gives the same exit code and the same line in every
// command; list shows the entries read before it (as a whole JSON document
// with --json), and extract leaves only whole files.
TEST(PackerRead, DamageIsOneLineWithTheSameExitCodeInEveryCommand) {
    std::string dir = MakeTempDir("packer-damage");
    ArchiveImage image = FiveFileArchive();
    std::string good(image.bytes.begin(), image.bytes.end());
    ASSERT_GE(image.blockStarts.size(), 6u);
    const size_t lastBlock = image.blockStarts.size() - 1;

    struct Case {
        const char* name;
        std::optional<std::string> bytes;  // none: no file at all
        int exitCode;
        std::string what;
        int listed;  // entries list shows before the failure; -1: some, not all
    };
    std::string block3 = good, last = good, signature = good;
    block3[image.blockStarts[3] + 100] ^= 0x10;
    last[image.blockStarts[lastBlock] + 1] ^= 1;
    signature[image.archiveStart + 3] = 'Y';
    const std::string path = dir + "/bad.twk";
    const std::vector<Case> cases = {
        {"sound", good, 0, "", 5},
        {"block 3", block3, 2, "damaged block (block 3)", -1},
        // Every record lies before it: the damage is met in the last file's data.
        {"last block", last, 2, "damaged block (block " + std::to_string(lastBlock) + ")", 5},
        {"signature", signature, 1, "not an archive", 0},
        {"no trailer", good.substr(0, good.size() - 5000), 1, "not an archive", 0},
        {"noise", AsString(RandomBytes(3000, 12)), 1, "not an archive", 0},
        {"missing", std::nullopt, 2, "read error (" + path + ": No such file or directory)", 0},
    };
    for (const Case& c : cases) {
        fs::remove(path);
        if (c.bytes) WriteFileBytes(path, *c.bytes);
        const std::string target = dir + "/x-" + std::to_string(&c - cases.data());
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"test", path}, {"list", path}, {"list", "--json", path}, {"extract", "-q", path, "-C", target}}) {
            const std::string context = std::string(c.name) + ", " + args[0] + (args[1] == "--json" ? " --json" : "");
            RunResult r = Tarnwick(args);
            EXPECT_EQ(r.exitCode, c.exitCode) << context << ": " << r.err;
            if (c.exitCode == 0) {
                EXPECT_EQ(r.err, "") << context;
                if (args[1] == "--json") {
                    EXPECT_EQ(ParsedJsonSummary(r.out), "5|") << context;
                }
                continue;
            }
            ExpectOneLineError(r, path, c.what, context);
            if (args[0] == "test") {
                EXPECT_EQ(r.out, "") << context;
            }
            if (args[1] == "--json") {
                std::string summary = ParsedJsonSummary(r.out);
                EXPECT_EQ(summary.substr(summary.find('|') + 1), c.what) << context << ": " << r.out;
                int listed = atoi(summary.c_str());
                if (c.listed >= 0) {
                    EXPECT_EQ(listed, c.listed) << context;
                } else {
                    EXPECT_TRUE(listed > 0 && listed < 5) << context << ": " << listed;
                }
            } else if (args[0] == "list") {
                // The entries read before the failure, and no count line.
                EXPECT_EQ(r.out.find(" files, "), std::string::npos) << context << ": " << r.out;
            }
        }
        if (fs::exists(target)) {
            for (const auto& [name, bytes] : Snapshot(target)) {
                int i = name[1] - '0';
                EXPECT_TRUE(bytes == AsString(RandomBytes(6000, 20 + i)))
                    << c.name << ": " << name << " is not whole";
            }
        }
    }
}

// Every failure of extract and of opening a protected archive: its exit
// code, and the one line naming the archive and what went wrong where.
TEST(PackerRead, ExitCodesAndErrorLines) {
    std::string dir = MakeTempDir("packer-exit-codes");
    PutFile(dir + "/in/a.txt", "new a");
    PutFile(dir + "/in/b.txt", "new b");
    PutFile(dir + "/pw", "s3cret\n");
    PutFile(dir + "/wrong", "guess\n");
    ASSERT_EQ(Tarnwick({"create", "-q", "--stub", "none", "-o", "plain.twk", "in"}, dir).exitCode, 0);
    ASSERT_EQ(Tarnwick({"create", "-q", "--stub", "none", "--password-file", "pw", "-o", "prot.twk", "in"}, dir)
                  .exitCode, 0);
    auto archiveOf = [&](const std::string& name, const std::string& entryName) {
        EntryInput e;
        e.name = entryName;
        e.contents = {'x'};
        std::vector<uint8_t> bytes = MakeArchive({e});
        WriteFileBytes(dir + "/" + name, std::string(bytes.begin(), bytes.end()));
    };
    archiveOf("refused.twk", "..\\evil.txt");
    archiveOf("cp.twk", "caf\x81.txt");  // 0x81 has no character in code page 1252
    PutFile(dir + "/exists/in/a.txt", "old a");
    fs::create_directories(dir + "/dirs/in/a.txt");  // a folder where a file goes

    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string what;  // the start of the line after "tarnwick: ARCHIVE: "
    };
    const std::vector<Case> cases = {
        {{"extract", "-q", "plain.twk", "-C", "exists"}, 4,
         "file exists (exists/in/a.txt), use --overwrite or --skip-existing"},
        {{"extract", "-q", "--overwrite", "plain.twk", "-C", "dirs"}, 2, "write error (dirs/in/a.txt: "},
        {{"extract", "-q", "plain.twk", "-C", "plain.twk/sub"}, 2, "cannot make folder ("},
        {{"extract", "-q", "refused.twk", "-C", "r"}, 2, "refused name (..\\evil.txt)"},
        {{"extract", "-q", "cp.twk", "-C", "c"}, 4,
         "the name \"caf\xEF\xBF\xBD.txt\" is not in code page 1252 (see --codepage)"},
        {{"extract", "-q", "--password-file", "wrong", "prot.twk", "-C", "w"}, 1, "wrong password"},
        {{"test", "-q", "prot.twk"}, 1, "the archive is protected: give --password-file"},
        {{"list", "prot.twk"}, 1, "the archive is protected: give --password-file"},
    };
    for (const Case& c : cases) {
        std::string context;
        for (const std::string& a : c.args) context += a + " ";
        RunResult r = Tarnwick(c.args, dir);
        EXPECT_EQ(r.exitCode, c.exitCode) << context << r.err;
        std::string archive = *std::find_if(c.args.begin(), c.args.end(), [](const std::string& a) {
            return a.size() > 4 && a.compare(a.size() - 4, 4, ".twk") == 0;
        });
        ExpectOneLineError(r, archive, c.what, context);
        EXPECT_EQ(r.out, "") << context;
    }
    EXPECT_FALSE(fs::exists(dir + "/r/evil.txt") || fs::exists(dir + "/evil.txt"));
    EXPECT_FALSE(fs::exists(dir + "/w"));
    EXPECT_EQ(ReadFileBytes(dir + "/exists/in/a.txt"), "old a");
}

// list names every entry with its size; --json carries the same.
TEST(PackerList, PlainAndJson) {
    RunResult r = Tarnwick({"create", "-q", "--stub", "none", "-o", "list.twk", "src"}, Tree());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    RunResult plain = Tarnwick({"list", "list.twk"}, Tree());
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_TRUE(Contains(plain.out, "       20000  ")) << plain.out.substr(0, 400);
    EXPECT_TRUE(Contains(plain.out, "src\\readme.txt\n"));
    EXPECT_TRUE(Contains(plain.out, "src\\empty\\inner\\\n"));
    EXPECT_TRUE(Contains(plain.out, "325 files, 2 folders, "));
    RunResult json = Tarnwick({"list", "--json", "list.twk"}, Tree());
    ASSERT_EQ(json.exitCode, 0);
    EXPECT_TRUE(Contains(json.out, "{\"name\": \"src\\\\a\\\\b\\\\c\\\\deep.txt\", \"type\": \"file\", \"size\": 3004"));
    EXPECT_TRUE(Contains(json.out, "{\"name\": \"src\\\\a\\\\also-empty\\\\\", \"type\": \"folder\"}"));
    fs::remove(Tree() + "/list.twk");
}

// Names with control bytes cannot erase, recolour or forge a line of list,
// of extract -v or of an error line: they are shown escaped ("\x1b"), and
// list --json gives them exactly.
TEST(PackerList, ControlBytesInNamesAreEscaped) {
    std::string dir = MakeTempDir("packer-controls");
    const std::vector<std::pair<std::string, std::string>> names = {
        {"a\x1B[2K\rforged.txt", "a\\x1b[2K\\x0dforged.txt"},
        {"b\nc\x7F.txt", "b\\x0ac\\x7f.txt"},
        {"d\xC2\x9B" "31m.txt", "d\\xc2\\x9b31m.txt"},  // CSI as a C1 control
        {"bin\\x86.txt", "bin\\x5cx86.txt"},              // the folder bin, the file x86.txt
    };
    std::vector<EntryInput> entries;
    std::string hexNames;
    for (const auto& [stored, shown] : names) {
        EntryInput e;
        e.name = stored;
        e.contents = {'x'};
        entries.push_back(e);
        for (unsigned char c : stored) {
            char hex[3];
            snprintf(hex, sizeof hex, "%02x", c);
            hexNames += hex;
        }
        hexNames += " ";
    }
    std::vector<uint8_t> bytes = MakeArchive(entries);
    WriteFileBytes(dir + "/c.twk", std::string(bytes.begin(), bytes.end()));
    auto expectNoControls = [](const std::string& text, const std::string& context) {
        for (size_t i = 0; i < text.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            EXPECT_TRUE((c >= 0x20 || c == '\n') && c != 0x7F) << context << ": byte " << i << " of " << text;
            if (c == 0xC2 && i + 1 < text.size()) {
                EXPECT_GE(static_cast<unsigned char>(text[i + 1]), 0xA0) << context << ": " << text;
            }
        }
    };

    RunResult list = Tarnwick({"list", "--codepage", "utf8", "c.twk"}, dir);
    ASSERT_EQ(list.exitCode, 0) << list.err;
    expectNoControls(list.out, "list");
    EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 5) << list.out;
    for (const auto& [stored, shown] : names) EXPECT_TRUE(Contains(list.out, "  " + shown + "\n")) << shown;

    const char* script =
        "import json, sys\n"
        "print(' '.join(e['name'].encode().hex() for e in json.load(sys.stdin)['entries']), end=' ')\n";
    RunResult json = Tarnwick({"list", "--json", "--codepage", "utf8", "c.twk"}, dir);
    ASSERT_EQ(json.exitCode, 0) << json.err;
    expectNoControls(json.out, "list --json");
    EXPECT_EQ(RunProgram({"python3", "-c", script}, json.out, "", {}, 60).out, hexNames);

    RunResult x = Tarnwick({"extract", "-q", "-v", "--codepage", "utf8", "c.twk", "-C", "t"}, dir);
    ASSERT_EQ(x.exitCode, 0) << x.err;
    expectNoControls(x.out, "extract -v");
    EXPECT_TRUE(Contains(x.out, "t/a\\x1b[2K\\x0dforged.txt\n")) << x.out;
    EXPECT_TRUE(Contains(x.out, "t/bin/x86.txt\n")) << x.out;
    EXPECT_EQ(ReadFileBytes(dir + "/t/b\nc\x7F.txt"), "x");

    EntryInput refused;
    refused.name = "..\\\x1B]0;title\x07";
    refused.contents = {'x'};
    bytes = MakeArchive({refused});
    WriteFileBytes(dir + "/r.twk", std::string(bytes.begin(), bytes.end()));
    for (const char* command : {"list", "test", "extract"}) {
        RunResult r = Tarnwick({command, "--codepage", "utf8", "r.twk"}, dir);
        EXPECT_EQ(r.exitCode, 2) << command;
        ExpectOneLineError(r, "r.twk", "refused name (..\\\\x1b]0;title\\x07)", command);
        expectNoControls(r.err, command);
    }
}

TEST(PackerUsage, HelpAndWrongCommandLines) {
    for (const char* command : {"create", "list", "test", "extract"}) {
        RunResult r = Tarnwick({command, "--help"});
        EXPECT_EQ(r.exitCode, 0) << command;
        EXPECT_TRUE(Contains(r.out, std::string("usage: tarnwick ") + command)) << command;
    }
    EXPECT_EQ(Tarnwick({}).exitCode, 3);
    EXPECT_EQ(Tarnwick({"pack"}).exitCode, 3);
    EXPECT_EQ(Tarnwick({"create", "src"}).exitCode, 3);           // no -o
    EXPECT_EQ(Tarnwick({"list", "--bogus", "x"}).exitCode, 3);
    EXPECT_EQ(Tarnwick({"test", "/nonexistent.twk"}).exitCode, 2);  // the extractor's read error
}

}  // namespace
