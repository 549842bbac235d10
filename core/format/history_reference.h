// What a file entry takes from the history of earlier file entries.
//
// The history keeps the first 24,576 bytes of each of the last 256 file
// entries in 256 slots. File entries take the slots in turn, the first one
// slot 1; slot 0 stands for an empty file until the 256th file entry takes
// it. Folder entries take no slot. A file entry's backReference names the
// slot its prefix is copied from; the same slot supplies up to 16,384
// bytes that are preloaded into the decoder's window, so the compressed
// rest can copy from them.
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
