// Where the decoder's bytes come from: an archive's block stream, or bytes
// in memory (a bare bit stream, for tests, fuzzing and benchmarks).
//
// The bit reader looks ahead only into bytes already in hand (the open,
// verified block; or the memory), and asks for one byte at a time past
// them, so a block is opened only when a bit in it is needed.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/common/status.h"
#include "core/container/archive_session.h"
#include "core/container/block_stream.h"

struct ByteSource {
    ArchiveSession* session;  // the block stream; null for memory
    const uint8_t* next;      // memory: the bytes not delivered yet
    const uint8_t* end;
    bool failed;  // a byte was needed that the source could not give
};

void SourceFromBlockStream(ByteSource* source, ArchiveSession* session);
void SourceFromMemory(ByteSource* source, const void* bytes, size_t size);

// The bytes in hand after the position: looking at them is invisible.
inline void SourceBytesInHand(const ByteSource* source, const uint8_t** next, const uint8_t** end) {
    if (source->session) {
        CurrentBlockBytes(source->session, next, end);
    } else {
        *next = source->next;
        *end = source->end;
    }
}
// Moves the position to `upTo`, inside the bytes in hand.
void SourceDeliver(ByteSource* source, const uint8_t* upTo);
// The next byte, fetched (a new block opened) if need be. False, with
// *b = 0, and `failed` set, when there is none.
bool SourceNextByte(ByteSource* source, uint8_t* b);

// Why the source failed: the session's failure, or, for memory, that the
// bytes ended (kStatusReadError).
StatusCode SourceStatus(const ByteSource* source);
