// The encoder's match finder: the longest match within reach, the nearest
// of equal ones, and the limits of distance and length.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/format/format.h"
#include "packer/match_finder.h"

namespace {

const int kWholeChain = 1 << 20;

// `size` bytes of filler from 0x80..0xFF, which no planted text matches,
// with texts planted at the given positions.
std::vector<uint8_t> Planted(size_t size, const std::vector<std::pair<int64_t, std::string>>& texts) {
    std::vector<uint8_t> data(size);
    uint32_t x = 12345;
    for (uint8_t& b : data) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(0x80 | (x >> 24));
    }
    for (const auto& [at, text] : texts) memcpy(data.data() + at, text.data(), text.size());
    return data;
}

// A finder holding `data` whole, its positions below `upTo` entered.
MatchFinder FinderOver(const std::vector<uint8_t>& data, int64_t upTo, bool fourByteChains = false) {
    MatchFinder finder(nullptr, 0, static_cast<int64_t>(data.size()), int64_t{1} << 30, fourByteChains);
    memcpy(finder.bytes.data(), data.data(), data.size());
    finder.filled = finder.end;
    finder.InsertUpTo(upTo);
    return finder;
}

TEST(MatchFinder, FindsTheLongestMatchAndTheNearestOfEqualOnes) {
    // From the query back: 8, 10, 5, 8 and 10 bytes in common.
    const std::vector<uint8_t> data = Planted(1000, {{100, "abcdefghijK"},
                                                     {200, "abcdefgh!"},
                                                     {300, "abcdeQ"},
                                                     {400, "abcdefghijL"},
                                                     {500, "abcdefgh?"},
                                                     {600, "abcdefghijM"}});
    MatchFinder finder = FinderOver(data, 600);
    struct Case {
        int chainLimit;
        int32_t niceLength;
        int32_t length, distance;
    } cases[] = {
        {kWholeChain, kMaxMatchLength, 10, 200},
        {1, kMaxMatchLength, 8, 100},   // a walk cut short sees the nearest candidates only
        {kWholeChain, 8, 8, 100},       // the walk stops at a match of niceLength
    };
    for (const Case& c : cases) {
        Match m = finder.LongestMatch(600, c.chainLimit, c.niceLength);
        EXPECT_EQ(m.length, c.length) << c.chainLimit << " " << c.niceLength;
        EXPECT_EQ(m.distance, c.distance) << c.chainLimit << " " << c.niceLength;
    }
}

TEST(MatchFinder, ReachesBackAtMostTheLongestDistance) {
    struct Case {
        int64_t query;
        int32_t length;  // 0: none
    } cases[] = {{kMaxDistance, 8}, {kMaxDistance + 1, 0}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> data = Planted(kMaxDistance + 100, {{0, "wxyz1234A"}, {c.query, "wxyz1234B"}});
        MatchFinder finder = FinderOver(data, c.query);
        Match m = finder.LongestMatch(c.query, kWholeChain, kMaxMatchLength);
        EXPECT_EQ(m.length, c.length) << c.query;
        if (c.length > 0) {
            EXPECT_EQ(m.distance, kMaxDistance);
        }
        EXPECT_EQ(finder.NearestPair(c.query).length, c.length) << c.query;
    }
}

TEST(MatchFinder, StopsAtTheLongestLengthAndAtTheDataEnd) {
    const std::vector<uint8_t> data(10000, 'a');
    const int64_t end = static_cast<int64_t>(data.size());
    struct Case {
        int64_t query;
        int32_t longest;  // three bytes or more
        int32_t pair;
    } cases[] = {
        {1, kMaxMatchLength, kMaxMatchLength},  // distance 1, as long as a match goes
        {end - 100, 100, 100},                  // up to the data's end
        {end - 3, 3, 3},
        {end - 2, 0, 2},                        // a pair only
        {end - 1, 0, 0},
    };
    for (const Case& c : cases) {
        MatchFinder finder = FinderOver(data, c.query);
        EXPECT_EQ(finder.LongestMatch(c.query, kWholeChain, kMaxMatchLength).length, c.longest) << c.query;
        EXPECT_EQ(finder.NearestPair(c.query).length, c.pair) << c.query;
    }
}

TEST(MatchFinder, ListsEachLongerMatchNearestFirstForTheCostBasedParse) {
    const std::vector<uint8_t> data =
        Planted(1000, {{100, "abcdefgh!"}, {200, "abcdeQ"}, {300, "abcR"}, {400, "abS"}, {500, "abcdefgh#"}});
    MatchFinder finder = FinderOver(data, 500, /*fourByteChains=*/true);
    struct Case {
        int32_t maxLength;
        std::vector<std::pair<int32_t, int32_t>> matches;  // length, distance
    } cases[] = {
        {kMaxMatchLength, {{2, 100}, {3, 200}, {5, 300}, {8, 400}}},
        {6, {{2, 100}, {3, 200}, {5, 300}, {6, 400}}},
        {3, {{2, 100}, {3, 200}}},
        {1, {}},
    };
    for (const Case& c : cases) {
        Match found[kMaxMatchLength];
        int count = finder.FindMatches(500, c.maxLength, kWholeChain, kMaxMatchLength, found);
        std::vector<std::pair<int32_t, int32_t>> got;
        for (int i = 0; i < count; ++i) got.emplace_back(found[i].length, found[i].distance);
        EXPECT_EQ(got, c.matches) << c.maxLength;
    }
}

}  // namespace
