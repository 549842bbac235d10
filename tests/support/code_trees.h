// Code trees in tests: reading a model's tree, and the tree the format's
// rules give, built the plain way.
#pragma once

#include <string>
#include <vector>

#include "core/format/huffman_model.h"

// The code word of every symbol, as the bits a decoder reads ("0101...",
// first bit first), found by walking the tree from the root. A symbol the
// walk does not reach keeps an empty code.
std::vector<std::string> SymbolCodes(const HuffmanModel& model);

// The tree of the rules, step by step and with no regard for speed: a
// reference for BuildCodeTree.
struct ReferenceTree {
    std::vector<int> order;        // the symbols, heaviest first: where the next build starts
    std::vector<CodeNode> nodes;   // numbered as HuffmanModel::nodes
};

// The symbols in `previousOrder` (the last build's list, heaviest first),
// sorted stably into non-increasing weight; then the two last entries,
// again and again, merged into a node (bit 0 to the first of them) that
// goes after every entry of greater or equal weight.
ReferenceTree ReferenceCodeTree(const int64_t* weights, const std::vector<int>& previousOrder);

// The identity order: the list before a model's first build.
std::vector<int> FirstOrder();
