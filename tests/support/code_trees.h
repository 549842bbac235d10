// Reading a model's code tree in tests.
#pragma once

#include <string>
#include <vector>

#include "core/decoder/huffman_model.h"

// The code word of every symbol, as the bits a decoder reads ("0101...",
// first bit first), found by walking the tree from the root. A symbol the
// walk does not reach keeps an empty code.
std::vector<std::string> SymbolCodes(const HuffmanModel& model);
