// Fuzz target: the decoder on raw bits from memory, without an archive
// around them.
//
//   size       3 bytes, little-endian, low 20 bits: the bytes to produce
//   preload    2 bytes, little-endian: the preload's length, modulo 16,385
//   prefix     2 bytes, little-endian: the prefix length the history slot
//              counts from, modulo 24,577
//   preload    that many bytes (fewer when the input ends)
//   bits       the rest: the compressed data
//
// Each input is decoded twice by one decoder (the second time with the
// models, tables and window the first left behind) into memory, and once
// more into nothing: the three must agree on the status, the bytes and
// where the bits ended. A finished decode produces at least the bytes
// asked for (a last match is copied whole), and the history slot holds the
// first of them.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "core/format/format.h"
#include "core/decoder/byte_sink.h"
#include "core/decoder/byte_source.h"
#include "core/decoder/output_window.h"
#include "fuzz/fuzz_target.h"

namespace {

const size_t kHeaderSize = 7;

struct Outcome {
    StatusCode status;
    std::vector<uint8_t> bytes;  // what the sink received
    int64_t produced;            // window positions past the preload
    size_t bitsEnd;              // source bytes used
    std::vector<uint8_t> slot;   // the history slot afterwards
};

Outcome Decode(EntryDecoder* decoder, const uint8_t* preload, int32_t preloadLength, int32_t prefixLength,
               const uint8_t* bits, size_t bitsSize, int64_t bytesToProduce, bool toMemory) {
    Outcome outcome;
    ByteSource source;
    SourceFromMemory(&source, bits, bitsSize);
    decoder->bits.source = &source;
    ResetBitReader(&decoder->bits);
    ByteSink sink;
    MemorySink memory = {};
    // Room for the bytes asked for and a last match past them.
    outcome.bytes.resize(static_cast<size_t>(bytesToProduce) + kMaxMatchLength);
    if (toMemory)
        SinkToMemory(&sink, &memory, outcome.bytes.data(), outcome.bytes.size());
    else
        SinkToNothing(&sink);
    outcome.slot.assign(kHistorySlotSize, 0xA5);
    StartOutputWindow(&decoder->window, preload, preloadLength, prefixLength, outcome.slot.data(), &sink);
    outcome.status = DecodeEntryBody(decoder, bytesToProduce);
    FUZZ_CHECK(outcome.status == kStatusOk || outcome.status == kStatusReadError ||
               outcome.status == kStatusBadRecord);
    FUZZ_CHECK(SourceStatus(&source) == (source.failed ? kStatusReadError : kStatusOk));
    FUZZ_CHECK(FlushWindow(&decoder->window));
    FUZZ_CHECK(!sink.refused);
    outcome.bytes.resize(memory.length);
    outcome.produced = decoder->window.position - preloadLength;
    outcome.bitsEnd = static_cast<size_t>(source.next - bits);
    FUZZ_CHECK(outcome.bitsEnd <= bitsSize);
    return outcome;
}

int FuzzDecodeBodyImpl(const uint8_t* data, size_t size) {
    if (size < kHeaderSize) return kStatusInvalidArgument;
    const int64_t bytesToProduce = (data[0] | data[1] << 8 | data[2] << 16) & 0xFFFFF;
    const int32_t preloadWanted = (data[3] | data[4] << 8) % (kMaxPreload + 1);
    const int32_t prefixLength = (data[5] | data[6] << 8) % (kHistorySlotSize + 1);
    data += kHeaderSize;
    size -= kHeaderSize;
    const int32_t preloadLength = preloadWanted < (int32_t)size ? preloadWanted : (int32_t)size;
    const uint8_t* preload = data;
    const uint8_t* bits = data + preloadLength;
    const size_t bitsSize = size - (size_t)preloadLength;

    EntryDecoder* decoder = static_cast<EntryDecoder*>(calloc(1, sizeof(EntryDecoder)));
    FUZZ_CHECK(decoder != nullptr);
    Outcome first = Decode(decoder, preload, preloadLength, prefixLength, bits, bitsSize, bytesToProduce, true);
    Outcome again = Decode(decoder, preload, preloadLength, prefixLength, bits, bitsSize, bytesToProduce, true);
    Outcome nowhere = Decode(decoder, preload, preloadLength, prefixLength, bits, bitsSize, bytesToProduce, false);
    free(decoder);

    FUZZ_CHECK(again.status == first.status && again.bytes == first.bytes && again.bitsEnd == first.bitsEnd &&
               again.slot == first.slot);
    FUZZ_CHECK(nowhere.status == first.status && nowhere.bitsEnd == first.bitsEnd &&
               nowhere.produced == first.produced && nowhere.slot == first.slot);
    FUZZ_CHECK(nowhere.bytes.empty());
    if (first.status != kStatusOk) return first.status;
    // Every produced byte reached the sink, the preload none.
    FUZZ_CHECK(first.produced == (int64_t)first.bytes.size());
    FUZZ_CHECK(first.produced >= bytesToProduce && first.produced < bytesToProduce + kMaxMatchLength);
    // The slot keeps the file's bytes from the prefix's end on, as far as
    // it reaches; the rest of it is untouched.
    const size_t kept = std::min(first.bytes.size(), (size_t)(kHistorySlotSize - prefixLength));
    FUZZ_CHECK(kept == 0 || memcmp(first.slot.data() + prefixLength, first.bytes.data(), kept) == 0);
    for (size_t i = 0; i < (size_t)prefixLength; i++) FUZZ_CHECK(first.slot[i] == 0xA5);
    for (size_t i = (size_t)prefixLength + kept; i < first.slot.size(); i++) FUZZ_CHECK(first.slot[i] == 0xA5);
    return kStatusOk;
}

}  // namespace

int FuzzDecodeBody(const uint8_t* data, size_t size) { return FuzzDecodeBodyImpl(data, size); }

TARNWICK_FUZZ_ENTRY(FuzzDecodeBody)
