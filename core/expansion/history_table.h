// The history of earlier file entries: the first 24,576 bytes of each of
// the last 256 file entries (core/format/history_reference.h has the rules).
#pragma once

#include <stdint.h>

#include "core/format/format.h"

struct HistorySlot {
    int32_t length;  // valid bytes of data: min(entrySize, 24,576)
    uint8_t data[kHistorySlotSize];
};

struct HistoryTable {
    HistorySlot slots[kHistorySlots];
};
