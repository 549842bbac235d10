// The write step: what an expanded entry does on disk, the same for every
// front end. A folder entry makes its folders; a file entry goes
//
//   BeginEntryWrite   its folders, then a new temporary file beside its name
//   WriteEntryBytes   each piece of its bytes (SinkToEntryWrite: as a sink)
//   FinishEntryWrite  the time stamps, close, rename over its name
//
// or AbandonEntryWrite at any point, which leaves no partial file, and a
// file it was to replace as it was. Whether an existing file is replaced
// is the caller's decision (a dialogue, a policy), handed in: a file that
// is kept still has its folders made, and takes its bytes to nowhere.
//
// Every step records its failure in *failure and returns false; a failed
// step has abandoned the file already.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/common/byte_string.h"
#include "core/common/status.h"
#include "core/decoder/byte_sink.h"
#include "core/expansion/make_folders.h"
#include "platform/platform.h"

struct EntryTimes {
    FileTime creationTime;
    FileTime lastAccessTime;
    FileTime lastWriteTime;
};

enum WriteDecision : uint8_t {
    kWriteFile,  // create the file, or replace the one there
    kKeepFile,   // leave the existing file as it is
};

struct EntryWrite {
    Failure* failure;      // where the steps record theirs
    FileHandle reading;    // the archive, which no file may replace
    size_t targetLength;   // of the target folder at the start of every name; the caller's to set
    ByteString name;       // the file entry's full output name
    EntryTimes times;
    ByteString temporaryName;
    FileHandle handle;     // the temporary file, while `writing`
    bool writing;          // a temporary file is open (zeroed memory: none)
    bool keeping;          // the existing file stays
    ByteString folder;      // scratch for the entry's folder
    FolderChain folders;    // the folders made or found last, held open
};

// Sets up `w` (zeroed before its first use; reusable once a file it was
// writing is finished or abandoned) for the writes of one archive,
// forgetting (and closing) the folders made before.
void StartEntryWrites(EntryWrite* w, FileHandle reading, Failure* failure);

// Closes the folders held: the next file walks to its folder again. For
// the end of a call that leaves the folders to the caller.
void ReleaseEntryFolders(EntryWrite* w);

// Abandons a file being written, closes the folders held and releases the
// strings (not `w` itself).
void FreeEntryWrites(EntryWrite* w);

// MakeFolders for a folder path, without testing again the folders that
// the previous call made or found (the prefixes the two paths share). The
// entry's folder stays open: its file is created, stamped and renamed in
// that folder, wherever its path leads by then.
bool MakeEntryFolders(EntryWrite* w, const char* folderPath);

// Begins the file entry `name` (its full output name) with its stored
// times: makes its folders, then, unless the existing file is kept, creates
// the file that will take the name. Refused first (kStatusWriteError) when
// the name belongs to what a file may not replace: a folder, a device, FIFO
// or socket, or the archive being read.
bool BeginEntryWrite(EntryWrite* w, const char* name, const EntryTimes* times, WriteDecision decision);

// Appends bytes to the file (nothing when it is kept). On failure,
// kStatusWriteError with the system's error.
bool WriteEntryBytes(EntryWrite* w, const void* bytes, size_t count);

// A sink whose bytes go to WriteEntryBytes; its refusal is recorded already.
void SinkToEntryWrite(ByteSink* sink, EntryWrite* w);

// Sets the three time stamps (after the last write, so the file keeps its
// stored last write time), closes the file and renames it over its name (a
// file or link there is replaced, not written through). Nothing for a kept
// file.
bool FinishEntryWrite(EntryWrite* w);

// Closes the temporary file being written, if any, and removes it.
void AbandonEntryWrite(EntryWrite* w);
