// Entry records written by the packer, expanded in memory by the
// extractor's own expansion steps: names shared with the previous record,
// folder entries, prefixes and preloads taken from the history of earlier
// file entries.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "packer/archive_writer.h"
#include "packer/entry_writer.h"
#include "tests/support/core_in_memory.h"
#include "tests/support/same_bytes.h"
#include "tests/support/test_data.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Expands the records with the extractor's expansion steps, in memory, and
// checks that every entry comes back: name, kind, bytes and time stamps.
void ExpectExpandsTo(const std::vector<EntryInput>& entries) {
    Expansion expansion = ExpandInMemory(BuildArchive(ArchiveOptions(), BuildEntryStream(entries)).bytes);
    EXPECT_EQ(expansion.failure.status, kStatusOk) << expansion.failedName;
    ASSERT_EQ(expansion.entries.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const EntryInput& in = entries[i];
        const ExpandedEntry& out = expansion.entries[i];
        EXPECT_EQ(out.name, StoredEntryName(in)) << i;
        EXPECT_EQ(out.isFolder, in.isFolder) << in.name;
        ExpectSameBytes(in.contents, out.bytes, in.name);
        if (in.isFolder) continue;
        EXPECT_EQ(out.creationTime, in.creationTime) << in.name;
        EXPECT_EQ(out.lastAccessTime, in.lastAccessTime) << in.name;
        EXPECT_EQ(out.lastWriteTime, in.lastWriteTime) << in.name;
    }
}

TEST(EntryWriter, FoldersPrefixesAndPreloads) {
    Bytes a = TextBytes(30000, 1);  // longer than a history slot keeps
    Bytes small = TextBytes(3000, 2);
    std::vector<EntryInput> entries = {
        FolderEntry("docs"),
        FileEntry("docs\\a.txt", a),
        // Prefix of 5,000 bytes; the rest repeats a's bytes after the
        // prefix, which the preload (a's bytes 3,976 .. 20,360) supplies.
        FileEntry("docs\\b.txt", Concat(Bytes(a.begin(), a.begin() + 5000), Bytes(a.begin() + 5000, a.begin() + 21000)), 1,
             5000),
        FolderEntry("docs\\sub\\deeper"),
        FileEntry("docs\\sub\\deeper\\small.txt", small),
        // No back-reference: the preload is the previous file's bytes.
        FileEntry("readme.txt", Concat(small, TextBytes(2000, 3))),
        FileEntry("empty.bin", {}),
        // The whole file is a prefix: nothing is decoded.
        FileEntry("copy-of-small.txt", small, 3, 3000),
        // A prefix of a's whole kept slot (24,576 bytes), then more.
        FileEntry("docs\\a-again.txt", Concat(Bytes(a.begin(), a.begin() + 24576), TextBytes(40000, 4)), 6, 24576),
        // 256 has low 8 bits 0: no prefix.
        FileEntry("two-five-six.txt", TextBytes(500, 5), 256),
    };
    ExpectExpandsTo(entries);
}

TEST(EntryWriter, PreloadIsUsedByTheEncoder) {
    // The mirror picks the preload the extractor lays into its window; an
    // entry that repeats the referenced file is coded almost entirely as
    // matches into it.
    Bytes a = TextBytes(20000, 8);
    HistoryMirror history;
    std::string previous;
    Bytes stream;
    AppendEntryRecord(stream, FileEntry("a", a), history, previous);
    size_t afterFirst = stream.size();
    EntryBodyStats stats = AppendEntryRecord(stream, FileEntry("b", Bytes(a.begin(), a.begin() + 15000)), history, previous);
    EXPECT_GT(stats.preloadMatches, 0);
    EXPECT_LT(stream.size() - afterFirst, 200u);
    // Shared name: "b" shares nothing with "a".
    EXPECT_EQ(stream[afterFirst], 0);
}

TEST(EntryWriter, HistoryWrapsAfter256FileEntries) {
    // 300 file entries (and folders between, which take no slot): the 256th
    // takes slot 0, the 257th slot 1 again. Later entries refer 1 and 255
    // entries back.
    std::vector<EntryInput> entries;
    std::vector<Bytes> files;
    for (int i = 0; i < 300; ++i) {
        std::string folder = std::string("f").append(std::to_string(i / 50));
        if (i % 50 == 0) entries.push_back(FolderEntry(folder));
        Bytes contents = TextBytes(200 + (i * 37) % 400, 100 + i);
        uint64_t back = 0;
        int32_t prefix = 0;
        if (i >= 256 && i % 2 == 0) {
            back = 255;  // entry i - 255
            const Bytes& from = files[i - 255];
            prefix = static_cast<int32_t>(from.size() / 2);
            contents = Concat(Bytes(from.begin(), from.begin() + prefix), contents);
        } else if (i >= 256) {
            back = 1;
            const Bytes& from = files[i - 1];
            prefix = static_cast<int32_t>(from.size());
            contents = Concat(from, contents);
        }
        files.push_back(contents);
        std::string name = folder.append("\\file").append(std::to_string(i)).append(".txt");
        entries.push_back(FileEntry(name, contents, back, prefix));
    }
    ExpectExpandsTo(entries);
}

TEST(EntryWriter, NameFields) {
    HistoryMirror history;
    std::string previous;
    Bytes stream;
    AppendEntryRecord(stream, FolderEntry("docs"), history, previous);
    EXPECT_EQ(stream, (Bytes{0, 'd', 'o', 'c', 's', '\\', '.', 0}));
    EXPECT_EQ(previous, "docs\\.");
    stream.clear();
    EntryInput file = FileEntry("docs\\a", {});
    file.creationTime = 0x0807060504030201ull;
    file.lastAccessTime = file.lastWriteTime = 0x01D9000000000000ull;
    AppendEntryRecord(stream, file, history, previous);
    // Five bytes shared, the tail, three FILETIMEs, then the bit-coded part:
    // size 0 -> 1, back-reference 0 -> 1, no body: one byte 0x03.
    Bytes expected = {5, 'a', 0, 1, 2, 3, 4, 5, 6, 7, 8};
    for (int i = 0; i < 16; ++i) expected.push_back(i % 8 == 6 ? 0xD9 : i % 8 == 7 ? 0x01 : 0);
    expected.push_back(0x03);
    EXPECT_EQ(stream, expected);

    // An override above the previous name's length takes all of it.
    stream.clear();
    EntryInput more = FolderEntry("docs\\a\\more");
    more.sharedLengthOverride = 200;
    AppendEntryRecord(stream, more, history, previous);
    EXPECT_EQ(stream[0], 200);
    EXPECT_EQ(std::string(stream.begin() + 1, stream.end()), std::string("\\more\\.\0", 8));
    // One that would take over bytes the name does not have is refused.
    EntryInput other = FolderEntry("other");
    other.sharedLengthOverride = 2;
    EXPECT_THROW(AppendEntryRecord(stream, other, history, previous), std::invalid_argument);
}

// A file read in pieces behind its first bytes, as the archive builder
// reads a large one, gets the record of the whole file held at once, with
// and without a prefix and preload from an earlier file. Every piece's
// edge falls in a run or in a long match.
TEST(EntryWriter, AFileReadInPiecesGetsTheRecordOfTheWholeFile) {
    const int64_t kPiece = 40000;
    const int64_t kHead = kHistorySlotSize;
    const Bytes a = TextBytes(30000, 1);
    struct Case {
        const char* what;
        uint64_t backReference;
        int32_t prefixLength;
    };
    for (const Case& c : {Case{"prefix", 1, 5000}, Case{"preload only", 0, 0}}) {
        Bytes file = Concat(Bytes(a.begin(), a.begin() + c.prefixLength), RunBytes(230000, 9));
        for (int64_t edge = kHead, k = 0; edge + 3000 < static_cast<int64_t>(file.size()); edge += kPiece, ++k) {
            for (int64_t i = edge - 3000; i < edge + 3000; ++i) {
                file[i] = k % 2 ? file[i - 9000] : static_cast<uint8_t>(k);
            }
        }
        const EntryInput first = FileEntry("a", a);
        const EntryInput entry = FileEntry("big", file, c.backReference, c.prefixLength);
        for (int level : {6, 9}) {
            EncoderOptions whole = EncoderOptionsForLevel(level);
            whole.windowPiece = int64_t{1} << 40;
            // -9 parses a chunk at a time: chunks smaller than the file,
            // so that its bits can leave before the end.
            whole.parseChunk = 32768;
            HistoryMirror history;
            std::string previous;
            Bytes expected;
            AppendEntryRecord(expected, first, history, previous, whole);
            AppendEntryRecord(expected, entry, history, previous, whole);

            EncoderOptions pieces = whole;
            pieces.windowPiece = kPiece;
            HistoryMirror pieceHistory;
            std::string piecePrevious;
            Bytes stream;
            AppendEntryRecord(stream, first, pieceHistory, piecePrevious, pieces);
            FileBytes bytes;
            bytes.head = file.data();
            bytes.headLength = kHead;
            bytes.size = static_cast<int64_t>(file.size());
            int64_t read = kHead;
            bytes.readMore = [&](uint8_t* buffer, size_t count) {
                EXPECT_LE(static_cast<int64_t>(count), kPiece);
                memcpy(buffer, file.data() + read, count);
                read += static_cast<int64_t>(count);
            };
            std::vector<int64_t> covered;
            WriteEntryRecord(entry, bytes, pieceHistory, piecePrevious, pieces,
                             [&](const std::vector<uint8_t>& recordBytes, int64_t fileBytesDone) {
                                 stream.insert(stream.end(), recordBytes.begin(), recordBytes.end());
                                 covered.push_back(fileBytesDone);
                             });
            EXPECT_EQ(read, bytes.size) << c.what;
            // The record leaves as it is made, not all at the end.
            EXPECT_GE(covered.size(), 4u) << c.what;
            EXPECT_TRUE(std::is_sorted(covered.begin(), covered.end())) << c.what;
            EXPECT_EQ(covered.back(), bytes.size) << c.what;
            EXPECT_TRUE(stream == expected) << c.what << ", level " << level;
            EXPECT_EQ(*pieceHistory.slots[2], *history.slots[2]) << c.what;
        }
        ExpectExpandsTo({first, entry});
    }
}

TEST(EntryWriter, RefusesRecordsOutsideTheFormat) {
    Bytes a = TextBytes(1000, 9);
    std::vector<std::vector<EntryInput>> bad = {
        {FileEntry("x", a, 1, 10)},                                  // nothing to refer to yet
        {FileEntry("a", a), FileEntry("b", a, 2, 10)},                    // only one entry back
        {FileEntry("a", a), FileEntry("b", Bytes(a.begin(), a.begin() + 10), 1, 11)},  // prefix longer than the file
        {FileEntry("a", Bytes(a.begin(), a.begin() + 10)), FileEntry("b", a, 1, 11)},  // longer than the referenced entry
        {FileEntry("a", a), FileEntry("b", TextBytes(1000, 10), 1, 100)},      // prefix differs
        {FileEntry("a", a), FileEntry("b", a, 1, 0)},                     // a back-reference needs a prefix
    };
    for (size_t i = 0; i < bad.size(); ++i) EXPECT_THROW(BuildEntryStream(bad[i]), std::invalid_argument) << i;
}

}  // namespace
