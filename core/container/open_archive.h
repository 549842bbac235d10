// The archive frame, and opening it: the trailer at the end of the file
// (the extractor's own executable, or any file named after "/e"), the
// signature, and the raw head (message, run command, password descriptor).
// The layout, and where a signed Windows program's archive ends, are in
// docs/format.md, "Archive layout".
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
