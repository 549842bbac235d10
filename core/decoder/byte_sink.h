// Where decoded bytes go: a function of the owner's and its context, or
// nowhere (an entry that is tested or passed over). The window calls the
// function once per piece it gives up (up to 32 KB), never per byte.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Takes every piece of the entry in order; false refuses them and stops the
// decoding. What a refusal means (a full disk, a caller who asked to stop)
// is for the sink's owner to say.
typedef bool (*SinkFunction)(void* context, const uint8_t* bytes, size_t count);

struct ByteSink {
    SinkFunction write;  // null: the bytes go nowhere
    void* context;
    uint64_t room;  // bytes it still takes; later ones are dropped (no limit by default)
    bool refused;   // `write` returned false
};

// A buffer that bytes are appended to: bytes[0 .. length) so far.
struct MemorySink {
    uint8_t* bytes;
    size_t capacity;
    size_t length;
};

void SinkToNothing(ByteSink* sink);
void SinkTo(ByteSink* sink, SinkFunction write, void* context);
// Into `memory`, which the sink then refers to; bytes beyond its capacity
// are refused.
void SinkToMemory(ByteSink* sink, MemorySink* memory, void* buffer, size_t capacity);

inline bool SinkDiscards(const ByteSink* sink) { return sink->write == nullptr; }

// All `count` bytes (as far as `room` goes), or false.
bool SinkWrite(ByteSink* sink, const uint8_t* bytes, size_t count);
