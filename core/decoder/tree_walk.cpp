/*
 * Follows one bit per node from the root to a leaf, then counts that leaf's use.
 */
#include "core/decoder/tree_walk.h"

int DecodeSymbol(HuffmanModel* model, BitReader* reader) {
    const CodeNode* nodes = model->nodes;
    int node = kModelRoot;
    do {
        node = NextBit(reader) ? nodes[node].child1 : nodes[node].child0;
    } while (nodes[node].child0 != kNoChild);
    model->weights[node]++;
    return node;
}
