// The greedy and lazy parses (levels 1 to 6).
//
// At each position the match finder's longest match is taken when its code
// words, priced with the trees in force, cost less than the literals it
// replaces. The lazy parse first looks at the next position: while that
// starts a longer match, the byte goes as a literal instead.
#pragma once

#include <stdint.h>

#include "packer/item_writer.h"
#include "packer/lz77_encoder.h"
#include "packer/match_finder.h"

// Writes the items that start at positions from `from` up to `stop` (a
// match begun there may run past it) and enters the positions it passes
// into the chains. Returns where the next item starts.
int64_t ParseLazy(MatchFinder& finder, ItemWriter& items, const EncoderOptions& options, int64_t from, int64_t stop);
