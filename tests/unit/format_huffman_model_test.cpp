// The adaptive Huffman model: tree shape, tie-breaks, rebuild schedule.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/format/code_tree.h"
#include "core/format/rebuild_schedule.h"
#include "tests/support/code_trees.h"

// After a reset every literal/length symbol gets a 9-bit code, while the distance model's codes
// are 8, 9 or 10 bits long depending on the symbol's range.
TEST(HuffmanModel, CodesRightAfterAReset) {
    auto model = std::make_unique<HuffmanModel>();
    ResetModel(model.get(), kLiteralLengthModel);
    BuildCodeTree(model.get());
    // SymbolCodes gives each symbol's code as a string of '0' and '1' characters, indexed by
    // symbol, so lengths and exact bits can be compared directly.
    auto ll = SymbolCodes(*model);
    for (int symbol = 0; symbol < kModelSymbols; symbol++) ASSERT_EQ(ll[symbol].size(), 9u) << symbol;
    struct Case { int symbol; const char* code; };
    for (Case c : {Case{0, "010101010"}, {1, "010101011"}, {2, "010101000"}, {255, "001010101"},
                   {256, "110101010"}, {510, "101010100"}, {511, "101010101"}})
        EXPECT_EQ(ll[c.symbol], c.code) << "literal/length " << c.symbol;

    ResetModel(model.get(), kDistanceModel);
    BuildCodeTree(model.get());
    auto d = SymbolCodes(*model);
    for (int symbol = 0; symbol < kModelSymbols; symbol++) {
        // These lengths still fill the tree exactly: 64·2^-8 + 128·2^-10 + 320·2^-9 = 0.25 + 0.125
        // + 0.625 = 1.
        size_t expected = symbol < 64 ? 8 : (symbol >= 128 && symbol < 256) ? 10 : 9;
        ASSERT_EQ(d[symbol].size(), expected) << symbol;
    }
    for (Case c : {Case{0, "01101010"}, {63, "01010101"}, {64, "001101010"}, {128, "0000101010"},
                   {255, "0001010101"}, {511, "101010101"}})
        EXPECT_EQ(d[c.symbol], c.code) << "distance " << c.symbol;
}

TEST(HuffmanModel, HeavySymbolGetsOneBit) {
    auto model = std::make_unique<HuffmanModel>();
    ResetModel(model.get(), kLiteralLengthModel);
    // Weight 257 is less than the 511 of all the others together, yet the others pair up into
    // nodes of 256 and 255 before either reaches 257, so symbol 65 joins only at the root.
    model->weights[65] = 257;
    BuildCodeTree(model.get());
    EXPECT_EQ(SymbolCodes(*model)[65], "1");
    // The heavier side, bit 0, holds the 511 symbols of weight 1 (511 in
    // all): one leaf eight levels below it, the others nine.
    std::vector<std::string> codes = SymbolCodes(*model);
    for (int symbol = 0; symbol < kModelSymbols; symbol++) {
        if (symbol == 65) continue;
        const std::string& code = codes[symbol];
        ASSERT_FALSE(code.empty()) << symbol;
        EXPECT_EQ(code[0], '0') << symbol;
        EXPECT_TRUE(code.size() == 9 || code.size() == 10) << symbol << " " << code;
    }
}

TEST(HuffmanModel, TiesFollowThePreviousBuild) {
    auto model = std::make_unique<HuffmanModel>();
    ResetModel(model.get(), kLiteralLengthModel);
    // Straight after a reset, equal weights are ordered by symbol number, so 10 comes before 300.
    model->weights[10] = 6;
    model->weights[300] = 6;
    BuildCodeTree(model.get());
    auto fromIdentity = SymbolCodes(*model);
    EXPECT_EQ(fromIdentity[10], "0000001");
    EXPECT_EQ(fromIdentity[300], "0000010");

    // A build in which 300 alone weighed 6 puts it first; the tie then
    // keeps that order.
    ResetModel(model.get(), kLiteralLengthModel);
    model->weights[300] = 6;
    BuildCodeTree(model.get());
    // The weight of 10 is raised only after the build, so the tie is broken by the order that
    // build left, with 300 ahead.
    model->weights[10] = 6;
    BuildCodeTree(model.get());
    auto afterPrevious = SymbolCodes(*model);
    EXPECT_EQ(afterPrevious[300], "0000001");
    EXPECT_EQ(afterPrevious[10], "0000010");
}

TEST(HuffmanModel, RebuildSchedule) {
    struct Case { int64_t count; bool literalBuild; bool distanceBuild; };
    for (Case c : {Case{0, true, true}, {256, true, true}, {1792, true, false}, {2048, true, true},
                   {2304, false, false}, {3072, true, true}, {64, false, true}, {960, false, true},
                   {1024, true, true}, {1088, false, false}, {1536, true, true}, {2560, false, true},
                   {1, false, false}})
    {
        // The two schedules differ: at 1792 only the literal/length model is rebuilt, at 64, 960
        // and 2560 only the distance model, and at 1088 and 2304 neither.
        EXPECT_EQ(LiteralLengthBuildDue(c.count), c.literalBuild) << c.count;
        EXPECT_EQ(DistanceBuildDue(c.count), c.distanceBuild) << c.count;
    }
    // The next build a decoder waits for is the next count the rule names.
    for (int64_t n = 0; n < 20000; n++) {
        if (!LiteralLengthBuildDue(n)) continue;
        // next starts one past n, so a due count never names itself, and the loop steps forward
        // one count at a time until the rule says a build is due.
        int64_t next = n + 1;
        while (!LiteralLengthBuildDue(next)) next++;
        EXPECT_EQ(NextLiteralLengthBuild(n), next) << n;
    }
}
