/*
 * Implements the growable byte buffer. Every append goes through Reserve, which checks for size
 * overflow before anything changes. When the buffer must grow, Reserve sizes it at half again the
 * old capacity, and at least 32 bytes. A failed append therefore leaves the old contents in place.
 */
#include "core/common/byte_string.h"

#include <stdlib.h>
#include <string.h>

// Makes room for `extra` more bytes and the NUL; grows by half again so that
// appending byte by byte (names, the message) stays linear.
static bool Reserve(ByteString* s, size_t extra) {
    // Refuses growth that would overflow length + extra + 1; nothing is reallocated then.
    if (extra > ((size_t)-1) / 2 - s->length) return false;
    size_t needed = s->length + extra + 1;
    if (needed <= s->capacity) return true;
    // Example: capacity 40 and needed 45 gives 60; on a first append, capacity 0 and needed 2 give
    // 32.
    size_t capacity = s->capacity + s->capacity / 2;
    if (capacity < needed) capacity = needed;
    if (capacity < 32) capacity = 32;
    char* bytes = (char*)realloc(s->bytes, capacity);
    if (!bytes) return false;
    s->bytes = bytes;
    s->capacity = capacity;
    return true;
}

void ByteStringClear(ByteString* s) {
    s->length = 0;
    if (s->bytes) s->bytes[0] = 0;
}

void ByteStringFree(ByteString* s) {
    free(s->bytes);
    s->bytes = nullptr;
    s->length = 0;
    s->capacity = 0;
}

bool ByteStringAppendByte(ByteString* s, char c) {
    // The call skips Reserve while the byte and the NUL still fit. At length 30 with capacity 32
    // it appends directly; at length 31 it must reserve.
    if (s->length + 1 >= s->capacity && !Reserve(s, 1)) return false;
    s->bytes[s->length++] = c;
    s->bytes[s->length] = 0;
    return true;
}

bool ByteStringAppend(ByteString* s, const char* bytes, size_t count) {
    if (!Reserve(s, count)) return false;
    // With count 0, Reserve has still made a buffer, so the NUL below always has room.
    if (count) memcpy(s->bytes + s->length, bytes, count);
    s->length += count;
    s->bytes[s->length] = 0;
    return true;
}

bool ByteStringAppendText(ByteString* s, const char* text) { return ByteStringAppend(s, text, strlen(text)); }

bool ByteStringAssign(ByteString* s, const char* bytes, size_t count) {
    ByteStringClear(s);
    return ByteStringAppend(s, bytes, count);
}

void ByteStringTruncate(ByteString* s, size_t length) {
    if (length >= s->length) return;
    s->length = length;
    s->bytes[length] = 0;
}

const char* ByteStringText(const ByteString* s) { return s->bytes ? s->bytes : ""; }
