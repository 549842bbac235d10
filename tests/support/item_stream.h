// Compressed data written item by item, for tests that need data the
// packer's parse would never choose (a last match past the entry's end, a
// distance before the window): literals and matches coded with the packer's
// model encoders on the decoder's rebuild schedule, and the same items
// applied to a plain byte vector as the reference.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "packer/bit_writer.h"
#include "packer/model_encoder.h"

struct Item {
    int length;  // 0: a literal
    int distance;
    uint8_t literal;
};
inline Item Literal(uint8_t b) { return {0, 0, b}; }
inline Item Match(int length, int distance) { return {length, distance, 0}; }

// The writer of one entry's compressed data. Integer codes written to `w`
// before the first item (an entry's size, its back-reference) come first
// in the same bit stream, as in a record.
struct ItemStream {
    BitWriter w;
    std::unique_ptr<ModelEncoder> literalLength = std::make_unique<ModelEncoder>();
    std::unique_ptr<ModelEncoder> distance = std::make_unique<ModelEncoder>();
    int64_t n = 0, m = 0;
    ItemStream();
    void Put(const Item& item);
};

// The items alone, as the bytes of a bit stream.
std::vector<uint8_t> EncodeItems(const std::vector<Item>& items);

// The bytes the items produce after `preload`.
std::vector<uint8_t> ApplyItems(const std::vector<uint8_t>& preload, const std::vector<Item>& items);

int64_t ItemsProduced(const std::vector<Item>& items);
