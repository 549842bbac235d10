// What a file entry takes from the history of earlier file entries: the
// slot its back-reference names, the prefix copied from it and the bytes
// preloaded into the decoder's window (docs/format.md, "History").
#pragma once

#include <stdint.h>

#include "core/format/format.h"

// The slot r file entries back from `currentSlot` (the slot of the entry
// being read), r being the low 8 bits of backReference; r = 0 (no prefix)
// counts as 1, the previous file entry, which supplies the preload only.
inline int ReferencedSlot(int currentSlot, uint64_t backReference) {
    int r = (int)(backReference & 0xFF);
    if (r == 0) r = 1;
    return (currentSlot + kHistorySlots - r) % kHistorySlots;
}

struct PreloadRange {
    int32_t start;   // offset into the referenced slot's data
    int32_t length;  // 0..16,384
};

// The preload for a referenced slot of `slotLength` valid bytes and a prefix
// of `prefixLength` bytes (0 <= prefixLength <= slotLength): the 16,384
// bytes (or fewer, when offset 0 comes first) that end at offset
// min(slotLength, prefixLength + 15,360) of the slot's data.
PreloadRange PreloadFor(int32_t slotLength, int32_t prefixLength);
