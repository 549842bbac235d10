// The packer's compression: the cost-based parse and the choice of
// back-references, checked by decoding whole archives with the core's own
// expansion steps (in memory), and the streaming archive writer against
// BuildArchive.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <random>
#include <string>
#include <vector>

#include "packer/archive_file_writer.h"
#include "packer/entry_writer.h"
#include "packer/reference_choice.h"
#include "tests/support/core_in_memory.h"
#include "tests/support/test_data.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs of one byte longer than the longest match, repeats at every
// distance up to the window's edge, and noise.
Bytes Mixed(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < size) {
        switch (rng() % 4) {
            case 0: b.insert(b.end(), 1 + rng() % 9000, static_cast<uint8_t>(rng())); break;
            case 1:
                if (b.size() > 20000) {
                    size_t from = b.size() - (1 + rng() % 16384), length = 2 + rng() % 5000;
                    for (size_t i = 0; i < length; ++i) b.push_back(b[from + i]);
                }
                break;
            case 2: { Bytes t = TextBytes(1 + rng() % 3000, rng()); b.insert(b.end(), t.begin(), t.end()); break; }
            default: { Bytes n = RandomBytes(1 + rng() % 500, rng()); b.insert(b.end(), n.begin(), n.end()); }
        }
    }
    b.resize(size);
    return b;
}

// The bytes of every file entry of an archive image, expanded with the
// core's steps.
std::vector<Bytes> ExpandedFiles(const Bytes& image) {
    Expansion expansion = ExpandInMemory(image);
    EXPECT_EQ(expansion.failure.status, kStatusOk);
    std::vector<Bytes> files;
    for (const ExpandedEntry& entry : expansion.entries)
        if (!entry.isFolder) files.push_back(entry.bytes);
    return files;
}

// Entries for `contents`, each with the reference ChooseReference picks.
std::vector<uint8_t> StreamOf(const std::vector<Bytes>& contents, const EncoderOptions& options,
                              std::vector<ReferenceChoice>* choices = nullptr) {
    std::vector<uint8_t> stream;
    HistoryMirror history;
    std::string previous;
    for (size_t i = 0; i < contents.size(); ++i) {
        EntryInput input;
        input.name = std::to_string(i).insert(0, 1, 'f');
        input.contents = contents[i];
        ReferenceChoice c = ChooseReference(history, input.contents.data(), static_cast<int64_t>(input.contents.size()),
                                            options);
        if (choices) choices->push_back(c);
        input.backReference = c.backReference;
        input.prefixLength = c.prefixLength;
        AppendEntryRecord(stream, input, history, previous, options);
    }
    return stream;
}

TEST(PackerOptimalParse, DecodesToTheOriginalAndBeatsTheLazyParse) {
    const std::vector<Bytes> files = {Mixed(400000, 1), TextBytes(70000, 2), RandomBytes(30000, 3), Bytes{7}, TextBytes(5000, 2)};
    EncoderOptions lazy = EncoderOptionsForLevel(6);
    for (int level : {7, 9}) {
        EncoderOptions optimal = EncoderOptionsForLevel(level);
        ASSERT_TRUE(optimal.optimal);
        std::vector<uint8_t> stream = StreamOf(files, optimal);
        std::vector<Bytes> expanded = ExpandedFiles(BuildArchive(ArchiveOptions(), stream).bytes);
        ASSERT_EQ(expanded.size(), files.size());
        for (size_t i = 0; i < files.size(); ++i) EXPECT_TRUE(expanded[i] == files[i]) << "level " << level << " file " << i;
        EXPECT_LT(stream.size(), StreamOf(files, lazy).size()) << "level " << level;
    }
}

TEST(PackerReferenceChoice, LongestPrefixAndPricedPreloads) {
    HistoryMirror history;
    Bytes shared = TextBytes(3000, 9);
    Bytes a = shared;  // shares 3,000 bytes
    a.insert(a.end(), 100, 'a');
    Bytes b(shared.begin(), shared.begin() + 1000);  // shares 1,000 bytes
    b.insert(b.end(), 100, 'b');
    RecordFileEntry(history, a.data(), static_cast<int64_t>(a.size()));
    RecordFileEntry(history, b.data(), static_cast<int64_t>(b.size()));
    RecordFileEntry(history, a.data(), static_cast<int64_t>(a.size()));  // the same prefix, nearer

    Bytes file = shared;
    file.insert(file.end(), 50, 'z');
    ReferenceChoice longest = LongestPrefixReference(history, file.data(), static_cast<int64_t>(file.size()));
    EXPECT_EQ(longest.backReference, 1u);
    EXPECT_EQ(longest.prefixLength, 3000);

    // A file that begins like the oldest entry only for one byte but goes on
    // like its body: pricing the preloads finds it; the previous file's
    // preload is unrelated noise.
    HistoryMirror h2;
    Bytes body = TextBytes(12000, 21);
    Bytes old = Bytes{'#'};
    old.insert(old.end(), body.begin(), body.end());
    Bytes noise = RandomBytes(12000, 22);
    RecordFileEntry(h2, old.data(), static_cast<int64_t>(old.size()));
    for (int i = 0; i < 3; ++i) RecordFileEntry(h2, noise.data(), static_cast<int64_t>(noise.size()));
    Bytes similar = Bytes{'#', '!'};
    similar.insert(similar.end(), body.begin() + 1, body.begin() + 9000);
    EncoderOptions options = EncoderOptionsForLevel(9);
    ReferenceChoice priced = ChooseReference(h2, similar.data(), static_cast<int64_t>(similar.size()), options);
    EXPECT_EQ(priced.backReference, 4u);
    EXPECT_EQ(priced.prefixLength, 1);
    options.referenceTrials = 0;
    EXPECT_EQ(ChooseReference(h2, similar.data(), static_cast<int64_t>(similar.size()), options).backReference, 0u);

    // More than 256 files: references stay within the last 255 and the
    // archive expands to the same bytes.
    std::vector<Bytes> many;
    for (int i = 0; i < 300; ++i) {
        Bytes f = TextBytes(200 + (i % 7) * 300, 1000 + i % 5);
        many.push_back(f);
    }
    std::vector<ReferenceChoice> choices;
    std::vector<uint8_t> stream = StreamOf(many, EncoderOptionsForLevel(9), &choices);
    for (const ReferenceChoice& c : choices) EXPECT_LE(c.backReference, 255u);
    std::vector<Bytes> expanded = ExpandedFiles(BuildArchive(ArchiveOptions(), stream).bytes);
    ASSERT_EQ(expanded.size(), many.size());
    for (size_t i = 0; i < many.size(); ++i) EXPECT_TRUE(expanded[i] == many[i]) << i;
}

TEST(PackerArchiveFileWriter, WritesWhatBuildArchiveBuilds) {
    Bytes stream = RandomBytes(3 * 4096 + 77, 5);
    ArchiveOptions options;
    options.leading = Bytes{'M', 'Z', 1, 2, 3};
    options.message = "hello\r\nworld";
    options.runCommand = "setup.exe";
    options.password = "pw";
    char* memory = nullptr;
    size_t size = 0;
    FILE* file = open_memstream(&memory, &size);
    ASSERT_NE(file, nullptr);
    ArchiveFileWriter writer(file, options);
    // In uneven pieces, across block boundaries.
    for (size_t at = 0; at < stream.size();) {
        size_t n = std::min<size_t>(stream.size() - at, 1000 + at % 3001);
        writer.Append(stream.data() + at, n);
        at += n;
    }
    writer.Finish();
    fclose(file);
    Bytes written(memory, memory + size);
    free(memory);
    Bytes expected = BuildArchive(options, stream).bytes;
    EXPECT_TRUE(written == expected);
}

}  // namespace
