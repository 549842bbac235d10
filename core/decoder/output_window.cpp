#include "core/decoder/output_window.h"

#include <string.h>

// The loop's helpers must become part of it: a compiler that keeps one as
// a call (clang did with the refill and the decode) is a tenth slower.
#if defined(__GNUC__) || defined(__clang__)
#define TARNWICK_INLINE __attribute__((always_inline))
#else
#define TARNWICK_INLINE
#endif

void StartOutputWindow(OutputWindow* window, const uint8_t* preload, int32_t preloadLength,
                       int32_t prefixLength, uint8_t* captureData, ByteSink* sink) {
    if (preloadLength > 0) memcpy(window->bytes, preload, (size_t)preloadLength);
    window->position = preloadLength;
    window->base = 0;
    window->writeStart = preloadLength;  // the preload never reaches the file
    window->sink = sink;
    window->captureOffset = (int64_t)prefixLength - preloadLength;
    window->captureData = captureData;
}

// Gives bytes[writeStart .. end) to the sink.
static bool WriteWindow(OutputWindow* window, int32_t end) {
    return SinkWrite(window->sink, window->bytes + window->writeStart, (size_t)(end - window->writeStart));
}

// The window is full: write the first 32,768 bytes, keep the last 16,384
// as the history every distance can reach. Done only when the next byte
// arrives, so a window that fills at an entry's end is left to FlushWindow.
static bool SlideWindow(OutputWindow* window, bool write = true) {
    bool written = !write || WriteWindow(window, kWindowSlide);
    window->writeStart = 0;
    memmove(window->bytes, window->bytes + kWindowSlide, kWindowKept);
    window->base += kWindowSlide;
    return written;
}

bool PutByte(OutputWindow* window, uint8_t b) {
    bool written = true;
    if (window->position - window->base >= kWindowSize) written = SlideWindow(window);
    window->bytes[window->position - window->base] = b;
    int64_t e = window->position + window->captureOffset;
    if (e >= 0 && e < kHistorySlotSize) window->captureData[e] = b;
    window->position++;
    return written;
}

bool FlushWindow(OutputWindow* window) {
    if (window->position <= window->base) return true;
    return WriteWindow(window, (int32_t)(window->position - window->base));
}

// Copies `count` (>= 1) bytes from `distance` back to `out`, with the result
// of a byte-by-byte copy: a distance below the count repeats the last
// `distance` bytes. May write up to 15 bytes past the end.
static inline void CopyMatch(uint8_t* out, int32_t distance, int32_t count) {
    uint8_t* stop = out + count;
    const uint8_t* from = out - distance;
    if (distance >= 16) {
        // Source and destination of each 16-byte step do not overlap.
        do {
            memcpy(out, from, 16);
            out += 16;
            from += 16;
        } while (out < stop);
    } else if (distance >= 8) {
        do {
            memcpy(out, from, 8);
            out += 8;
            from += 8;
        } while (out < stop);
    } else {
        // Short distances: fill with the repeating pattern, stepping by a
        // multiple of the distance so every word lines up with it.
        uint8_t pattern[8];
        for (int i = 0; i < 8; i++) pattern[i] = from[i % distance];
        int32_t step = 8 - 8 % distance;
        do {
            memcpy(out, pattern, 8);
            out += step;
        } while (out < stop);
    }
}

// Keeps the produced bytes at window positions [from, to) whose entry
// offsets lie below kHistorySlotSize in the history slot.
static void CaptureWindow(OutputWindow* window, int64_t from, int64_t to) {
    int64_t offset = window->captureOffset;
    if (from + offset < 0) from = -offset;
    if (to + offset > kHistorySlotSize) to = kHistorySlotSize - offset;
    if (from < to) memcpy(window->captureData + from + offset, window->bytes + from, (size_t)(to - from));
}

StatusCode DecodeEntryBody(EntryDecoder* decoder, int64_t bytesToProduce) {
    BitReader* reader = &decoder->bits;
    OutputWindow* window = &decoder->window;
    HuffmanModel* literalLength = &decoder->literalLength;
    HuffmanModel* distanceModel = &decoder->distance;
    if (!decoder->initialBuilt) {
        ResetModel(&decoder->initialLiteralLength, kLiteralLengthModel);
        BuildCodeTree(&decoder->initialLiteralLength);
        BuildDecodeTable(&decoder->initialLiteralLengthTable, &decoder->initialLiteralLength);
        ResetModel(&decoder->initialDistance, kDistanceModel);
        BuildCodeTree(&decoder->initialDistance);
        BuildDecodeTable(&decoder->initialDistanceTable, &decoder->initialDistance);
        // The working models take the leaves once; builds rewrite only the
        // inner nodes.
        *literalLength = decoder->initialLiteralLength;
        *distanceModel = decoder->initialDistance;
        decoder->initialBuilt = true;
    }
    // Both trees are due when decoding begins: those are the initial ones.
    // The models take the initial weights and list; until its next build
    // each is decoded with the initial table and tree.
    CopyModelWeights(literalLength, &decoder->initialLiteralLength);
    CopyModelWeights(distanceModel, &decoder->initialDistance);
    DecodeTable* literalLengthTable = &decoder->initialLiteralLengthTable;
    DecodeTable* distanceTable = &decoder->initialDistanceTable;
    const HuffmanModel* literalLengthTree = &decoder->initialLiteralLength;
    const HuffmanModel* distanceTree = &decoder->initialDistance;
    // The distance tree is due again after every 64th or 512th match; only
    // distances change its weights, so it is built when the next distance
    // comes, and not at all when none does.
    bool distanceTreeDue = false;

    // A failure ends the loop after the item under way: the source then
    // hands out one bits (which end every walk), the window writes no more,
    // and the limit drops to 0. Checked only where the slow paths return.
    StatusCode status = kStatusOk;
    auto stop = [&](StatusCode why) {
        if (status == kStatusOk) status = why;
        bytesToProduce = 0;
    };

    // The bit reader and the window's fill point live in locals while the
    // loop runs (the window's byte stores could otherwise alias them);
    // they go back to their records around every call that needs them.
    uint64_t bits = reader->bits;
    int32_t bitCount = reader->bitCount;
    const uint8_t* next = reader->next;
    const uint8_t* end = reader->end;
    auto save = [&]() TARNWICK_INLINE {
        reader->bits = bits;
        reader->bitCount = bitCount;
        reader->next = next;
        reader->end = end;
    };
    auto load = [&]() TARNWICK_INLINE {
        bits = reader->bits;
        bitCount = reader->bitCount;
        next = reader->next;
        end = reader->end;
    };
    // Up to 56 bits or more in hand, as far as the open block has bytes.
    auto refill = [&]() TARNWICK_INLINE {
        if (end - next >= 8) {
            uint64_t word;
            memcpy(&word, next, 8);
            bits |= word << bitCount;
            next += (63 - bitCount) >> 3;
            bitCount |= 56;
        } else {
            save();
            RefillFromBlock(reader);
            load();
        }
    };
    auto lookUp = [&](const DecodeTable* table) TARNWICK_INLINE {
        return table->entries[kFirstLevel + (bits & (kFirstLevel - 1))];
    };
    // Decodes the symbol whose first-level entry is `entry` in the table
    // made from `tree`, and counts it in `model`.
    auto decode = [&](uint32_t entry, DecodeTable* table, const HuffmanModel* tree,
                      HuffmanModel* model) TARNWICK_INLINE -> int {
        int32_t length = (int32_t)(entry & 0x3FF);
        // A second level's entry, and one not made yet, have a "length"
        // above any bit count, so one comparison sends them, and a code not
        // all in hand, this way.
        if (length > bitCount) {
            if ((entry & 0x300) == kEntrySubtable && bitCount >= kTableBits + (int32_t)(entry & 0xFF)) {
                entry = table->entries[(entry >> 16) + ((uint32_t)(bits >> kTableBits) & ((1u << (entry & 0xFF)) - 1))];
                length = (int32_t)(entry & 0x3FF);
            }
            if (length > bitCount) {
                save();
                int symbol = DecodeSymbolSlowly(table, tree, reader);
                load();
                if (reader->source->failed) stop(SourceStatus(reader->source));
                model->weights[symbol]++;
                return symbol;
            }
        }
        bits >>= length;
        bitCount -= length;
        int symbol = (int)(entry >> 16);
        model->weights[symbol]++;
        return symbol;
    };
    auto take = [&](int count) TARNWICK_INLINE -> uint32_t {
        if (bitCount >= count) {
            uint32_t value = (uint32_t)(bits & ((1u << count) - 1));
            bits >>= count;
            bitCount -= count;
            return value;
        }
        save();
        uint32_t value = NextBitsSlowly(reader, count);
        load();
        if (reader->source->failed) stop(SourceStatus(reader->source));
        return value;
    };

    // The window's fill point as a pointer; position = base + (out - bytes).
    uint8_t* const bytes = window->bytes;
    uint8_t* const full = bytes + kWindowSize;
    window->base = 0;
    uint8_t* out = bytes + window->position;
    // The bytes the history slot keeps all lie in the window until its
    // first slide (they end at position 24,576 + 16,384 at the latest), so
    // they are copied from there then, or when the entry ends before.
    static_assert(kHistorySlotSize + kMaxPreload <= kWindowSize, "the slot's bytes leave the window");
    const int64_t firstProduced = window->position;
    auto slide = [&] {
        if (window->base == 0) CaptureWindow(window, firstProduced, kWindowSize);
        if (!SlideWindow(window, status == kStatusOk)) stop(kStatusWriteError);
        out -= kWindowSlide;
    };

    // Bytes that go nowhere (a test, an entry passed over) need the window
    // only until the history slot has them all: from the next tree build
    // on, they are counted and not stored. Distances are checked against
    // the count, so data outside the format fail as when the bytes are kept.
    const bool toNowhere = window->sink->kind == kSinkDiscard;
    const int64_t slotFullAt = kHistorySlotSize - window->captureOffset;
    bool keep = true;

    int64_t produced = 0, n = 0, m = 0;
    int64_t nextBuild = 256;  // the next n at which LiteralLengthBuildDue holds
    while (produced < bytesToProduce) {
        if (n == nextBuild) {
            if (toNowhere && keep && firstProduced + produced >= slotFullAt) {
                if (window->base == 0) CaptureWindow(window, firstProduced, out - bytes);
                window->writeStart = (int32_t)(out - bytes);
                keep = false;
            }
            BuildCodeTree(literalLength);
            literalLengthTable = &decoder->literalLengthTable;
            literalLengthTree = literalLength;
            BuildDecodeTable(literalLengthTable, literalLength);
            nextBuild = n < 2048 ? n + 256 : n + 1024;
        }
        // Topped up at every item (whether it is needed is too hard to
        // predict to be worth a branch): the longest usual item, codes of
        // up to 16 bits and 17 extra bits, then needs no further refill.
        // A refill adds bits only above those in hand, so with a whole
        // index in hand the entry is looked up meanwhile.
        int32_t inHand = bitCount;
        uint32_t entry = lookUp(literalLengthTable);
        refill();
        if (inHand < kTableBits) entry = lookUp(literalLengthTable);
        int s = decode(entry, literalLengthTable, literalLengthTree, literalLength);
        n++;
        if (s < kFirstMatchSymbol) {
            if (keep) {
                if (out == full) slide();
                *out++ = (uint8_t)s;
            }
            produced++;
            continue;
        }
        int32_t length = s - kMatchLengthBias;
        if (s == kLongMatchSymbol) length += (int32_t)take(kLongMatchExtraBits);
        if (distanceTreeDue) {
            // Early in an entry a distance tree decodes only 64 distances,
            // too few to pay for a whole table: its entries are made as
            // codes need them.
            BuildCodeTree(distanceModel);
            distanceTable = &decoder->distanceTable;
            distanceTree = distanceModel;
            if (m < 1024)
                ClearDecodeTable(distanceTable);
            else
                BuildDecodeTable(distanceTable, distanceModel);
            distanceTreeDue = false;
        }
        if (bitCount < 21) refill();
        int d = decode(lookUp(distanceTable), distanceTable, distanceTree, distanceModel);
        int32_t distance = (d << kDistanceExtraBits) + 1 + (int32_t)take(kDistanceExtraBits);
        // Before the first slide a distance can reach in front of the
        // window's first byte; such data are outside the format. (Until
        // then the window holds every position produced; after it, every
        // distance reaches a kept byte.)
        if (distance > firstProduced + produced) {
            stop(kStatusBadRecord);
            break;
        }
        // A match that fills the window slides it between two of its bytes.
        if (keep) {
            int32_t left = length;
            for (;;) {
                if (out == full) slide();
                int32_t chunk = (int32_t)(full - out) < left ? (int32_t)(full - out) : left;
                CopyMatch(out, distance, chunk);
                out += chunk;
                left -= chunk;
                if (left == 0) break;
            }
        }
        produced += length;
        m++;
        distanceTreeDue = DistanceBuildDue(m);
    }
    window->position = firstProduced + produced;
    if (!keep) {
        // The counted bytes count as slid out unwritten: FlushWindow finds
        // nothing left.
        window->base = window->position - (out - bytes);
    } else if (window->base == 0) {
        CaptureWindow(window, firstProduced, window->position);
    }
    save();
    SettleBitReader(reader);
    return status;
}
