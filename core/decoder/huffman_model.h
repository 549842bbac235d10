// Adaptive Huffman model: 512 symbols whose prefix-code tree is rebuilt
// from running counts at fixed points of each file entry.
//
// The packer builds the very same trees at the very same points, so every
// rule here is part of the archive format:
//   - initial weights (literal/length: 1 each; distance: 2 for symbols
//     0..63, 1 for 64..511);
//   - a stable sort into non-increasing weight that starts from the order
//     of the previous build (ties keep their previous order);
//   - merging the two last entries into a node that is inserted after every
//     entry of greater or equal weight;
//   - bit 0 leads to the heavier of the two merged entries.
//
// Two instances: the literal/length model (0..255 literal byte, 256..510
// match of length symbol - 254, 511 long match with 12 extra bits) and the
// distance model (symbol d: distances 32d + 1 .. 32d + 32, 5 extra bits).
#pragma once

#include <stdint.h>

#include "core/format/format.h"
#include "core/decoder/bit_reader.h"

static const int kModelNodes = 2 * kModelSymbols - 1;  // 512 leaves, 511 inner nodes
static const int kModelRoot = kModelNodes - 1;         // the last node merged
static const int16_t kNoChild = -1;

enum ModelKind { kLiteralLengthModel, kDistanceModel };

// A node of the code tree. Nodes 0..511 are the leaves of symbols 0..511
// (a leaf's number is its symbol); nodes 512..1022 are inner nodes in
// order of creation. A node is a leaf exactly when child0 is kNoChild. The
// weights stay with the build: decoding needs the shape alone.
struct CodeNode {
    int16_t child0;  // the heavier (or equally heavy) side: bit 0
    int16_t child1;  // the lighter side: bit 1
};

struct HuffmanModel {
    int64_t weights[kModelSymbols];  // initial weight + times decoded in this entry
    // The last build's list, heaviest first: each entry holds a symbol in
    // its low 9 bits and the symbol's weight at that build from bit 20 up,
    // so the next build can tell which symbols were decoded since.
    uint64_t lastList[kModelSymbols];
    CodeNode nodes[kModelNodes];
    int64_t builtTotal;  // the weights summed at the last build
};

// Symbol number k of the last build's list, heaviest first.
inline int SortedSymbol(const HuffmanModel* model, int k) { return (int)(model->lastList[k] & 0x1FF); }

// Sets the initial weights and the identity order, and lays out the leaf
// nodes (no children), which builds leave as they are.
void ResetModel(HuffmanModel* model, ModelKind kind);

// Takes the weights and the last build's list of `from`, a model of the
// same kind; `model`'s nodes stay as they are until its next build
// rewrites them (meanwhile `from` has the tree that goes with the list).
void CopyModelWeights(HuffmanModel* model, const HuffmanModel* from);

// Builds the tree from the current weights, starting from the order of the
// previous build, and records the new order. The result is the tree of the
// rules above; the work grows with the symbols decoded since the last
// build and the number of distinct weights, not with the insertion walks
// of the plain rule.
void BuildCodeTree(HuffmanModel* model);

// One code word, walking the tree bit by bit (DecodeTableSymbol is the fast
// way); adds 1 to the symbol's weight.
int DecodeSymbol(HuffmanModel* model, BitReader* reader);

// Rebuild schedule. The literal/length tree is built before symbol number
// n (from 0) when n is a multiple of 256 below 2,048, or a multiple of
// 1,024. The distance tree is built when an entry's decoding begins and
// again after match number m (from 1) when m is a multiple of 64 below
// 1,024, or a multiple of 512.
inline bool LiteralLengthBuildDue(int64_t n) {
    return (n & 255) == 0 && (n < 2048 || (n & 1023) == 0);
}
inline bool DistanceBuildDue(int64_t m) {
    return (m & 63) == 0 && (m < 1024 || (m & 511) == 0);
}
