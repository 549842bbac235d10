#include "core/driver/output_queue.h"

#include <string.h>

// The queue's own kinds.
static const uint8_t kPadChunk = 0;    // the unused end of the ring
static const uint8_t kQuitChunk = 255;  // the thread's last chunk

// The fields the two threads share, in one total order (sequentially
// consistent), which the sleep flags rely on.
template <typename T>
static inline T Load(const T* field) {
    return __atomic_load_n(field, __ATOMIC_SEQ_CST);
}
template <typename T>
static inline void Store(T* field, T value) {
    __atomic_store_n(field, value, __ATOMIC_SEQ_CST);
}

// Bytes a chunk of `length` takes in the ring.
static uint32_t ChunkSize(uint32_t length) { return (uint32_t)sizeof(QueueChunk) + ((length + 7) & ~7u); }

// How long a side spins before it sleeps: about what a sleep and a wake
// cost in system calls and in waking a processor.
static const int kSpins = 20000;

static inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Spins, then sleeps on the worker's condition, until ready() holds.
// `asleep` is the waiting side's flag: set before ready() is tested once
// more under the lock, so that the other side, which changes what ready()
// reads before it tests the flag, either sees it set and wakes this side
// or made its change before that test.
template <typename Ready>
static void WaitUntil(PlatformWorker* worker, bool* asleep, Ready ready) {
    for (int spin = 0; spin < kSpins; spin++) {
        if (ready()) return;
        Pause();
    }
    PlatformLockWorker(worker);
    Store(asleep, true);
    while (!ready()) PlatformWaitWorker(worker);
    Store(asleep, false);
    PlatformUnlockWorker(worker);
}

// After a change the other side may wait for.
static void WakeIfAsleep(PlatformWorker* worker, const bool* asleep) {
    if (!Load(asleep)) return;
    PlatformLockWorker(worker);
    PlatformWakeWorker(worker);
    PlatformUnlockWorker(worker);
}

// One chunk; false for the last.
static bool CarryOut(OutputQueue* queue, const QueueChunk* chunk) {
    if (chunk->kind == kQuitChunk) return false;
    if (chunk->kind != kPadChunk) queue->handler(queue->context, chunk);
    return true;
}

// The queue's thread. Its own worker is the one it is given: the caller
// may not have stored it yet.
static void RunQueue(PlatformWorker* worker, void* context) {
    OutputQueue* queue = (OutputQueue*)context;
    for (uint32_t next = 0;;) {
        WaitUntil(worker, &queue->handlerAsleep, [&] { return Load(&queue->filled) != next; });
        const QueueChunk* chunk = (const QueueChunk*)&queue->ring[next % kOutputQueueSize];
        const bool more = CarryOut(queue, chunk);
        next += ChunkSize(chunk->length);
        // What the handler did is seen by an appender that sees the count.
        Store(&queue->done, next);
        WakeIfAsleep(worker, &queue->appenderAsleep);
        if (!more) return;
    }
}

void StartOutputQueue(OutputQueue* queue, QueueHandler handler, void* context) {
    queue->handler = handler;
    queue->context = context;
    queue->filled = 0;
    queue->done = 0;
    queue->handlerAsleep = false;
    queue->appenderAsleep = false;
    queue->worker = PlatformStartWorker(RunQueue, queue);
}

// A chunk is never split: one that would pass the ring's end starts at its
// beginning, behind a pad.
void AppendToQueue(OutputQueue* queue, uint8_t kind, const void* head, uint32_t headLength, const void* bytes,
                   uint32_t count) {
    const uint32_t length = headLength + count;
    const uint32_t size = ChunkSize(length);
    uint32_t filled = Load(&queue->filled);
    const uint32_t offset = filled % kOutputQueueSize;
    const uint32_t pad = kOutputQueueSize - offset < size ? kOutputQueueSize - offset : 0;
    if (queue->worker) {
        auto room = [&] { return kOutputQueueSize - (filled - Load(&queue->done)) >= pad + size; };
        if (!room()) WaitUntil(queue->worker, &queue->appenderAsleep, room);
    }
    if (pad) {
        QueueChunk* gap = (QueueChunk*)&queue->ring[offset];
        gap->length = pad - (uint32_t)sizeof(QueueChunk);
        gap->kind = kPadChunk;
        filled += pad;
    }
    QueueChunk* chunk = (QueueChunk*)&queue->ring[filled % kOutputQueueSize];
    chunk->length = length;
    chunk->kind = kind;
    if (headLength) memcpy(chunk + 1, head, headLength);
    if (count) memcpy((uint8_t*)(chunk + 1) + headLength, bytes, count);
    filled += size;
    if (!queue->worker) {
        // Carried out at once: the ring never holds more than this chunk.
        CarryOut(queue, chunk);
        Store(&queue->filled, 0u);
        Store(&queue->done, 0u);
        return;
    }
    Store(&queue->filled, filled);
    WakeIfAsleep(queue->worker, &queue->handlerAsleep);
}

void WaitForQueue(OutputQueue* queue) {
    if (queue->worker)
        WaitUntil(queue->worker, &queue->appenderAsleep, [queue] { return Load(&queue->done) == Load(&queue->filled); });
}

void StopOutputQueue(OutputQueue* queue) {
    if (!queue->worker) return;
    AppendToQueue(queue, kQuitChunk, nullptr, 0, nullptr, 0);
    PlatformJoinWorker(queue->worker);
    queue->worker = nullptr;
}
