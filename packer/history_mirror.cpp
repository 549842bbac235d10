/*
 * Records each file entry's leading bytes in the mirror's rotating slots, as the extractor does.
 */
#include "packer/history_mirror.h"

#include <algorithm>

HistoryMirror::HistoryMirror() : slots(kHistorySlots, std::make_shared<const std::vector<uint8_t>>()) {}

void RecordFileEntry(HistoryMirror& history, const uint8_t* fileBytes, int64_t size) {
    int64_t kept = std::min<int64_t>(size, kHistorySlotSize);
    // Replacing the pointer, not the bytes, leaves earlier mirror copies intact.
    history.slots[history.currentSlot] = std::make_shared<const std::vector<uint8_t>>(fileBytes, fileBytes + kept);
    history.currentSlot = (history.currentSlot + 1) % kHistorySlots;
    ++history.fileEntries;
}
