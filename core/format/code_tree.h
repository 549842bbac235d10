// The code tree of a model's weights. The packer builds the very same
// trees at the very same points (rebuild_schedule.h), so every rule here
// is part of the archive format:
//   - a stable sort into non-increasing weight that starts from the order
//     of the previous build (ties keep their previous order);
//   - merging the two last entries into a node that is inserted after every
//     entry of greater or equal weight;
//   - bit 0 leads to the heavier of the two merged entries.
#pragma once

#include "core/format/huffman_model.h"

// Builds the tree from the current weights, starting from the order of the
// previous build, and records the new order. The result is the tree of the
// rules above; the work grows with the symbols coded since the last build
// and the number of distinct weights, not with the insertion walks of the
// plain rule.
void BuildCodeTree(HuffmanModel* model);
