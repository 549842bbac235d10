// The expansion loop over the entry records of the block stream.
//
// The loop is made of steps, so that every front end (the extractor with
// its dialogue, the library, the packer's list, test and extract) uses one
// reader of records, one history table and one decoder:
//
//   BeginExpansion(state, session);
//   while (ReadNextEntry(state, targetFolder)) {
//       folder entry: MakeEntryFolders(state, FolderEntryPath(state));
//       file entry:   decide; CreateOutputFile(state) and
//                     DecodeFileEntry(state, &state->output), then
//                     FinishFileEntry(state); or DecodeFileEntry(state, null)
//   }
//   if the session failed: AbandonOutputFile(state) and report it;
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
#include "core/expansion/history_table.h"

struct ExpansionState {
    ArchiveSession* session;
    HistoryTable history;
    EntryDecoder decoder;
    ByteSource source;   // the session's block stream
    EntryRecord record;  // the record just read
    ByteString outputName;  // target folder + the record's name
    size_t targetLength;    // of the target folder at the start of outputName
    // A file is written under a temporary name in its folder and renamed
    // over outputName once complete, so that a failed overwrite leaves the
    // old file as it was.
    ByteString temporaryName;
    FileHandle outputHandle;  // the temporary file being written; kInvalidFileHandle at all other times
    ByteSink output;          // to outputHandle while it is open
    ByteString folder;      // scratch for folder paths
    ByteString madeFolder;  // the path MakeEntryFolders last made or found
    int currentSlot;        // the slot of the current (or next) file entry
    int fileEntries;        // file entries read so far, capped at 256
    // The current file entry's source of prefix and preload.
    const HistorySlot* referenced;
    int32_t preloadStart;
    int32_t preloadLength;
};

// Sets up one expansion of the session's stream, which stands at its first
// record, into `state` (about 6.4 MB; the caller's memory, zeroed before
// its first use and reusable for later expansions): the history empty, no
// previous name, slot 1 current.
void BeginExpansion(ExpansionState* state, ArchiveSession* session);

// Releases the state's strings (not the state itself).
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

// MakeFolders for an entry's folder path, without testing again the
// folders that the previous call made or found (the prefixes the two paths
// share): an archive's files come folder by folder, and testing every
// prefix of every file's path would be most of the system calls an
// expansion makes besides its reads and writes.
bool MakeEntryFolders(ExpansionState* state, const char* folderPath);

// Creates the file that will take the name state->outputName: a new file
// under a temporary name in the same folder, which state->output then
// writes. Refused first (kStatusWriteError) when the name belongs to what a
// file may not replace: a folder, a device, FIFO or socket, or the archive
// being read.
bool CreateOutputFile(ExpansionState* state);

// Produces the current file entry into `sink` (null: nowhere): the prefix,
// then the decoded bytes. Fills the entry's history slot either way and
// moves on to the next slot. The window still holds the last bytes:
// FlushWindow(&state->decoder.window) gives them to the sink.
bool DecodeFileEntry(ExpansionState* state, ByteSink* sink);

// Finishes a written file entry: writes what the window still holds, sets
// the three time stamps (after the last write, so the file keeps its stored
// last write time), closes the file and renames it over its final name (a
// file or link there is replaced, not written through). Any failure:
// kStatusWriteError, with the temporary file removed.
bool FinishFileEntry(ExpansionState* state);

// After a failure: closes the temporary file being written, if any, and
// removes it, so that no partial file is left and a file it was to replace
// keeps its contents.
void AbandonOutputFile(ExpansionState* state);

// Closes the archive (kStatusReadError when that fails).
bool EndExpansion(ExpansionState* state);

// The extractor's loop, with its dialogue: expands (or, where the user
// declines to overwrite, skips) every entry into `targetFolder` (empty, or
// ending with a backslash), then closes the archive. On failure it leaves
// no partial file and returns false; the caller says what failed. The
// dialogue, the folders and the files are done on a second thread while
// the entries after them are decoded (see output_queue.h), in the order
// and with the failures of one file at a time.
bool ExpandArchive(ExpansionState* state, ArchiveSession* session, const char* targetFolder);
