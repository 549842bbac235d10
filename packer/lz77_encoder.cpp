#include "packer/lz77_encoder.h"

#include <string.h>

#include <limits.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

#include "core/format/code_tree.h"
#include "core/format/format.h"
#include "core/format/rebuild_schedule.h"
#include "packer/model_encoder.h"

namespace {

const int kMaxHashBits = 16;
const int kMinHashBits = 10;
const int kMaxChainSize = 32768;  // a power of two above the longest distance
const int kLongMatchBase = 257;   // first length of symbol 511
const int kLongMatchBits = 12;
const int kLongMatchSymbol = 511;
const int kShortMatchBias = 254;  // symbol = length + 254 for lengths 2..256
const int kDistanceExtraBits = 5;
const int kMinMatch = 2;
// A few bytes past a step's reach for the hashes of its last positions.
const int64_t kStepSlack = 16;
// Matches kept for the passes over a chunk (8 bytes each), per byte of
// the chunk: about two per position in real data, more in a few odd files.
const int64_t kMatchesPerChunkByte = 4;

struct Match {
    int32_t length = 0;    // 0: none
    int32_t distance = 0;
};

// What items cost, in sixteenths of a bit, over a block.
const int32_t kCostScale = 16;
struct CostTable {
    int32_t literal[256];
    int32_t length[257];              // lengths 2..256
    int32_t longLength;               // 257..4,352: symbol 511 and its 12 extra bits
    int32_t distance[kModelSymbols];  // with the 5 extra bits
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

// The state of one body: the window of preload and data, the hash chains
// and the two models with their counts.
//
// The data comes in pieces. Positions count from the start of the preload;
// the buffer holds them from the oldest a match may still reach, and when
// it is full the bytes no match can reach any more are dropped and every
// position is moved down by a multiple of the chain's size (so that a
// position's chain slot stays the same). A step of the parse runs only
// once the bytes it may look at are all there, so the items are the same
// whatever the pieces.
class BodyEncoder {
public:
    BodyEncoder(BitWriter& writer, const uint8_t* preload, int32_t preloadLength, int64_t size,
                const EncoderOptions& options)
        : writer_(writer), options_(options) {
        start_ = preloadLength;
        end_ = preloadLength + size;
        // Tables in proportion to the whole body: a small file (and a trial
        // of a reference) does not pay for clearing large ones. The chain is
        // indexed by position modulo its size, which must exceed both the
        // body or the longest distance.
        hashBits_ = kMinHashBits;
        while (hashBits_ < kMaxHashBits && (int64_t{1} << hashBits_) < end_) ++hashBits_;
        chainMask_ = static_cast<int64_t>(std::min<int64_t>(int64_t{1} << hashBits_, kMaxChainSize)) - 1;
        if (chainMask_ + 1 < std::min<int64_t>(end_, kMaxChainSize)) chainMask_ = kMaxChainSize - 1;
        head3_.assign(size_t{1} << hashBits_, -1);
        head2_.assign(size_t{1} << hashBits_, -1);
        prev_.assign(static_cast<size_t>(chainMask_) + 1, -1);
        if (options_.optimal) nearest3_.assign(size_t{1} << hashBits_, -1);

        // What a step reads beyond where it starts: a chunk of the
        // cost-based parse and its longest match, or the lazy look's
        // positions and a longest match from the last of them.
        const int64_t block = std::max(256, options_.optimalBlock);
        // Parses that look ahead take a chunk of blocks at a time.
        chunk_ = options_.lookAhead > 0 ? std::max<int64_t>(block, options_.parseChunk) : block;
        reach_ = options_.optimal ? chunk_ + kMaxMatchLength + kStepSlack
                                  : kMaxMatchLength + std::max(0, options_.maxLazyLength) + kStepSlack;
        // A body that fits is held whole; a larger one in a window that
        // frees at least windowPiece bytes each time it moves.
        const int64_t piece = std::clamp<int64_t>(options_.windowPiece, 1, int64_t{1} << 40);
        const int64_t windowBytes = piece + reach_ + kMaxDistance + kMaxChainSize;
        capacity_ = std::min<int64_t>(end_, windowBytes);
        // Eight spare zero bytes let the match comparison load whole words.
        buffer_.assign(static_cast<size_t>(capacity_) + 8, 0);
        if (preloadLength > 0) memcpy(buffer_.data(), preload, static_cast<size_t>(preloadLength));
        filled_ = preloadLength;
    }

    // Takes the data from `read` as the window has room, and encodes it.
    EntryBodyStats Run(const BodyReader& read);

private:
    uint32_t Hash3(int64_t p) const {
        const uint8_t* b = buffer_.data() + p;
        uint32_t v = b[0] | (b[1] << 8) | (b[2] << 16);
        return (v * 2654435761u) >> (32 - hashBits_);
    }
    uint32_t Hash4(int64_t p) const {
        uint32_t v;
        memcpy(&v, buffer_.data() + p, 4);
        return (v * 2654435761u) >> (32 - hashBits_);
    }
    // Pairs share a table of the same size; a candidate is always checked
    // byte by byte, so a collision costs a comparison, nothing more.
    uint32_t Pair(int64_t p) const {
        uint32_t v = buffer_[p] | (buffer_[p + 1] << 8);
        return hashBits_ >= 16 ? v : (v * 2654435761u) >> (32 - hashBits_);
    }

    // Enters every position below `limit` that is not in the chains yet.
    void InsertUpTo(int64_t limit) {
        if (options_.optimal) {
            // The cost-based parse looks at every position: its chains link
            // four-byte hashes, which in binary data are far fewer false
            // candidates, and the nearest three-byte and two-byte matches
            // are kept on the side.
            for (; inserted_ < limit; ++inserted_) {
                int64_t p = inserted_;
                if (p + 4 <= end_) {
                    uint32_t h = Hash4(p);
                    prev_[p & chainMask_] = head3_[h];
                    head3_[h] = p;
                }
                if (p + 3 <= end_) nearest3_[Hash3(p)] = p;
                if (p + 2 <= end_) head2_[Pair(p)] = p;
            }
            return;
        }
        for (; inserted_ < limit; ++inserted_) {
            int64_t p = inserted_;
            if (p + 3 <= end_) {
                uint32_t h = Hash3(p);
                prev_[p & chainMask_] = head3_[h];
                head3_[h] = p;
            }
            if (p + 2 <= end_) head2_[Pair(p)] = p;
        }
    }

    int32_t MatchLength(int64_t candidate, int64_t p, int32_t maxLength) const {
        const uint8_t* a = buffer_.data() + candidate;
        const uint8_t* b = buffer_.data() + p;
        int32_t n = 0;
        while (n + 8 <= maxLength) {
            uint64_t x, y;
            memcpy(&x, a + n, 8);
            memcpy(&y, b + n, 8);
            if (x != y) return n + (__builtin_ctzll(x ^ y) >> 3);
            n += 8;
        }
        while (n < maxLength && a[n] == b[n]) ++n;
        return n;
    }

    int64_t LiteralBits(int64_t p, int32_t length) const {
        int64_t bits = 0;
        for (int32_t i = 0; i < length; ++i) bits += CodeLength(*literalLength_, buffer_[p + i]);
        return bits;
    }
    int64_t MatchBits(const Match& m) const {
        int64_t bits = m.length <= 256 ? CodeLength(*literalLength_, m.length + kShortMatchBias)
                                       : CodeLength(*literalLength_, kLongMatchSymbol) + kLongMatchBits;
        return bits + CodeLength(*distance_, (m.distance - 1) >> kDistanceExtraBits) + kDistanceExtraBits;
    }
    // A short match pays only when its code words are cheaper than the
    // literals it replaces, judged with the trees in force now.
    bool Worthwhile(int64_t p, const Match& m) const {
        if (m.length == 0) return false;
        if (m.length > 4) return true;
        return MatchBits(m) < LiteralBits(p, m.length);
    }

    Match FindMatch(int64_t p, int chainLimit) const;

    // Every match at p that is longer than all nearer ones, shortest
    // (and nearest) first, none longer than maxLength. Returns the count.
    int FindMatches(int64_t p, int32_t maxLength, Match* out) const;
    // The steps whose bytes are all in the buffer (all of them once the
    // data is complete).
    void Encode(bool complete);
    void EncodeLazy(bool complete);
    void EncodeOptimal(bool complete);
    int64_t CollectMatches(int64_t from, int64_t to);
    void CheapestPath(int64_t from, int64_t to, const CostTable& costs);
    void StartReplay(ModelReplay* replay) const;
    int64_t Replay(ModelReplay* replay, int64_t from, const std::vector<Match>& items) const;
    int64_t ParsePass(const ModelReplay& start, int64_t from, int64_t to, const FuturePrices* future,
                      std::vector<Match>* items);
    int64_t ParseChunk(int64_t from, int64_t to);
    void MoveWindow();

    void EmitLiteral(uint8_t b);
    void EmitMatch(const Match& m, int64_t p);
    void LiteralLengthSymbolDone() {
        ++symbols_;
        if (LiteralLengthBuildDue(symbols_)) BuildModelEncoder(literalLength_.get());
    }

    BitWriter& writer_;
    EncoderOptions options_;
    std::vector<uint8_t> buffer_;
    int64_t capacity_ = 0;  // bytes the buffer holds, less its spare bytes
    int64_t filled_ = 0;    // the buffer holds positions [0, filled_)
    int64_t reach_ = 0;     // bytes a step may read from where it starts
    int64_t chunk_ = 0;     // bytes the cost-based parse takes at a time
    int64_t start_ = 0;     // the first data position (the preload lies below)
    int64_t end_ = 0;       // one beyond the last data position
    int64_t inserted_ = 0;
    bool started_ = false;
    int64_t next_ = 0;      // where the parse goes on: its next position, or its next block
    int hashBits_ = kMaxHashBits;
    int64_t chainMask_ = kMaxChainSize - 1;
    std::vector<int64_t> head3_;  // newest position of each 3-byte hash
    std::vector<int64_t> head2_;  // newest position of each 2-byte pair
    std::vector<int64_t> prev_;   // older position with the same 3-byte hash (4-byte when optimal)
    std::vector<int64_t> nearest3_;  // optimal parse: newest position of each 3-byte hash
    std::unique_ptr<ModelEncoder> literalLength_ = std::make_unique<ModelEncoder>();
    std::unique_ptr<ModelEncoder> distance_ = std::make_unique<ModelEncoder>();
    int64_t symbols_ = 0;  // literal/length symbols written
    // Working arrays of the cost-based parse, one entry per position of a
    // block and one beyond.
    std::vector<int32_t> cost_;
    std::vector<int32_t> stepLength_;    // 1: a literal reaches here; else the match's length
    std::vector<int32_t> stepDistance_;
    std::vector<Match> matches_buffer_;
    int64_t cacheFrom_ = 0;               // the position of matchStart_[0]
    std::vector<Match> matchCache_;       // the matches of every position of a chunk
    std::vector<int32_t> matchStart_;     // a position's first match in matchCache_
    std::vector<Match> path_;             // a block's items: literals (length 1) and matches
    std::vector<Match> chunkItems_[3];    // a chunk's parses: the best so far and the newest
    // Made by the cost-based parse alone: the other parses (and the trials
    // of references, many per file) do not pay for clearing them.
    std::unique_ptr<ModelReplay> origin_;  // the models at a chunk's start
    std::unique_ptr<ModelReplay> replay_;  // ... at a block's start, within one parse
    std::unique_ptr<FuturePrices> future_;
    std::unique_ptr<CostTable> costs_;
    int64_t matches_ = 0;  // matches written
    EntryBodyStats stats_;
};

Match BodyEncoder::FindMatch(int64_t p, int chainLimit) const {
    Match best;
    int64_t remaining = end_ - p;
    int32_t maxLength = static_cast<int32_t>(std::min<int64_t>(kMaxMatchLength, remaining));
    if (maxLength < kMinMatch) return best;
    int64_t oldest = std::max<int64_t>(0, p - kMaxDistance);

    if (maxLength >= 3) {
        int32_t bestLength = 2;
        int64_t candidate = head3_[Hash3(p)];
        int chain = chainLimit;
        while (candidate >= oldest && candidate < p && chain-- > 0) {
            if (buffer_[candidate + bestLength] == buffer_[p + bestLength] &&
                buffer_[candidate] == buffer_[p] && buffer_[candidate + 1] == buffer_[p + 1]) {
                int32_t length = MatchLength(candidate, p, maxLength);
                if (length > bestLength) {
                    bestLength = length;
                    best.length = length;
                    best.distance = static_cast<int32_t>(p - candidate);
                    if (length >= options_.niceLength || length == maxLength) break;
                }
            }
            int64_t older = prev_[candidate & chainMask_];
            if (older >= candidate) break;
            candidate = older;
        }
    }
    if (best.length >= 3 && Worthwhile(p, best)) return best;

    // A nearby pair may still pay where a three-byte match does not.
    Match pair;
    int64_t candidate = head2_[Pair(p)];
    if (candidate >= oldest && candidate < p) {
        pair.length = MatchLength(candidate, p, maxLength);
        pair.distance = static_cast<int32_t>(p - candidate);
        if (pair.length >= kMinMatch && Worthwhile(p, pair)) return pair;
    }
    return Match();
}

void BodyEncoder::EmitLiteral(uint8_t b) {
    EncodeSymbol(literalLength_.get(), writer_, b);
    ++stats_.literals;
    LiteralLengthSymbolDone();
}

void BodyEncoder::EmitMatch(const Match& m, int64_t p) {
    if (m.length <= 256) {
        EncodeSymbol(literalLength_.get(), writer_, m.length + kShortMatchBias);
        ++stats_.shortMatches;
    } else {
        EncodeSymbol(literalLength_.get(), writer_, kLongMatchSymbol);
        writer_.WriteBitsLsbFirst(static_cast<uint64_t>(m.length - kLongMatchBase), kLongMatchBits);
        ++stats_.longMatches;
    }
    int32_t d = m.distance - 1;
    EncodeSymbol(distance_.get(), writer_, d >> kDistanceExtraBits);
    writer_.WriteBitsLsbFirst(static_cast<uint64_t>(d & 31), kDistanceExtraBits);
    if (p - m.distance < start_) ++stats_.preloadMatches;
    LiteralLengthSymbolDone();
    ++matches_;
    if (DistanceBuildDue(matches_)) BuildModelEncoder(distance_.get());
}

int BodyEncoder::FindMatches(int64_t p, int32_t maxLength, Match* out) const {
    int count = 0;
    if (maxLength < kMinMatch) return 0;
    int64_t oldest = std::max<int64_t>(0, p - kMaxDistance);
    int32_t bestLength = 1;
    // The nearest pair first: a two-byte match only pays when it is close.
    int64_t candidate = head2_[Pair(p)];
    if (candidate >= oldest && candidate < p) {
        int32_t length = MatchLength(candidate, p, maxLength);
        if (length >= kMinMatch) {
            out[count++] = Match{length, static_cast<int32_t>(p - candidate)};
            bestLength = length;
            if (length == maxLength) return count;
        }
    }
    if (maxLength < 3) return count;
    candidate = nearest3_[Hash3(p)];
    if (candidate >= oldest && candidate < p) {
        int32_t length = MatchLength(candidate, p, maxLength);
        if (length > bestLength) {
            out[count++] = Match{length, static_cast<int32_t>(p - candidate)};
            bestLength = length;
            if (length >= options_.niceLength || length == maxLength) return count;
        }
    }
    if (maxLength < 4) return count;
    candidate = head3_[Hash4(p)];
    int chain = options_.maxChain;
    while (candidate >= oldest && candidate < p && chain-- > 0) {
        if (buffer_[candidate + bestLength] == buffer_[p + bestLength] && buffer_[candidate] == buffer_[p]) {
            int32_t length = MatchLength(candidate, p, maxLength);
            if (length > bestLength) {
                bestLength = length;
                out[count++] = Match{length, static_cast<int32_t>(p - candidate)};
                if (length >= options_.niceLength || length == maxLength) break;
            }
        }
        int64_t older = prev_[candidate & chainMask_];
        if (older >= candidate) break;
        candidate = older;
    }
    return count;
}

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
    for (int b = 0; b < 256; ++b) costs->literal[b] = blend(ll[b], aheadLL, b);
    costs->length[0] = costs->length[1] = 0;
    for (int l = kMinMatch; l <= 256; ++l) costs->length[l] = blend(ll[l + kShortMatchBias], aheadLL, l + kShortMatchBias);
    costs->longLength = blend(ll[kLongMatchSymbol], aheadLL, kLongMatchSymbol) + kCostScale * kLongMatchBits;
    for (int s = 0; s < kModelSymbols; ++s) costs->distance[s] = blend(d[s], aheadD, s) + kCostScale * kDistanceExtraBits;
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

// The matches at every position of buffer_[from .. to), found once for all
// the passes, none reaching past the end of its block. A position inside a
// match of niceLength or more is not parsed on its own and has none. Data
// with many matches per position ends the chunk early, at a block's end;
// returns where it ends.
int64_t BodyEncoder::CollectMatches(int64_t from, int64_t to) {
    const int64_t block = std::max(256, options_.optimalBlock);
    cacheFrom_ = from;
    matchStart_.assign(static_cast<size_t>(to - from) + 1, 0);
    matchCache_.clear();
    if (matches_buffer_.size() < 4400) matches_buffer_.resize(4400);
    Match* found = matches_buffer_.data();
    for (int64_t i = from; i < to;) {
        const int64_t blockEnd = std::min(to, from + ((i - from) / block + 1) * block);
        if ((i - from) % block == 0 && i > from &&
            static_cast<int64_t>(matchCache_.size()) > kMatchesPerChunkByte * chunk_) {
            to = i;
            break;
        }
        InsertUpTo(i);
        int32_t maxLength = static_cast<int32_t>(std::min<int64_t>(kMaxMatchLength, blockEnd - i));
        int count = FindMatches(i, maxLength, found);
        matchStart_[i - from] = static_cast<int32_t>(matchCache_.size());
        matchCache_.insert(matchCache_.end(), found, found + count);
        int32_t step = 1;
        if (count > 0 && found[count - 1].length >= options_.niceLength) {
            step = found[count - 1].length;
            InsertUpTo(i + step);
        }
        for (int32_t j = 1; j <= step; ++j) matchStart_[i - from + j] = static_cast<int32_t>(matchCache_.size());
        i += step;
    }
    InsertUpTo(to);
    return to;
}

// The cheapest sequence of items for buffer_[from .. to), a block, with
// the cached matches: a shortest path through the positions, a literal
// leading from i to i + 1 and a match of length l from i to i + l. Leaves
// the items in path_, in order.
void BodyEncoder::CheapestPath(int64_t from, int64_t to, const CostTable& costs) {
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
        int32_t c = here + costs.literal[buffer_[i]];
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
            int32_t lc = longest.length <= 256 ? costs.length[longest.length] : costs.longLength;
            int32_t m = here + lc + costs.distance[(longest.distance - 1) >> kDistanceExtraBits];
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
        int32_t length = kMinMatch;
        for (int j = 0; j < count; ++j) {
            const Match& mj = found[j];
            const int32_t base = here + costs.distance[(mj.distance - 1) >> kDistanceExtraBits];
            for (; length <= mj.length; ++length) {
                int32_t m = base + (length <= 256 ? costs.length[length] : costs.longLength);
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

void BodyEncoder::StartReplay(ModelReplay* replay) const {
    replay->literalLength = literalLength_->model;
    replay->distance = distance_->model;
    for (int s = 0; s < kModelSymbols; ++s) {
        replay->literalLengthBits[s] = CodeLength(*literalLength_, s);
        replay->distanceBits[s] = CodeLength(*distance_, s);
    }
    replay->symbols = symbols_;
    replay->matches = matches_;
}

// Plays items from position `from` on through the replay, rebuilding its
// trees where the decoder will: returns their exact size in bits.
int64_t BodyEncoder::Replay(ModelReplay* replay, int64_t from, const std::vector<Match>& items) const {
    int64_t bits = 0, p = from;
    for (const Match& item : items) {
        int symbol = buffer_[p];
        if (item.length > 1) {
            symbol = item.length <= 256 ? item.length + kShortMatchBias : kLongMatchSymbol;
            int d = (item.distance - 1) >> kDistanceExtraBits;
            bits += replay->distanceBits[d] + kDistanceExtraBits + (item.length <= 256 ? 0 : kLongMatchBits);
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

// One parse of buffer_[from .. to), a chunk, block after block, starting
// from the models in `start`: each block priced with the trees in force at
// its start, blended with look-ahead prices when there are any. Returns
// the exact size in bits of the items left in `items`, and leaves replay_
// where they take the models.
int64_t BodyEncoder::ParsePass(const ModelReplay& start, int64_t from, int64_t to, const FuturePrices* future,
                               std::vector<Match>* items) {
    const int64_t block = std::max(256, options_.optimalBlock);
    *replay_ = start;
    items->clear();
    int64_t bits = 0;
    for (int64_t p = from; p < to;) {
        int64_t blockEnd = std::min(to, p + block);
        FillCosts(*replay_, future, costs_.get());
        CheapestPath(p, blockEnd, *costs_);
        bits += Replay(replay_.get(), p, path_);
        items->insert(items->end(), path_.begin(), path_.end());
        p = blockEnd;
    }
    return bits;
}

// Parses a chunk priced by the trees it meets, then again, lookAhead
// times, with prices that also look ahead to where the parse before took
// the models, and writes the smallest of these parses. The choice is made
// on the exact sizes, so looking ahead never costs bits within the chunk.
int64_t BodyEncoder::ParseChunk(int64_t from, int64_t to) {
    to = CollectMatches(from, to);
    StartReplay(origin_.get());
    int64_t bits = ParsePass(*origin_, from, to, nullptr, &chunkItems_[0]);
    int chosen = 0;
    for (int round = 0; round < options_.lookAhead; ++round) {
        SharesOf(replay_->literalLength, future_->literalLength);
        SharesOf(replay_->distance, future_->distance);
        // The new parse goes where the best one is not.
        int slot = chosen == 1 ? 2 : 1;
        int64_t ahead = ParsePass(*origin_, from, to, future_.get(), &chunkItems_[slot]);
        if (ahead < bits) {
            bits = ahead;
            chosen = slot;
        }
    }
    stats_.pricedBits += bits;
    int64_t p = from;
    for (const Match& item : chunkItems_[chosen]) {
        if (item.length == 1) {
            EmitLiteral(buffer_[p]);
        } else {
            EmitMatch(item, p);
        }
        p += item.length;
    }
    return to;
}

void BodyEncoder::EncodeOptimal(bool complete) {
    if (!origin_) {
        origin_ = std::make_unique<ModelReplay>();
        replay_ = std::make_unique<ModelReplay>();
        future_ = std::make_unique<FuturePrices>();
        costs_ = std::make_unique<CostTable>();
    }
    while (next_ < end_ && (complete || next_ + reach_ <= filled_)) {
        next_ = ParseChunk(next_, std::min(end_, next_ + chunk_));
    }
}

void BodyEncoder::EncodeLazy(bool complete) {
    int fullChain = std::max(1, options_.maxChain);
    int64_t p = next_;
    // The last position whose step has all its bytes, plus one.
    const int64_t stop = complete ? end_ : std::min(end_, filled_ - reach_ + 1);
    while (p < stop) {
        Match current = FindMatch(p, fullChain);
        if (current.length == 0) {
            InsertUpTo(p + 1);
            EmitLiteral(buffer_[p]);
            ++p;
            continue;
        }
        if (options_.lazy) {
            while (current.length < options_.maxLazyLength && p + 1 < end_) {
                InsertUpTo(p + 1);
                int chain = current.length >= options_.goodLength ? std::max(1, fullChain / 4) : fullChain;
                Match next = FindMatch(p + 1, chain);
                if (next.length <= current.length) break;
                EmitLiteral(buffer_[p]);
                ++p;
                current = next;
            }
        }
        EmitMatch(current, p);
        p += current.length;
        InsertUpTo(p);
    }
    next_ = p;
}

void BodyEncoder::Encode(bool complete) {
    if (end_ == start_) return;
    if (!started_) {
        // The decoder resets both models, builds the distance tree, and
        // builds the literal/length tree before symbol 0. Later
        // literal/length builds happen right after the symbol that makes
        // them due: nothing changes the weights in between, and the trees
        // are then in force for the choices.
        ResetModelEncoder(literalLength_.get(), kLiteralLengthModel);
        ResetModelEncoder(distance_.get(), kDistanceModel);
        BuildModelEncoder(distance_.get());
        BuildModelEncoder(literalLength_.get());
        InsertUpTo(start_);
        next_ = start_;
        started_ = true;
    }
    if (options_.optimal) {
        EncodeOptimal(complete);
    } else {
        EncodeLazy(complete);
    }
}

// Drops the bytes that no match from the parse's next position can reach
// and moves every position down by as much. Every table that holds
// positions is moved here; one that falls below 0 is gone (-1), as a
// position beyond the longest distance is never looked at anyway.
void BodyEncoder::MoveWindow() {
    const int64_t span = chainMask_ + 1;
    const int64_t oldest = std::min(next_, inserted_) - kMaxDistance;
    const int64_t shift = oldest > 0 ? oldest / span * span : 0;
    if (shift == 0) throw std::logic_error("the encoder's window cannot move");
    memmove(buffer_.data(), buffer_.data() + shift, static_cast<size_t>(filled_ - shift));
    for (std::vector<int64_t>* table : {&head3_, &head2_, &prev_, &nearest3_}) {
        for (int64_t& position : *table) position = position >= shift ? position - shift : -1;
    }
    filled_ -= shift;
    start_ -= shift;
    end_ -= shift;
    inserted_ -= shift;
    next_ -= shift;
}

EntryBodyStats BodyEncoder::Run(const BodyReader& read) {
    for (;;) {
        const int64_t room = std::min(capacity_, end_) - filled_;
        if (room > 0) read(buffer_.data() + filled_, static_cast<size_t>(room));
        filled_ += room;
        const bool complete = filled_ == end_;
        // Behind the end, zeros, as in a buffer that never moved.
        if (complete) std::fill(buffer_.begin() + filled_, buffer_.end(), 0);
        // One call, so that the steps are compiled into this function, where
        // the encoder is known to be alone.
        Encode(complete);
        if (complete) return stats_;
        MoveWindow();
    }
}

}  // namespace

EncoderOptions EncoderOptionsForLevel(int level) {
    level = std::clamp(level, 1, 9);
    // 1-3 greedy, 4-6 lazy, 7-9 the cost-based parse; from 4 on, each
    // file's back-reference is chosen by pricing the candidates' preloads.
    struct Row {
        int maxChain;
        bool lazy;
        bool optimal;
        int maxLazyLength;
        int goodLength;
        int niceLength;
        int referenceTrials;
    };
    static const Row kRows[9] = {
        {4, false, false, 0, 4, 16, 0},       {8, false, false, 0, 8, 32, 0},
        {16, false, false, 0, 16, 64, 0},     {16, true, false, 16, 8, 64, 1},
        {32, true, false, 32, 16, 128, 2},    {64, true, false, 64, 32, 256, 4},
        {32, false, true, 0, 0, 64, 4},       {64, false, true, 0, 0, 128, 6},
        {256, false, true, 0, 0, 256, 16},
    };
    const Row& row = kRows[level - 1];
    EncoderOptions options;
    options.maxChain = row.maxChain;
    options.lazy = row.lazy;
    options.optimal = row.optimal;
    options.maxLazyLength = row.maxLazyLength;
    options.goodLength = row.goodLength;
    options.niceLength = row.niceLength;
    options.referenceTrials = row.referenceTrials;
    options.trialBytes = level == 9 ? 16384 : 8192;
    options.takePrefixAt = level == 9 ? 8192 : 4096;
    options.lookAhead = level == 9 ? 2 : 0;
    return options;
}

EntryBodyStats EncodeEntryBodyFrom(BitWriter& writer, const uint8_t* preload, int32_t preloadLength, int64_t size,
                                   const BodyReader& read, const EncoderOptions& options) {
    if (preloadLength < 0 || preloadLength > kMaxPreload) {
        throw std::invalid_argument("EncodeEntryBody: preload length out of range");
    }
    if (size < 0) throw std::invalid_argument("EncodeEntryBody: negative size");
    BodyEncoder encoder(writer, preload, preloadLength, size, options);
    return encoder.Run(read);
}

EntryBodyStats EncodeEntryBody(BitWriter& writer, const uint8_t* preload, int32_t preloadLength,
                               const uint8_t* data, int64_t size, const EncoderOptions& options) {
    return EncodeEntryBodyFrom(writer, preload, preloadLength, size,
                               [&data](uint8_t* buffer, size_t count) {
                                   memcpy(buffer, data, count);
                                   data += count;
                               },
                               options);
}
