#include "core/decoder/output_window.h"

#include <string.h>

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

// ---- The decoding loop ----------------------------------------------------

// Bit budgets. Every item starts with a refill, which leaves at least
// kRefilledBits in hand when the open block has the bytes: enough for the
// longest item the tables decode, so it needs no further one.
static const int32_t kLongestItemBits = kTableCodeBits + kLongMatchExtraBits + kTableCodeBits + kDistanceExtraBits;
static_assert(kLongestItemBits <= kRefilledBits, "one refill serves a whole item decoded through the tables");
// Before a distance the bits are topped up when fewer are in hand than its
// longest table code and its extra bits take (after a slow path, or near
// the open block's end).
static const int32_t kDistanceItemBits = kTableCodeBits + kDistanceExtraBits;
static_assert(kDistanceItemBits <= kRefilledBits, "a refill serves a distance");

namespace {

// The models' initial trees, their tables and the working models' leaves:
// the same for every entry, so made once.
void MakeInitialTrees(EntryDecoder* decoder) {
    ResetModel(&decoder->initialLiteralLength, kLiteralLengthModel);
    BuildCodeTree(&decoder->initialLiteralLength);
    BuildDecodeTable(&decoder->initialLiteralLengthTable, &decoder->initialLiteralLength);
    ResetModel(&decoder->initialDistance, kDistanceModel);
    BuildCodeTree(&decoder->initialDistance);
    BuildDecodeTable(&decoder->initialDistanceTable, &decoder->initialDistance);
    // The working models take the leaves once; builds rewrite only the
    // inner nodes.
    decoder->literalLength = decoder->initialLiteralLength;
    decoder->distance = decoder->initialDistance;
    decoder->initialBuilt = true;
}

// One DecodeEntryBody call's working state. It lives on the stack and only
// the always-inlined steps below see its address, so the compiler keeps it
// in registers: the bit reader's copy in particular, which the window's
// byte stores could otherwise alias. Around a call that needs the reader's
// record (a slow path, the end) the copy goes back into it.
struct BodyRun {
    EntryDecoder* decoder;
    BitReader bits;  // decoder->bits while the loop runs
    // The trees in force and the tables made from them: each model's
    // initial ones until its first build in the entry.
    DecodeTable* literalLengthTable;
    const HuffmanModel* literalLengthTree;
    DecodeTable* distanceTable;
    const HuffmanModel* distanceTree;
    int64_t symbols;    // literal/length symbols decoded
    int64_t nextBuild;  // the next count at which LiteralLengthBuildDue holds
    int64_t matches;
    // The distance tree is due again after every 64th or 512th match; only
    // distances change its weights, so it is built when the next distance
    // comes, and not at all when none does.
    bool distanceTreeDue;
    uint8_t* out;           // the window's fill point: position = base + (out - bytes)
    uint8_t* full;          // the window's end, where it slides
    int64_t firstProduced;  // the window's position at the entry's first byte
    int64_t produced;
    // A failure ends the loop after the item under way: the source then
    // hands out one bits (which end every walk), the window writes no more,
    // and the limit drops to 0. Checked only where the slow paths return.
    int64_t limit;
    StatusCode status;
    // Bytes that go nowhere (a test, an entry passed over) need the window
    // only until the history slot has them all: from the next tree build
    // on, they are counted and not stored. Distances are checked against
    // the count, so data outside the format fail as when the bytes are kept.
    bool toNowhere;
    int64_t slotFullAt;  // the position after the slot's last byte
    bool keep;           // produced bytes are stored in the window
};

TARNWICK_INLINE inline void Stop(BodyRun* run, StatusCode why) {
    if (run->status == kStatusOk) run->status = why;
    run->limit = 0;
}

// The fields a refill and a take change; the source stays the record's.
TARNWICK_INLINE inline void SaveBits(BodyRun* run) {
    BitReader* reader = &run->decoder->bits;
    reader->bits = run->bits.bits;
    reader->bitCount = run->bits.bitCount;
    reader->next = run->bits.next;
    reader->end = run->bits.end;
}
TARNWICK_INLINE inline void LoadBits(BodyRun* run) {
    const BitReader* reader = &run->decoder->bits;
    run->bits.bits = reader->bits;
    run->bits.bitCount = reader->bitCount;
    run->bits.next = reader->next;
    run->bits.end = reader->end;
}

TARNWICK_INLINE inline void StartRun(BodyRun* run, EntryDecoder* decoder, int64_t bytesToProduce) {
    if (!decoder->initialBuilt) MakeInitialTrees(decoder);
    // Both trees are due when decoding begins: those are the initial ones.
    // The models take the initial weights and list; until its next build
    // each is decoded with the initial table and tree.
    CopyModelWeights(&decoder->literalLength, &decoder->initialLiteralLength);
    CopyModelWeights(&decoder->distance, &decoder->initialDistance);
    run->decoder = decoder;
    run->bits.source = decoder->bits.source;
    LoadBits(run);
    run->literalLengthTable = &decoder->initialLiteralLengthTable;
    run->literalLengthTree = &decoder->initialLiteralLength;
    run->distanceTable = &decoder->initialDistanceTable;
    run->distanceTree = &decoder->initialDistance;
    run->symbols = 0;
    run->nextBuild = 256;
    run->matches = 0;
    run->distanceTreeDue = false;
    OutputWindow* window = &decoder->window;
    window->base = 0;
    run->out = window->bytes + window->position;
    run->full = window->bytes + kWindowSize;
    run->firstProduced = window->position;
    run->produced = 0;
    run->limit = bytesToProduce;
    run->status = kStatusOk;
    run->toNowhere = SinkDiscards(window->sink);
    run->slotFullAt = kHistorySlotSize - window->captureOffset;
    run->keep = true;
}

// The bytes the history slot keeps all lie in the window until its first
// slide (they end at position 24,576 + 16,384 at the latest), so they are
// copied from there then, or when the entry ends before.
static_assert(kHistorySlotSize + kMaxPreload <= kWindowSize, "the slot's bytes leave the window");

TARNWICK_INLINE inline void Slide(BodyRun* run) {
    OutputWindow* window = &run->decoder->window;
    if (window->base == 0) CaptureWindow(window, run->firstProduced, kWindowSize);
    if (!SlideWindow(window, run->status == kStatusOk)) Stop(run, kStatusWriteError);
    run->out -= kWindowSlide;
}

// Bytes to nowhere from here on are counted, not stored: the slot has
// them all.
TARNWICK_INLINE inline void StopKeeping(BodyRun* run) {
    OutputWindow* window = &run->decoder->window;
    if (window->base == 0) CaptureWindow(window, run->firstProduced, run->out - window->bytes);
    window->writeStart = (int32_t)(run->out - window->bytes);
    run->keep = false;
}

TARNWICK_INLINE inline void BuildLiteralLengthTree(BodyRun* run) {
    if (run->toNowhere && run->keep && run->firstProduced + run->produced >= run->slotFullAt) StopKeeping(run);
    EntryDecoder* decoder = run->decoder;
    BuildCodeTree(&decoder->literalLength);
    run->literalLengthTable = &decoder->literalLengthTable;
    run->literalLengthTree = &decoder->literalLength;
    BuildDecodeTable(run->literalLengthTable, &decoder->literalLength);
    run->nextBuild = NextLiteralLengthBuild(run->symbols);
}

TARNWICK_INLINE inline void BuildDistanceTree(BodyRun* run) {
    EntryDecoder* decoder = run->decoder;
    BuildCodeTree(&decoder->distance);
    run->distanceTable = &decoder->distanceTable;
    run->distanceTree = &decoder->distance;
    // Early in an entry a distance tree decodes only 64 distances, too few
    // to pay for a whole table: its entries are made as codes need them.
    if (run->matches < 1024)
        ClearDecodeTable(run->distanceTable);
    else
        BuildDecodeTable(run->distanceTable, &decoder->distance);
    run->distanceTreeDue = false;
}

// The symbol whose first-level entry is `entry` in the table made from
// `tree`, counted in `model`.
TARNWICK_INLINE inline int DecodeWith(BodyRun* run, uint32_t entry, DecodeTable* table, const HuffmanModel* tree,
                                      HuffmanModel* model) {
    int symbol = DecodeInHand(table, &run->bits, entry);
    if (symbol < 0) {
        SaveBits(run);
        symbol = DecodeSymbolSlowly(table, tree, &run->decoder->bits);
        LoadBits(run);
        if (run->decoder->bits.source->failed) Stop(run, SourceStatus(run->decoder->bits.source));
    }
    model->weights[symbol]++;
    return symbol;
}

TARNWICK_INLINE inline uint32_t TakeBits(BodyRun* run, int count) {
    if (run->bits.bitCount >= count) return TakeBitsInHand(&run->bits, count);
    SaveBits(run);
    uint32_t value = NextBitsSlowly(&run->decoder->bits, count);
    LoadBits(run);
    if (run->decoder->bits.source->failed) Stop(run, SourceStatus(run->decoder->bits.source));
    return value;
}

TARNWICK_INLINE inline int NextLiteralLengthSymbol(BodyRun* run) {
    // Topped up at every item (whether it is needed is too hard to predict
    // to be worth a branch). A refill adds bits only above those in hand,
    // so with a whole index in hand the entry is looked up meanwhile.
    int32_t inHand = run->bits.bitCount;
    uint32_t entry = FirstLevelEntry(run->literalLengthTable, &run->bits);
    RefillFromBlock(&run->bits);
    if (inHand < kTableBits) entry = FirstLevelEntry(run->literalLengthTable, &run->bits);
    int symbol = DecodeWith(run, entry, run->literalLengthTable, run->literalLengthTree, &run->decoder->literalLength);
    run->symbols++;
    return symbol;
}

TARNWICK_INLINE inline int32_t NextDistance(BodyRun* run) {
    if (run->distanceTreeDue) BuildDistanceTree(run);
    if (run->bits.bitCount < kDistanceItemBits) RefillFromBlock(&run->bits);
    int symbol = DecodeWith(run, FirstLevelEntry(run->distanceTable, &run->bits), run->distanceTable,
                            run->distanceTree, &run->decoder->distance);
    return (symbol << kDistanceExtraBits) + 1 + (int32_t)TakeBits(run, kDistanceExtraBits);
}

TARNWICK_INLINE inline void PutLiteral(BodyRun* run, int symbol) {
    if (run->keep) {
        if (run->out == run->full) Slide(run);
        *run->out++ = (uint8_t)symbol;
    }
    run->produced++;
}

TARNWICK_INLINE inline void PutMatch(BodyRun* run, int32_t distance, int32_t length) {
    // A match that fills the window slides it between two of its bytes.
    if (run->keep) {
        int32_t left = length;
        for (;;) {
            if (run->out == run->full) Slide(run);
            int32_t room = (int32_t)(run->full - run->out);
            int32_t chunk = room < left ? room : left;
            CopyMatch(run->out, distance, chunk);
            run->out += chunk;
            left -= chunk;
            if (left == 0) break;
        }
    }
    run->produced += length;
    run->matches++;
    run->distanceTreeDue = DistanceBuildDue(run->matches);
}

TARNWICK_INLINE inline StatusCode FinishRun(BodyRun* run) {
    OutputWindow* window = &run->decoder->window;
    window->position = run->firstProduced + run->produced;
    if (!run->keep) {
        // The counted bytes count as slid out unwritten: FlushWindow finds
        // nothing left.
        window->base = window->position - (run->out - window->bytes);
    } else if (window->base == 0) {
        CaptureWindow(window, run->firstProduced, window->position);
    }
    SaveBits(run);
    SettleBitReader(&run->decoder->bits);
    return run->status;
}

}  // namespace

StatusCode DecodeEntryBody(EntryDecoder* decoder, int64_t bytesToProduce) {
    BodyRun run;
    StartRun(&run, decoder, bytesToProduce);
    while (run.produced < run.limit) {
        if (run.symbols == run.nextBuild) BuildLiteralLengthTree(&run);
        int symbol = NextLiteralLengthSymbol(&run);
        if (symbol < kFirstMatchSymbol) {
            PutLiteral(&run, symbol);
            continue;
        }
        int32_t length = symbol - kMatchLengthBias;
        if (symbol == kLongMatchSymbol) length += (int32_t)TakeBits(&run, kLongMatchExtraBits);
        int32_t distance = NextDistance(&run);
        // Before the first slide a distance can reach in front of the
        // window's first byte; such data are outside the format. (Until
        // then the window holds every position produced; after it, every
        // distance reaches a kept byte.)
        if (distance > run.firstProduced + run.produced) {
            Stop(&run, kStatusBadRecord);
            break;
        }
        PutMatch(&run, distance, length);
    }
    return FinishRun(&run);
}
