#include "core/expansion/history_table.h"

#include <stdlib.h>

bool TakeHistorySlot(HistorySlot* slot) {
    if (!slot->data) slot->data = (uint8_t*)calloc(1, kHistorySlotSize);
    return slot->data != nullptr;
}

const uint8_t* HistorySlotBytes(const HistorySlot* slot) {
    // A slot never taken has length 0; its bytes are read 0 at a time.
    static const uint8_t kNone[1] = {0};
    return slot->data ? slot->data : kNone;
}

void FreeHistoryTable(HistoryTable* table) {
    for (HistorySlot& slot : table->slots) {
        free(slot.data);
        slot.data = nullptr;
    }
}
