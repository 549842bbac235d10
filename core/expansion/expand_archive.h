// The expansion loop over the entry records of the block stream.
//
// The loop is made of steps, so that every front end (the extractor with
// its dialogue, the library, the packer's list, test and extract) uses one
// reader of records, one history table and one decoder, and one write step
// (entry_write.h) for what goes to disk:
//
//   BeginExpansion(state, session);
//   while (ReadNextEntry(state, targetFolder)) {
//       folder entry: MakeEntryFolders(&state->write, FolderEntryPath(state));
//       file entry:   decide; BeginEntryWrite(&state->write, ...),
//                     DecodeFileEntry(state, sink to the write),
//                     FinishEntryWrite(&state->write);
//                     or DecodeFileEntry(state, null)
//   }
//   if the session failed: AbandonEntryWrite(&state->write) and report it;
//   else EndExpansion(state).
//
// Every step returns false on failure, recorded in the session's failure.
#pragma once

#include <stdint.h>

#include "core/common/byte_string.h"
#include "core/container/archive_session.h"
#include "core/decoder/byte_sink.h"
#include "core/decoder/byte_source.h"
#include "core/decoder/output_window.h"
#include "core/expansion/entry_record.h"
#include "core/expansion/entry_write.h"
#include "core/expansion/history_table.h"

struct ExpansionState {
    ArchiveSession* session;
    HistoryTable history;
    EntryDecoder decoder;
    ByteSource source;   // the session's block stream
    EntryRecord record;  // the record just read
    ByteString outputName;  // target folder + the record's name
    ByteString folder;      // scratch for a folder entry's path
    // The entries' folders and files, on disk. Its failures are the
    // session's, unless its user points them elsewhere.
    EntryWrite write;
    int currentSlot;        // the slot of the current (or next) file entry
    int fileEntries;        // file entries read so far, capped at 256
    // The current file entry's source of prefix and preload.
    const HistorySlot* referenced;
    int32_t preloadStart;
    int32_t preloadLength;
};

// Sets up one expansion of the session's stream, which stands at its first
// record, into `state` (about 150 KB; the caller's memory, zeroed before
// its first use and reusable for later expansions): the history empty, no
// previous name, slot 1 current. The history's slots are allocated as file
// entries take them (up to 6 MiB), each when its record is read.
void BeginExpansion(ExpansionState* state, ArchiveSession* session);

// Releases the state's strings and history slots (not the state itself).
void FreeExpansion(ExpansionState* state);

// Reads the next record and sets state->outputName to targetFolder + its
// name. For a file entry the header is read too and checked against the
// format's bounds: an unsafe name is kStatusRefusedName, an impossible
// record kStatusBadRecord. Returns false, reading nothing, once the
// stream's last byte has been delivered, and on failure.
bool ReadNextEntry(ExpansionState* state, const char* targetFolder);

// The folder path of a folder entry: its full name without the final ".".
// Null when memory runs out.
const char* FolderEntryPath(ExpansionState* state);

// Produces the current file entry into `sink` (null: nowhere), all of it:
// the prefix, the decoded bytes, and what the window still holds at the
// end. Fills the entry's history slot either way and moves on to the next
// slot. When the sink refuses bytes, false with sink->refused set and
// nothing recorded: what a refusal means is the caller's to say.
bool DecodeFileEntry(ExpansionState* state, ByteSink* sink);

// Closes the archive (kStatusReadError when that fails).
bool EndExpansion(ExpansionState* state);
