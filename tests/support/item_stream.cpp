/*
 * Turns test items into a bit stream with two model encoders, and replays the same items on plain
 * bytes as the reference. Put alone writes symbols; EncodeItems runs it over a list on a fresh
 * stream, while ApplyItems and ItemsProduced work on the items with no encoder at all.
 */
#include "tests/support/item_stream.h"

#include "core/format/format.h"

ItemStream::ItemStream() {
    ResetModelEncoder(literalLength.get(), kLiteralLengthModel);
    ResetModelEncoder(distance.get(), kDistanceModel);
    BuildModelEncoder(distance.get());
}

void ItemStream::Put(const Item& item) {
    // n counts every item, literals included, and is read before its increment, so the check
    // before the first item sees 0.
    if (LiteralLengthBuildDue(n++)) BuildModelEncoder(literalLength.get());
    if (item.length == 0) {
        EncodeSymbol(literalLength.get(), w, item.literal);
        return;
    }
    if (item.length <= 256) {
        EncodeSymbol(literalLength.get(), w, item.length + kMatchLengthBias);
    } else {
        EncodeSymbol(literalLength.get(), w, kLongMatchSymbol);
        // Length 300 writes 300 - 257 = 43 in the extra bits; length 257 writes 0.
        w.WriteBitsLsbFirst(item.length - 257, kLongMatchExtraBits);
    }
    // Distance 100 gives (100 - 1) / 32 = 3 as the symbol and (100 - 1) % 32 = 3 in the extra
    // bits.
    EncodeSymbol(distance.get(), w, (item.distance - 1) / 32);
    w.WriteBitsLsbFirst((item.distance - 1) % 32, kDistanceExtraBits);
    // m counts matches only and is checked after this match's distance is coded.
    if (DistanceBuildDue(++m)) BuildModelEncoder(distance.get());
}

std::vector<uint8_t> EncodeItems(const std::vector<Item>& items) {
    ItemStream s;
    for (const Item& item : items) s.Put(item);
    s.w.Finish();
    return s.w.TakeBytes();
}

std::vector<uint8_t> ApplyItems(const std::vector<uint8_t>& preload, const std::vector<Item>& items) {
    std::vector<uint8_t> all = preload;
    for (const Item& item : items) {
        if (item.length == 0) all.push_back(item.literal);
        // The byte-by-byte copy lets a match overlap its own output: distance 1 with length 4
        // repeats the last byte four times.
        for (int i = 0; i < item.length; i++) all.push_back(all[all.size() - item.distance]);
    }
    return std::vector<uint8_t>(all.begin() + (ptrdiff_t)preload.size(), all.end());
}

int64_t ItemsProduced(const std::vector<Item>& items) {
    int64_t n = 0;
    for (const Item& item : items) n += item.length ? item.length : 1;
    return n;
}
