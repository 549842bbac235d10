#include "core/container/block_stream.h"

#include <string.h>

#include "core/format/crc16.h"
#include "core/format/keystream.h"

// Puts the file bytes of the block at nextBlockOffset, `count` of them,
// into blockBuffer; false when the file does not give them. The blocks are
// read sixteen at a time (one read each would be a good part of an
// expansion's system calls), but still checked one by one as they are
// opened. A read of several blocks that fails is taken back and the block
// read alone, so that a read error shows at the block it lies in. The
// file pointer stands at nextBlockOffset plus the bytes held.
static bool ReadBlockBytes(ArchiveSession& s, int64_t count) {
    if (s.readAheadStart == s.readAheadEnd) {
        s.readAheadStart = s.readAheadEnd = 0;
        if (!s.readAheadOff && count == kBlockSize) {
            int64_t left = s.streamEnd - s.nextBlockOffset;
            int32_t want = left < (int64_t)sizeof s.readAhead ? (int32_t)left : (int32_t)sizeof s.readAhead;
            if (InputRead(&s.input, s.readAhead, (uint32_t)want)) {
                s.readAheadEnd = want;
            } else {
                s.readAheadOff = true;
                if (!InputSeek(&s.input, s.nextBlockOffset)) return false;
            }
        }
        if (s.readAheadEnd == 0) return InputRead(&s.input, s.blockBuffer, (uint32_t)count);
    }
    // Whole blocks are held, and the last one as far as the trailer.
    if (s.readAheadEnd - s.readAheadStart < count) return false;
    memcpy(s.blockBuffer, s.readAhead + s.readAheadStart, (size_t)count);
    s.readAheadStart += (int32_t)count;
    return true;
}

// Reads the block that starts at the file pointer, descrambles its data
// bytes in place and checks them. Afterwards blockLength is the number of
// data bytes (negative when fewer than 2 bytes were left).
static bool OpenNextBlock(ArchiveSession& s) {
    if (s.nextBlockOffset < 0) {
        s.nextBlockOffset = InputTell(&s.input);
        s.streamEnd = s.fileEnd - kTrailerSize;
    }
    int64_t remaining = s.streamEnd - s.nextBlockOffset;
    s.blockLength = remaining > kBlockSize ? kBlockSize : remaining;
    // remaining < 0: the raw head ran into the trailer.
    if (s.blockLength < 0 || !ReadBlockBytes(s, s.blockLength)) {
        s.blockLength = 0;
        return Fail(&s.failure, kStatusReadError, s.nextBlockOffset);
    }
    s.nextBlockOffset += s.blockLength;

    int64_t dataLength = s.blockLength - 2;
    if (dataLength > 0) {
        KeystreamCursor cursor = {&s.keystreamState, &s.passwordIndex,
                                  (const uint8_t*)s.password.bytes,
                                  s.passwordFlag ? (int32_t)s.password.length : 0};
        KeystreamApply(&cursor, s.blockBuffer, (size_t)dataLength);
    }
    // Feeding the data and then the stored check bytes to the register
    // leaves the data's CRC-16 XOR the stored value: 0 exactly when they
    // match. A block of 0 or 1 bytes feeds what it has.
    if (dataLength >= 0) {
        uint32_t stored = (uint32_t)s.blockBuffer[dataLength] << 8 | s.blockBuffer[dataLength + 1];
        s.crcRegister = Crc16Of(s.blockBuffer, (size_t)dataLength) ^ stored;
    } else {
        s.crcRegister = 0;
        for (int64_t i = 0; i < s.blockLength; i++) s.crcRegister = Crc16(s.crcRegister, s.blockBuffer[i]);
    }
    if (s.crcRegister != 0) {
        s.blockLength = 0;
        return Fail(&s.failure, kStatusDamagedBlock, s.streamPosition / kBlockDataSize);
    }
    s.blockLength = dataLength;
    return true;
}

// The last data byte of the block that ends at the trailer is the stream's
// last byte.
static void NoteIfLastByte(ArchiveSession& s, int64_t k) {
    if (k == s.blockLength - 1 && s.nextBlockOffset == s.streamEnd)
        s.endOfArchive = true;
}

bool NextStreamByte(ArchiveSession* session, uint8_t* b) {
    ArchiveSession& s = *session;
    *b = 0;
    if (SessionFailed(&s)) return false;
    int64_t k = s.streamPosition % kBlockDataSize;
    if (k == 0 && !OpenNextBlock(s)) return false;
    // Past the end of the stream, or a block without data bytes.
    if (k >= s.blockLength) return Fail(&s.failure, kStatusReadError, s.nextBlockOffset);
    NoteIfLastByte(s, k);
    *b = s.blockBuffer[k];
    s.streamPosition++;
    return true;
}

void CurrentBlockBytes(const ArchiveSession* session, const uint8_t** next, const uint8_t** end) {
    const ArchiveSession& s = *session;
    int64_t k = s.streamPosition % kBlockDataSize;
    if (SessionFailed(&s)) {
        *next = *end = s.blockBuffer;
        return;
    }
    // At k = 0 the block in the buffer is used up (or none is open yet).
    int64_t stop = k == 0 || s.blockLength < k ? k : s.blockLength;
    *next = s.blockBuffer + k;
    *end = s.blockBuffer + stop;
}

void DeliverBlockBytes(ArchiveSession* session, const uint8_t* upTo) {
    ArchiveSession& s = *session;
    if (SessionFailed(&s)) return;
    int64_t k = s.streamPosition % kBlockDataSize;
    int64_t count = upTo - (s.blockBuffer + k);
    if (count <= 0) return;
    s.streamPosition += count;
    NoteIfLastByte(s, k + count - 1);
}
