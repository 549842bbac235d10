// The extractor's expansion: every entry of the archive into the target
// folder, with the dialogue, while the output queue's thread does what the
// dialogue and the disk take.
#pragma once

#include "core/container/archive_session.h"
#include "core/expansion/expand_archive.h"

// Expands (or, where the user declines to overwrite, skips) every entry
// into `targetFolder` (empty, or ending with a backslash), then closes the
// archive. On failure it leaves no partial file and returns false; the
// caller says what failed. The dialogue, the folders and the files are done
// on a second thread while the entries after them are decoded (see
// output_queue.h), in the order and with the failures of one file at a
// time.
bool ExpandArchive(ExpansionState* state, ArchiveSession* session, const char* targetFolder);
