#include "core/decoder/byte_source.h"

void SourceFromBlockStream(ByteSource* source, ArchiveSession* session) {
    source->session = session;
    source->next = source->end = nullptr;
    source->failed = false;
}

void SourceFromMemory(ByteSource* source, const void* bytes, size_t size) {
    source->session = nullptr;
    source->next = (const uint8_t*)bytes;
    source->end = source->next + size;
    source->failed = false;
}

void SourceDeliver(ByteSource* source, const uint8_t* upTo) {
    if (source->session)
        DeliverBlockBytes(source->session, upTo);
    else if (!source->failed)
        source->next = upTo;
}

bool SourceNextByte(ByteSource* source, uint8_t* b) {
    if (source->session) {
        if (NextStreamByte(source->session, b)) return true;
    } else if (source->next < source->end) {
        *b = *source->next++;
        return true;
    }
    *b = 0;
    source->failed = true;
    return false;
}

StatusCode SourceStatus(const ByteSource* source) {
    if (!source->failed) return kStatusOk;
    return source->session ? source->session->failure.status : kStatusReadError;
}
