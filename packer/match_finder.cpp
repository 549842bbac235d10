/*
 * Finds earlier occurrences of the bytes at a position inside a window whose first bytes are the
 * preload. InsertUpTo must enter the positions before p first. Then LongestMatch and FindMatches
 * walk from a hash head back through prev, check each candidate byte by byte, and keep only
 * matches longer than the best so far. Move slides the bytes and every stored position down by the
 * same amount, so the window and the tables stay in agreement.
 */
#include "packer/match_finder.h"

#include <algorithm>

namespace {

const int kMaxHashBits = 16;
const int kMinHashBits = 10;

}  // namespace

MatchFinder::MatchFinder(const uint8_t* preload, int32_t preloadLength, int64_t size, int64_t windowBytes,
                         bool fourByteChains)
    : fourByteChains(fourByteChains) {
    start = preloadLength;
    end = preloadLength + size;
    // Tables in proportion to the whole body: a small file (and a trial of
    // a reference) does not pay for clearing large ones. The chains'
    // size must exceed both the body or the longest distance.
    hashBits = kMinHashBits;
    while (hashBits < kMaxHashBits && (int64_t{1} << hashBits) < end) ++hashBits;
    // Example: a body ending at position 2,000 gets 11 hash bits (2,048 ≥ 2,000) and chains of
    // 2,048 slots. A body ending past 16,384 gets 15 or 16 bits, and its chains stop at
    // kMaxChainSize.
    chainMask = std::min<int64_t>(int64_t{1} << hashBits, kMaxChainSize) - 1;
    if (chainMask + 1 < std::min<int64_t>(end, kMaxChainSize)) chainMask = kMaxChainSize - 1;
    head3.assign(size_t{1} << hashBits, -1);
    head2.assign(size_t{1} << hashBits, -1);
    prev.assign(static_cast<size_t>(chainMask) + 1, -1);
    if (fourByteChains) nearest3.assign(size_t{1} << hashBits, -1);

    capacity = std::min<int64_t>(end, windowBytes);
    // The eight zero bytes past capacity are never window positions, so they are only touched by
    // MatchLength's whole-word loads.
    bytes.assign(static_cast<size_t>(capacity) + 8, 0);
    if (preloadLength > 0) memcpy(bytes.data(), preload, static_cast<size_t>(preloadLength));
    filled = preloadLength;
}

Match MatchFinder::LongestMatch(int64_t p, int chainLimit, int32_t niceLength) const {
    Match best;
    const int32_t maxLength = MaxLengthAt(p);
    if (maxLength < 3) return best;
    const int64_t oldest = OldestFor(p);
    // Starting at 2 admits only matches of three bytes or more. The chain runs newest first, so
    // the strict comparison below keeps the nearest of equal lengths.
    int32_t bestLength = 2;
    int64_t candidate = head3[Hash3(p)];
    int chain = chainLimit;
    while (candidate >= oldest && candidate < p && chain-- > 0) {
        // The byte at bestLength is tested first. A candidate that differs there cannot beat the
        // best, so most are rejected without calling MatchLength.
        if (bytes[candidate + bestLength] == bytes[p + bestLength] && bytes[candidate] == bytes[p] &&
            bytes[candidate + 1] == bytes[p + 1]) {
            int32_t length = MatchLength(candidate, p, maxLength);
            if (length > bestLength) {
                bestLength = length;
                best.length = length;
                best.distance = static_cast<int32_t>(p - candidate);
                if (length >= niceLength || length == maxLength) break;
            }
        }
        int64_t older = prev[candidate & chainMask];
        // A link that is not older means a newer position sharing the slot modulo the chain size
        // has overwritten it, so the chain ends here.
        if (older >= candidate) break;
        candidate = older;
    }
    return best;
}

int MatchFinder::FindMatches(int64_t p, int32_t maxLength, int chainLimit, int32_t niceLength, Match* out) const {
    int count = 0;
    if (maxLength < kMinMatchLength) return 0;
    const int64_t oldest = OldestFor(p);
    // Each match kept is longer than every one before it, so out needs at most one entry per
    // length.
    int32_t bestLength = 1;
    // The nearest pair first: a two-byte match only pays when it is close.
    int64_t candidate = head2[Pair(p)];
    if (candidate >= oldest && candidate < p) {
        int32_t length = MatchLength(candidate, p, maxLength);
        if (length >= kMinMatchLength) {
            out[count++] = Match{length, static_cast<int32_t>(p - candidate)};
            bestLength = length;
            if (length == maxLength) return count;
        }
    }
    if (maxLength < 3) return count;
    // nearest3 is filled only when fourByteChains is set, so this method relies on it.
    candidate = nearest3[Hash3(p)];
    if (candidate >= oldest && candidate < p) {
        int32_t length = MatchLength(candidate, p, maxLength);
        if (length > bestLength) {
            out[count++] = Match{length, static_cast<int32_t>(p - candidate)};
            bestLength = length;
            if (length >= niceLength || length == maxLength) return count;
        }
    }
    if (maxLength < 4) return count;
    candidate = head3[Hash4(p)];
    int chain = chainLimit;
    while (candidate >= oldest && candidate < p && chain-- > 0) {
        // The four-byte hash already narrows the candidates, so only the first byte and the byte
        // at bestLength are tested before MatchLength.
        if (bytes[candidate + bestLength] == bytes[p + bestLength] && bytes[candidate] == bytes[p]) {
            int32_t length = MatchLength(candidate, p, maxLength);
            if (length > bestLength) {
                bestLength = length;
                out[count++] = Match{length, static_cast<int32_t>(p - candidate)};
                if (length >= niceLength || length == maxLength) break;
            }
        }
        int64_t older = prev[candidate & chainMask];
        if (older >= candidate) break;
        candidate = older;
    }
    return count;
}

void MatchFinder::Move(int64_t shift) {
    memmove(bytes.data(), bytes.data() + shift, static_cast<size_t>(filled - shift));
    // Example with a shift of 32,768: a stored 40,000 becomes 7,232 and a stored 20,000 becomes
    // -1. prev entries keep their slots because the shift is a multiple of the chain size.
    for (std::vector<int64_t>* table : {&head3, &head2, &prev, &nearest3}) {
        for (int64_t& position : *table) position = position >= shift ? position - shift : -1;
    }
    filled -= shift;
    start -= shift;
    end -= shift;
    inserted -= shift;
}
