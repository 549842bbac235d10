/*
 * Sets up a sink (a function and its context, nowhere, or a memory buffer) and writes pieces to
 * it. SinkWrite cuts each piece to the room left, then hands it to the function, and a refusal is
 * recorded in `refused`.
 */
#include "core/decoder/byte_sink.h"

#include <string.h>

void SinkToNothing(ByteSink* sink) { SinkTo(sink, nullptr, nullptr); }

void SinkTo(ByteSink* sink, SinkFunction write, void* context) {
    sink->write = write;
    sink->context = context;
    sink->room = UINT64_MAX;
    sink->refused = false;
}

static bool AppendToMemory(void* context, const uint8_t* bytes, size_t count) {
    MemorySink* memory = (MemorySink*)context;
    // Written as room left rather than length + count, so the check cannot overflow while length
    // stays within capacity.
    if (count > memory->capacity - memory->length) return false;
    memcpy(memory->bytes + memory->length, bytes, count);
    memory->length += count;
    return true;
}

void SinkToMemory(ByteSink* sink, MemorySink* memory, void* buffer, size_t capacity) {
    memory->bytes = (uint8_t*)buffer;
    memory->capacity = capacity;
    memory->length = 0;
    SinkTo(sink, AppendToMemory, memory);
}

bool SinkWrite(ByteSink* sink, const uint8_t* bytes, size_t count) {
    // Past the room the piece is cut short; at zero room the function is not called and the write
    // succeeds.
    if (count > sink->room) count = (size_t)sink->room;
    sink->room -= count;
    if (!sink->write || count == 0 || sink->write(sink->context, bytes, count)) return true;
    sink->refused = true;
    return false;
}
