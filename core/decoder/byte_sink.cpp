#include "core/decoder/byte_sink.h"

#include <string.h>

#include "core/container/file_ops.h"

static void ClearSink(ByteSink* sink, SinkKind kind) {
    memset(sink, 0, sizeof *sink);
    sink->kind = kind;
    sink->handle = kInvalidFileHandle;
    sink->room = UINT64_MAX;
}

void SinkToNothing(ByteSink* sink) { ClearSink(sink, kSinkDiscard); }

void SinkToFile(ByteSink* sink, FileHandle handle) {
    ClearSink(sink, kSinkFile);
    sink->handle = handle;
}

void SinkToMemory(ByteSink* sink, void* buffer, size_t capacity) {
    ClearSink(sink, kSinkMemory);
    sink->buffer = (uint8_t*)buffer;
    sink->capacity = capacity;
}

void SinkToCallback(ByteSink* sink, SinkCallback callback, void* context) {
    ClearSink(sink, kSinkCallback);
    sink->callback = callback;
    sink->context = context;
}

bool SinkWrite(ByteSink* sink, const uint8_t* bytes, size_t count) {
    if (count > sink->room) count = (size_t)sink->room;
    sink->room -= count;
    switch (sink->kind) {
        case kSinkDiscard:
            return true;
        case kSinkFile:
            // The window never holds more than 49,152 bytes.
            if (WriteExact(sink->handle, bytes, (uint32_t)count)) return true;
            sink->systemError = PlatformLastError();
            return false;
        case kSinkMemory:
            if (count > sink->capacity - sink->length) {
                sink->overflowed = true;
                return false;
            }
            if (count) memcpy(sink->buffer + sink->length, bytes, count);
            sink->length += count;
            return true;
        case kSinkCallback:
            return count == 0 || sink->callback(sink->context, bytes, count);
    }
    return false;
}
