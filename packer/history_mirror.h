// The writer's copy of the extractor's history of earlier file entries.
//
// The extractor keeps the first bytes of the last 256 file entries in 256
// slots (core/format/history_reference.h has the rules: which slot a
// backReference names, and what it preloads). The writer has to pick the
// very same prefix and preload, so it keeps the same slots.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "core/format/history_reference.h"

// A slot's bytes never change once recorded, only the slot's pointer: a
// copy of the mirror is cheap and stays valid while the original moves on,
// so that entries can be encoded apart from the order they are recorded in.
using MirrorSlot = std::shared_ptr<const std::vector<uint8_t>>;

struct HistoryMirror {
    HistoryMirror();
    std::vector<MirrorSlot> slots;  // kHistorySlots slots, each with its valid bytes
    int currentSlot = 1;       // the slot the next file entry takes
    int64_t fileEntries = 0;   // file entries recorded so far
};

// The slot that backReference names for the next file entry.
inline int ReferencedSlot(const HistoryMirror& history, uint64_t backReference) {
    return ReferencedSlot(history.currentSlot, backReference);
}

// Records the file entry whose bytes are `fileBytes` (prefix included) in
// the current slot and moves on to the next slot.
void RecordFileEntry(HistoryMirror& history, const uint8_t* fileBytes, int64_t size);
