/*
 * Gives the decoder bytes from an archive session's block stream or from memory, each through its
 * own pull function, which delivers bytes, fetches one past those in hand, and refreshes next and
 * end. SourceNextByte keeps the status of the first failure only.
 */
#include "core/decoder/byte_source.h"

#include "core/container/block_stream.h"

static StatusCode PullFromBlockStream(ByteSource* source, const uint8_t* upTo, uint8_t* b) {
    ArchiveSession* session = (ArchiveSession*)source->context;
    StatusCode status = kStatusOk;
    if (upTo) DeliverBlockBytes(session, upTo);
    // A byte that cannot be had has always a failure recorded.
    if (b && !NextStreamByte(session, b)) status = SessionFailed(session) ? session->failure.status : kStatusReadError;
    // Read after the fetch, since fetching can open the next block and change the bytes in hand.
    CurrentBlockBytes(session, &source->next, &source->end);
    return status;
}

// The memory's bytes are all in hand; those delivered are left behind.
static StatusCode PullFromMemory(ByteSource* source, const uint8_t* upTo, uint8_t* b) {
    // Once the source has failed, a delivery no longer moves the position.
    if (upTo && !source->failed) source->next = upTo;
    if (!b) return kStatusOk;
    // Memory has no next block, so running out is kStatusReadError.
    if (source->next >= source->end) return kStatusReadError;
    *b = *source->next++;
    return kStatusOk;
}

void SourceFromBlockStream(ByteSource* source, ArchiveSession* session) {
    source->pull = PullFromBlockStream;
    source->context = session;
    source->next = source->end = nullptr;
    source->failed = false;
    source->status = kStatusOk;
}

void SourceFromMemory(ByteSource* source, const void* bytes, size_t size) {
    source->pull = PullFromMemory;
    source->context = nullptr;
    source->next = (const uint8_t*)bytes;
    source->end = source->next + size;
    source->failed = false;
    source->status = kStatusOk;
}

void SourceBytesInHand(ByteSource* source, const uint8_t** next, const uint8_t** end) {
    // With neither upTo nor b, the pull only refreshes next and end.
    source->pull(source, nullptr, nullptr);
    *next = source->next;
    *end = source->end;
}

void SourceDeliver(ByteSource* source, const uint8_t* upTo) { source->pull(source, upTo, nullptr); }

bool SourceNextByte(ByteSource* source, uint8_t* b) {
    StatusCode status = source->pull(source, nullptr, b);
    if (status == kStatusOk) return true;
    *b = 0;
    // A later failure keeps the first status, which SourceStatus reports.
    if (!source->failed) source->status = status;
    source->failed = true;
    return false;
}
