#include "packer/lz77_encoder.h"

#include <string.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "core/format/format.h"
#include "packer/item_writer.h"
#include "packer/lazy_parser.h"
#include "packer/level_table.h"
#include "packer/match_finder.h"
#include "packer/optimal_parser.h"

namespace {

// A few bytes past a step's reach for the hashes of its last positions.
const int64_t kStepSlack = 16;

// One body: the match finder's window, the parse and the item writer.
//
// A step of the parse runs only once the bytes it may look at are all in
// the window, so the items are the same whatever the pieces the data come
// in; when the window is full, the bytes no match from the parse's next
// position can reach are dropped.
class BodyEncoder {
public:
    BodyEncoder(BitWriter& writer, const uint8_t* preload, int32_t preloadLength, int64_t size,
                const EncoderOptions& options)
        : options_(options),
          chunk_(ChunkBytes(options)),
          reach_(ReachBytes(options, chunk_)),
          finder_(preload, preloadLength, size, WindowBytes(options, reach_), options.optimal),
          items_(writer) {}

    // Takes the data from `read` as the window has room, and encodes it.
    EntryBodyStats Run(const BodyReader& read);

private:
    // Bytes the cost-based parse takes at a time: a block, or with
    // lookAhead a chunk of blocks.
    static int64_t ChunkBytes(const EncoderOptions& options) {
        const int64_t block = std::max<int64_t>(kMinOptimalBlock, options.optimalBlock);
        return options.lookAhead > 0 ? std::max<int64_t>(block, options.parseChunk) : block;
    }
    // What a step reads beyond where it starts: a chunk of the cost-based
    // parse and its longest match, or the lazy look's positions and a
    // longest match from the last of them.
    static int64_t ReachBytes(const EncoderOptions& options, int64_t chunk) {
        return options.optimal ? chunk + kMaxMatchLength + kStepSlack
                               : kMaxMatchLength + std::max(0, options.maxLazyLength) + kStepSlack;
    }
    // A body that fits is held whole; a larger one in a window that frees
    // at least windowPiece bytes each time it moves.
    static int64_t WindowBytes(const EncoderOptions& options, int64_t reach) {
        const int64_t piece = std::clamp<int64_t>(options.windowPiece, 1, int64_t{1} << 40);
        return piece + reach + kMaxDistance + kMaxChainSize;
    }

    // The steps whose bytes are all in the window (all of them once the
    // data are complete).
    void Encode(bool complete);
    void MoveWindow();

    const EncoderOptions options_;
    const int64_t chunk_;
    const int64_t reach_;  // bytes a step may read from where it starts
    MatchFinder finder_;
    ItemWriter items_;
    std::unique_ptr<OptimalParser> optimal_;  // made by the first step that needs it
    bool started_ = false;
    int64_t next_ = 0;  // where the parse goes on: its next position, or its next chunk
};

void BodyEncoder::Encode(bool complete) {
    if (finder_.end == finder_.start) return;
    if (!started_) {
        items_.Start();
        finder_.InsertUpTo(finder_.start);
        next_ = finder_.start;
        started_ = true;
    }
    if (options_.optimal) {
        if (!optimal_) optimal_ = std::make_unique<OptimalParser>(options_, chunk_);
        while (next_ < finder_.end && (complete || next_ + reach_ <= finder_.filled)) {
            next_ = optimal_->ParseChunk(finder_, items_, next_, std::min(finder_.end, next_ + chunk_));
        }
    } else {
        // The last position whose step has all its bytes, plus one.
        const int64_t stop = complete ? finder_.end : std::min(finder_.end, finder_.filled - reach_ + 1);
        next_ = ParseLazy(finder_, items_, options_, next_, stop);
    }
}

// Moves the window by a multiple of the chains' size, past the bytes that
// no match from the parse's next position can reach.
void BodyEncoder::MoveWindow() {
    const int64_t span = finder_.chainMask + 1;
    const int64_t oldest = std::min(next_, finder_.inserted) - kMaxDistance;
    const int64_t shift = oldest > 0 ? oldest / span * span : 0;
    if (shift == 0) throw std::logic_error("the encoder's window cannot move");
    finder_.Move(shift);
    next_ -= shift;
}

EntryBodyStats BodyEncoder::Run(const BodyReader& read) {
    std::vector<uint8_t>& bytes = finder_.bytes;
    for (;;) {
        const int64_t room = std::min(finder_.capacity, finder_.end) - finder_.filled;
        if (room > 0) read(bytes.data() + finder_.filled, static_cast<size_t>(room));
        finder_.filled += room;
        const bool complete = finder_.filled == finder_.end;
        // Behind the end, zeros, as in a window that never moved.
        if (complete) std::fill(bytes.begin() + finder_.filled, bytes.end(), 0);
        Encode(complete);
        if (complete) return items_.stats;
        MoveWindow();
    }
}

}  // namespace

EncoderOptions EncoderOptionsForLevel(int level) {
    return kLevelTable[std::clamp(level, kLowestLevel, kHighestLevel) - kLowestLevel];
}

EntryBodyStats EncodeEntryBodyFrom(BitWriter& writer, const uint8_t* preload, int32_t preloadLength, int64_t size,
                                   const BodyReader& read, const EncoderOptions& options) {
    if (preloadLength < 0 || preloadLength > kMaxPreload) {
        throw std::invalid_argument("EncodeEntryBody: preload length out of range");
    }
    if (size < 0) throw std::invalid_argument("EncodeEntryBody: negative size");
    BodyEncoder encoder(writer, preload, preloadLength, size, options);
    return encoder.Run(read);
}

EntryBodyStats EncodeEntryBody(BitWriter& writer, const uint8_t* preload, int32_t preloadLength,
                               const uint8_t* data, int64_t size, const EncoderOptions& options) {
    return EncodeEntryBodyFrom(writer, preload, preloadLength, size,
                               [&data](uint8_t* buffer, size_t count) {
                                   memcpy(buffer, data, count);
                                   data += count;
                               },
                               options);
}
