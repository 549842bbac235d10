// The items of a file entry's compressed data, and their writing.
//
// An item is a literal byte or a match: a length, written as a
// literal/length symbol (a long match's with 12 extra bits), then its
// distance, as a distance symbol and 5 extra bits. The writer codes them
// with the two adaptive models, counted and rebuilt where the decoder
// counts and rebuilds its own.
#pragma once

#include <stdint.h>

#include <memory>

#include "core/format/format.h"
#include "core/format/rebuild_schedule.h"
#include "packer/bit_writer.h"
#include "packer/lz77_encoder.h"
#include "packer/model_encoder.h"

// A match (or, in a parse's list of items, a literal: length 1).
struct Match {
    int32_t length = 0;  // 0: none
    int32_t distance = 0;
};

// Match lengths up to this one have a symbol of their own; longer ones take
// kLongMatchSymbol and kLongMatchExtraBits more bits.
constexpr int32_t kLongestShortMatch = kLongMatchSymbol - 1 - kMatchLengthBias;  // 256
constexpr int32_t kShortestLongMatch = kLongMatchSymbol - kMatchLengthBias;      // 257

inline int LengthSymbol(int32_t length) {
    return length <= kLongestShortMatch ? length + kMatchLengthBias : kLongMatchSymbol;
}
inline int DistanceSymbol(int32_t distance) { return (distance - 1) >> kDistanceExtraBits; }
inline uint32_t DistanceExtra(int32_t distance) {
    return static_cast<uint32_t>(distance - 1) & ((1u << kDistanceExtraBits) - 1);
}

struct ItemWriter {
    explicit ItemWriter(BitWriter& bits) : writer(bits) {}

    // The decoder resets both models, builds the distance tree, and builds
    // the literal/length tree before symbol 0. Later literal/length builds
    // happen right after the symbol that makes them due: nothing changes
    // the weights in between, and the trees are then in force for the
    // parsers' choices.
    void Start();

    void WriteLiteral(uint8_t b) {
        EncodeSymbol(literalLength.get(), writer, b);
        ++stats.literals;
        LiteralLengthSymbolDone();
    }

    // fromPreload: the match's source begins in the preload (counted only).
    void WriteMatch(const Match& m, bool fromPreload) {
        EncodeSymbol(literalLength.get(), writer, LengthSymbol(m.length));
        if (m.length <= kLongestShortMatch) {
            ++stats.shortMatches;
        } else {
            writer.WriteBitsLsbFirst(static_cast<uint64_t>(m.length - kShortestLongMatch), kLongMatchExtraBits);
            ++stats.longMatches;
        }
        EncodeSymbol(distance.get(), writer, DistanceSymbol(m.distance));
        writer.WriteBitsLsbFirst(DistanceExtra(m.distance), kDistanceExtraBits);
        if (fromPreload) ++stats.preloadMatches;
        LiteralLengthSymbolDone();
        ++matches;
        if (DistanceBuildDue(matches)) BuildModelEncoder(distance.get());
    }

    BitWriter& writer;
    std::unique_ptr<ModelEncoder> literalLength = std::make_unique<ModelEncoder>();
    std::unique_ptr<ModelEncoder> distance = std::make_unique<ModelEncoder>();
    int64_t symbols = 0;  // literal/length symbols written
    int64_t matches = 0;
    EntryBodyStats stats;

private:
    void LiteralLengthSymbolDone() {
        ++symbols;
        if (LiteralLengthBuildDue(symbols)) BuildModelEncoder(literalLength.get());
    }
};
