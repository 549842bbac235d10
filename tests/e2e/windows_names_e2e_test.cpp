// tarnwick create in every Windows ANSI code page, and the names a Windows
// extractor could not create: refused all at once before anything is
// written, while the native extractor and bare archives keep the names
// POSIX can hold; and what each extractor refuses to expand.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/sfx_fixture.h"
#include "tests/support/test_data.h"

namespace fs = std::filesystem;

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t Lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// The smallest file that passes for a Windows program: an MS-DOS header
// whose e_lfanew points at "PE\0\0". It is never run; create refuses first.
std::string FakeWindowsProgram(const std::string& dir) {
    std::string bytes(0x48, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    bytes[0x3C] = 0x40;
    bytes[0x40] = 'P';
    bytes[0x41] = 'E';
    WriteFileBytes(dir + "/fake-pe.exe", bytes);
    return dir + "/fake-pe.exe";
}

// Each page stores a name of its own script, and list, extract and the
// bytes in the archive agree on it: a wrong converter would store other
// bytes, which the UTF-8 view would then show.
TEST(PackerCodePages, EachAnsiCodePageRoundTripsThroughListAndExtract) {
    struct Case {
        const char* page;
        const char* name;
    };
    const Case cases[] = {
        {"874", "\xE0\xB8\x81\xE0\xB8\xB2\xE0\xB8\xA3.txt"},                   // การ
        {"932", "\xE8\xA1\xA8\xE3\x82\xBD.txt"},                               // 表ソ: trail bytes 0x5C
        {"936", "\xE4\xB8\xAD\xE6\x96\x87.txt"},                               // 中文
        {"949", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4.txt"},                   // 한국어
        {"950", "\xE5\x8A\x9F\xE8\x83\xBD.txt"},                               // 功能: 功 ends in 0x5C
        {"1250", "\xC5\x81\xC3\xB3\x64\xC5\xBA.txt"},                          // Łódź
        {"1251", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt"},      // Привет
        {"1252", "Cr\xC3\xA8me \xE2\x82\xAC.txt"},                             // Crème €
        {"1253", "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1.txt"},      // Ελλάδα
        {"1254", "\xC4\xB0stanbul \xC5\x9F" "ehir.txt"},                       // İstanbul şehir
        {"1255", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D.txt"},                      // שלום
        {"1256", "\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A.txt"},                      // عربي
        {"1257", "\xC4\x84\xC5\xBEuolas.txt"},                                 // Ąžuolas
        {"1258", "Vi\xE1\xBB\x87t Nam.txt"},                                   // Việt Nam
    };
    const std::string dir = MakeTempDir("codepages");
    for (const Case& c : cases) {
        const std::string page = c.page, in = "in-" + page, archive = page + ".twk";
        PutFile(dir + "/" + in + "/" + c.name, page);
        RunResult made = Tarnwick({"create", "-q", "--stub", "none", "--codepage", page, "-o", archive, in}, dir);
        ASSERT_EQ(made.exitCode, 0) << page << ": " << made.err;
        RunResult list = Tarnwick({"list", "--codepage", page, archive}, dir);
        EXPECT_EQ(list.exitCode, 0) << page << ": " << list.err;
        EXPECT_TRUE(Contains(list.out, in + "\\" + c.name)) << page << ": " << list.out;
        RunResult raw = Tarnwick({"list", "--codepage", "utf8", archive}, dir);
        EXPECT_FALSE(Contains(raw.out, c.name)) << page << ": stored as UTF-8";
        RunResult x = Tarnwick({"extract", "-q", "--codepage", page, archive, "-C", "x-" + page}, dir);
        EXPECT_EQ(x.exitCode, 0) << page << ": " << x.err;
        EXPECT_EQ(ReadFileBytes(dir + "/x-" + page + "/" + in + "/" + c.name), page);
    }
}

// UTF-8 is the code page of the native extractor only: with a Windows
// extractor in front it is a wrong command line, and nothing is written.
TEST(PackerCodePages, Utf8IsForTheNativeExtractorOrABareArchive) {
    const std::string dir = MakeTempDir("codepage-utf8");
    PutFile(dir + "/in/\xE6\x97\xA5\xD0\xAF.txt", "x");  // 日Я: in no ANSI code page at once
    struct Case {
        std::vector<std::string> stub;
        int exitCode;
    };
    const Case cases[] = {
        {{}, 3},  // the default, win32
        {{"--stub", "win32"}, 3},
        {{"--stub", "win64"}, 3},
        {{"--stub-file", FakeWindowsProgram(dir)}, 3},
        {{"--stub", "native"}, 0},
        {{"--stub", "none"}, 0},
    };
    for (const Case& c : cases) {
        const std::string label = c.stub.empty() ? "default" : c.stub[1];
        const std::string out = dir + "/out-" + std::to_string(&c - cases);
        fs::create_directories(out);
        std::vector<std::string> args = {"create", "-q", "--codepage", "utf8", "-o", out + "/a.exe"};
        args.insert(args.end(), c.stub.begin(), c.stub.end());
        args.push_back("in");
        RunResult r = Tarnwick(args, dir);
        EXPECT_EQ(r.exitCode, c.exitCode) << label << ": " << r.err;
        if (c.exitCode == 0) {
            EXPECT_TRUE(Contains(Tarnwick({"list", "--codepage", "utf8", out + "/a.exe"}, dir).out,
                                 "in\\\xE6\x97\xA5\xD0\xAF.txt"));
        } else {
            EXPECT_TRUE(Contains(r.err, "--codepage utf8 is for --stub native or none")) << label << ": " << r.err;
            EXPECT_TRUE(fs::is_empty(out)) << label;
        }
    }
}

// Every name a Windows extractor could not create is named in one run,
// each on a line of its own with the reason, and nothing is written. A
// folder whose name is at fault is named once, not for each file in it.
TEST(PackerWindowsNames, EveryOffendingNameIsListedInOneRun) {
    const std::string dir = MakeTempDir("windows-names");
    struct Case {
        std::vector<std::string> files;  // under in/
        std::string line;                // the line that names the fault
    };
    const std::vector<Case> cases = {
        {{"README.txt", "Readme.txt"}, "\"in/Readme.txt\": differs only in letter case from \"in/README.txt\""},
        {{"Docs/a.txt", "docs/b.txt"}, "\"in/docs\": differs only in letter case from \"in/Docs\""},
        {{"Notes", "NOTES/x.txt"}, "\"in/Notes\": differs only in letter case from \"in/NOTES\""},
        // Отчёт.txt and отчёт.txt: letters of code page 1251
        {{"\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82.txt", "\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82.txt"},
         "\"in/\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82.txt\": differs only in letter case from "
         "\"in/\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82.txt\""},
        {{"dot."}, "\"in/dot.\": ends in a dot"},
        {{"blank "}, "\"in/blank \": ends in a blank"},
        {{"dir./one.txt", "dir./two.txt"}, "\"in/dir.\": ends in a dot"},
        {{"a<b>c"}, "\"in/a<b>c\": holds < >, which no Windows name may hold"},
        {{"why?|*"}, "\"in/why?|*\": holds ? | *"},
        {{"say \"hi\""}, "\"in/say \"hi\"\": holds \""},
        {{"bell\x07"}, "\"in/bell\\x07\": holds a control character"},
        {{"two\nlines"}, "\"in/two\\x0alines\": holds a control character"},
    };
    PutFile(dir + "/in/fine.txt", "fine");
    for (const Case& c : cases)
        for (const std::string& file : c.files) PutFile(dir + "/in/" + file, file);
    // A file named as the folder of other entries: no system holds both.
    PutFile(dir + "/more/in", "a file named in");
    const std::string everywhere = "\"more/in\": a file of the same name as the folder \"in\"";
    fs::create_directories(dir + "/out");

    RunResult r = Tarnwick({"create", "-q", "--codepage", "1251", "--stub-file", FakeWindowsProgram(dir), "-o",
                            "out/setup.exe", "in", "more/"},
                           dir);
    EXPECT_EQ(r.exitCode, 4);
    for (const Case& c : cases) EXPECT_TRUE(Contains(r.err, "tarnwick: " + c.line)) << c.line << "\n" << r.err;
    EXPECT_TRUE(Contains(r.err, everywhere)) << r.err;
    const size_t named = cases.size() + 1;
    EXPECT_TRUE(Contains(r.err, "tarnwick: " + std::to_string(named) + " names cannot be stored")) << r.err;
    EXPECT_EQ(Lines(r.err), named + 1) << r.err;
    EXPECT_TRUE(fs::is_empty(dir + "/out"));

    // A bare archive takes every name POSIX holds; only the clash stays.
    r = Tarnwick({"create", "-q", "--codepage", "1251", "--stub", "none", "-o", "out/a.twk", "in", "more/"}, dir);
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_EQ(r.err, "tarnwick: " + everywhere + "\n");
    EXPECT_TRUE(fs::is_empty(dir + "/out"));
    r = Tarnwick({"create", "-q", "--codepage", "1251", "--stub", "none", "-o", "out/a.twk", "in"}, dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    RunResult x = Tarnwick({"extract", "-q", "--codepage", "1251", "out/a.twk", "-C", "x"}, dir);
    ASSERT_EQ(x.exitCode, 0) << x.err;
    for (const Case& c : cases)
        for (const std::string& file : c.files) EXPECT_EQ(ReadFileBytes(dir + "/x/in/" + file), file) << file;
}

// The devices Windows opens whatever the folder: CONIN$ and CONOUT$, COM
// and LPT with 0 or a superscript digit (¹ is 0xB9 and ³ 0xB3 in 1252).
// Refused like CON, for any extractor, and named one by one.
TEST(PackerWindowsNames, EveryDeviceNameIsRefused) {
    const std::string dir = MakeTempDir("device-names");
    const std::vector<std::string> devices = {"CONOUT$", "conin$.txt", "COM0", "LPT0.log",
                                              "COM\xC2\xB9.txt", "LPT\xC2\xB3"};
    PutFile(dir + "/in/fine.txt", "fine");
    PutFile(dir + "/in/COM\xC2\xB4.txt", "an acute accent, no digit");
    for (const std::string& name : devices) PutFile(dir + "/in/" + name, name);
    fs::create_directories(dir + "/out");
    for (const std::vector<std::string>& stub :
         {std::vector<std::string>{"--stub-file", FakeWindowsProgram(dir)}, {"--stub", "none"}}) {
        std::vector<std::string> args = {"create", "-q", "--codepage", "1252", "-o", "out/a.exe"};
        args.insert(args.end(), stub.begin(), stub.end());
        args.push_back("in");
        RunResult r = Tarnwick(args, dir);
        EXPECT_EQ(r.exitCode, 4) << stub[1];
        for (const std::string& name : devices)
            EXPECT_TRUE(Contains(r.err, "tarnwick: \"in/" + name + "\": the extractor refuses the name \"" + name +
                                            "\" (\"..\", a drive, a device name or an absolute path)"))
                << stub[1] << ": " << name << "\n" << r.err;
        EXPECT_EQ(Lines(r.err), devices.size() + 1) << r.err;
        EXPECT_TRUE(fs::is_empty(dir + "/out"));
    }
}

// What each extractor does with a bare archive holding a name. Windows
// takes * and ? for wildcards and drops a last dot or blank, so its
// extractor refuses them as it refuses a device name; POSIX holds them. The
// superscript devices are the bytes of wine's ANSI code page (1252) there
// and UTF-8 natively.
struct NameRow {
    const char* label;
    const char* name;
    bool refusedNatively, refusedOnWindows;
};

void PrintTo(const NameRow& row, std::ostream* out) { *out << row.label; }

class NamesOfEachSystem : public testing::TestWithParam<std::tuple<SfxKind, NameRow>> {};

TEST_P(NamesOfEachSystem, RefusedWhereTheSystemCannotCreateThem) {
    auto [kind, row] = GetParam();
    const bool refused = kind == kWin64Sfx ? row.refusedOnWindows : row.refusedNatively;
    const std::string root = MakeTempDir(std::string("names-") + row.label + "-" + SfxKindName(kind));
    const std::string dir = root + "/p/q";
    fs::create_directories(dir);
    PutFile(dir + "/abc.txt", "there before");
    std::vector<uint8_t> archive = MakeArchive({StampedFile("first.txt", "first\r\n", 1),
                                                StampedFile(row.name, "the named one\r\n", 2),
                                                StampedFile("later.txt", "later", 3)});
    WriteFileBytes(dir + "/pack.bin", std::string(archive.begin(), archive.end()));
    RunResult r = RunExplicitArchive(kind, dir + "/pack.bin", "", dir);
    ASSERT_FALSE(r.timedOut);
    std::set<std::string> tree;
    for (const auto& e : fs::recursive_directory_iterator(root))
        tree.insert(fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
    if (refused) {
        EXPECT_EQ(r.out, std::string(kBannerLine) + "expanding : " + ShownPath(kind, dir + "/") +
                             "first.txt ... end.\r\nThis file is broken.\r\nPress Enter key.\a\r\n");
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(tree, (std::set<std::string>{"p/", "p/q/", "p/q/pack.bin", "p/q/abc.txt", "p/q/first.txt"}));
    } else {
        // Never asked about abc.txt: "a?c.txt" is no pattern here.
        EXPECT_FALSE(Contains(r.out, "Overwrite")) << r.out;
        EXPECT_EQ(r.exitCode, 0) << r.out;
        const size_t folders = static_cast<size_t>(std::count(row.name, row.name + strlen(row.name), '\\'));
        EXPECT_EQ(tree.size(), 7 + folders) << r.out;
        EXPECT_EQ(ReadFileBytes(dir + "/later.txt"), "later");
    }
    EXPECT_EQ(ReadFileBytes(dir + "/abc.txt"), "there before");
}

const NameRow kNameRows[] = {
    {"Star", "a*b.txt", false, true},
    {"Question", "a?c.txt", false, true},
    {"QuestionInFolder", "what?\\x.txt", false, true},
    {"TrailingDot", "notes.", false, true},
    {"TrailingBlank", "trail ", false, true},
    {"FolderWithTrailingDot", "dir.\\x.txt", false, true},
    {"ConOut", "CONOUT$", true, true},
    {"ConInWithExtension", "conin$.txt", true, true},
    {"Com0", "COM0", true, true},
    {"Lpt0WithExtension", "LPT0.log", true, true},
    {"ComSuperscriptOneIn1252", "COM\xB9.txt", false, true},
    {"LptSuperscriptThreeIn1252", "LPT\xB3", false, true},
    {"ComSuperscriptTwoInUtf8", "COM\xC2\xB2", true, false},
    {"DotInside", "a.b c.txt", false, false},
};

INSTANTIATE_TEST_SUITE_P(Kinds, NamesOfEachSystem,
                         testing::Combine(testing::ValuesIn(RunnableSfxKinds()), testing::ValuesIn(kNameRows)),
                         [](const testing::TestParamInfo<std::tuple<SfxKind, NameRow>>& info) {
                             return std::string(std::get<1>(info.param).label) + "_" +
                                    SfxKindName(std::get<0>(info.param));
                         });

// Every extractor reads a name whose last bytes are "\." as a folder
// entry, whether the 0x5C is a separator or the trail byte of ソ in 932.
TEST(PackerWindowsNames, A932NameEndingInTheBytesOfAFolderEntryIsRefusedEverywhere) {
    const std::string dir = MakeTempDir("names-932-folder");
    PutFile(dir + "/in/\xE3\x82\xBD.", "so dot");       // ソ.: 0x83 0x5C 0x2E
    PutFile(dir + "/in/\xE3\x82\xBD.txt", "so txt");    // ソ.txt is fine
    fs::create_directories(dir + "/out");
    for (const std::vector<std::string>& stub :
         {std::vector<std::string>{"--stub", "none"}, {"--stub-file", FakeWindowsProgram(dir)}}) {
        std::vector<std::string> args = {"create", "-q", "--codepage", "932", "-o", "out/a.exe"};
        args.insert(args.end(), stub.begin(), stub.end());
        args.push_back("in");
        RunResult r = Tarnwick(args, dir);
        EXPECT_EQ(r.exitCode, 4) << stub[1];
        EXPECT_TRUE(Contains(r.err, "\"in/\xE3\x82\xBD.\": ")) << r.err;
        EXPECT_TRUE(Contains(r.err, "0x5C 0x2E, which the extractor reads as a folder entry")) << r.err;
        EXPECT_EQ(Contains(r.err, "ends in a dot"), stub[0] == "--stub-file") << r.err;
        EXPECT_EQ(Lines(r.err), 1u) << r.err;
        EXPECT_TRUE(fs::is_empty(dir + "/out"));
    }
}

// The extractor starts the whole run command as one file name; a text with
// a blank that is no entry's name most likely meant arguments.
TEST(PackerRun, ACommandWithBlanksThatNamesNoEntryIsWarnedOf) {
    const std::string dir = MakeTempDir("run-warning");
    PutFile(dir + "/in/My Setup.exe", "MZ");
    PutFile(dir + "/in/setup.exe", "MZ");
    struct Case {
        const char* run;
        bool warned;
    };
    const Case cases[] = {
        {"setup.exe /quiet", true},
        {"My Setup.exe --fast", true},
        {"My Setup.exe", false},
        {"my setup.EXE", false},  // Windows finds it all the same
        {"setup.exe", false},
        {"other.exe", false},  // one name, whatever it is
    };
    for (const Case& c : cases) {
        const std::string out = "out-" + std::to_string(&c - cases) + ".twk";
        RunResult r = Tarnwick({"create", "-q", "--stub", "none", "--run", c.run, "-o", out, "in/"}, dir);
        EXPECT_EQ(r.exitCode, 0) << c.run << ": " << r.err;
        EXPECT_TRUE(fs::is_regular_file(dir + "/" + out)) << c.run;
        EXPECT_EQ(Contains(r.err, std::string("warning: the run command \"") + c.run + "\" names no entry"), c.warned)
            << c.run << ": " << r.err;
        if (!c.warned) {
            EXPECT_EQ(r.err, "") << c.run;
        }
    }
}

class PackerCodePageUnderWine : public testing::TestWithParam<SfxKind> {};

// A Cyrillic archive expands with the right names under a Windows whose
// ANSI code page is 1251 (wine takes it from the Russian locale).
TEST_P(PackerCodePageUnderWine, Cyrillic1251ExpandsUnderARussianLocale) {
    if (!HaveWin64Sfx()) GTEST_SKIP() << "no x86_64 Windows extractor or no wine64";
    const std::string dir = MakeTempDir("codepage-1251-wine");
    const std::string folder = "\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0";                  // Папка
    const std::string file = "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82 \xE2\x84\x96" "1.txt";  // Отчёт №1.txt
    PutFile(dir + "/src/" + folder + "/" + file, "report one\r\n");
    fs::create_directories(dir + "/run");
    RunResult made = Tarnwick({"create", "-q", "--stub", "win64", "--codepage", "1251", "-o", "run/setup.exe",
                               "src/"},
                              dir);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    SfxOptions options;
    options.locale = "ru_RU.UTF-8";
    RunResult x = RunSelfExtractor(kWin64Sfx, dir + "/run/setup.exe", "", {}, "", options);
    EXPECT_EQ(x.exitCode, 0) << x.out;
    EXPECT_EQ(ReadFileBytes(dir + "/run/" + folder + "/" + file), "report one\r\n");
}

INSTANTIATE_TEST_SUITE_P(Kinds, PackerCodePageUnderWine, testing::Values(kWin64Sfx),
                         [](const testing::TestParamInfo<SfxKind>& info) { return SfxKindName(info.param); });

}  // namespace
