#include "packer/optimal_parser.h"

#include <limits.h>

#include <algorithm>

#include "core/format/code_tree.h"
#include "core/format/rebuild_schedule.h"

// What items cost, in sixteenths of a bit, over a block.
const int32_t kCostScale = 16;
struct CostTable {
    int32_t literal[kFirstMatchSymbol];
    int32_t length[kLongestShortMatch + 1];  // lengths kMinMatchLength.. kLongestShortMatch
    int32_t longLength;                      // longer ones: kLongMatchSymbol and its extra bits
    int32_t distance[kModelSymbols];         // with the extra bits
};

// The two models as the decoder will have them, played forward over items
// not written yet: the weights, the code lengths in force and the counts
// that fix the rebuilds.
struct ModelReplay {
    HuffmanModel literalLength;
    HuffmanModel distance;
    int32_t literalLengthBits[kModelSymbols];
    int32_t distanceBits[kModelSymbols];
    int64_t symbols = 0;
    int64_t matches = 0;
};

// Prices that look ahead: -log2 of each symbol's share of the weights a
// model reaches by the end of a chunk. Using a symbol makes its later code
// words shorter; over a chunk that pays about what its final share says.
struct FuturePrices {
    int32_t literalLength[kModelSymbols];
    int32_t distance[kModelSymbols];
};

namespace {

// Matches kept for the passes over a chunk (8 bytes each), per byte of the
// chunk: about two per position in real data, more in a few odd files.
const int64_t kMatchesPerChunkByte = 4;
// A position's matches are each longer than the one before.
const int kMostMatchesAtAPosition = kMaxMatchLength - kMinMatchLength + 1;

// The costs in force for a replay's code lengths, blended half and half
// with look-ahead prices when there are any.
void FillCosts(const ModelReplay& replay, const FuturePrices* future, CostTable* costs) {
    const int32_t* ll = replay.literalLengthBits;
    const int32_t* d = replay.distanceBits;
    auto blend = [](int32_t bits, const int32_t* ahead, int symbol) {
        return ahead == nullptr ? kCostScale * bits : (kCostScale * bits + ahead[symbol]) / 2;
    };
    const int32_t* aheadLL = future ? future->literalLength : nullptr;
    const int32_t* aheadD = future ? future->distance : nullptr;
    for (int b = 0; b < kFirstMatchSymbol; ++b) costs->literal[b] = blend(ll[b], aheadLL, b);
    for (int l = 0; l < kMinMatchLength; ++l) costs->length[l] = 0;
    for (int l = kMinMatchLength; l <= kLongestShortMatch; ++l) {
        costs->length[l] = blend(ll[LengthSymbol(l)], aheadLL, LengthSymbol(l));
    }
    costs->longLength = blend(ll[kLongMatchSymbol], aheadLL, kLongMatchSymbol) + kCostScale * kLongMatchExtraBits;
    for (int s = 0; s < kModelSymbols; ++s) {
        costs->distance[s] = blend(d[s], aheadD, s) + kCostScale * kDistanceExtraBits;
    }
}

// log2(x) in 256ths of a bit, x >= 1, from the six bits below the top one;
// integers only, so every build prices alike.
int64_t Log2Fine(uint64_t x) {
    static const int16_t kFraction[64] = {
        0,   6,   11,  17,  22,  28,  33,  38,  44,  49,  54,  59,  63,  68,  73,  78,
        82,  87,  92,  96,  100, 105, 109, 113, 118, 122, 126, 130, 134, 138, 142, 146,
        150, 154, 157, 161, 165, 169, 172, 176, 179, 183, 186, 190, 193, 197, 200, 203,
        207, 210, 213, 216, 220, 223, 226, 229, 232, 235, 238, 241, 244, 247, 250, 253,
    };
    int top = 63 - __builtin_clzll(x);
    uint64_t below = top >= 6 ? (x >> (top - 6)) & 63 : (x << (6 - top)) & 63;
    return int64_t{256} * top + kFraction[below];
}

// -log2 of each symbol's share of the model's weights, in cost units.
void SharesOf(const HuffmanModel& model, int32_t* prices) {
    uint64_t total = 0;
    for (int s = 0; s < kModelSymbols; ++s) total += static_cast<uint64_t>(model.weights[s]);
    const int64_t whole = Log2Fine(total);
    for (int s = 0; s < kModelSymbols; ++s) {
        prices[s] = static_cast<int32_t>((whole - Log2Fine(static_cast<uint64_t>(model.weights[s])) + 8) >> 4);
    }
}

void StartReplay(const ItemWriter& items, ModelReplay* replay) {
    replay->literalLength = items.literalLength->model;
    replay->distance = items.distance->model;
    for (int s = 0; s < kModelSymbols; ++s) {
        replay->literalLengthBits[s] = CodeLength(*items.literalLength, s);
        replay->distanceBits[s] = CodeLength(*items.distance, s);
    }
    replay->symbols = items.symbols;
    replay->matches = items.matches;
}

// Plays items from position `from` on through the replay, rebuilding its
// trees where the decoder will: returns their exact size in bits.
int64_t Replay(const MatchFinder& finder, ModelReplay* replay, int64_t from, const std::vector<Match>& items) {
    int64_t bits = 0, p = from;
    for (const Match& item : items) {
        int symbol = finder.bytes[p];
        if (item.length > 1) {
            symbol = LengthSymbol(item.length);
            int d = DistanceSymbol(item.distance);
            bits += replay->distanceBits[d] + kDistanceExtraBits;
            if (item.length > kLongestShortMatch) bits += kLongMatchExtraBits;
            ++replay->distance.weights[d];
            if (DistanceBuildDue(++replay->matches)) {
                BuildCodeTree(&replay->distance);
                CodeLengthsOf(replay->distance, replay->distanceBits);
            }
        }
        bits += replay->literalLengthBits[symbol];
        ++replay->literalLength.weights[symbol];
        if (LiteralLengthBuildDue(++replay->symbols)) {
            BuildCodeTree(&replay->literalLength);
            CodeLengthsOf(replay->literalLength, replay->literalLengthBits);
        }
        p += item.length;
    }
    return bits;
}

}  // namespace

OptimalParser::OptimalParser(const EncoderOptions& options, int64_t chunk)
    : options_(options),
      block_(std::max<int64_t>(kMinOptimalBlock, options.optimalBlock)),
      chunk_(chunk),
      origin_(std::make_unique<ModelReplay>()),
      replay_(std::make_unique<ModelReplay>()),
      future_(std::make_unique<FuturePrices>()),
      costs_(std::make_unique<CostTable>()) {}

OptimalParser::~OptimalParser() = default;

// The matches at every position of bytes[from .. to), found once for all
// the passes, none reaching past the end of its block. A position inside a
// match of niceLength or more is not parsed on its own and has none. Data
// with many matches per position ends the chunk early, at a block's end;
// returns where it ends.
int64_t OptimalParser::CollectMatches(MatchFinder& finder, int64_t from, int64_t to) {
    cacheFrom_ = from;
    matchStart_.assign(static_cast<size_t>(to - from) + 1, 0);
    matchCache_.clear();
    if (found_.size() < static_cast<size_t>(kMostMatchesAtAPosition)) found_.resize(kMostMatchesAtAPosition);
    Match* found = found_.data();
    for (int64_t i = from; i < to;) {
        const int64_t blockEnd = std::min(to, from + ((i - from) / block_ + 1) * block_);
        if ((i - from) % block_ == 0 && i > from &&
            static_cast<int64_t>(matchCache_.size()) > kMatchesPerChunkByte * chunk_) {
            to = i;
            break;
        }
        finder.InsertUpTo(i);
        int32_t maxLength = static_cast<int32_t>(std::min<int64_t>(kMaxMatchLength, blockEnd - i));
        int count = finder.FindMatches(i, maxLength, options_.maxChain, options_.niceLength, found);
        matchStart_[i - from] = static_cast<int32_t>(matchCache_.size());
        matchCache_.insert(matchCache_.end(), found, found + count);
        int32_t step = 1;
        if (count > 0 && found[count - 1].length >= options_.niceLength) {
            step = found[count - 1].length;
            finder.InsertUpTo(i + step);
        }
        for (int32_t j = 1; j <= step; ++j) matchStart_[i - from + j] = static_cast<int32_t>(matchCache_.size());
        i += step;
    }
    finder.InsertUpTo(to);
    return to;
}

// The cheapest sequence of items for bytes[from .. to), a block, with the
// cached matches: a shortest path through the positions, a literal leading
// from i to i + 1 and a match of length l from i to i + l. Leaves the items
// in path_, in order.
void OptimalParser::CheapestPath(const MatchFinder& finder, int64_t from, int64_t to, const CostTable& costs) {
    const int32_t n = static_cast<int32_t>(to - from);
    const int32_t kUnreached = INT32_MAX;
    cost_.assign(static_cast<size_t>(n) + 1, kUnreached);
    stepLength_.assign(static_cast<size_t>(n) + 1, 0);
    stepDistance_.assign(static_cast<size_t>(n) + 1, 0);
    cost_[0] = 0;
    const int32_t* matchStart = matchStart_.data() + (from - cacheFrom_);
    for (int32_t k = 0; k < n; ++k) {
        const int64_t i = from + k;
        const int32_t here = cost_[k];
        if (here == kUnreached) continue;
        int32_t c = here + costs.literal[finder.bytes[i]];
        if (c < cost_[k + 1]) {
            cost_[k + 1] = c;
            stepLength_[k + 1] = 1;
        }
        const Match* found = matchCache_.data() + matchStart[k];
        const int count = matchStart[k + 1] - matchStart[k];
        if (count == 0) continue;
        const Match& longest = found[count - 1];
        if (longest.length >= options_.niceLength) {
            // Long enough to take as it is: the positions it covers are not
            // parsed on their own.
            int32_t lc = longest.length <= kLongestShortMatch ? costs.length[longest.length] : costs.longLength;
            int32_t m = here + lc + costs.distance[DistanceSymbol(longest.distance)];
            int32_t e = k + longest.length;
            if (m < cost_[e]) {
                cost_[e] = m;
                stepLength_[e] = longest.length;
                stepDistance_[e] = longest.distance;
            }
            for (int32_t j = k + 1; j < e; ++j) cost_[j] = kUnreached;
            k = e - 1;
            continue;
        }
        int32_t length = kMinMatchLength;
        for (int j = 0; j < count; ++j) {
            const Match& mj = found[j];
            const int32_t base = here + costs.distance[DistanceSymbol(mj.distance)];
            for (; length <= mj.length; ++length) {
                int32_t m = base + (length <= kLongestShortMatch ? costs.length[length] : costs.longLength);
                if (m < cost_[k + length]) {
                    cost_[k + length] = m;
                    stepLength_[k + length] = length;
                    stepDistance_[k + length] = mj.distance;
                }
            }
        }
    }
    path_.clear();
    for (int32_t k = n; k > 0;) {
        int32_t l = stepLength_[k];
        path_.push_back(Match{l, stepDistance_[k]});
        k -= l;
    }
    std::reverse(path_.begin(), path_.end());
}

// One parse of bytes[from .. to), a chunk, block after block, starting
// from the models in `start`: each block priced with the trees in force at
// its start, blended with look-ahead prices when there are any. Returns the
// exact size in bits of the items left in `items`, and leaves replay_ where
// they take the models.
int64_t OptimalParser::ParsePass(const MatchFinder& finder, const ModelReplay& start, int64_t from, int64_t to,
                                 const FuturePrices* future, std::vector<Match>* items) {
    *replay_ = start;
    items->clear();
    int64_t bits = 0;
    for (int64_t p = from; p < to;) {
        int64_t blockEnd = std::min(to, p + block_);
        FillCosts(*replay_, future, costs_.get());
        CheapestPath(finder, p, blockEnd, *costs_);
        bits += Replay(finder, replay_.get(), p, path_);
        items->insert(items->end(), path_.begin(), path_.end());
        p = blockEnd;
    }
    return bits;
}

// The choice among the parses is made on their exact sizes, so looking
// ahead never costs bits within the chunk.
int64_t OptimalParser::ParseChunk(MatchFinder& finder, ItemWriter& items, int64_t from, int64_t to) {
    to = CollectMatches(finder, from, to);
    StartReplay(items, origin_.get());
    int64_t bits = ParsePass(finder, *origin_, from, to, nullptr, &chunkItems_[0]);
    int chosen = 0;
    for (int round = 0; round < options_.lookAhead; ++round) {
        SharesOf(replay_->literalLength, future_->literalLength);
        SharesOf(replay_->distance, future_->distance);
        // The new parse goes where the best one is not.
        int slot = chosen == 1 ? 2 : 1;
        int64_t ahead = ParsePass(finder, *origin_, from, to, future_.get(), &chunkItems_[slot]);
        if (ahead < bits) {
            bits = ahead;
            chosen = slot;
        }
    }
    items.stats.pricedBits += bits;
    int64_t p = from;
    for (const Match& item : chunkItems_[chosen]) {
        if (item.length == 1) {
            items.WriteLiteral(finder.bytes[p]);
        } else {
            items.WriteMatch(item, p - item.distance < finder.start);
        }
        p += item.length;
    }
    return to;
}
