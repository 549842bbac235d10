// Where decoded bytes go: a file, a buffer in memory, a function of the
// caller's, or nowhere (an entry that is tested or passed over).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/platform.h"

enum SinkKind { kSinkDiscard, kSinkFile, kSinkMemory, kSinkCallback };

// A callback takes every piece of the entry in order; false stops the
// decoding (the sink then fails as a write does).
typedef bool (*SinkCallback)(void* context, const uint8_t* bytes, size_t count);

struct ByteSink {
    SinkKind kind;
    FileHandle handle;  // kSinkFile
    uint8_t* buffer;    // kSinkMemory: buffer[0 .. length) written so far
    size_t capacity;
    size_t length;
    SinkCallback callback;  // kSinkCallback
    void* context;
    uint64_t room;    // bytes it still takes; later ones are dropped (no limit by default)
    int systemError;  // of a failed file write, or 0
    bool overflowed;  // kSinkMemory: the bytes did not fit
};

void SinkToNothing(ByteSink* sink);
void SinkToFile(ByteSink* sink, FileHandle handle);
void SinkToMemory(ByteSink* sink, void* buffer, size_t capacity);
void SinkToCallback(ByteSink* sink, SinkCallback callback, void* context);

// All `count` bytes, or false.
bool SinkWrite(ByteSink* sink, const uint8_t* bytes, size_t count);
