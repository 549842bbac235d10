// The archive file writer with a pool of encoding threads: the same bytes
// for every number of threads, every entry expanding back, and a failure
// reported as the first failing entry's, as without threads.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "packer/archive_builder.h"
#include "tests/support/core_in_memory.h"
#include "tests/support/run_program.h"
#include "tests/support/same_bytes.h"
#include "tests/support/sfx_fixture.h"
#include "tests/support/test_data.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct TreeEntry {
    std::string name;  // stored name; ends in "\" for a folder
    Bytes bytes;
};

// Folders, empty files, small files that begin like earlier ones
// (prefixes and preloads), and a file of several MB, read in pieces,
// that does too.
std::vector<TreeEntry> SampleTree() {
    std::vector<TreeEntry> tree;
    tree.push_back({"empty\\", {}});
    tree.push_back({"zero.dat", {}});
    Bytes header = TextBytes(30000, 1);
    for (int i = 0; i < 40; ++i) {
        Bytes body = i % 2 ? Concat(Bytes(header.begin(), header.begin() + 200 + i * 300), TextBytes(700 + i * 50, i))
                           : RunBytes(static_cast<size_t>(i) * 97, 100 + i);
        tree.push_back({"many\\f" + std::to_string(i) + ".txt", body});
        if (i == 20) {
            Bytes big = Concat(Bytes(header.begin(), header.begin() + 9000), TextBytes(1000000, 3));
            tree.push_back({"many\\big.bin", Concat(Concat(big, RandomBytes(500000, 4)), TextBytes(700000, 3))});
        }
    }
    tree.push_back({"a\\b\\also-empty\\", {}});
    return tree;
}

std::vector<InputEntry> WriteTree(const std::string& dir, const std::vector<TreeEntry>& tree) {
    std::vector<InputEntry> entries;
    for (size_t i = 0; i < tree.size(); ++i) {
        InputEntry e;
        e.isFolder = tree[i].name.back() == '\\';
        e.storedName = e.isFolder ? tree[i].name.substr(0, tree[i].name.size() - 1) : tree[i].name;
        e.name = e.storedName;
        e.sourcePath = dir + "/" + std::to_string(i);
        e.size = tree[i].bytes.size();
        e.creationTime = kTestCreationTime;
        e.lastAccessTime = kTestLastAccessTime;
        e.lastWriteTime = kTestLastWriteTime + i;
        if (!e.isFolder) PutFile(e.sourcePath, std::string(tree[i].bytes.begin(), tree[i].bytes.end()));
        entries.push_back(e);
    }
    return entries;
}

struct Written {
    Bytes file;
    BuildResult result;
};

Written Write(const std::vector<InputEntry>& entries, int level, int threads) {
    BuildSettings settings;
    settings.level = level;
    settings.threads = threads;
    FILE* f = tmpfile();
    EXPECT_NE(f, nullptr);
    Written w;
    try {
        w.result = WriteArchiveFile(f, entries, settings);
    } catch (...) {
        fclose(f);
        throw;
    }
    rewind(f);
    w.file.resize(w.result.fileBytes);
    EXPECT_EQ(fread(w.file.data(), 1, w.file.size(), f), w.file.size());
    fclose(f);
    return w;
}

TEST(ArchiveBuilderThreads, SameBytesForEveryThreadCountAndEveryEntryExpands) {
    std::vector<TreeEntry> tree = SampleTree();
    std::vector<InputEntry> entries = WriteTree(MakeTempDir("builder-threads"), tree);
    for (int level : {4, 9}) {
        Written one = Write(entries, level, 1);
        EXPECT_GT(one.result.prefixBytes, 0u) << "the tree should give prefixes";
        for (int threads : {2, 3, 8}) {
            Written many = Write(entries, level, threads);
            EXPECT_TRUE(many.file == one.file) << "level " << level << ", " << threads << " threads";
            EXPECT_EQ(many.result.prefixBytes, one.result.prefixBytes);
            EXPECT_EQ(many.result.inputBytes, one.result.inputBytes);
        }
        Expansion expansion = ExpandInMemory(one.file);
        ASSERT_EQ(expansion.failure.status, kStatusOk) << expansion.failedName;
        ASSERT_EQ(expansion.entries.size(), tree.size());
        for (size_t i = 0; i < tree.size(); ++i) {
            EXPECT_EQ(expansion.entries[i].isFolder, entries[i].isFolder) << tree[i].name;
            ExpectSameBytes(tree[i].bytes, expansion.entries[i].bytes, tree[i].name);
            if (!entries[i].isFolder) {
                EXPECT_EQ(expansion.entries[i].lastWriteTime, entries[i].lastWriteTime) << tree[i].name;
            }
        }
    }
}

// A record that cannot be encoded (a NUL in its name, found by a worker)
// comes before files that cannot be read (found while reading ahead): the
// first in entry order is the one reported, whatever the threads.
TEST(ArchiveBuilderThreads, TheFirstFailingEntryIsReported) {
    std::vector<TreeEntry> tree = SampleTree();
    std::string dir = MakeTempDir("builder-failure");
    std::vector<InputEntry> entries = WriteTree(dir, tree);
    struct Case {
        const char* what;
        size_t at;
        void (*spoil)(InputEntry& e);
        const char* message;
    };
    const std::vector<Case> cases = {
        {"name with NUL", 5, [](InputEntry& e) { e.storedName += std::string(1, '\0'); }, "NUL"},
        {"grew", 6, [](InputEntry& e) { e.size -= 1; }, "changed while it was read"},
        {"shrank", 7, [](InputEntry& e) { e.size += 1; }, "changed while it was read"},
        {"missing", 8, [](InputEntry& e) { e.sourcePath += ".gone"; }, "cannot be read"},
    };
    for (size_t first = 0; first < cases.size(); ++first) {
        std::vector<InputEntry> spoilt = entries;
        for (size_t i = first; i < cases.size(); ++i) cases[i].spoil(spoilt[cases[i].at]);
        for (int threads : {1, 2, 8}) {
            try {
                Write(spoilt, 6, threads);
                ADD_FAILURE() << cases[first].what << ": no failure with " << threads << " threads";
            } catch (const std::exception& e) {
                std::string message = e.what();
                EXPECT_NE(message.find(cases[first].message), std::string::npos)
                    << cases[first].what << ", " << threads << " threads: " << message;
                if (cases[first].at != 5) {
                    EXPECT_NE(message.find(spoilt[cases[first].at].sourcePath), std::string::npos) << message;
                    EXPECT_TRUE(dynamic_cast<const InputError*>(&e)) << message;
                }
            }
        }
    }
}

// A file many pieces long that grows or shrinks while it is read is an
// error naming it, whatever the threads; left alone, the progress counts
// bytes within it. The change is made at the first progress report of the
// file, when its worker has read no further than a job's unwritten record
// bytes allow (a few pieces of random bytes): well before the cut.
TEST(ArchiveBuilderStreaming, AFileThatChangesWhileItIsReadIsCaught) {
    std::string dir = MakeTempDir("builder-changes");
    const size_t kSize = size_t{1} << 20;
    const Bytes random = RandomBytes(kSize, 51);
    std::vector<InputEntry> entries = WriteTree(dir, {{"big.bin", random}, {"after.txt", TextBytes(5000, 52)}});
    const std::string path = entries[0].sourcePath;
    struct Case {
        const char* what;
        void (*change)(const std::string& path);
    };
    const Case cases[] = {
        {"unchanged", nullptr},
        {"shrinks", [](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), off_t{768} << 10), 0); }},
        {"grows",
         [](const std::string& p) {
             FILE* f = fopen(p.c_str(), "ab");
             ASSERT_NE(f, nullptr);
             fputc('x', f);
             fclose(f);
         }},
    };
    for (const Case& c : cases) {
        for (int threads : {1, 2}) {
            PutFile(path, std::string(random.begin(), random.end()));
            std::vector<uint64_t> reported;
            BuildSettings settings;
            settings.level = 1;
            settings.threads = threads;
            settings.piece = 32768;
            FILE* f = tmpfile();
            ASSERT_NE(f, nullptr);
            try {
                WriteArchiveFile(f, entries, settings, [&](const BuildProgress& p) {
                    if (reported.empty() && c.change) c.change(path);
                    reported.push_back(p.bytes);
                });
                EXPECT_EQ(c.change, nullptr) << c.what << ": no failure with " << threads << " threads";
            } catch (const InputError& e) {
                EXPECT_NE(c.change, nullptr) << e.what();
                EXPECT_EQ(std::string(e.what()), "\"" + path + "\": changed while it was read") << c.what;
            }
            fclose(f);
            if (c.change) continue;
            ASSERT_FALSE(reported.empty());
            EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
            EXPECT_GE(std::count_if(reported.begin(), reported.end(), [&](uint64_t b) { return b > 0 && b < kSize; }),
                      4)
                << "progress within the large file";
            EXPECT_EQ(reported.back(), kSize + 5000);
        }
    }
}

}  // namespace
