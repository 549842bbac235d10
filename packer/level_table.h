// The compression levels: one row each, every parameter of the parse and
// of the choice of back-references (EncoderOptions, in its order).
//
// 1-3 greedy, 4-6 lazy, 7-9 the cost-based parse; from 4 on, each file's
// back-reference is chosen by pricing the candidates' preloads.
#pragma once

#include "packer/lz77_encoder.h"

constexpr int kLowestLevel = 1;
constexpr int kHighestLevel = 9;

constexpr EncoderOptions kLevelTable[kHighestLevel] = {
    // chain lazy   optimal lazyLen good nice block ahead chunk    window   trials trialBytes takeAt minPrefix
    {4,      false, false,  0,      4,   16,  4096, 0,    1 << 20, 1 << 20, 0,     8192,      4096,  8},
    {8,      false, false,  0,      8,   32,  4096, 0,    1 << 20, 1 << 20, 0,     8192,      4096,  8},
    {16,     false, false,  0,      16,  64,  4096, 0,    1 << 20, 1 << 20, 0,     8192,      4096,  8},
    {16,     true,  false,  16,     8,   64,  4096, 0,    1 << 20, 1 << 20, 1,     8192,      4096,  8},
    {32,     true,  false,  32,     16,  128, 4096, 0,    1 << 20, 1 << 20, 2,     8192,      4096,  8},
    {64,     true,  false,  64,     32,  256, 4096, 0,    1 << 20, 1 << 20, 4,     8192,      4096,  8},
    {32,     false, true,   0,      0,   64,  4096, 0,    1 << 20, 1 << 20, 4,     8192,      4096,  8},
    {64,     false, true,   0,      0,   128, 4096, 0,    1 << 20, 1 << 20, 6,     8192,      4096,  8},
    {256,    false, true,   0,      0,   256, 4096, 2,    1 << 20, 1 << 20, 16,    16384,     8192,  8},
};
