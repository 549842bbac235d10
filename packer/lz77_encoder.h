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
#pragma once

#include <stdint.h>

#include <memory>

#include "packer/bit_writer.h"

struct EncoderOptions {
    int maxChain = 64;        // hash-chain candidates looked at per position
    bool lazy = true;         // defer a match when the next position starts a longer one
    int maxLazyLength = 64;   // a match this long is taken at once, without the lazy look
    int goodLength = 32;      // with a match this long in hand, the lazy look walks a quarter of the chain
    int niceLength = 256;     // the chain walk stops at a match this long

    // Cost-based parse (the top levels): every position's matches are
    // priced with the code lengths of the trees in force, and the cheapest
    // path of literals and matches through a block of the data is taken.
    bool optimal = false;
    int optimalBlock = 4096;   // bytes of one shortest-path search
    int lookAhead = 0;         // parses of each chunk again, priced also by where the parse before took the models
    int parseChunk = 1 << 20;  // with lookAhead: bytes whose matches are found once for all the parses of them

    // Bytes the window takes in at least between two moves: with the 16 KB
    // a match reaches back and the parse's lookahead, the encoder's memory
    // for a body larger than that. The bits do not depend on it.
    int64_t windowPiece = int64_t{1} << 20;

    // The choice of each file's back-reference (see reference_choice.h).
    int referenceTrials = 0;    // candidates priced by compression besides "none"; 0: longest prefix only
    int trialBytes = 8192;      // bytes after the prefix compressed per candidate
    int takePrefixAt = 4096;    // a shared prefix this long is taken without trials
    int minimumPrefix = 8;      // without trials, a shorter shared prefix is not taken
};

// Sound settings from 1 (fastest) to 9 (smallest); other values are clamped.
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

// The same encoder for data that comes in pieces: it holds the bytes a
// match may reach, what the parse looks ahead and options.windowPiece
// more, whatever the size, and writes the same bits as EncodeEntryBody on
// the whole data.
// The bits of the data fed so far reach `writer` as the window moves on;
// the rest, once Finish has been called.
class BodyStreamEncoder {
public:
    // `size`: the bytes the data will have in all. The preload is copied.
    BodyStreamEncoder(BitWriter& writer, const uint8_t* preload, int32_t preloadLength, int64_t size,
                      const EncoderOptions& options = EncoderOptions());
    ~BodyStreamEncoder();
    BodyStreamEncoder(const BodyStreamEncoder&) = delete;
    BodyStreamEncoder& operator=(const BodyStreamEncoder&) = delete;

    // The next `count` bytes of the data. Throws std::invalid_argument when
    // they would make more than `size`.
    void Feed(const uint8_t* data, int64_t count);

    // Writes the rest, once all `size` bytes have been fed (else throws
    // std::logic_error).
    EntryBodyStats Finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};
