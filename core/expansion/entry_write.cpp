/*
 * Carries one file entry at a time through its disk writes. BeginEntryWrite makes the folders and
 * opens a temporary file, each write appends to it, FinishEntryWrite stamps and renames it, and
 * AbandonEntryWrite removes it. The `writing` flag marks an open temporary file and guards
 * abandoning, so a second abandon, or one after finishing, does nothing. A kept file skips
 * everything past folder making. The last folder held in the chain is the folder where the file is
 * created, renamed or removed.
 */
#include "core/expansion/entry_write.h"

#include <string.h>

#include "core/common/directory_of.h"
#include "core/container/file_ops.h"
#include "core/expansion/make_folders.h"
#include "core/expansion/output_file.h"

void StartEntryWrites(EntryWrite* w, FileHandle reading, Failure* failure) {
    w->failure = failure;
    w->reading = reading;
    w->targetLength = 0;
    w->handle = kInvalidFileHandle;
    w->writing = false;
    w->keeping = false;
    ByteStringClear(&w->name);
    // Closing the held folders and clearing the remembered path makes this archive's first
    // MakeFolders walk its whole path.
    ReleaseFolderChain(&w->folders);
}

void ReleaseEntryFolders(EntryWrite* w) { ReleaseFolderChain(&w->folders); }

void FreeEntryWrites(EntryWrite* w) {
    // Abandoning comes first because it needs the folder chain's handle, which FreeFolderChain
    // then closes.
    AbandonEntryWrite(w);
    ByteStringFree(&w->name);
    ByteStringFree(&w->temporaryName);
    ByteStringFree(&w->folder);
    FreeFolderChain(&w->folders);
}

// After recording a failure: no partial file is left.
static bool WriteFailed(EntryWrite* w) {
    AbandonEntryWrite(w);
    return false;
}

bool MakeEntryFolders(EntryWrite* w, const char* folderPath) {
    return MakeFolders(&w->folders, folderPath, w->targetLength, w->failure);
}

bool BeginEntryWrite(EntryWrite* w, const char* name, const EntryTimes* times, WriteDecision decision) {
    w->keeping = decision == kKeepFile;
    w->times = *times;
    if (!ByteStringAssign(&w->name, name, strlen(name)) || !DirectoryOf(name, &w->folder))
        return Fail(w->failure, kStatusNoMemory);
    if (!MakeEntryFolders(w, ByteStringText(&w->folder))) return false;
    // No temporary file is made for a kept file, so `writing` stays false and abandoning it
    // removes nothing.
    if (w->keeping) return true;
    int error;
    StatusCode status =
        CreateTemporaryFile(FolderChainEnd(&w->folders), name, w->reading, &w->temporaryName, &w->handle, &error);
    w->writing = status == kStatusOk;
    if (w->writing) {
        // An interrupt removes it; it carries the program's Mark of the Web.
        PlatformNoteFileInMaking(FolderChainEnd(&w->folders), ByteStringText(&w->temporaryName));
        PlatformGiveZoneMark(FolderChainEnd(&w->folders), ByteStringText(&w->temporaryName));
        return true;
    }
    // Running out of memory is recorded without a name; any other status names the entry and
    // carries the system error.
    if (status == kStatusNoMemory) return Fail(w->failure, status);
    return FailNamed(w->failure, status, name, error);
}

bool WriteEntryBytes(EntryWrite* w, const void* bytes, size_t count) {
    // A piece is at most a window's bytes.
    if (w->keeping || WriteExact(w->handle, bytes, (uint32_t)count)) return true;
    FailNamed(w->failure, kStatusWriteError, ByteStringText(&w->name), PlatformLastError());
    return WriteFailed(w);
}

static bool WriteToEntry(void* context, const uint8_t* bytes, size_t count) {
    return WriteEntryBytes((EntryWrite*)context, bytes, count);
}

void SinkToEntryWrite(ByteSink* sink, EntryWrite* w) {
    // A kept file's bytes are discarded, so decoding still runs (and fills its history slot)
    // without touching disk.
    if (w->keeping)
        SinkToNothing(sink);
    else
        SinkTo(sink, WriteToEntry, w);
}

bool FinishEntryWrite(EntryWrite* w) {
    if (w->keeping) return true;
    const char* name = ByteStringText(&w->name);
    int error;
    w->writing = false;  // the handle is spent either way
    bool done = CompleteTemporaryFile(FolderChainEnd(&w->folders), &w->handle, &w->temporaryName, name,
                                      &w->times.creationTime, &w->times.lastAccessTime, &w->times.lastWriteTime,
                                      &error) == kStatusOk;
    // The interrupt note is cleared here whatever the outcome: `writing` is already false, so the
    // AbandonEntryWrite inside WriteFailed returns at once and would not clear it.
    PlatformNoteFileInMaking(kInvalidFileHandle, nullptr);
    if (done) return true;
    FailNamed(w->failure, kStatusWriteError, name, error);
    return WriteFailed(w);
}

void AbandonEntryWrite(EntryWrite* w) {
    if (!w->writing) return;
    w->writing = false;
    AbandonTemporaryFile(FolderChainEnd(&w->folders), &w->handle, &w->temporaryName);
    PlatformNoteFileInMaking(kInvalidFileHandle, nullptr);
}
