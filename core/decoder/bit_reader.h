// Bit input: the bit-coded part of a file entry's record, and the integer
// code of its numbers (docs/format.md, "Bit input and integers").
//
// The stream sees a byte fetched at the moment its first bit is needed,
// never earlier: the end of the archive and a damaged block are noticed exactly
// where the format says. For speed the reader keeps up to 64 bits in hand,
// but takes them only from the bytes its source has in hand (the block
// that is already open and verified: looking there is invisible); the next
// block is opened, through SourceNextByte, only when a bit of it is
// needed. SettleBitReader then gives back the whole bytes that were looked
// at but not used.
//
// When the source has no byte to give (it has failed), the reader hands
// out one bits from then on: every loop that reads bits ends (a run of
// zeros ends, a tree walk reaches a leaf), and the caller, which checks
// source->failed after its slow paths, stops there.
#pragma once

#include <stdint.h>
#include <string.h>

#include "core/decoder/byte_source.h"

// For the small steps of the decoder's loop: a compiler that keeps one as
// a call (clang did with the refill and the decode) makes the loop a tenth
// slower, and a call that is handed the loop's state keeps it in memory.
#if defined(__GNUC__) || defined(__clang__)
#define TARNWICK_INLINE __attribute__((always_inline))
#else
#define TARNWICK_INLINE
#endif

struct BitReader {
    // Bits in hand, the next one at bit 0. Above bitCount the word holds
    // zeros or the bits of the bytes at `next`, never anything else, so a
    // byte can be ORed in at bitCount.
    uint64_t bits;
    int32_t bitCount;
    // The source's bytes in hand that are not in `bits` yet.
    const uint8_t* next;
    const uint8_t* end;
    ByteSource* source;  // set by the reader's owner
};

// Drops the rest of the current byte: the next bit is the lowest bit of the
// next stream byte. Called before every file entry's bit-coded part.
void ResetBitReader(BitReader* reader);

// Delivers to the stream the bytes whose bits have been used and gives back
// the whole bytes taken ahead, so that the stream position (and the end of
// the archive) are what bit-by-bit reading would have left. NextInteger and
// DecodeEntryBody call it when they finish.
void SettleBitReader(BitReader* reader);

int NextBit(BitReader* reader);

// NextBitsLsbFirst when fewer than `count` bits are in hand.
uint32_t NextBitsSlowly(BitReader* reader, int count);

// Takes `count` (<= 32) bits that are in hand, the first read counting 1,
// the next 2, ...
TARNWICK_INLINE inline uint32_t TakeBitsInHand(BitReader* reader, int count) {
    uint32_t value = (uint32_t)(reader->bits & (((uint64_t)1 << count) - 1));
    reader->bits >>= count;
    reader->bitCount -= count;
    return value;
}

// Reads `count` (<= 32) bits, the first read counting 1, the next 2, ...
inline uint32_t NextBitsLsbFirst(BitReader* reader, int count) {
    if (reader->bitCount < count) return NextBitsSlowly(reader, count);
    return TakeBitsInHand(reader, count);
}

// One number of the integer code. A run of more than 64 zeros keeps only
// the last 64 bits of the value; the caller checks what it gets.
uint64_t NextInteger(BitReader* reader);

// A refill ORs a 64-bit word of the open block's bytes in above the bits
// in hand and keeps the whole bytes that fit, so afterwards at least this
// many bits are in hand (56..63, the part of a byte in hand unchanged).
static const int32_t kRefilledBits = 64 - 8;
static_assert((kRefilledBits & 7) == 0 && (kRefilledBits | 7) == 63,
              "bitCount | kRefilledBits is the count after whole bytes are added up to 63 bits");

// Tops the bits in hand up to at least kRefilledBits from the open block,
// as far as it has bytes. Never opens a block. The one refill: the decoder's
// loop runs it on its own copy of the reader.
TARNWICK_INLINE inline void RefillFromBlock(BitReader* reader) {
    if (reader->end - reader->next >= 8) {
        // Eight bytes at once (the machine is little-endian); as many whole
        // bytes as fit are taken, the rest of the word is the zeros-or-next
        // bytes above bitCount.
        uint64_t word;
        memcpy(&word, reader->next, 8);
        reader->bits |= word << reader->bitCount;
        reader->next += (63 - reader->bitCount) >> 3;
        reader->bitCount |= kRefilledBits;
        return;
    }
    while (reader->bitCount < kRefilledBits && reader->next < reader->end) {
        reader->bits |= (uint64_t)*reader->next++ << reader->bitCount;
        reader->bitCount += 8;
    }
}
