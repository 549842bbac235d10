/*
 * Builds the message for two byte contents that differ and raises it as a non-fatal gtest failure
 * at the caller's line. DescribeDifference finds the first differing offset and, through Excerpt,
 * shows up to kContext bytes either side of it from each content; ExpectSameBytes reports only
 * when that message is non-empty.
 */
#include "tests/support/same_bytes.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

// Bytes shown on each side of the first difference.
const size_t kContext = 8;

// "@offset: hex bytes  |text|" for bytes [from, to) of `bytes`, or "(ends)"
// when there are none.
std::string Excerpt(ByteSpan bytes, size_t from, size_t to) {
    char at[32];
    snprintf(at, sizeof at, "@%zu: ", from);
    std::string excerpt = at;
    // The window is cut at the content's end. Since the offset never passes either length,
    // "(ends)" shows only for a side that is empty.
    to = std::min(to, bytes.size);
    if (from >= to) return excerpt.append("(ends)");
    std::string text;
    for (size_t i = from; i < to; ++i) {
        char two[4];
        snprintf(two, sizeof two, "%02x ", bytes.data[i]);
        excerpt.append(two);
        // Bytes outside printable ASCII show as '.' in the text column; the hex column still shows
        // them.
        text += bytes.data[i] >= 0x20 && bytes.data[i] < 0x7F ? static_cast<char>(bytes.data[i]) : '.';
    }
    return excerpt.append(" |").append(text).append("|");
}

}  // namespace

std::string DescribeDifference(ByteSpan expected, ByteSpan actual) {
    size_t common = std::min(expected.size, actual.size);
    // When one content is a prefix of the other, the offset is the shorter length: "abc" against
    // "abcd" gives 3.
    size_t at = std::mismatch(expected.data, expected.data + common, actual.data).first - expected.data;
    if (at == common && expected.size == actual.size) return "";
    char lengths[128];
    snprintf(lengths, sizeof lengths, "expected %zu bytes, actual %zu bytes; first difference at offset %zu\n",
             expected.size, actual.size, at);
    std::string message = lengths;
    // At offset 20 both excerpts cover bytes 12 to 27; at offset 3 they start at 0.
    size_t from = at > kContext ? at - kContext : 0;
    message.append("  expected ").append(Excerpt(expected, from, at + kContext)).append("\n");
    message.append("  actual   ").append(Excerpt(actual, from, at + kContext));
    return message;
}

void ExpectSameBytes(ByteSpan expected, ByteSpan actual, std::string_view what, std::source_location where) {
    std::string difference = DescribeDifference(expected, actual);
    if (difference.empty()) return;
    ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
        << (what.empty() ? std::string("contents") : std::string(what)) << " differ: " << difference;
}
