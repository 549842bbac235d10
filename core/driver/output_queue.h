// A queue of chunks carried out in order on a second thread: the
// extractor's decoding appends what is to be shown and written, and the
// queue's thread shows and writes it, so that the file system's work runs
// beside the decoding.
//
// A chunk is a kind, which the handler gives its meaning, and up to
// kQueueChunkMax bytes. The ring holds many small chunks, so that small
// files queue up while a large one is written, and the appender waits only
// when the ring is full. Without a second thread (none to be had) each
// chunk is carried out as it is appended, on the caller's thread.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

struct QueueChunk {
    uint32_t length;  // of the bytes that follow, padded to a multiple of 8 in the ring
    uint8_t kind;     // the handler's; 0 and 255 are the queue's own
    uint8_t unused[3];
};

// The largest chunk: a window's bytes and some.
static const uint32_t kQueueChunkMax = 64 * 1024;
// Large enough to hold many small files ahead, small enough for the
// extractor's memory budget.
static const uint32_t kOutputQueueSize = 128 * 1024;
static_assert((kOutputQueueSize & (kOutputQueueSize - 1)) == 0, "positions wrap with the counts");
static_assert(kQueueChunkMax * 2 <= kOutputQueueSize, "two of the largest chunks fit");

// Called on the queue's thread for each chunk, in order.
typedef void (*QueueHandler)(void* context, const QueueChunk* chunk);

struct OutputQueue {
    PlatformWorker* worker;  // null: no second thread
    QueueHandler handler;
    void* context;
    alignas(8) uint8_t ring[kOutputQueueSize];
    // Positions count every byte ever appended (modulo 2^32): [done, filled)
    // wait for the handler. These four are shared by the two threads and
    // only read and written through the compiler's atomic operations.
    uint32_t filled;
    uint32_t done;
    // Who sleeps on the worker's condition, so that the other side wakes it
    // only then: each side spins a little first, since a sleep and a wake
    // are system calls.
    bool handlerAsleep;
    bool appenderAsleep;
};

// Sets up `queue` (the caller's memory) and starts its thread, or makes do
// without one.
void StartOutputQueue(OutputQueue* queue, QueueHandler handler, void* context);

// Appends a chunk of `kind` (1 to 254) made of `head` and then `bytes`
// (together at most kQueueChunkMax), waiting for room.
void AppendToQueue(OutputQueue* queue, uint8_t kind, const void* head, uint32_t headLength, const void* bytes,
                   uint32_t count);

// Waits until every chunk appended is carried out.
void WaitForQueue(OutputQueue* queue);

// Carries out what is left and ends the thread.
void StopOutputQueue(OutputQueue* queue);
