// Round trips: bytes encoded by the packer's encoder, framed and scrambled
// by the archive writer, read back through the extractor's own archive
// opening, block stream and decoder, and compared with the original.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/container/open_archive.h"
#include "packer/archive_writer.h"
#include "packer/bit_writer.h"
#include "packer/lz77_encoder.h"
#include "tests/support/core_in_memory.h"
#include "tests/support/same_bytes.h"
#include "tests/support/test_data.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Decoded {
    StatusCode status = kStatusOk;
    Bytes bytes;                 // what reached the sink
    Bytes captured;              // what reached the history slot
    bool endOfArchive = false;
    int64_t streamPosition = 0;  // stream bytes the decoder took
};

// Opens the archive image from memory through the extractor's frame reader
// and decodes one entry body from the start of its stream.
Decoded DecodeArchive(const Bytes& image, const Bytes& preload, int64_t size, const std::string& password = "") {
    SessionPtr session = OpenMemorySession(image);
    Decoded result;
    if (SessionFailed(session.get())) {
        result.status = session->failure.status;
        return result;
    }
    if (session->passwordFlag) {
        EXPECT_TRUE(TryPassword(session.get(), password.data(), password.size()));
    }
    ByteSource source;
    SourceFromBlockStream(&source, session.get());
    BodyDecode d = DecodeBody(&source, size, preload);
    result.status = d.status;
    result.bytes = std::move(d.output);
    result.captured = std::move(d.captured);
    result.endOfArchive = session->endOfArchive;
    result.streamPosition = session->streamPosition;
    return result;
}

enum class PreloadKind { kNone, kDataStart, kUnrelated };

struct Case {
    const char* name;
    Bytes data;
};

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = [] {
        std::vector<Case> c;
        c.push_back({"empty", {}});
        c.push_back({"one byte", {0x41}});
        c.push_back({"window size", TextBytes(kWindowSize, 7)});
        c.push_back({"runs", RunBytes(400000, 11)});
        c.push_back({"random", RandomBytes(300000, 13)});
        c.push_back({"text", TextBytes(350000, 17)});
        return c;
    }();
    return cases;
}

Bytes PreloadFor(PreloadKind kind, const Bytes& data) {
    switch (kind) {
    case PreloadKind::kNone:
        return {};
    case PreloadKind::kDataStart: {
        // The whole window's worth of history: the data's own start (padded
        // with text when the data are short), so matches reach back exactly
        // 16,384 bytes into the preload.
        Bytes preload(data.begin(), data.begin() + std::min<size_t>(data.size(), kMaxPreload));
        Bytes pad = TextBytes(kMaxPreload - preload.size(), 3);
        preload.insert(preload.begin(), pad.begin(), pad.end());
        return preload;
    }
    case PreloadKind::kUnrelated:
        return TextBytes(777, 5);
    }
    return {};
}

class RoundTrip : public ::testing::TestWithParam<std::tuple<size_t, PreloadKind>> {};

TEST_P(RoundTrip, DecodesToTheOriginalThroughTheArchive) {
    const Case& c = Cases()[std::get<0>(GetParam())];
    PreloadKind kind = std::get<1>(GetParam());
    Bytes preload = PreloadFor(kind, c.data);

    BitWriter writer;
    EntryBodyStats stats = EncodeEntryBody(writer, preload.data(), static_cast<int32_t>(preload.size()),
                                           c.data.data(), static_cast<int64_t>(c.data.size()));
    Bytes stream = writer.TakeBytes();
    if (c.data.empty()) {
        EXPECT_TRUE(stream.empty());
    }

    Decoded decoded = DecodeArchive(BuildArchive(ArchiveOptions(), stream).bytes, preload,
                                    static_cast<int64_t>(c.data.size()));
    EXPECT_EQ(decoded.status, kStatusOk) << c.name;
    ASSERT_EQ(decoded.bytes.size(), c.data.size()) << c.name;
    ExpectSameBytes(c.data, decoded.bytes, c.name);
    EXPECT_TRUE(std::equal(decoded.captured.begin(), decoded.captured.end(), c.data.begin())) << c.name;
    // The last item ends in the stream's last byte: the decoder took every
    // byte and the end of the archive was reached exactly there.
    EXPECT_EQ(decoded.streamPosition, static_cast<int64_t>(stream.size())) << c.name;
    EXPECT_EQ(decoded.endOfArchive, !stream.empty()) << c.name;

    // The encoder did the work its input invites.
    std::string name = c.name;
    if (name == "runs") {
        EXPECT_GT(stats.longMatches, 0);
        EXPECT_LT(stream.size(), c.data.size() / 10);
    }
    if (name == "text") {
        EXPECT_LT(stream.size(), c.data.size() / 2);
    }
    if (name == "random") {
        EXPECT_LT(stream.size(), c.data.size() + c.data.size() / 50);
    }
    if (kind == PreloadKind::kDataStart && c.data.size() >= static_cast<size_t>(kMaxPreload)) {
        EXPECT_GT(stats.preloadMatches, 0) << c.name;
    }
    if (kind == PreloadKind::kDataStart && name == "random") {
        // The first 16,384 bytes repeat the preload: they cost next to nothing.
        BitWriter alone;
        EncodeEntryBody(alone, nullptr, 0, c.data.data(), static_cast<int64_t>(c.data.size()));
        EXPECT_LT(stream.size() + 15000, alone.TakeBytes().size());
    }
}

std::string CaseName(const ::testing::TestParamInfo<RoundTrip::ParamType>& info) {
    static const char* const kPreloads[] = {"NoPreload", "DataStartPreload", "UnrelatedPreload"};
    std::string name = Cases()[std::get<0>(info.param)].name;
    std::string out;
    bool upper = true;
    for (char ch : name) {
        if (ch == ' ') {
            upper = true;
            continue;
        }
        out += upper ? static_cast<char>(toupper(ch)) : ch;
        upper = false;
    }
    return out + "_" + kPreloads[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Inputs, RoundTrip,
                         ::testing::Combine(::testing::Range<size_t>(0, 6),
                                            ::testing::Values(PreloadKind::kNone, PreloadKind::kDataStart,
                                                              PreloadKind::kUnrelated)),
                         CaseName);

// Every encoder level produces the same bytes after decoding, including
// the fast ones without lazy evaluation.
TEST(RoundTripLevels, EveryLevelDecodesToTheOriginal) {
    Bytes data = Concat(TextBytes(60000, 23), RunBytes(60000, 29));
    Bytes preload = TextBytes(5000, 31);
    for (int level = 1; level <= 9; ++level) {
        BitWriter writer;
        EncodeEntryBody(writer, preload.data(), static_cast<int32_t>(preload.size()), data.data(),
                        static_cast<int64_t>(data.size()), EncoderOptionsForLevel(level));
        Bytes stream = writer.TakeBytes();
        Decoded decoded =
            DecodeArchive(BuildArchive(ArchiveOptions(), stream).bytes, preload, static_cast<int64_t>(data.size()));
        ExpectSameBytes(data, decoded.bytes, "level " + std::to_string(level));
        EXPECT_EQ(decoded.streamPosition, static_cast<int64_t>(stream.size())) << "level " << level;
    }
}

// A body read in pieces by an encoder whose window moves on every 32 KB
// gives the bits of the whole body held at once, at every kind of parse,
// with and without a preload: the pieces' and the window's edges fall in
// runs and long matches, which must neither stop early nor run past the
// bytes read so far.
TEST(RoundTripPieces, AMovingWindowGivesTheBitsOfTheWholeBody) {
    Bytes data = Concat(RunBytes(200000, 41), TextBytes(60000, 43));
    data = Concat(data, Bytes(data.begin() + 1000, data.begin() + 60000));
    const Bytes preload = Bytes(data.begin() + 5000, data.begin() + 5000 + kMaxPreload);
    for (int level : {1, 6, 9}) {
        for (const Bytes& history : {Bytes(), preload}) {
            EncoderOptions whole = EncoderOptionsForLevel(level);
            whole.windowPiece = int64_t{1} << 40;
            // Chunks of the cost-based parse far smaller than the data, so
            // that the window moves between them.
            whole.parseChunk = 20000;
            BitWriter held;
            EncodeEntryBody(held, history.data(), static_cast<int32_t>(history.size()), data.data(),
                            static_cast<int64_t>(data.size()), whole);
            Bytes expected = held.TakeBytes();

            EncoderOptions moving = whole;
            moving.windowPiece = 1;
            BitWriter writer;
            Bytes stream;
            size_t at = 0;
            int reads = 0;
            EntryBodyStats stats = EncodeEntryBodyFrom(
                writer, history.data(), static_cast<int32_t>(history.size()), static_cast<int64_t>(data.size()),
                [&](uint8_t* buffer, size_t count) {
                    ASSERT_LE(at + count, data.size());
                    // Everything before was encoded from what was read.
                    writer.MoveBytesTo(stream);
                    memcpy(buffer, data.data() + at, count);
                    at += count;
                    ++reads;
                },
                moving);
            writer.Finish();
            writer.MoveBytesTo(stream);
            EXPECT_EQ(at, data.size());
            EXPECT_GT(reads, 8) << "the window should move on every 32 KB";
            EXPECT_GT(stats.longMatches, 0);
            EXPECT_TRUE(stream == expected) << "level " << level << ", preload " << history.size();

            Decoded decoded = DecodeArchive(BuildArchive(ArchiveOptions(), stream).bytes, history,
                                            static_cast<int64_t>(data.size()));
            EXPECT_EQ(decoded.status, kStatusOk);
            EXPECT_TRUE(decoded.bytes == data) << "level " << level << ", preload " << history.size();
        }
    }
}

// The cost-based parse picks between parses by replaying the models over
// them; the bits it priced must be the bits written, in chunks of any size
// (here also one that ends inside a block), and the body must decode. Fed
// in pieces through a window that moves between chunks, it gives the same
// bits.
TEST(RoundTripLevels, TheParsePricesItsItemsAtTheBitsWritten) {
    // Random letters of a two-letter alphabet have many matches at every
    // position, more than a chunk of 20,000 keeps: that chunk ends early.
    Bytes data = RandomBytes(20000, 61);
    for (uint8_t& b : data) b = 'a' + (b & 1);
    data = Concat(Concat(data, TextBytes(150000, 41)), Concat(RunBytes(30000, 43), TextBytes(60000, 53)));
    Bytes preload = TextBytes(kMaxPreload, 59);
    for (int chunk : {1 << 20, 20000}) {
        EncoderOptions options = EncoderOptionsForLevel(9);
        options.parseChunk = chunk;
        BitWriter writer;
        EntryBodyStats stats = EncodeEntryBody(writer, preload.data(), static_cast<int32_t>(preload.size()),
                                               data.data(), static_cast<int64_t>(data.size()), options);
        EXPECT_EQ(stats.pricedBits, static_cast<int64_t>(writer.BitCount())) << "chunk " << chunk;
        Bytes stream = writer.TakeBytes();
        Decoded decoded =
            DecodeArchive(BuildArchive(ArchiveOptions(), stream).bytes, preload, static_cast<int64_t>(data.size()));
        ExpectSameBytes(data, decoded.bytes, "chunk " + std::to_string(chunk));

        options.windowPiece = 1;
        BitWriter pieceWriter;
        size_t at = 0;
        EncodeEntryBodyFrom(pieceWriter, preload.data(), static_cast<int32_t>(preload.size()),
                            static_cast<int64_t>(data.size()),
                            [&](uint8_t* buffer, size_t count) {
                                memcpy(buffer, data.data() + at, count);
                                at += count;
                            },
                            options);
        EXPECT_TRUE(pieceWriter.TakeBytes() == stream) << "chunk " << chunk;
    }
}

// A protected archive: the password's bytes are mixed into every data byte
// across blocks, and only the password whose check value is stored is
// taken.
TEST(RoundTripPassword, DecodesWithThePassword) {
    Bytes data = TextBytes(30000, 37);
    BitWriter writer;
    EncodeEntryBody(writer, nullptr, 0, data.data(), static_cast<int64_t>(data.size()));
    ArchiveOptions options;
    options.password = "s3cr\xE9t";
    options.passwordFlag = 0xA5;
    options.message = "Two lines\r\nof message";
    options.runCommand = "setup.exe";
    Bytes image = BuildArchive(options, writer.TakeBytes()).bytes;

    SessionPtr session = OpenMemorySession(image);
    ASSERT_FALSE(SessionFailed(session.get()));
    EXPECT_TRUE(session->passwordFlag);
    EXPECT_STREQ(ByteStringText(&session->message), "Two lines\r\nof message");
    EXPECT_STREQ(ByteStringText(&session->runCommand), "setup.exe");
    for (const char* wrong : {"", "s3cr", "S3CR\xE9T", "s3cr\xE9t "})
        EXPECT_FALSE(TryPassword(session.get(), wrong, strlen(wrong))) << wrong;
    EXPECT_FALSE(SessionFailed(session.get()));

    Decoded decoded = DecodeArchive(image, {}, static_cast<int64_t>(data.size()), *options.password);
    EXPECT_EQ(decoded.status, kStatusOk);
    ExpectSameBytes(data, decoded.bytes);
    EXPECT_TRUE(decoded.endOfArchive);
}

}  // namespace
