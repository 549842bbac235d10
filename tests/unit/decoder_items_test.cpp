// The decoder on item streams written by hand: integer codes, literals,
// matches of every length form, distances, the window's slides and writes.
// Bits come from memory and decoded bytes go to memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/decoder/output_window.h"
#include "packer/bit_writer.h"
#include "tests/support/core_in_memory.h"
#include "tests/support/item_stream.h"
#include "tests/support/same_bytes.h"
#include "tests/support/test_data.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A bit reader over bytes in memory.
struct MemoryBits {
    Bytes bytes;
    ByteSource source;
    BitReader reader;
    explicit MemoryBits(Bytes b) : bytes(std::move(b)) {
        SourceFromMemory(&source, bytes.data(), bytes.size());
        reader.source = &source;
        ResetBitReader(&reader);
    }
    size_t Used() const { return (size_t)(source.next - bytes.data()); }
};

TEST(IntegerCode, ReadsTheFormatsExamples) {
    // 0xB4 = bits 0,0,1,0,1,1,0,1: 2, 0, 0, 1, ending on a byte boundary.
    // 0x00 0x03: eight zeros, the one bit, then 1,0,0,0,0,0,0: 192.
    // 0xAA = bits 0,1,0,1,...: 1 and a third bit, then a reset drops the
    // rest of that byte; 0x01 then gives 0.
    MemoryBits m({0xB4, 0x00, 0x03, 0xAA, 0x01});
    for (uint64_t expected : {2, 0, 0, 1}) EXPECT_EQ(NextInteger(&m.reader), expected);
    EXPECT_EQ(m.Used(), 1u);
    EXPECT_EQ(NextInteger(&m.reader), 192u);
    EXPECT_EQ(m.Used(), 3u);
    EXPECT_EQ(NextInteger(&m.reader), 1u);
    EXPECT_EQ(NextBit(&m.reader), 0);
    ResetBitReader(&m.reader);
    EXPECT_EQ(NextInteger(&m.reader), 0u);
    EXPECT_EQ(m.Used(), 5u);
    EXPECT_FALSE(m.source.failed);
}

TEST(IntegerCode, LongZeroRunsKeepTheLast64Bits) {
    struct Case { int zeros; uint64_t payload; uint64_t expected; } cases[] = {
        // 64 zeros: the leading one lands on bit 63.
        {64, 0x0123456789ABCDEFull & ((1ull << 63) - 1), (1ull << 63) | (0x0123456789ABCDEFull & ((1ull << 63) - 1))},
        // 65 zeros: the leading one is shifted out; the last 64 bits remain.
        {65, 0xFEDCBA9876543210ull, 0xFEDCBA9876543210ull},
    };
    for (const Case& c : cases) {
        BitWriter w;
        for (int i = 0; i < c.zeros; i++) w.WriteBit(0);
        w.WriteBit(1);
        for (int i = c.zeros - 2; i >= 0; i--) w.WriteBit(i < 64 ? (int)(c.payload >> i & 1) : 0);
        w.Finish();
        MemoryBits m(w.TakeBytes());
        EXPECT_EQ(NextInteger(&m.reader), c.expected) << c.zeros;
        EXPECT_FALSE(m.source.failed) << c.zeros;
    }
}

TEST(IntegerCode, ReadPastTheEndFailsTheSource) {
    // Eight zeros and nothing after them: the reader hands out one bits
    // once the bytes end, so the run ends, and the source tells why.
    MemoryBits m({0x00});
    NextInteger(&m.reader);
    EXPECT_TRUE(m.source.failed);
    EXPECT_EQ(SourceStatus(&m.source), kStatusReadError);
}

TEST(DecodeEntryBody, Items) {
    std::vector<Item> fill;  // 50,000 varied literals: the window slides once
    for (int i = 0; i < 50000; i++) fill.push_back(Literal((uint8_t)(i * 7 + i / 251)));
    std::vector<Item> slideInMatch;  // a match that crosses the slide at 49,152
    for (int i = 0; i < 49100; i++) slideInMatch.push_back(Literal((uint8_t)(i * 13)));
    slideInMatch.push_back(Match(300, 5));
    slideInMatch.push_back(Match(4352, 16384));
    Bytes preload(16384);
    for (size_t i = 0; i < preload.size(); i++) preload[i] = (uint8_t)(i % 251);

    struct Case { const char* name; Bytes preload; std::vector<Item> items; };
    std::vector<Case> cases = {
        {"run of one byte", {}, {Literal(65), Match(10, 1)}},
        {"overlapping pair", {}, {Literal(1), Literal(2), Match(5, 2)}},
        {"shortest and longest short match", {}, {Literal(9), Literal(8), Match(2, 2), Match(256, 3)}},
        {"long matches", {}, {Literal(3), Match(257, 1), Match(258, 1), Match(4352, 1)}},
        {"distance 34 and 16,384", {}, {Literal(1), Match(4352, 1), Literal(2), Match(300, 34), Match(4352, 1),
                                         Match(4352, 1), Match(4352, 1), Match(256, 16384)}},
        {"distance 1 copies the last preloaded byte", preload, {Match(3, 1), Match(100, 16384)}},
        {"matches across the slide", {}, slideInMatch},
        {"one slide after many literals", preload, fill},
    };
    for (const Case& c : cases) {
        Bytes body = EncodeItems(c.items);
        // The next record's first byte follows: it must stay unread.
        Bytes stream = Concat(body, {0x5A});
        size_t used = 0;
        BodyDecode d = DecodeBodyFromMemory(stream, ItemsProduced(c.items), c.preload, &used);
        EXPECT_EQ(d.status, kStatusOk) << c.name;
        EXPECT_TRUE(d.flushed) << c.name;
        ExpectSameBytes(ApplyItems(c.preload, c.items), d.output, c.name);
        EXPECT_EQ(used, body.size()) << c.name;
    }
}

TEST(DecodeEntryBody, LastMatchIsCopiedWhole) {
    // Asked for 5 bytes, the match delivers all 10: the file is longer.
    std::vector<Item> items = {Literal(7), Match(10, 1)};
    ExpectSameBytes(ApplyItems({}, items), DecodeBodyFromMemory(EncodeItems(items), 5).output);
    // Nothing to produce: no bit is read.
    size_t used = 1;
    BodyDecode nothing = DecodeBodyFromMemory({0xFF}, 0, {}, &used);
    EXPECT_EQ(nothing.status, kStatusOk);
    EXPECT_TRUE(nothing.output.empty());
    EXPECT_EQ(used, 0u);
}

TEST(DecodeEntryBody, StopsWithTheReason) {
    struct Case {
        const char* name;
        Bytes preload;
        std::vector<Item> items;
        size_t cut;  // bytes dropped from the body's end
        StatusCode status;
    } cases[] = {
        // A distance before the window's first byte is outside the format.
        {"distance beyond the preload", Bytes(5, 1), {Match(4, 7)}, 0, kStatusBadRecord},
        {"distance beyond the produced bytes", {}, {Literal(1), Match(4, 2)}, 0, kStatusBadRecord},
        // Bits that end early: the source fails.
        {"body cut short", {}, {Literal(1), Literal(2), Literal(3), Match(200, 3)}, 2, kStatusReadError},
    };
    for (const Case& c : cases) {
        Bytes body = EncodeItems(c.items);
        body.resize(body.size() - c.cut);
        BodyDecode d = DecodeBodyFromMemory(body, ItemsProduced(c.items), c.preload);
        EXPECT_EQ(d.status, c.status) << c.name;
    }
}

TEST(DecodeEntryBody, ASinkThatRefusesStopsTheDecoding) {
    // 60,000 literals: the first slide's write is refused (a buffer of 10
    // bytes), the decoder stops and tells why.
    std::vector<Item> items;
    for (int i = 0; i < 60000; i++) items.push_back(Literal((uint8_t)i));
    Bytes body = EncodeItems(items);
    ByteSource source;
    SourceFromMemory(&source, body.data(), body.size());
    auto decoder = NewEntryDecoder();
    Bytes buffer(10), capture(kHistorySlotSize);
    ByteSink sink;
    MemorySink memory;
    SinkToMemory(&sink, &memory, buffer.data(), buffer.size());
    decoder->bits.source = &source;
    ResetBitReader(&decoder->bits);
    StartOutputWindow(&decoder->window, nullptr, 0, 0, capture.data(), &sink);
    EXPECT_EQ(DecodeEntryBody(decoder.get(), (int64_t)items.size()), kStatusWriteError);
    EXPECT_TRUE(sink.refused);
    EXPECT_EQ(memory.length, 0u);
}

// What one body leaves behind when decoded with the window's sink of the
// given kind: its status, the history slot, the bytes used, the position.
struct SlotDecode {
    StatusCode status;
    Bytes slot;
    size_t used;
    int64_t position;
};

SlotDecode DecodeForSlot(const Bytes& body, int64_t size, int32_t prefixLength, const Bytes& preload,
                         bool toNowhere) {
    ByteSource source;
    SourceFromMemory(&source, body.data(), body.size());
    auto decoder = NewEntryDecoder();
    Bytes output((size_t)size + kMaxMatchLength), slot(kHistorySlotSize, 0xEE);
    ByteSink sink;
    MemorySink memory;
    if (toNowhere)
        SinkToNothing(&sink);
    else
        SinkToMemory(&sink, &memory, output.data(), output.size());
    decoder->bits.source = &source;
    ResetBitReader(&decoder->bits);
    StartOutputWindow(&decoder->window, preload.data(), (int32_t)preload.size(), prefixLength, slot.data(), &sink);
    SlotDecode d;
    d.status = DecodeEntryBody(decoder.get(), size);
    EXPECT_TRUE(FlushWindow(&decoder->window));
    d.slot = slot;
    d.used = (size_t)(source.next - body.data());
    d.position = decoder->window.position;
    return d;
}

TEST(DecodeEntryBody, ToNowhereFillsTheSlotAndChecksAsWhenKept) {
    // Bytes decoded to nowhere are stored only until the history slot is
    // full; the slot, the bits used and the checks must not notice.
    std::vector<Item> long_;  // 90,000 bytes: slot full at 24,576, slides at 49,152 and 81,920
    for (int i = 0; i < 30000; i++) long_.push_back(Literal((uint8_t)(i * 7 + i / 251)));
    for (int i = 0; i < 14; i++) long_.push_back(Match(4352, 16384 - i * 999));
    for (int i = 0; i < 2000; i++) long_.push_back(Literal((uint8_t)(i * 3)));
    // 300 literals, then (after the first tree build) a match reaching back.
    auto reaching = [](int distance) {
        std::vector<Item> items;
        for (int i = 0; i < 300; i++) items.push_back(Literal((uint8_t)i));
        items.push_back(Match(10, distance));
        return items;
    };
    Bytes preload(12000);
    for (size_t i = 0; i < preload.size(); i++) preload[i] = (uint8_t)(i % 253);

    struct Case { const char* name; int32_t prefix; Bytes preload; std::vector<Item> items; StatusCode status; };
    std::vector<Case> cases = {
        {"slot filled while decoding", 0, {}, long_, kStatusOk},
        {"slot filled partly by the prefix", 20000, preload, long_, kStatusOk},
        {"slot full before the first byte", 30000, preload, long_, kStatusOk},
        {"distance to the first byte, slot full", 30000, {}, reaching(300), kStatusOk},
        {"distance past every byte, slot full", 30000, {}, reaching(301), kStatusBadRecord},
        {"distance past every byte, slot not full", 0, {}, reaching(301), kStatusBadRecord},
    };
    for (const Case& c : cases) {
        Bytes body = EncodeItems(c.items);
        int64_t size = ItemsProduced(c.items);
        SlotDecode kept = DecodeForSlot(body, size, c.prefix, c.preload, false);
        SlotDecode nowhere = DecodeForSlot(body, size, c.prefix, c.preload, true);
        EXPECT_EQ(kept.status, c.status) << c.name;
        EXPECT_EQ(nowhere.status, c.status) << c.name;
        EXPECT_EQ(nowhere.used, kept.used) << c.name;
        EXPECT_TRUE(nowhere.slot == kept.slot) << c.name;
        EXPECT_EQ(nowhere.position, kept.position) << c.name;
    }
    // The slot holds the entry's bytes from offset prefix on.
    Bytes expected = ApplyItems({}, long_);
    SlotDecode d = DecodeForSlot(EncodeItems(long_), ItemsProduced(long_), 20000, preload, true);
    EXPECT_TRUE(std::equal(d.slot.begin() + 20000, d.slot.end(), expected.begin()));
    EXPECT_EQ(d.slot[19999], 0xEE);
}

TEST(OutputWindow, WritesInSlidesOf32KiB) {
    struct Case { int32_t preload; int64_t silentUpTo; int64_t firstWrite; } cases[] = {
        {10000, 39152, 22768},
        {0, 49152, 32768},
    };
    for (const Case& c : cases) {
        Bytes buffer(2 * kWindowSize);
        ByteSink sink;
        MemorySink memory;
        SinkToMemory(&sink, &memory, buffer.data(), buffer.size());
        auto window = std::make_unique<OutputWindow>();
        Bytes preload(c.preload, 0xEE), capture(kHistorySlotSize);
        StartOutputWindow(window.get(), preload.data(), c.preload, 0, capture.data(), &sink);
        for (int64_t i = 0; i < c.silentUpTo; i++) ASSERT_TRUE(PutByte(window.get(), (uint8_t)i));
        EXPECT_EQ(memory.length, 0u) << c.preload;
        PutByte(window.get(), 0);
        EXPECT_EQ((int64_t)memory.length, c.firstWrite) << c.preload;
        ASSERT_TRUE(FlushWindow(window.get()));
        ASSERT_EQ((int64_t)memory.length, c.silentUpTo + 1);
        for (int64_t i = 0; i < c.silentUpTo; i++) ASSERT_EQ(buffer[i], (uint8_t)i) << i;
        // The first 24,576 produced bytes are captured for later entries.
        for (int64_t i = 0; i < kHistorySlotSize; i++) ASSERT_EQ(capture[i], (uint8_t)i) << i;
    }
}

}  // namespace
