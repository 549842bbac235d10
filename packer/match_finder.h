// The match finder: the window of a body's bytes, preload first, and hash
// chains over it that lead from a position to earlier ones that begin with
// the same bytes.
//
// Positions count from the start of the preload. The data come in pieces:
// the window holds the positions from the oldest a match may still reach up
// to `filled`, and moves down (Move) when the owner needs room. Every
// candidate is checked byte by byte, so a hash collision costs a
// comparison, nothing more.
#pragma once

#include <stdint.h>
#include <string.h>

#include <vector>

#include "core/format/format.h"
#include "packer/item_writer.h"

// The chains are indexed by position modulo their size, a power of two
// above the longest distance.
constexpr int64_t kMaxChainSize = 32768;
static_assert(kMaxChainSize >= kMaxDistance && (kMaxChainSize & (kMaxChainSize - 1)) == 0,
              "a chain slot is not reused while a match can reach its position");

struct MatchFinder {
    // The cost-based parse looks at every position: its chains link
    // four-byte hashes, which in binary data are far fewer false
    // candidates, and the nearest three-byte match is kept on the side.
    // The other parses chain three-byte hashes. Both keep the nearest pair.
    // The window holds the whole body when it fits, else windowBytes.
    MatchFinder(const uint8_t* preload, int32_t preloadLength, int64_t size, int64_t windowBytes, bool fourByteChains);

    // Enters every position below `limit` that is not in the chains yet.
    void InsertUpTo(int64_t limit) {
        // In locals: the tables' stores could otherwise alias the fields.
        int64_t p = inserted;
        const int64_t last = end;
        const int64_t mask = chainMask;
        const int bits = hashBits;
        const uint8_t* const data = bytes.data();
        int64_t* const chainHead = head3.data();
        int64_t* const pairHead = head2.data();
        int64_t* const older = prev.data();
        if (fourByteChains) {
            int64_t* const nearest = nearest3.data();
            for (; p < limit; ++p) {
                if (p + 4 <= last) {
                    uint32_t h = Hash4(data + p, bits);
                    older[p & mask] = chainHead[h];
                    chainHead[h] = p;
                }
                if (p + 3 <= last) nearest[Hash3(data + p, bits)] = p;
                if (p + 2 <= last) pairHead[Pair(data + p, bits)] = p;
            }
        } else {
            for (; p < limit; ++p) {
                if (p + 3 <= last) {
                    uint32_t h = Hash3(data + p, bits);
                    older[p & mask] = chainHead[h];
                    chainHead[h] = p;
                }
                if (p + 2 <= last) pairHead[Pair(data + p, bits)] = p;
            }
        }
        inserted = p;
    }

    // The bytes at `candidate` and `p` agree for this many bytes, at most
    // maxLength.
    int32_t MatchLength(int64_t candidate, int64_t p, int32_t maxLength) const {
        const uint8_t* a = bytes.data() + candidate;
        const uint8_t* b = bytes.data() + p;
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

    // The longest match of three bytes or more at p among the first
    // chainLimit candidates of its three-byte chain (the nearest of equal
    // ones); the walk stops at one of niceLength. Length 0: none.
    Match LongestMatch(int64_t p, int chainLimit, int32_t niceLength) const;

    // The match at p with the nearest position that begins with the same
    // two bytes, as long as it goes. Length 0: none.
    Match NearestPair(int64_t p) const {
        Match pair;
        const int32_t maxLength = MaxLengthAt(p);
        if (maxLength < kMinMatchLength) return pair;
        int64_t candidate = head2[Pair(p)];
        if (candidate >= OldestFor(p) && candidate < p) {
            pair.length = MatchLength(candidate, p, maxLength);
            pair.distance = static_cast<int32_t>(p - candidate);
        }
        return pair;
    }

    // Every match at p (four-byte chains) that is longer than all nearer
    // ones, shortest (and nearest) first, none longer than maxLength: the
    // nearest pair, the nearest three-byte match, then up to chainLimit
    // candidates of the chain, stopping at one of niceLength. Returns the
    // count.
    int FindMatches(int64_t p, int32_t maxLength, int chainLimit, int32_t niceLength, Match* out) const;

    // Drops the first `shift` positions (a multiple of the chains' size, so
    // a position's chain slot stays the same) and moves every position down
    // by as much. A table entry that falls below 0 is gone (-1): it lay
    // beyond the longest distance anyway.
    void Move(int64_t shift);

    // Eight spare zero bytes behind the capacity let MatchLength load whole
    // words.
    std::vector<uint8_t> bytes;
    int64_t capacity = 0;  // positions the window holds at most
    int64_t filled = 0;    // the window holds positions [0, filled)
    int64_t start = 0;     // the first data position (the preload lies below)
    int64_t end = 0;       // one beyond the last data position
    int64_t inserted = 0;  // positions below are in the chains

    bool fourByteChains = false;
    int hashBits = 0;
    int64_t chainMask = 0;
    std::vector<int64_t> head3;     // newest position of each 3-byte hash (4-byte with fourByteChains)
    std::vector<int64_t> head2;     // newest position of each 2-byte pair
    std::vector<int64_t> prev;      // older position with the same hash
    std::vector<int64_t> nearest3;  // with fourByteChains: newest position of each 3-byte hash

private:
    static uint32_t Hash3(const uint8_t* b, int bits) {
        uint32_t v = b[0] | (b[1] << 8) | (b[2] << 16);
        return (v * 2654435761u) >> (32 - bits);
    }
    static uint32_t Hash4(const uint8_t* b, int bits) {
        uint32_t v;
        memcpy(&v, b, 4);
        return (v * 2654435761u) >> (32 - bits);
    }
    // Pairs share a table of the same size.
    static uint32_t Pair(const uint8_t* b, int bits) {
        uint32_t v = b[0] | (b[1] << 8);
        return bits >= 16 ? v : (v * 2654435761u) >> (32 - bits);
    }
    uint32_t Hash3(int64_t p) const { return Hash3(bytes.data() + p, hashBits); }
    uint32_t Hash4(int64_t p) const { return Hash4(bytes.data() + p, hashBits); }
    uint32_t Pair(int64_t p) const { return Pair(bytes.data() + p, hashBits); }
    // The longest match at p may have, and the oldest position it may reach.
    int32_t MaxLengthAt(int64_t p) const {
        return static_cast<int32_t>(end - p < kMaxMatchLength ? end - p : kMaxMatchLength);
    }
    int64_t OldestFor(int64_t p) const { return p > kMaxDistance ? p - kMaxDistance : 0; }
};
