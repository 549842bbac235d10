// The archive frame, and opening it.
//
// An archive lies at the end of a file (the extractor's own executable, or
// any file named after "/e"). With S the file size and L the archive length
// stored in the trailer, the archive starts at A = S - L:
//
//   A        6 bytes   signature "TWKX" 07 00
//            m+1       message, NUL-terminated (CR LF line breaks allowed)
//            c+1       run command, NUL-terminated (empty: none)
//            1 or 3    password descriptor: flag f, then s0 s1 when f != 0
//            ...       block stream
//   S - 12   8 bytes   L, signed 64-bit little-endian, trailer included
//   S - 4    4 bytes   reserved, never read
//
// Message, run command and descriptor are the raw head: plain bytes, not
// scrambled, covered by no check. The password check value is
// (f ^ s0) + 256 * (f ^ s1), the CRC-16/UMTS of the password.
//
// A signed Windows program ends in the signer's certificate table instead.
// When the last 12 bytes are no trailer and the program's certificate table
// (data directory 4) ends exactly at the end of the file, S is taken to be
// where the table starts, or up to 7 zero bytes (the signer's alignment)
// before: the first of these positions whose trailer passes its checks.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/common/byte_string.h"
#include "core/container/archive_session.h"

// Opens session->archivePath and works through the frame: trailer,
// signature, message, run command, password descriptor. On success the
// input stands on the first block and the stream position is 0; a
// protected archive then needs TryPassword before its stream is read.
// False on failure: kStatusReadError (cannot open, seek or read),
// kStatusNotArchive (trailer length or signature), kStatusNoMemory.
// session->messageRead tells whether the message was read before a failure.
bool OpenArchiveFile(ArchiveSession* session);

// The same for an archive (or a whole file that ends in one) in memory,
// which must stay in place until the session is freed.
bool OpenArchiveMemory(ArchiveSession* session, const void* bytes, size_t size);

// After a failed open: a file with no room for an archive (shorter than
// the trailer, or a trailer length of 0 to 5) fails as a read error, since
// the extractor's seek or signature read fails on it and it says so. The
// library and the packer call it what it is: this makes it
// kStatusNotArchive. Other failures stay as they are.
void NoRoomIsNotArchive(ArchiveSession* session);

// True when `password` is the archive's: it is kept, and the stream will be
// descrambled with it. False, and nothing changes, when it is not. An empty
// password passes only when the check value is 0; the data are then
// descrambled by the shift register alone.
bool TryPassword(ArchiveSession* session, const char* password, size_t length);

// Closes the archive's file; kStatusReadError when the system fails to.
bool CloseArchive(ArchiveSession* session);
