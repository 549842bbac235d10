// The fast decoder against the plain rules: linear-time tree builds against
// the plain reference build (tests/support/code_trees.h), table decoding
// against the tree walk, the bit input's look-ahead against bit-by-bit
// reading at block boundaries, and the table-driven CRC and block-wise
// keystream against their one-step paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/container/block_stream.h"
#include "core/format/crc16.h"
#include "core/format/keystream.h"
#include "core/decoder/decode_table.h"
#include "core/decoder/output_window.h"
#include "packer/bit_writer.h"
#include "packer/lz77_encoder.h"
#include "tests/support/code_trees.h"
#include "tests/support/core_in_memory.h"
#include "tests/support/same_bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Weight histories of the kinds decoding meets: near-uniform counts, a
// skewed alphabet, a few symbols only, runs of one symbol, and counts that
// grow like Fibonacci numbers (the deepest trees 64-bit weights allow).
enum class History { kUniform, kSkewed, kFewSymbols, kBursts, kFibonacci };

void Grow(History kind, std::mt19937_64& rng, int step, int64_t* weights) {
    switch (kind) {
    case History::kUniform:
        for (int i = 0; i < 1024; i++) weights[rng() % kModelSymbols]++;
        break;
    case History::kSkewed:
        for (int i = 0; i < 1024; i++) {
            double u = std::uniform_real_distribution<double>(0, 1)(rng);
            weights[std::min<int>(kModelSymbols - 1, (int)(u * u * u * u * kModelSymbols))]++;
        }
        break;
    case History::kFewSymbols:
        for (int i = 0; i < 300; i++) weights[(rng() % 5) * 97]++;
        break;
    case History::kBursts:
        weights[rng() % kModelSymbols] += 1 + rng() % 2000;
        weights[rng() % 8] += rng() % 3;
        break;
    case History::kFibonacci: {
        // Symbol s (s < 80) at about phi^s; the rest stay at their start.
        int64_t a = 1, b = 1;
        for (int s = 0; s < 80 && s <= step * 8; s++) {
            weights[(s * 37) % kModelSymbols] = std::max(weights[(s * 37) % kModelSymbols], a);
            int64_t c = a + b;
            a = b;
            b = c;
        }
        break;
    }
    }
}

void ExpectSameTree(const HuffmanModel& model, const ReferenceTree& reference, const std::string& where) {
    for (int n = 0; n < kModelNodes; n++) {
        ASSERT_EQ(model.nodes[n].child0, reference.nodes[n].child0) << where << " node " << n;
        ASSERT_EQ(model.nodes[n].child1, reference.nodes[n].child1) << where << " node " << n;
    }
    for (int k = 0; k < kModelSymbols; k++) ASSERT_EQ(SortedSymbol(&model, k), reference.order[k]) << where << " place " << k;
}

TEST(LinearTreeBuild, SameTreesAsThePlainRuleOnRandomHistories) {
    const History kinds[] = {History::kUniform, History::kSkewed, History::kFewSymbols, History::kBursts,
                             History::kFibonacci};
    for (History kind : kinds) {
        for (ModelKind modelKind : {kLiteralLengthModel, kDistanceModel}) {
            for (uint64_t seed = 1; seed <= 6; seed++) {
                std::mt19937_64 rng(seed * 1000 + (int)kind);
                auto model = std::make_unique<HuffmanModel>();
                ResetModel(model.get(), modelKind);
                std::vector<int> order = FirstOrder();
                for (int step = 0; step < 40; step++) {
                    std::string where = "kind " + std::to_string((int)kind) + " model " +
                                        std::to_string((int)modelKind) + " seed " + std::to_string(seed) +
                                        " build " + std::to_string(step);
                    ReferenceTree reference = ReferenceCodeTree(model->weights, order);
                    BuildCodeTree(model.get());
                    ExpectSameTree(*model, reference, where);
                    order = reference.order;
                    if (HasFatalFailure()) return;
                    Grow(kind, rng, step, model->weights);
                }
            }
        }
    }
}

TEST(LinearTreeBuild, TiesBetweenManyEqualWeights) {
    // Equal weights give groups of equal inner nodes, taken newest first;
    // a few heavier symbols and the previous order decide the rest.
    for (int64_t heavy : {1, 2, 3, 255, 256, 257, 1000}) {
        auto model = std::make_unique<HuffmanModel>();
        ResetModel(model.get(), kDistanceModel);
        std::vector<int> order = FirstOrder();
        for (int round = 0; round < 4; round++) {
            ReferenceTree reference = ReferenceCodeTree(model->weights, order);
            BuildCodeTree(model.get());
            ExpectSameTree(*model, reference, "heavy " + std::to_string(heavy));
            order = reference.order;
            if (HasFatalFailure()) return;
            for (int s = round; s < kModelSymbols; s += 7) model->weights[s] += heavy;
            model->weights[511 - round] += 2 * heavy;
        }
    }
}

// Reads `count` bytes with NextStreamByte; stops at the first that fails.
Bytes ReadBytes(ArchiveSession* session, size_t count) {
    Bytes bytes(count);
    for (uint8_t& b : bytes)
        if (!NextStreamByte(session, &b)) break;
    return bytes;
}

// Symbols written with the codes of a tree and read back with the table
// of the same tree, through the block stream: short codes from the first
// level, long ones through second levels and walks, and codes that cross
// block boundaries.
TEST(DecodeTable, DecodesWhatTheTreeEncodes) {
    const History kinds[] = {History::kUniform, History::kSkewed, History::kFewSymbols, History::kFibonacci};
    // Each tree with a whole table, and with a cleared one whose entries
    // are made as codes need them.
    for (History kind : kinds) {
        for (uint64_t seed = 1; seed <= 6; seed++) {
            bool lazy = seed > 3;
            std::mt19937_64 rng((seed - 3 * lazy) * 77 + (int)kind);
            auto model = std::make_unique<HuffmanModel>();
            auto table = std::make_unique<DecodeTable>();
            ResetModel(model.get(), kLiteralLengthModel);
            for (int step = 0; step < 12; step++) Grow(kind, rng, step, model->weights);
            BuildCodeTree(model.get());
            if (lazy)
                ClearDecodeTable(table.get());
            else
                BuildDecodeTable(table.get(), model.get());
            std::vector<std::string> codes = SymbolCodes(*model);
            size_t longest = 0;
            for (const std::string& code : codes) longest = std::max(longest, code.size());

            // Every symbol at least once, then random ones, favouring the
            // longest codes so that deep walks are common.
            std::vector<int> symbols;
            for (int s = 0; s < kModelSymbols; s++) symbols.push_back(s);
            for (int i = 0; i < 20000; i++) {
                int s = (int)(rng() % kModelSymbols);
                if (i % 3 == 0) s = (int)(std::max_element(codes.begin(), codes.end(),
                                                            [](auto& a, auto& b) { return a.size() < b.size(); }) -
                                           codes.begin());
                symbols.push_back(s);
            }
            BitWriter writer;
            for (int s : symbols)
                for (char bit : codes[s]) writer.WriteBit(bit == '1');
            Bytes stream = writer.TakeBytes();
            StreamArchive archive = OpenStreamArchive(stream);
            ArchiveSession* session = archive.session.get();
            ByteSource source;
            SourceFromBlockStream(&source, session);
            BitReader reader;
            reader.source = &source;
            ResetBitReader(&reader);
            int64_t weightsBefore = model->weights[symbols[0]];
            for (size_t i = 0; i < symbols.size(); i++) {
                int got = DecodeTableSymbol(table.get(), model.get(), &reader);
                ASSERT_EQ(got, symbols[i]) << "symbol " << i << ", longest code " << longest;
            }
            EXPECT_GT(model->weights[symbols[0]], weightsBefore);
            if (lazy) {
                // The leaf entries made on demand are those of a whole table.
                auto whole = std::make_unique<DecodeTable>();
                BuildDecodeTable(whole.get(), model.get());
                int made = 0;
                for (int i = kFirstLevel; i < kSecondLevels; i++) {
                    uint32_t entry = table->entries[i];
                    if (entry == kEntryUnknown || (entry & 0x300) != kEntryLeaf) continue;
                    made++;
                    ASSERT_EQ(entry, whole->entries[i]) << "index " << i - kFirstLevel;
                }
                EXPECT_GT(made, 0);
            }
            SettleBitReader(&reader);
            EXPECT_EQ(session->streamPosition, (int64_t)stream.size());
            EXPECT_TRUE(session->endOfArchive);
            EXPECT_FALSE(source.failed);
            if (kind == History::kFibonacci) {
                EXPECT_GT(longest, 40u);
            }
        }
    }
}

Bytes MakeData(size_t size, uint32_t seed) {
    // Text-like words, repeats at short distances, and noise.
    std::mt19937 rng(seed);
    static const char* const kWords[] = {"block", "stream", "entry", "the", "of", "window", "aaaa", "abab"};
    Bytes out;
    while (out.size() < size) {
        unsigned kind = rng() % 4;
        if (kind == 0) {
            for (int i = 0, n = 1 + rng() % 40; i < n; i++) out.push_back((uint8_t)rng());
        } else if (kind == 1 && out.size() > 20) {
            size_t distance = 1 + rng() % std::min<size_t>(out.size(), 20);
            for (int i = 0, n = 2 + rng() % 200; i < n; i++) out.push_back(out[out.size() - distance]);
        } else {
            const char* w = kWords[rng() % 8];
            out.insert(out.end(), w, w + strlen(w));
            out.push_back(' ');
        }
    }
    out.resize(size);
    return out;
}

struct EntryUnderTest {
    Bytes data;
    Bytes body;  // the compressed bits, padded to a byte
};

EntryUnderTest MakeEntry(size_t size, uint32_t seed) {
    EntryUnderTest entry;
    entry.data = MakeData(size, seed);
    BitWriter writer;
    EncodeEntryBody(writer, nullptr, 0, entry.data.data(), (int64_t)entry.data.size());
    entry.body = writer.TakeBytes();
    return entry;
}

// Decodes one entry body that starts after `before` stream bytes and
// returns what reached the history slot.
BodyDecode DecodeAfter(ArchiveSession* session, EntryDecoder* decoder, size_t before, int64_t size) {
    ReadBytes(session, before);
    ByteSource source;
    SourceFromBlockStream(&source, session);
    return DecodeBody(&source, size, {}, decoder);
}

// An entry whose bits end at every offset around a block boundary and
// around the stream's end: the stream then stands exactly after the
// entry's last byte, the bytes after it are delivered unchanged, and the
// end of the archive is noticed with the stream's last byte, not before.
TEST(BitInputLookAhead, EntriesEndingAroundBlockBoundaries) {
    EntryUnderTest entry = MakeEntry(30000, 5);
    ASSERT_GT(entry.body.size(), 4200u);
    auto decoder = std::make_unique<EntryDecoder>();
    for (int shift = -9; shift <= 9; shift++) {
        for (size_t after : {0, 1, 2, 5, 4100}) {
            // The body ends `shift` bytes after the second block's end.
            size_t before = 2 * kBlockDataSize + shift - entry.body.size();
            Bytes stream(before, 0x5A);
            stream.insert(stream.end(), entry.body.begin(), entry.body.end());
            for (size_t i = 0; i < after; i++) stream.push_back((uint8_t)(0xA0 + i));
            std::string name = "end" + std::to_string(shift + 9) + "_" + std::to_string(after);
            StreamArchive archive = OpenStreamArchive(stream);
            ArchiveSession* session = archive.session.get();
            BodyDecode d = DecodeAfter(session, decoder.get(), before, (int64_t)entry.data.size());
            ASSERT_EQ(d.status, kStatusOk) << name;
            ASSERT_TRUE(std::equal(d.captured.begin(), d.captured.end(), entry.data.begin())) << name;
            ASSERT_EQ(session->streamPosition, (int64_t)(before + entry.body.size())) << name;
            ASSERT_EQ(session->endOfArchive, after == 0) << name;
            Bytes rest = ReadBytes(session, after);
            for (size_t i = 0; i < after; i++) ASSERT_EQ(rest[i], (uint8_t)(0xA0 + i)) << name;
            ASSERT_TRUE(session->endOfArchive) << name;
            ASSERT_FALSE(SessionFailed(session)) << name;
        }
    }
}

// Two entries back to back, each with its integer codes first, the way
// the expansion loop reads them: NextInteger and DecodeEntryBody leave the
// stream at the next record whatever the bit reader looked at.
TEST(BitInputLookAhead, IntegersAndBodiesOfConsecutiveEntries) {
    EntryUnderTest first = MakeEntry(9000, 7), second = MakeEntry(20000, 8);
    for (size_t gap = 0; gap < 40; gap += 3) {
        BitWriter head1, head2;
        head1.WriteInteger(first.data.size());
        head1.WriteInteger(0);
        head2.WriteInteger(second.data.size());
        head2.WriteInteger(0);
        Bytes h1 = head1.TakeBytes(), h2 = head2.TakeBytes();
        // The integer codes end on a byte of their own here, as the body's
        // bits follow them on the same byte in real records; what counts is
        // where each reader leaves the stream.
        Bytes stream(kBlockDataSize - 5 - gap, 0x11);
        size_t firstAt = stream.size();
        stream.insert(stream.end(), h1.begin(), h1.end());
        stream.insert(stream.end(), first.body.begin(), first.body.end());
        stream.push_back(0xEE);
        stream.insert(stream.end(), h2.begin(), h2.end());
        stream.insert(stream.end(), second.body.begin(), second.body.end());
        stream.push_back(0xEF);
        StreamArchive archive = OpenStreamArchive(stream);
        ArchiveSession* session = archive.session.get();
        auto decoder = NewEntryDecoder();
        ReadBytes(session, firstAt);
        ByteSource source;
        SourceFromBlockStream(&source, session);
        for (const EntryUnderTest* e : {&first, &second}) {
            decoder->bits.source = &source;
            ResetBitReader(&decoder->bits);
            EXPECT_EQ(NextInteger(&decoder->bits), e->data.size());
            EXPECT_EQ(NextInteger(&decoder->bits), 0u);
            BodyDecode d = DecodeBody(&source, (int64_t)e->data.size(), {}, decoder.get());
            EXPECT_EQ(d.status, kStatusOk);
            ExpectSameBytes(e->data, d.output, "gap " + std::to_string(gap));
            EXPECT_FALSE(session->endOfArchive);
            EXPECT_EQ(ReadBytes(session, 1)[0], e == &first ? 0xEE : 0xEF) << gap;
        }
        EXPECT_TRUE(session->endOfArchive);
        // A byte past the stream's end is a read error at the trailer.
        uint8_t b = 0x99;
        EXPECT_FALSE(NextStreamByte(session, &b));
        EXPECT_EQ(b, 0);
        EXPECT_EQ(session->failure.status, kStatusReadError);
        EXPECT_EQ(session->failure.where, (int64_t)(archive.image.size() - kTrailerSize)) << gap;
    }
}

// A damaged block right after an entry's last byte is not opened by that
// entry: the entry is decoded whole, and the damage is found only when the
// next record's first byte is read. A damaged block that holds a byte the
// entry needs ends the decoding with that block's number.
TEST(BitInputLookAhead, DamagedBlockAfterTheEntryIsOpenedOnlyByTheNextRead) {
    EntryUnderTest entry = MakeEntry(30000, 9);
    size_t before = 2 * kBlockDataSize - entry.body.size();
    Bytes stream(before, 0x33);
    stream.insert(stream.end(), entry.body.begin(), entry.body.end());
    stream.insert(stream.end(), 100, 0x44);
    auto decoder = NewEntryDecoder();

    StreamArchive after = OpenStreamArchive(stream, 2);
    BodyDecode whole = DecodeAfter(after.session.get(), decoder.get(), before, (int64_t)entry.data.size());
    EXPECT_EQ(whole.status, kStatusOk);
    ExpectSameBytes(entry.data, whole.output);
    EXPECT_EQ(after.session->streamPosition, 2 * kBlockDataSize);
    EXPECT_FALSE(SessionFailed(after.session.get()));
    uint8_t b = 0x99;
    EXPECT_FALSE(NextStreamByte(after.session.get(), &b));
    EXPECT_EQ(b, 0);
    EXPECT_EQ(after.session->failure.status, kStatusDamagedBlock);
    EXPECT_EQ(after.session->failure.where, 2);

    StreamArchive inside = OpenStreamArchive(stream, 1);
    BodyDecode cut = DecodeAfter(inside.session.get(), decoder.get(), before, (int64_t)entry.data.size());
    EXPECT_EQ(cut.status, kStatusDamagedBlock);
    EXPECT_EQ(inside.session->failure.status, kStatusDamagedBlock);
    EXPECT_EQ(inside.session->failure.where, 1);
    EXPECT_LT(cut.output.size(), entry.data.size());
}

TEST(MatchCopy, EveryShortDistanceAndLengthRoundTrips) {
    // Periodic runs of every period 1..40 and many lengths, between noise,
    // so that matches of short distances take the pattern fill and longer
    // ones the word copies, across window slides.
    std::mt19937 rng(3);
    Bytes data;
    for (int round = 0; data.size() < 300000; round++) {
        int period = 1 + round % 40;
        int length = 2 + (int)(rng() % 700);
        for (int i = 0; i < period; i++) data.push_back((uint8_t)rng());
        for (int i = 0; i < length; i++) data.push_back(data[data.size() - period]);
    }
    BitWriter writer;
    EncodeEntryBody(writer, nullptr, 0, data.data(), (int64_t)data.size());
    Bytes body = writer.TakeBytes();
    BodyDecode d = DecodeBodyFromMemory(body, (int64_t)data.size());
    EXPECT_EQ(d.status, kStatusOk);
    ExpectSameBytes(data, d.output);
}

TEST(Crc16Table, EqualsTheOneStepRegisterForEveryLength) {
    std::mt19937 rng(11);
    Bytes data(300);
    for (uint8_t& b : data) b = (uint8_t)rng();
    for (size_t n = 0; n <= data.size(); n++) {
        uint32_t reg = 0;
        for (size_t i = 0; i < n; i++) reg = Crc16(reg, data[i]);
        reg = Crc16(Crc16(reg, 0), 0);
        ASSERT_EQ(Crc16Of(data.data(), n), reg) << n;
    }
}

// The block-wise keystream against the same function a byte at a time,
// which takes its one-step path.
TEST(KeystreamBlock, EqualsTheOneStepRegisterInAnyPieces) {
    std::mt19937 rng(13);
    for (uint32_t seed : {kKeystreamSeed, 0x80000001u, 0x7FFFFFFFu, 1u, 0xFFFFFFFFu}) {
        for (int passwordLength : {0, 1, 3, 8}) {
            std::string password;
            for (int i = 0; i < passwordLength; i++) password += (char)(rng() | 1);
            Bytes data(5000);
            for (uint8_t& b : data) b = (uint8_t)rng();
            Bytes expected = data;
            uint32_t state = seed;
            int32_t index = 1;
            KeystreamCursor oneByte = {&state, &index, (const uint8_t*)password.data(), passwordLength};
            for (uint8_t& b : expected) KeystreamApply(&oneByte, &b, 1);
            uint32_t fastState = seed;
            int32_t fastIndex = 1;
            KeystreamCursor cursor = {&fastState, &fastIndex, (const uint8_t*)password.data(), passwordLength};
            for (size_t at = 0; at < data.size();) {
                size_t piece = std::min<size_t>(data.size() - at, rng() % 20 == 0 ? 0 : 1 + rng() % 700);
                KeystreamApply(&cursor, data.data() + at, piece);
                at += piece;
            }
            ASSERT_TRUE(data == expected) << std::hex << seed << " password " << passwordLength;
            EXPECT_EQ(fastState, state);
            EXPECT_EQ(fastIndex, index);
        }
    }
}

}  // namespace
