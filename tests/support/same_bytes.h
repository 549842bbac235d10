// Comparing whole contents (files, decoded entries, archive images). A
// mismatch reports both lengths and the first differing offset with a few
// bytes either side, never the contents themselves, which can be megabytes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <source_location>
#include <string>
#include <string_view>
#include <vector>

// Bytes held by a std::string or a std::vector<uint8_t>, not owned.
struct ByteSpan {
    ByteSpan(const std::string& s) : data(reinterpret_cast<const uint8_t*>(s.data())), size(s.size()) {}
    ByteSpan(std::string_view s) : data(reinterpret_cast<const uint8_t*>(s.data())), size(s.size()) {}
    ByteSpan(const char* s) : ByteSpan(std::string_view(s)) {}
    ByteSpan(const std::vector<uint8_t>& v) : data(v.data()), size(v.size()) {}
    const uint8_t* data;
    size_t size;
};

// A non-fatal failure at the caller's line unless `expected` and `actual`
// hold the same bytes; `what` names them in the message.
void ExpectSameBytes(ByteSpan expected, ByteSpan actual, std::string_view what = {},
                     std::source_location where = std::source_location::current());

// The message ExpectSameBytes gives, or "" when the bytes are the same.
std::string DescribeDifference(ByteSpan expected, ByteSpan actual);
