// Paths longer than the 260 characters of the plain Windows form: folders,
// file names and the archive's own folder, natively and under wine, with
// names in code page 1252 and in 932 (whose 表 ends in the byte of the
// backslash). Under wine the Windows extractor reaches them through the
// wide file functions and the \\?\ form; the transcript and the files are
// checked byte for byte.
#include <sys/stat.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/same_bytes.h"
#include "tests/support/sfx_fixture.h"
#include "tests/support/test_data.h"

namespace fs = std::filesystem;

namespace {

// One character that is not ASCII, as the ANSI code page stores it and as
// the file system (UTF-8) holds it, with the locale wine takes that code
// page from. Natively the ANSI code page is UTF-8 itself.
struct Script {
    const char* label;
    const char* locale;
    const char* ansi;
    const char* utf8;
};

void PrintTo(const Script& script, std::ostream* out) { *out << script.label; }

const Script kScripts[] = {
    {"cp1252", "en_US.UTF-8", "\xE4", "\xC3\xA4"},  // ä
    {"cp932", "ja_JP.UTF-8", "\x95\x5C", "\xE8\xA1\xA8"},  // 表
};

class LongPaths : public testing::TestWithParam<std::tuple<SfxKind, Script>> {
  protected:
    SfxKind Kind() const { return std::get<0>(GetParam()); }
    const Script& Chars() const { return std::get<1>(GetParam()); }
    std::string Ansi() const { return Kind() == kWin64Sfx ? Chars().ansi : Chars().utf8; }
    SfxOptions Options() const {
        SfxOptions options;
        if (Kind() == kWin64Sfx) options.locale = Chars().locale;
        return options;
    }
    std::string NewDir(const std::string& label) const {
        return MakeTempDir("long-" + label + "-" + Chars().label + "-" + SfxKindName(Kind()));
    }

    // A name of `characters` characters (UTF-16 units), every tenth one
    // the script's; as the archive stores it, and as the file system does.
    struct Name { std::string stored, onDisk; };
    Name MakeName(char tag, size_t characters) const {
        Name name;
        for (size_t i = 0; i < characters; i++) {
            bool special = i % 10 == 5;
            name.stored += special ? Ansi() : std::string(1, i == 0 ? tag : 'a' + i % 26);
            name.onDisk += special ? Chars().utf8 : std::string(1, i == 0 ? tag : 'a' + i % 26);
        }
        return name;
    }
    // `count` folders of `characters` each, joined.
    Name MakeFolders(char tag, int count, size_t characters) const {
        Name path;
        for (int i = 0; i < count; i++) {
            Name part = MakeName((char)(tag + i), characters);
            path.stored += (i ? "\\" : "") + part.stored;
            path.onDisk += (i ? "/" : "") + part.onDisk;
        }
        return path;
    }
};

void ExpectFile(const std::string& path, const EntryInput& entry) {
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path << " is missing";
    EXPECT_EQ(ReadFileTimes(path).lastWrite, entry.lastWriteTime) << path;
    ExpectSameBytes(entry.contents, ReadFileBytes(path), path);
}

std::string Expanded(const std::string& name) { return "expanding : " + name + " ... end.\r\n"; }

const char kOverwrite[] = " already exists. Overwrite? (Y/N) : \a";

// Folders of 320 and more characters below the target, made for a folder
// entry and for files; a 200-character file name; an existing long-named
// file replaced (Y) and one kept (N); the short files around them.
TEST_P(LongPaths, TreesPastThePlainLimitExpand) {
    std::string dir = NewDir("tree");
    Name deep = MakeFolders('A', 4, 80), other = MakeFolders('P', 5, 70), file = MakeName('F', 200);
    ASSERT_GT(deep.stored.size(), 320u);
    std::vector<EntryInput> entries = {
        StampedFile("first.txt", "first\r\n", 1),
        FolderEntry(deep.stored),
        StampedFile(deep.stored + "\\" + file.stored, AsString(TextBytes(30000, 2)), 2),  // many blocks
        StampedFile(other.stored + "\\short.txt", AsString(TextBytes(500, 3)), 3),
        StampedFile(deep.stored + "\\replaced.txt", "new contents", 4),
        StampedFile(deep.stored + "\\" + file.stored + ".kept", "not written", 5),
        StampedFile("last.txt", "last\r\n", 6),
    };
    fs::create_directories(dir + "/" + deep.onDisk);
    WriteFileBytes(dir + "/" + deep.onDisk + "/replaced.txt", "old");
    WriteFileBytes(dir + "/" + deep.onDisk + "/" + file.onDisk + ".kept", "old, kept");

    std::string program = MakeSelfExtractor(Kind(), dir, MakeArchive(entries));
    RunResult r = RunSelfExtractor(Kind(), program, "y\r\nn\r\n", {}, "", Options());
    ASSERT_FALSE(r.timedOut);

    const std::string t = ShownPath(Kind(), dir + "/");
    const std::string replaced = t + entries[4].name, kept = t + entries[5].name;
    EXPECT_EQ(r.out, kBannerLine + Expanded(t + entries[0].name) + Expanded(t + entries[2].name) +
                         Expanded(t + entries[3].name) + replaced + kOverwrite + Expanded(replaced) + kept +
                         kOverwrite + "skipping : " + kept + "\r\n" + Expanded(t + entries[6].name));
    EXPECT_EQ(r.exitCode, 0);
    ExpectFile(dir + "/first.txt", entries[0]);
    ExpectFile(dir + "/" + deep.onDisk + "/" + file.onDisk, entries[2]);
    ExpectFile(dir + "/" + other.onDisk + "/short.txt", entries[3]);
    ExpectFile(dir + "/" + deep.onDisk + "/replaced.txt", entries[4]);
    EXPECT_EQ(ReadFileBytes(dir + "/" + deep.onDisk + "/" + file.onDisk + ".kept"), "old, kept");
    ExpectFile(dir + "/last.txt", entries[6]);
    size_t files = 0;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) files += e.is_regular_file();
    EXPECT_EQ(files, 7u) << "setup.exe, six files, nothing left over";
}

// "/e" with the archive deep in a long folder: it is opened there and
// expands beside itself, until a file stands where a folder must be made:
// the old message names that folder, and the run ends at once.
TEST_P(LongPaths, AnArchiveInALongFolderAndAFolderThatCannotBeMade) {
    std::string dir = NewDir("folder");
    Name deep = MakeFolders('A', 4, 80);
    std::string home = dir + "/" + deep.onDisk;
    fs::create_directories(home);
    WriteFileBytes(home + "/blocker", "in the way");
    EntryInput first = StampedFile("first.txt", AsString(TextBytes(2000, 1)), 1);
    std::vector<uint8_t> image = MakeArchive({first, StampedFile("blocker\\inner.txt", "inner", 2), StampedFile("z.txt", "z", 3)});
    WriteFileBytes(home + "/pack.bin", std::string(image.begin(), image.end()));
    RunResult r = RunExplicitArchive(Kind(), home + "/pack.bin", "", dir, Options());
    ASSERT_FALSE(r.timedOut);

    const std::string t = ShownPath(Kind(), dir + "/") + deep.stored + "\\";
    EXPECT_EQ(r.out, kBannerLine + Expanded(t + "first.txt") + "expanding : " + t + "blocker\\inner.txt ... " +
                         "Cannot make folder : " + t + "blocker\a\r\n");
    EXPECT_EQ(r.exitCode, 2);
    ExpectFile(home + "/first.txt", first);
    EXPECT_EQ(ReadFileBytes(home + "/blocker"), "in the way");
    EXPECT_FALSE(fs::exists(home + "/z.txt"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, LongPaths,
                         testing::Combine(testing::ValuesIn(RunnableSfxKinds()), testing::ValuesIn(kScripts)),
                         [](const testing::TestParamInfo<std::tuple<SfxKind, Script>>& info) {
                             return std::string(std::get<1>(info.param).label) + "_" +
                                    SfxKindName(std::get<0>(info.param));
                         });

}  // namespace
