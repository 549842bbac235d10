// Where the decoder's bytes come from: a function and its context. The
// block stream of an archive is one source, bytes in memory (a bare bit
// stream, for tests, fuzzing and benchmarks) another.
//
// The bit reader looks ahead only into the bytes the source has in hand
// (the open, verified block; or the memory), and asks for one byte at a
// time past them, so a block is opened only when a bit in it is needed.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/common/status.h"
#include "core/container/archive_session.h"

struct ByteSource;

// The source's one function. Delivers the bytes before `upTo` (a pointer
// into the bytes in hand; null delivers none); then, when `b` is given,
// fetches the next byte past those in hand into *b (kStatusOk, or why there
// is none); then sets source->next and source->end to the bytes in hand.
typedef StatusCode (*SourceFunction)(ByteSource* source, const uint8_t* upTo, uint8_t* b);

struct ByteSource {
    SourceFunction pull;
    void* context;         // the function's: the archive session, or null
    const uint8_t* next;   // the bytes in hand after the position
    const uint8_t* end;
    bool failed;           // a byte was needed that the source could not give
    StatusCode status;     // why, once it failed
};

void SourceFromBlockStream(ByteSource* source, ArchiveSession* session);
void SourceFromMemory(ByteSource* source, const void* bytes, size_t size);

// The bytes in hand after the position: looking at them is invisible.
void SourceBytesInHand(ByteSource* source, const uint8_t** next, const uint8_t** end);
// Moves the position to `upTo`, inside the bytes in hand.
void SourceDeliver(ByteSource* source, const uint8_t* upTo);
// The next byte, fetched (a new block opened) if need be. False, with
// *b = 0, and `failed` set, when there is none.
bool SourceNextByte(ByteSource* source, uint8_t* b);

// Why the source failed: the session's failure, or, for memory, that the
// bytes ended (kStatusReadError).
inline StatusCode SourceStatus(const ByteSource* source) { return source->failed ? source->status : kStatusOk; }
