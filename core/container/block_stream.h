// The block stream: everything after the raw head up to the trailer, in
// blocks of 4,096 scrambled data bytes, each with its CRC-16
// (docs/format.md, "Block stream"). A new block begins at every multiple
// of 4,096 stream bytes; the stream ends where the trailer begins.
#pragma once

#include <stdint.h>

#include "core/container/archive_session.h"

// Delivers the next descrambled byte of a verified block into *b. A new
// block is read, descrambled and checked whole before its first byte is
// delivered. Sets session->endOfArchive as the stream's last byte is
// delivered. False, with *b = 0, when there is no byte: a read past the
// end or a failed read (kStatusReadError, at the file offset), a block
// that fails its check (kStatusDamagedBlock, with its number); once a
// session has failed, every call fails at once without reading.
bool NextStreamByte(ArchiveSession* session, uint8_t* b);

// Look-ahead for the bit input. [*next, *end) are the data bytes of the
// current block that follow the stream position: already read and
// verified, so looking at them is invisible. Empty when that block is used
// up (or the session has failed); the next block is opened only by
// NextStreamByte, when its first byte is needed.
void CurrentBlockBytes(const ArchiveSession* session, const uint8_t** next, const uint8_t** end);

// Delivers the current block's bytes up to `upTo` (a pointer into the range
// of CurrentBlockBytes) as that many NextStreamByte calls would: the stream
// position moves on, and endOfArchive is set when the stream's last byte
// is among them.
void DeliverBlockBytes(ArchiveSession* session, const uint8_t* upTo);
