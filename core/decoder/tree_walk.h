// Decoding a symbol the plain way: one bit at a time down the model's code
// tree. DecodeTableSymbol (decode_table.h) gives the same symbols faster.
#pragma once

#include "core/decoder/bit_reader.h"
#include "core/format/huffman_model.h"

// One code word, walking the tree bit by bit; adds 1 to the symbol's
// weight.
int DecodeSymbol(HuffmanModel* model, BitReader* reader);
