#include "core/decoder/decode_table.h"

#include <string.h>

// Row d of the first-level build takes the entry of its parent in row
// d - 1 wherever that is a leaf; under an inner node it keeps the entries
// of that node's children. Rows do not overlap.
static void SpreadRow(const uint32_t* __restrict parent, uint32_t* __restrict row, int half) {
    for (int i = 0; i < half; i++) {
        uint32_t p = parent[i];
        uint32_t keep = 0u - (uint32_t)((p & kEntryKindMask) != kEntryLeaf);
        row[i] = (p & ~keep) | (row[i] & keep);
        row[half + i] = (p & ~keep) | (row[half + i] & keep);
    }
}

void BuildDecodeTable(DecodeTable* table, const HuffmanModel* model) {
    const CodeNode* nodes = model->nodes;
    uint32_t* entries = table->entries;

    // The nodes of the first kTableBits levels, level by level from the
    // root. A node of depth d with code c (its first bit lowest) has the
    // slot 2^d + c, where its entry goes: a leaf's entry, or a walk from the
    // node (only those at depth kTableBits stay, as links: the spreading
    // replaces the others). Its children's slots are slot + 2^d and slot +
    // 2^(d+1). Inner nodes above depth kTableBits join the queue for the
    // next level. Nodes 0..511 are the leaves, node s of symbol s, so an
    // inner node's number has the bit of the walk kind, which makes its
    // entry and its place in the queue without a branch: whether a node is
    // a leaf depends on the data, and a level's nodes do not wait for each
    // other.
    static_assert(kEntryWalk == (uint32_t)kModelSymbols && kModelNodes < 2 * kModelSymbols,
                  "a node's number tells a leaf from an inner node by the walk bit alone");
    static_assert(kEntryLink == (kEntryWalk | (uint32_t)kTableBits), "a walk at depth kTableBits is a link");
    uint32_t queue[kModelSymbols];  // node << 16 | slot
    queue[0] = (uint32_t)kModelRoot << 16 | 1u;
    size_t levelStart = 0, levelEnd = 1, queued = 1;
    for (uint32_t d = 1; d <= (uint32_t)kTableBits; d++) {  // the children's depth
        uint32_t step = 1u << (d - 1);
        uint32_t above = d < (uint32_t)kTableBits;
        for (size_t next = levelStart; next < levelEnd; next++) {
            uint32_t q = queue[next];
            uint32_t slot0 = (q & 0xFFFF) + step;
            uint32_t slot1 = slot0 + step;
            const CodeNode& node = nodes[q >> 16];
            uint32_t c0 = (uint16_t)node.child0, c1 = (uint16_t)node.child1;
            entries[slot0] = c0 << kEntryValueShift | (c0 & kEntryWalk) | d;
            entries[slot1] = c1 << kEntryValueShift | (c1 & kEntryWalk) | d;
            queue[queued] = c0 << 16 | slot0;
            queued += (c0 / kModelSymbols) & above;  // 1 for an inner node
            queue[queued] = c1 << 16 | slot1;
            queued += (c1 / kModelSymbols) & above;
        }
        levelStart = levelEnd;
        levelEnd = queued;
    }
    // A short code fills every longer index that begins with it; the last
    // row is the first level.
    for (int d = 2; d <= kTableBits; d++)
        SpreadRow(entries + (1 << (d - 1)), entries + (1 << d), 1 << (d - 1));
    table->used = kSecondLevels;
    table->poolFull = false;
}

namespace {

struct PendingNode {
    int16_t node;
    int16_t depth;
    uint32_t code;  // the bits from the subtree's top down to it, the first at bit 0
};

// The index bits of the second level under the inner node `top`: the depth
// of its deepest leaf, at most kSubtableBits. Found when the level is made,
// since few of a tree's subtrees ever are.
int SubtableBits(const CodeNode* nodes, int top) {
    // Most are one or two levels of leaves (a leaf's node number is its
    // symbol, below kModelSymbols).
    auto leavesBelow = [&](int n) {
        return n < kModelSymbols || (nodes[n].child0 < kModelSymbols && nodes[n].child1 < kModelSymbols);
    };
    int child0 = nodes[top].child0, child1 = nodes[top].child1;
    if (child0 < kModelSymbols && child1 < kModelSymbols) return 1;
    if (kSubtableBits >= 2 && leavesBelow(child0) && leavesBelow(child1)) return 2;
    PendingNode stack[kSubtableBits + 2];
    int count = 0, bits = 0;
    stack[count++] = {(int16_t)top, 0, 0};
    while (count > 0) {
        PendingNode p = stack[--count];
        const CodeNode& node = nodes[p.node];
        if (node.child0 == kNoChild) {
            if (p.depth > bits) bits = p.depth;
            continue;
        }
        if (p.depth + 1 == kSubtableBits) return kSubtableBits;
        stack[count++] = {node.child1, (int16_t)(p.depth + 1), 0};
        stack[count++] = {node.child0, (int16_t)(p.depth + 1), 0};
    }
    return bits;
}

// Makes the second level for the inner node `top` at depth kTableBits;
// returns the first-level entry that leads to it (a walk when it does not
// fit).
uint32_t MakeSubtable(DecodeTable* table, const CodeNode* nodes, int top) {
    int bits = SubtableBits(nodes, top);
    if (table->used + (1 << bits) > kSecondLevels + kSubtablePool) {
        table->poolFull = true;
        return (uint32_t)top << kEntryValueShift | kEntryLink;
    }
    uint32_t offset = (uint32_t)table->used;
    table->used += 1 << bits;
    uint32_t* sub = table->entries + offset;
    uint32_t result = offset << kEntryValueShift | kEntrySubtable | (uint32_t)bits;
    if (bits <= 2) {
        // Most second levels are this small: one or two levels of leaves
        // (a leaf node's number is its symbol).
        for (int i = 0; i < 2; i++) {
            uint32_t c = (uint32_t)(i ? nodes[top].child1 : nodes[top].child0);
            if (c < (uint32_t)kModelSymbols) {
                uint32_t entry = c << kEntryValueShift | kEntryLeaf | (uint32_t)(kTableBits + 1);
                sub[i] = entry;
                if (bits == 2) sub[i + 2] = entry;
            } else {
                sub[i] = (uint32_t)nodes[c].child0 << kEntryValueShift | kEntryLeaf | (uint32_t)(kTableBits + 2);
                sub[i + 2] = (uint32_t)nodes[c].child1 << kEntryValueShift | kEntryLeaf | (uint32_t)(kTableBits + 2);
            }
        }
        return result;
    }
    PendingNode stack[kSubtableBits + 2];
    int count = 0;
    stack[count++] = {(int16_t)top, 0, 0};
    while (count > 0) {
        PendingNode p = stack[--count];
        const CodeNode& node = nodes[p.node];
        uint32_t length = (uint32_t)(kTableBits + p.depth);
        if (node.child0 == kNoChild) {
            // A leaf at depth d fills every index whose low d bits are its code.
            uint32_t entry = (uint32_t)p.node << kEntryValueShift | kEntryLeaf | length;
            for (uint32_t i = p.code; i < (1u << bits); i += 1u << p.depth) sub[i] = entry;
        } else if (p.depth == bits) {
            sub[p.code] = (uint32_t)p.node << kEntryValueShift | kEntryWalk | length;
        } else {
            stack[count++] = {node.child1, (int16_t)(p.depth + 1), p.code | 1u << p.depth};
            stack[count++] = {node.child0, (int16_t)(p.depth + 1), p.code};
        }
    }
    return result;
}

}  // namespace

void ClearDecodeTable(DecodeTable* table) {
    memset(table->entries + kFirstLevel, 0xFF, kFirstLevel * sizeof table->entries[0]);
    table->used = kSecondLevels;
    table->poolFull = false;
}

// Makes the first-level entry for the next bits of a cleared table by
// walking the tree: a leaf within the bits in hand fills every index that
// begins with its code; an inner node at depth kTableBits gets its link.
// Returns the entry, or kEntryUnknown when the bits in hand end first.
static uint32_t FillFirstLevel(DecodeTable* table, const CodeNode* nodes, uint64_t bits, int32_t bitCount) {
    int limit = bitCount < kTableBits ? bitCount : kTableBits;
    int node = kModelRoot;
    for (int d = 1; d <= limit; d++) {
        node = (bits >> (d - 1)) & 1 ? nodes[node].child1 : nodes[node].child0;
        if (node < kModelSymbols) {
            uint32_t entry = (uint32_t)node << kEntryValueShift | (uint32_t)d;
            uint32_t code = (uint32_t)bits & ((1u << d) - 1);
            for (uint32_t i = code; i < (uint32_t)kFirstLevel; i += 1u << d) table->entries[kFirstLevel + i] = entry;
            return entry;
        }
    }
    if (limit < kTableBits) return kEntryUnknown;
    uint32_t entry = (uint32_t)node << kEntryValueShift | kEntryLink;
    table->entries[kFirstLevel + (bits & (kFirstLevel - 1))] = entry;
    return entry;
}

int DecodeSymbolSlowly(DecodeTable* table, const HuffmanModel* model, BitReader* reader) {
    const CodeNode* nodes = model->nodes;
    if (reader->bitCount < kTableBits + kSubtableBits) RefillFromBlock(reader);
    uint32_t slot = kFirstLevel + (uint32_t)(reader->bits & (kFirstLevel - 1));
    uint32_t entry = table->entries[slot];
    if (entry == kEntryUnknown) entry = FillFirstLevel(table, nodes, reader->bits, reader->bitCount);
    if ((entry & kEntryCheckMask) == kEntryLink && !table->poolFull && reader->bitCount >= kTableBits) {
        entry = MakeSubtable(table, nodes, (int)(entry >> kEntryValueShift));
        table->entries[slot] = entry;
    }
    if ((entry & kEntryKindMask) == kEntrySubtable && reader->bitCount >= kTableBits) {
        uint32_t index = (uint32_t)(reader->bits >> kTableBits) & ((1u << (entry & kEntryBitsMask)) - 1);
        entry = table->entries[(entry >> kEntryValueShift) + index];
    }
    // A whole code in hand, or the node that a longer one has reached.
    int node = kModelRoot;
    int32_t length = (int32_t)(entry & kEntryBitsMask);
    if ((entry & kEntryKindMask) != kEntrySubtable && length <= reader->bitCount) {
        reader->bits >>= length;
        reader->bitCount -= length;
        if ((entry & kEntryKindMask) == kEntryLeaf) return (int)(entry >> kEntryValueShift);
        node = (int)(entry >> kEntryValueShift);
    }
    // The rest bit by bit: past the tables, or close to the end of the open
    // block, where the next block is opened only for a bit that lies in it.
    do {
        node = NextBit(reader) ? nodes[node].child1 : nodes[node].child0;
    } while (nodes[node].child0 != kNoChild);
    return node;
}
