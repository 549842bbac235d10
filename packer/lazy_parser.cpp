#include "packer/lazy_parser.h"

#include <algorithm>

namespace {

int64_t LiteralBits(const MatchFinder& finder, const ItemWriter& items, int64_t p, int32_t length) {
    int64_t bits = 0;
    for (int32_t i = 0; i < length; ++i) bits += CodeLength(*items.literalLength, finder.bytes[p + i]);
    return bits;
}

int64_t MatchBits(const ItemWriter& items, const Match& m) {
    int64_t bits = CodeLength(*items.literalLength, LengthSymbol(m.length));
    if (m.length > kLongestShortMatch) bits += kLongMatchExtraBits;
    return bits + CodeLength(*items.distance, DistanceSymbol(m.distance)) + kDistanceExtraBits;
}

// A short match pays only when its code words are cheaper than the
// literals it replaces, judged with the trees in force now.
bool Worthwhile(const MatchFinder& finder, const ItemWriter& items, int64_t p, const Match& m) {
    if (m.length == 0) return false;
    if (m.length > 4) return true;
    return MatchBits(items, m) < LiteralBits(finder, items, p, m.length);
}

// The match to take at p, if any: the longest of three bytes or more, or
// else a nearby pair, when it pays.
Match MatchToTake(const MatchFinder& finder, const ItemWriter& items, int64_t p, int chainLimit, int32_t niceLength) {
    Match longest = finder.LongestMatch(p, chainLimit, niceLength);
    if (longest.length >= 3 && Worthwhile(finder, items, p, longest)) return longest;
    Match pair = finder.NearestPair(p);
    if (pair.length >= kMinMatchLength && Worthwhile(finder, items, p, pair)) return pair;
    return Match();
}

}  // namespace

int64_t ParseLazy(MatchFinder& finder, ItemWriter& items, const EncoderOptions& options, int64_t from, int64_t stop) {
    const int fullChain = std::max(1, options.maxChain);
    int64_t p = from;
    while (p < stop) {
        Match current = MatchToTake(finder, items, p, fullChain, options.niceLength);
        if (current.length == 0) {
            finder.InsertUpTo(p + 1);
            items.WriteLiteral(finder.bytes[p]);
            ++p;
            continue;
        }
        if (options.lazy) {
            while (current.length < options.maxLazyLength && p + 1 < finder.end) {
                finder.InsertUpTo(p + 1);
                // With a good match in hand, a quarter of the chain.
                int chain = current.length >= options.goodLength ? std::max(1, fullChain / 4) : fullChain;
                Match next = MatchToTake(finder, items, p + 1, chain, options.niceLength);
                if (next.length <= current.length) break;
                items.WriteLiteral(finder.bytes[p]);
                ++p;
                current = next;
            }
        }
        items.WriteMatch(current, p - current.distance < finder.start);
        p += current.length;
        finder.InsertUpTo(p);
    }
    return p;
}
