// The archive format's numbers, in one place: the extractor, the packer and
// the tests take them from here.
#pragma once

#include <stdint.h>

// ---- Frame (at the end of the file that holds the archive) -------------
// "TWKX" 07 00, then the raw head (message, run command, password
// descriptor), the block stream, and a 12-byte trailer: the archive's
// length (8 bytes, little-endian, trailer included) and 4 reserved bytes.
static const uint8_t kArchiveSignature[6] = {'T', 'W', 'K', 'X', 0x07, 0x00};
static const int kSignatureSize = 6;
static const int kTrailerSize = 12;
static const int kTrailerLengthSize = 8;

// ---- Block stream ------------------------------------------------------
// Data bytes per block, and the block's two CRC bytes behind them.
static const int kBlockDataSize = 4096;
static const int kBlockCheckSize = 2;
static const int kBlockSize = kBlockDataSize + kBlockCheckSize;
// Keystream seed of an archive without password; a protected archive keeps
// the high half and puts its password check value into the low half.
static const uint32_t kKeystreamSeed = 0x3C1A7E92u;

// ---- Entry records and the history of earlier file entries -------------
static const int kHistorySlots = 256;
static const int32_t kHistorySlotSize = 24576;  // first bytes of each file entry kept
static const int32_t kMaxPreload = 16384;       // bytes preloaded into the window
static const int32_t kMaxPreloadAhead = 15360;  // of those, at most this many from behind the prefix

// ---- Compressed data ---------------------------------------------------
// Literal/length symbols: 0..255 a literal byte; 256..510 a match of
// length symbol - 254; 511 a long match, 257 + 12 extra bits. Distance
// symbol d: distances 32d + 1 .. 32d + 32, 5 extra bits.
static const int kModelSymbols = 512;
static const int kFirstMatchSymbol = 256;
static const int kLongMatchSymbol = 511;
static const int kMatchLengthBias = 254;  // short match length = symbol - bias
static const int kLongMatchExtraBits = 12;
static const int kDistanceExtraBits = 5;
static const int32_t kMinMatchLength = 2;
static const int32_t kMaxMatchLength = kLongMatchSymbol - kMatchLengthBias + (1 << kLongMatchExtraBits) - 1;  // 4,352
static const int32_t kMaxDistance = 16384;
// The distance model's initial weight of symbols 0..63 (all others: 1).
static const int kNearDistanceSymbols = 64;
static const int kNearDistanceWeight = 2;

// The decoder's window: slides by kWindowSlide when full and keeps the last
// kWindowKept bytes, every byte a distance can reach.
static const int32_t kWindowSize = 49152;
static const int32_t kWindowSlide = 32768;
static const int32_t kWindowKept = kWindowSize - kWindowSlide;  // 16,384

static_assert(kMaxMatchLength == 4352, "long match lengths");
static_assert(kWindowKept >= kMaxDistance, "the window keeps every byte a distance reaches");
static_assert(kMaxPreload <= kWindowKept, "the preload fits the kept part of the window");
