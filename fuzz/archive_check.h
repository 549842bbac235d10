// Reading an archive through the C interface (include/tarnwick/tarnwick.h)
// every way it can be read, checking what must hold whatever its bytes: the
// fuzz targets archive and stream share it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "tarnwick/tarnwick.h"

// Opens `archive` from memory with `passwords` (the first given to the
// open, the next ones through the password callback, as the extractor's
// three tries) and walks its entries, taking each as `choice` says: 3 bits
// per entry, entry i taking bits 3 * (i % 10): pass over it (the next call
// decodes it), read it into a buffer, read it through a callback, ask for it
// with too small a buffer first, or stop the callback at its first piece.
//
// The walk's outcome is then compared with tarnwick_test on a second
// handle: however an entry's bytes are taken, the archive is as sound or as
// broken, and broken at the same point; and, unless a name was refused,
// with names stepped in code page 932 on a third handle, where no name is
// refused that this system's steps accept. Returns the walk's outcome
// (TARNWICK_OK when it reached the end).
tarnwick_status CheckArchiveReading(const uint8_t* archive, size_t size, const std::vector<std::string>& passwords,
                                    uint32_t choice);
