// The history of earlier file entries: the first 24,576 bytes of each of
// the last 256 file entries (core/format/history_reference.h has the rules).
//
// A slot's bytes are allocated when a file entry first takes the slot, as
// its record is read (never while it is decoded), and kept for the entries
// and expansions after it: an archive of a few files needs a few slots, not
// all 6 MiB.
#pragma once

#include <stdint.h>

#include "core/format/format.h"

struct HistorySlot {
    int32_t length;  // valid bytes of data: min(entrySize, 24,576)
    uint8_t* data;   // kHistorySlotSize bytes, or null until a file entry takes the slot
};

struct HistoryTable {
    HistorySlot slots[kHistorySlots];
};

// Gives `slot` its bytes if it has none yet. False when memory runs out.
bool TakeHistorySlot(HistorySlot* slot);

// The bytes of a slot that no file entry has taken: it holds none.
const uint8_t* HistorySlotBytes(const HistorySlot* slot);

// Releases every slot's bytes (not the table itself).
void FreeHistoryTable(HistoryTable* table);
