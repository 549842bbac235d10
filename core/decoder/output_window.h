// LZ77 match decoding and the output window. The items, their lengths and
// distances are in docs/format.md, "Matches and window". There is no end
// symbol: decoding stops between items once the entry's bytes are
// produced, and a last match is always copied whole.
//
// The window is a flat array that slides by 32,768 bytes when full and
// keeps the last 16,384, so every byte a distance can reach is present and
// a byte's place is one subtraction. It is also the write buffer: the
// sink receives 32,768-byte pieces (the first shorter by the preload) and
// one final piece from FlushWindow.
#pragma once

#include <stdint.h>

#include "core/format/format.h"
#include "core/common/status.h"
#include "core/decoder/bit_reader.h"
#include "core/decoder/byte_sink.h"
#include "core/decoder/decode_table.h"
#include "core/format/code_tree.h"
#include "core/format/rebuild_schedule.h"
// Match copies move whole words and may write up to 15 bytes past the
// match's end, into positions not produced yet (or this slack).
static const int32_t kWindowSlack = 16;

struct OutputWindow {
    uint8_t bytes[kWindowSize + kWindowSlack];
    // Bytes that entered the window in this entry, preload included; the
    // next byte takes this position. position - base never exceeds kWindowSize.
    int64_t position;
    int64_t base;        // position of bytes[0]; raised by kWindowSlide at each slide
    int32_t writeStart;  // bytes[writeStart .. position - base) are produced but not yet written
    ByteSink* sink;      // where the produced bytes go
    // Produced byte at window position p is byte p + captureOffset of the
    // entry's file (captureOffset = prefixLength - preloadLength); it is kept
    // in captureData while that offset lies below kHistorySlotSize.
    int64_t captureOffset;
    uint8_t* captureData;  // the current history slot's data
};

// The decoder's whole state for one expansion: fixed size, set up once,
// nothing allocated while an entry is decoded. bits.source and
// window.sink are the owner's to set.
struct EntryDecoder {
    BitReader bits;
    HuffmanModel literalLength;
    HuffmanModel distance;
    DecodeTable literalLengthTable;  // rebuilt with each model's tree
    DecodeTable distanceTable;
    OutputWindow window;
    // Every entry's first trees are built from the initial weights, so
    // they and their tables are the same each time: made at the first
    // entry; each entry takes their weights and list, and decodes with
    // their tables and trees until its models' next builds.
    bool initialBuilt;
    HuffmanModel initialLiteralLength;
    HuffmanModel initialDistance;
    DecodeTable initialLiteralLengthTable;
    DecodeTable initialDistanceTable;
};

// Lays the preload into the window and prepares it for one entry, whose
// bytes go to `sink`. preload may be null when preloadLength is 0.
void StartOutputWindow(OutputWindow* window, const uint8_t* preload, int32_t preloadLength,
                       int32_t prefixLength, uint8_t* captureData, ByteSink* sink);

// Decodes items until `bytesToProduce` bytes have been produced (nothing when
// it is 0 or less). Reads bits through decoder->bits, which stands at the
// first bit of the compressed data, and settles it at the end: the source
// then stands at the byte after the entry's last used bit. Writes to the
// window's sink as the window slides. Returns kStatusOk, or why it
// stopped: the source's status, kStatusWriteError when the sink refused
// bytes (nothing more is written to it), kStatusBadRecord for a distance
// before the window's first byte.
StatusCode DecodeEntryBody(EntryDecoder* decoder, int64_t bytesToProduce);

// One produced byte (the plain way; DecodeEntryBody has its own). False
// when a slide could not write to the sink.
bool PutByte(OutputWindow* window, uint8_t b);

// Writes what the window still holds to the sink; false when it refuses.
bool FlushWindow(OutputWindow* window);
