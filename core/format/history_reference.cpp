/*
 * Works out a referenced slot's preload: first the bytes after the prefix, up to a cap, then bytes
 * before it until the total is reached.
 */
#include "core/format/history_reference.h"

PreloadRange PreloadFor(int32_t slotLength, int32_t prefixLength) {
    int32_t ahead = slotLength - prefixLength;
    if (ahead > kMaxPreloadAhead) ahead = kMaxPreloadAhead;
    int32_t behind = kMaxPreload - ahead;
    // For example, a slot of 20,000 bytes with a prefix of 1,000 gives ahead 15,360 and behind
    // 1,024, capped to 1,000, so start 0 and length 16,360.
    if (behind > prefixLength) behind = prefixLength;
    return PreloadRange{prefixLength - behind, ahead + behind};
}
