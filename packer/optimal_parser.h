// The cost-based parse (levels 7 to 9).
//
// Every position's matches are found once per chunk of the data; then each
// block of the chunk gets the cheapest path of literals and matches through
// it, priced with the code lengths of the trees in force at the block's
// start, played forward through the models' rebuilds to the next block.
// With lookAhead, the chunk is parsed again, priced also by where the parse
// before took the models, and the smallest parse is written.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "packer/item_writer.h"
#include "packer/lz77_encoder.h"
#include "packer/match_finder.h"

struct CostTable;
struct ModelReplay;
struct FuturePrices;

// Bytes of one shortest-path search: options.optimalBlock, at least this.
constexpr int64_t kMinOptimalBlock = 256;

class OptimalParser {
public:
    // chunk: bytes whose matches are found at once (a whole number of
    // blocks, or one block without lookAhead).
    OptimalParser(const EncoderOptions& options, int64_t chunk);
    ~OptimalParser();

    // Parses and writes finder.bytes[from .. to), a chunk; returns where it
    // ended, earlier when the data have very many matches per position.
    int64_t ParseChunk(MatchFinder& finder, ItemWriter& items, int64_t from, int64_t to);

private:
    int64_t CollectMatches(MatchFinder& finder, int64_t from, int64_t to);
    void CheapestPath(const MatchFinder& finder, int64_t from, int64_t to, const CostTable& costs);
    int64_t ParsePass(const MatchFinder& finder, const ModelReplay& start, int64_t from, int64_t to,
                      const FuturePrices* future, std::vector<Match>* items);

    const EncoderOptions options_;
    const int64_t block_;
    const int64_t chunk_;
    // Working arrays of a block's search, one entry per position and one
    // beyond.
    std::vector<int32_t> cost_;
    std::vector<int32_t> stepLength_;  // 1: a literal reaches here; else the match's length
    std::vector<int32_t> stepDistance_;
    std::vector<Match> found_;          // one position's matches
    int64_t cacheFrom_ = 0;             // the position of matchStart_[0]
    std::vector<Match> matchCache_;     // the matches of every position of a chunk
    std::vector<int32_t> matchStart_;   // a position's first match in matchCache_
    std::vector<Match> path_;           // a block's items: literals (length 1) and matches
    std::vector<Match> chunkItems_[3];  // a chunk's parses: the best so far and the newest
    std::unique_ptr<ModelReplay> origin_;  // the models at a chunk's start
    std::unique_ptr<ModelReplay> replay_;  // ... at a block's start, within one parse
    std::unique_ptr<FuturePrices> future_;
    std::unique_ptr<CostTable> costs_;
};
