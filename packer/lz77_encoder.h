// The LZ77 encoder of a file entry's compressed data.
//
// It writes the items the extractor decodes: literals, short matches
// (length 2..256), long matches (257..4,352, with 12 extra bits) and after
// each match its distance (1..16,384, counted back from the byte about to be
// produced). The two adaptive models are reset, counted and rebuilt exactly
// as the decoder does it, so the code words agree bit for bit.
//
// The decoder's window starts with a preload: bytes of an earlier entry
// that precede the data but are not part of it. Matches may copy from it.
// The decoder copies a last match whole, so no match runs past the data.
//
// The parts: the match finder (match_finder.h) over a window of the data,
// a parse that chooses the items (lazy_parser.h for levels 1-6,
// optimal_parser.h for 7-9), and the item writer (item_writer.h) with the
// two models. The levels are the rows of level_table.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>

#include "packer/bit_writer.h"

// How a body is parsed. Each compression level is a row of these
// (level_table.h); the defaults are level 6 without reference trials.
struct EncoderOptions {
    // The greedy and lazy parses (lazy_parser.h).
    int maxChain = 64;       // hash-chain candidates looked at per position (both parses)
    bool lazy = true;        // defer a match when the next position starts a longer one
    bool optimal = false;    // the cost-based parse instead (optimal_parser.h)
    int maxLazyLength = 64;  // a match this long is taken at once, without the lazy look
    int goodLength = 32;     // with a match this long in hand, the lazy look walks a quarter of the chain
    int niceLength = 256;    // the chain walk stops at a match this long (both parses)

    // The cost-based parse: every position's matches are priced with the
    // code lengths of the trees in force, and the cheapest path of
    // literals and matches through a block of the data is taken.
    int optimalBlock = 4096;   // bytes of one shortest-path search
    int lookAhead = 0;         // parses of each chunk again, priced also by where the parse before took the models
    int parseChunk = 1 << 20;  // with lookAhead: bytes whose matches are found once for all the parses of them

    // Bytes the window takes in at least between two moves: with the 16 KB
    // a match reaches back and the parse's lookahead, the encoder's memory
    // for a body larger than that. The bits do not depend on it.
    int64_t windowPiece = int64_t{1} << 20;

    // The choice of each file's back-reference (see reference_choice.h).
    int referenceTrials = 0;  // candidates priced by compression besides "none"; 0: longest prefix only
    int trialBytes = 8192;    // bytes after the prefix compressed per candidate
    int takePrefixAt = 4096;  // a shared prefix this long is taken without trials
    int minimumPrefix = 8;    // without trials, a shorter shared prefix is not taken
};

// The row of a level from 1 (fastest) to 9 (smallest); other values are
// clamped.
EncoderOptions EncoderOptionsForLevel(int level);

// What one body was made of, for tests and statistics.
struct EntryBodyStats {
    int64_t literals = 0;
    int64_t shortMatches = 0;      // length 2..256
    int64_t longMatches = 0;       // length 257..4,352
    int64_t preloadMatches = 0;    // matches whose source begins in the preload
    int64_t pricedBits = 0;        // cost-based parse: the items' size as its replay of the models priced them
};

// Writes the compressed data of `size` bytes at `data`, with the window
// preloaded with preload[0 .. preloadLength) (0..16,384 bytes; preload may
// be null when preloadLength is 0). An empty entry writes nothing. Does not
// pad: the caller finishes the byte.
EntryBodyStats EncodeEntryBody(BitWriter& writer, const uint8_t* preload, int32_t preloadLength,
                               const uint8_t* data, int64_t size,
                               const EncoderOptions& options = EncoderOptions());

// Fills buffer[0 .. count) with the data's next bytes, in order.
using BodyReader = std::function<void(uint8_t* buffer, size_t count)>;

// EncodeEntryBody for data that comes in pieces: `read` is asked for the
// next bytes whenever the window has room for them (options.windowPiece
// bytes or more at a time, or all that is left), and the bits of what is encoded so far are in
// `writer` by then. The encoder holds the bytes a match may reach, what
// the parse looks ahead and options.windowPiece more, whatever the size,
// and writes the same bits as with the whole data at once.
EntryBodyStats EncodeEntryBodyFrom(BitWriter& writer, const uint8_t* preload, int32_t preloadLength, int64_t size,
                                   const BodyReader& read, const EncoderOptions& options = EncoderOptions());
