// Filling a table once, safely from any thread.
//
// The CRC and keystream tables are computed at first use instead of being
// stored: zeroed data take no room in the program file, where 12 KB of
// tables would. The first caller fills; a caller that comes while the fill
// is under way waits for it (it takes microseconds).
#pragma once

#include <stdint.h>

// *state: 0 not filled, 1 being filled, 2 ready.
inline void RunOnce(uint32_t* state, void (*fill)()) {
    if (__atomic_load_n(state, __ATOMIC_ACQUIRE) == 2) return;
    uint32_t expected = 0;
    if (__atomic_compare_exchange_n(state, &expected, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        fill();
        __atomic_store_n(state, 2, __ATOMIC_RELEASE);
        return;
    }
    while (__atomic_load_n(state, __ATOMIC_ACQUIRE) != 2) {
    }
}
