// Adaptive Huffman model: 512 symbols whose prefix-code tree is rebuilt
// from running counts at fixed points of each file entry (BuildCodeTree,
// on the schedule of rebuild_schedule.h). The packer keeps the very same
// models in step with the decoder, so the weights and their reset are part
// of the archive format:
//   - initial weights (literal/length: 1 each; distance: 2 for symbols
//     0..63, 1 for 64..511), and the identity order;
//   - each symbol coded adds 1 to its weight; the weights start again from
//     the initial ones with each file entry.
//
// Two instances: the literal/length model (0..255 literal byte, 256..510
// match of length symbol - 254, 511 long match with 12 extra bits) and the
// distance model (symbol d: distances 32d + 1 .. 32d + 32, 5 extra bits).
#pragma once

#include <stdint.h>

#include "core/format/format.h"

static const int kModelNodes = 2 * kModelSymbols - 1;  // 512 leaves, 511 inner nodes
static const int kModelRoot = kModelNodes - 1;         // the last node merged
static const int16_t kNoChild = -1;
static const int kListWeightShift = 20;  // see HuffmanModel::lastList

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
    int64_t weights[kModelSymbols];  // initial weight + times coded in this entry
    // The last build's list, heaviest first: each entry holds a symbol in
    // its low 9 bits and the symbol's weight at that build from bit
    // kListWeightShift up, so the next build can tell which symbols were
    // coded since.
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
