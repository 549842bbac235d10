// What the tests print when they fail: a byte mismatch as lengths and the
// first differing offset with a few bytes around it, two trees by the names
// that differ, statuses by name.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/same_bytes.h"
#include "tests/support/sfx_fixture.h"
#include "tests/support/status_names.h"
#include "tests/support/test_data.h"

namespace {

// The first difference is at 70000 and the dump is expected to start at 69992, 8 bytes before it;
// the length gap at 99999 must not add a second report, and the 400-character bound keeps the
// message from holding whole buffers.
TEST(SameBytes, AMismatchShowsBothLengthsAndTheFirstDifferingOffsetOnly) {
    const std::vector<uint8_t> expected = TextBytes(100000, 1);
    std::vector<uint8_t> actual = expected;
    actual[70000] ^= 0x20;
    actual.pop_back();
    const std::string message = DescribeDifference(expected, actual);
    EXPECT_NE(message.find("expected 100000 bytes, actual 99999 bytes"), std::string::npos) << message;
    EXPECT_NE(message.find("offset 70000"), std::string::npos) << message;
    EXPECT_NE(message.find("@69992: "), std::string::npos) << message;
    EXPECT_LT(message.size(), 400u) << message;
}

// "abc" ends where "abcdef" goes on, so offset 3 is the first difference; with fewer than 8 bytes
// before it, the dump starts at 0, with hex then text.
TEST(SameBytes, ContentsThatEndEarlyDifferWhereTheyEnd) {
    const std::string message = DescribeDifference(std::string("abcdef"), std::string("abc"));
    EXPECT_NE(message.find("offset 3"), std::string::npos) << message;
    EXPECT_NE(message.find("actual   @0: 61 62 63  |abc|"), std::string::npos) << message;
    // Equal contents give an empty message even when one side is a string and the other a vector.
    EXPECT_EQ(DescribeDifference(std::string("abc"), std::vector<uint8_t>{'a', 'b', 'c'}), "");
    EXPECT_EQ(DescribeDifference(std::string(), std::vector<uint8_t>()), "");
}

// "window" and "widow" first differ at offset 2 ('n' against 'd'); the given name starts the
// failure message.
TEST(SameBytes, FailsTheTestWithTheNameGiven) {
    EXPECT_NONFATAL_FAILURE(ExpectSameBytes(std::string("window"), std::string("widow"), "a.txt"),
                            "a.txt differ: expected 6 bytes, actual 5 bytes; first difference at offset 2");
}

TEST(SameTree, NamesWhatIsMissingOrExtraAndWhereAFileDiffers) {
    const std::string dir = MakeTempDir("same-tree");
    for (const char* tree : {"/a", "/b", "/c", "/d"}) PutFile(dir + tree + "/same.txt", "same");
    PutFile(dir + "/a/differs.txt", "window");
    PutFile(dir + "/b/differs.txt", "widow");
    // The differing file is named by its path under the second tree.
    EXPECT_NONFATAL_FAILURE(ExpectSameTree(dir + "/a", dir + "/b"), "/b/differs.txt differ: expected 6 bytes");
    PutFile(dir + "/c/only-here.txt", "x");
    PutFile(dir + "/d/sub/extra.txt", "y");
    // A folder found only in the second tree is listed with a trailing slash, ahead of the files
    // inside it.
    EXPECT_NONFATAL_FAILURE(ExpectSameTree(dir + "/c", dir + "/d"),
                            "missing: only-here.txt\n  extra: sub/ sub/extra.txt");
}

TEST(StatusNames, FailuresNameTheStatuses) {
    EXPECT_EQ(testing::PrintToString(kStatusWriteError), "kStatusWriteError");
    EXPECT_EQ(testing::PrintToString(TARNWICK_WRITE_ERROR), "TARNWICK_WRITE_ERROR");
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(kStatusOk, kStatusDamagedBlock), "kStatusDamagedBlock");
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(TARNWICK_OK, TARNWICK_CANCELLED), "TARNWICK_CANCELLED");
}

}  // namespace
