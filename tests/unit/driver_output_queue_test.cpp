// The output queue hands chunks to its thread whole, in order, across the
// ring's end, and WaitForQueue returns only once the handler has seen every
// chunk appended before it.
#include <stdint.h>
#include <stdlib.h>

#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/driver/output_queue.h"

namespace {

struct Seen {
    std::vector<uint8_t> kinds;
    std::vector<std::vector<uint8_t>> bytes;
};

void Record(void* context, const QueueChunk* chunk) {
    Seen* seen = (Seen*)context;
    const uint8_t* bytes = (const uint8_t*)(chunk + 1);
    seen->kinds.push_back(chunk->kind);
    seen->bytes.emplace_back(bytes, bytes + chunk->length);
}

struct QueueDeleter {
    void operator()(OutputQueue* queue) const { free(queue); }
};

TEST(OutputQueue, CarriesOutEveryChunkWholeAndInOrder) {
    // The ring is too large for a test thread's stack.
    std::unique_ptr<OutputQueue, QueueDeleter> queue((OutputQueue*)calloc(1, sizeof(OutputQueue)));
    Seen seen;
    StartOutputQueue(queue.get(), Record, &seen);

    // Sizes from nothing to the largest, head and bytes apart, so that
    // chunks meet the ring's end at every offset and the ring fills many
    // times over (about 30 MB in all).
    std::mt19937 random(7);
    std::vector<uint8_t> kinds;
    std::vector<std::vector<uint8_t>> sent;
    for (int i = 0; i < 1000; i++) {
        uint32_t size = i % 3 == 0 ? kQueueChunkMax - (uint32_t)(random() % 9) : (uint32_t)(random() % 5000);
        std::vector<uint8_t> chunk(size);
        for (uint8_t& b : chunk) b = (uint8_t)random();
        uint32_t headLength = size ? (uint32_t)(random() % (size + 1)) : 0;
        uint8_t kind = (uint8_t)(1 + random() % 254);
        AppendToQueue(queue.get(), kind, chunk.data(), headLength, chunk.data() + headLength, size - headLength);
        kinds.push_back(kind);
        sent.push_back(std::move(chunk));
        if (i == 500) {
            WaitForQueue(queue.get());
            ASSERT_EQ(seen.kinds.size(), 501u);
        }
    }
    StopOutputQueue(queue.get());
    EXPECT_EQ(seen.kinds, kinds);
    ASSERT_EQ(seen.bytes.size(), sent.size());
    for (size_t i = 0; i < sent.size(); i++) EXPECT_EQ(seen.bytes[i], sent[i]) << "chunk " << i;
}

}  // namespace
