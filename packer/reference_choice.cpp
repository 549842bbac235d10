/*
 * Picks which earlier file entry a new file borrows its prefix and preload from, by reading the
 * history slots of up to the last 255 file entries. SharedPrefix measures how far each slot
 * matches the file's first bytes. ChooseReference takes a long match outright, or else prices a
 * few candidates with TrialBits, which encodes the same bytes after each candidate's preload into
 * a scratch writer and counts the bits.
 */
#include "packer/reference_choice.h"

#include <string.h>

#include <algorithm>

#include "packer/bit_writer.h"

namespace {

// Compares eight bytes at a time up to the shorter of slot and size, then the tail byte by byte.
int32_t SharedPrefix(const std::vector<uint8_t>& slot, const uint8_t* data, int64_t size) {
    int32_t limit = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(slot.size()), size));
    int32_t n = 0;
    while (n + 8 <= limit) {
        uint64_t a, b;
        memcpy(&a, slot.data() + n, 8);
        memcpy(&b, data + n, 8);
        // On a little-endian machine the lowest set bit of the XOR marks the first differing byte:
        // three equal bytes leave bits 0 to 23 clear, so the shift gives 3 and n+3 is returned.
        if (a != b) return n + (__builtin_ctzll(a ^ b) >> 3);
        n += 8;
    }
    while (n < limit && slot[n] == data[n]) ++n;
    return n;
}

// Priced size of a number: 1 bit for 0, else twice its bit length, e.g. 5 (three bits) costs 6.
int IntegerBits(uint64_t value) { return value == 0 ? 1 : 2 * (64 - __builtin_clzll(value)); }

struct Candidate {
    ReferenceChoice choice;
    int32_t shared = 0;
};

// Bits of the record's reference numbers and of the compressed bytes from
// the end of the prefix up to `end`.
int64_t TrialBits(const HistoryMirror& history, const Candidate& c, const uint8_t* data, int64_t end,
                  const EncoderOptions& options) {
    const std::vector<uint8_t>& slot = *history.slots[ReferencedSlot(history, c.choice.backReference)];
    PreloadRange preload = PreloadFor(static_cast<int32_t>(slot.size()), c.choice.prefixLength);
    BitWriter scratch;
    int64_t bits = IntegerBits(c.choice.backReference);
    // The prefix length is priced as prefixLength - 1 and only with a back-reference; reference 2
    // with a 10-byte prefix costs IntegerBits(2) + IntegerBits(9) = 4 + 8 = 12 bits.
    if (c.choice.backReference != 0) bits += IntegerBits(static_cast<uint64_t>(c.choice.prefixLength - 1));
    // When the prefix already reaches end, only the numbers are counted.
    if (end > c.choice.prefixLength) {
        EncodeEntryBody(scratch, slot.data() + preload.start, preload.length, data + c.choice.prefixLength,
                        end - c.choice.prefixLength, options);
    }
    return bits + static_cast<int64_t>(scratch.BitCount());
}

}  // namespace

int64_t ReferenceBytes(const EncoderOptions& options) {
    return int64_t{kHistorySlotSize} + std::max(0, options.trialBytes);
}

ReferenceChoice LongestPrefixReference(const HistoryMirror& history, const uint8_t* data, int64_t size) {
    ReferenceChoice best;
    // Only a strictly longer prefix replaces best, so a tie keeps the smaller r, the nearer entry.
    int64_t entries = std::min<int64_t>(history.fileEntries, 255);
    for (int r = 1; r <= entries; ++r) {
        const std::vector<uint8_t>& slot = *history.slots[ReferencedSlot(history, static_cast<uint64_t>(r))];
        int32_t shared = SharedPrefix(slot, data, size);
        if (shared > best.prefixLength) {
            best.prefixLength = shared;
            best.backReference = static_cast<uint64_t>(r);
        }
    }
    return best;
}

ReferenceChoice ChooseReference(const HistoryMirror& history, const uint8_t* data, int64_t size,
                                const EncoderOptions& options) {
    // An empty file gets no reference.
    if (size <= 0) return ReferenceChoice();
    int64_t entries = std::min<int64_t>(history.fileEntries, 255);
    std::vector<Candidate> shared;
    for (int r = 1; r <= entries; ++r) {
        const std::vector<uint8_t>& slot = *history.slots[ReferencedSlot(history, static_cast<uint64_t>(r))];
        int32_t n = SharedPrefix(slot, data, size);
        if (n > 0) shared.push_back({{static_cast<uint64_t>(r), n}, n});
    }
    // Longest first; among equals the nearer entry.
    std::stable_sort(shared.begin(), shared.end(),
                     [](const Candidate& a, const Candidate& b) { return a.shared > b.shared; });

    // A file that is mostly a copy of an earlier one's first bytes: nothing
    // to weigh.
    if (!shared.empty() && (shared[0].shared == size || shared[0].shared >= options.takePrefixAt)) {
        return shared[0].choice;
    }
    if (options.referenceTrials <= 0) {
        if (!shared.empty() && shared[0].shared >= options.minimumPrefix) return shared[0].choice;
        return ReferenceChoice();
    }

    std::vector<Candidate> candidates = {Candidate()};
    // The no-reference candidate plus at most referenceTrials of the longest prefixes: with
    // referenceTrials 3, four candidates.
    for (size_t i = 0; i < shared.size() && static_cast<int>(candidates.size()) <= options.referenceTrials; ++i) {
        candidates.push_back(shared[i]);
    }
    int32_t longest = shared.empty() ? 0 : shared[0].shared;
    // Every candidate is priced over the same first bytes, so their bit counts compare directly; a
    // prefix covers part of them for the price of its numbers.
    int64_t end = std::min<int64_t>(size, longest + options.trialBytes);
    // Priced with the quick lazy parse: the order of the candidates is what
    // counts, not their exact sizes.
    EncoderOptions trial = options;
    trial.referenceTrials = 0;
    trial.optimal = false;
    trial.lazy = true;
    trial.maxChain = std::min(options.maxChain, 32);
    trial.niceLength = std::min(options.niceLength, 128);
    Candidate best;
    int64_t bestBits = -1;
    for (const Candidate& c : candidates) {
        int64_t bits = TrialBits(history, c, data, end, trial);
        // Strict less keeps the earlier candidate on a tie: no reference first, then the longer or
        // nearer prefix.
        if (bestBits < 0 || bits < bestBits) {
            bestBits = bits;
            best = c;
        }
    }
    return best.choice;
}
