// When the models' trees are rebuilt, counted within each file entry. The
// packer builds its trees at the same points as the decoder, so the
// schedule is part of the archive format.
//
// The literal/length tree is built before symbol number n (from 0) when n
// is a multiple of 256 below 2,048, or a multiple of 1,024. The distance
// tree is built when an entry's decoding begins and again after match
// number m (from 1) when m is a multiple of 64 below 1,024, or a multiple
// of 512.
#pragma once

#include <stdint.h>

inline bool LiteralLengthBuildDue(int64_t n) {
    return (n & 255) == 0 && (n < 2048 || (n & 1023) == 0);
}
// The symbol count of the literal/length build after the one at `n` (a
// count at which LiteralLengthBuildDue holds): what a decoder compares
// against instead of testing every count.
inline int64_t NextLiteralLengthBuild(int64_t n) { return n < 2048 ? n + 256 : n + 1024; }
inline bool DistanceBuildDue(int64_t m) {
    return (m & 63) == 0 && (m < 1024 || (m & 511) == 0);
}
