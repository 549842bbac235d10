#include "core/expansion/expand_archive.h"

#include <string.h>

#include "core/common/console.h"
#include "core/common/directory_of.h"
#include "core/container/open_archive.h"
#include "core/expansion/make_folders.h"
#include "platform/platform.h"

void BeginExpansion(ExpansionState* state, ArchiveSession* session) {
    state->session = session;
    SourceFromBlockStream(&state->source, session);
    state->decoder.bits.source = &state->source;
    state->outputHandle = kInvalidFileHandle;
    SinkToNothing(&state->output);
    ByteStringClear(&state->record.name);
    ByteStringClear(&state->outputName);
    ByteStringClear(&state->madeFolder);
    state->history.slots[0].length = 0;  // an empty file before the first one
    state->currentSlot = 1;
    state->fileEntries = 0;
    session->endOfArchive = false;
}

void FreeExpansion(ExpansionState* state) {
    ByteStringFree(&state->record.name);
    ByteStringFree(&state->outputName);
    ByteStringFree(&state->temporaryName);
    ByteStringFree(&state->folder);
    ByteStringFree(&state->madeFolder);
}

// A record outside the format, named by its entry.
static bool BadRecord(ExpansionState* state) {
    return FailNamed(&state->session->failure, kStatusBadRecord, ByteStringText(&state->record.name));
}

bool ReadNextEntry(ExpansionState* state, const char* targetFolder) {
    ArchiveSession* session = state->session;
    if (session->endOfArchive || SessionFailed(session)) return false;
    EntryRecord* record = &state->record;
    if (!ReadEntryName(session, record)) return false;
    state->targetLength = strlen(targetFolder);
    if (!ByteStringAssign(&state->outputName, targetFolder, state->targetLength) ||
        !ByteStringAppend(&state->outputName, ByteStringText(&record->name), record->name.length))
        return Fail(&session->failure, kStatusNoMemory);
    if (!EntryNameIsSafe(ByteStringText(&record->name), session->codePage))
        return FailNamed(&session->failure, kStatusRefusedName, ByteStringText(&record->name));
    record->isFolder = IsFolderEntryName(&record->name);
    if (record->isFolder) return true;

    if (!ReadEntryHeader(session, record, &state->decoder.bits)) return false;
    if (record->entrySize < 0) return BadRecord(state);
    state->history.slots[state->currentSlot].length =
        record->entrySize < kHistorySlotSize ? (int32_t)record->entrySize : kHistorySlotSize;

    // r file entries back; without a back-reference the previous file entry,
    // which supplies the preload only. A reference to a slot that no file
    // entry has filled, or a prefix longer than the file or than what the
    // slot holds, is outside the format.
    int r = (int)record->backReference;
    if (r > state->fileEntries) return BadRecord(state);
    state->referenced = &state->history.slots[(state->currentSlot + kHistorySlots - (r ? r : 1)) % kHistorySlots];
    if (record->prefixLength < 0 || record->prefixLength > record->entrySize ||
        record->prefixLength > state->referenced->length)
        return BadRecord(state);
    ComputePreload(state->referenced->length, record->prefixLength, &state->preloadStart, &state->preloadLength);
    return true;
}

const char* FolderEntryPath(ExpansionState* state) {
    if (!ByteStringAssign(&state->folder, state->outputName.bytes, state->outputName.length - 1)) {
        Fail(&state->session->failure, kStatusNoMemory);
        return nullptr;
    }
    return ByteStringText(&state->folder);
}

bool MakeEntryFolders(ExpansionState* state, const char* folderPath) {
    if (!folderPath) return false;
    // The bytes the paths share. Up to there both walk through the same
    // characters, so a backslash inside it ended a prefix that the last
    // call tested (or skipped by the same rule).
    const char* made = ByteStringText(&state->madeFolder);
    size_t known = 0;
    while (folderPath[known] && folderPath[known] == made[known]) known++;
    if (!folderPath[known] && !made[known]) return true;  // the same path
    if (!MakeFolders(folderPath, known, state->targetLength, &state->session->failure)) return false;
    // Should the copy fail, the next call tests every prefix again.
    if (!ByteStringAssign(&state->madeFolder, folderPath, strlen(folderPath))) ByteStringClear(&state->madeFolder);
    return true;
}

// Temporary names try this many numbers before the folder is taken to be
// unwritable.
static const unsigned kTemporaryTries = 1000;

bool CreateOutputFile(ExpansionState* state) {
    const char* name = ByteStringText(&state->outputName);
    Failure* failure = &state->session->failure;
    if (!PlatformMayReplace(name, state->session->input.handle))
        return FailNamed(failure, kStatusWriteError, name, PlatformLastError());
    // ".tarnwick-N.tmp" beside it, created new: an existing name (a leftover
    // of a killed run, a link planted there) is never opened, only passed
    // over.
    if (!DirectoryOf(name, &state->temporaryName)) return Fail(failure, kStatusNoMemory);
    const size_t folderLength = state->temporaryName.length;
    for (unsigned n = 1;; n++) {
        char digits[12];
        size_t count = sizeof digits;
        for (unsigned v = n; v; v /= 10) digits[--count] = (char)('0' + v % 10);
        ByteStringTruncate(&state->temporaryName, folderLength);
        if (!ByteStringAppendText(&state->temporaryName, ".tarnwick-") ||
            !ByteStringAppend(&state->temporaryName, digits + count, sizeof digits - count) ||
            !ByteStringAppendText(&state->temporaryName, ".tmp"))
            return Fail(failure, kStatusNoMemory);
        bool exists = false;
        state->outputHandle = PlatformCreateNew(ByteStringText(&state->temporaryName), &exists);
        if (state->outputHandle != kInvalidFileHandle) break;
        if (!exists || n == kTemporaryTries) {
            int error = PlatformLastError();
            ByteStringClear(&state->temporaryName);
            return FailNamed(failure, kStatusWriteError, name, error);
        }
    }
    SinkToFile(&state->output, state->outputHandle);
    return true;
}

// A sink that refused bytes: the output's name and the system's error; a
// caller's function that refused them asked to stop.
static bool WriteFailed(ExpansionState* state, const ByteSink* sink) {
    return FailNamed(&state->session->failure, sink->kind == kSinkCallback ? kStatusCancelled : kStatusWriteError,
                     ByteStringText(&state->outputName), sink->systemError);
}

bool DecodeFileEntry(ExpansionState* state, ByteSink* sink) {
    ByteSink nowhere;
    if (!sink) {
        SinkToNothing(&nowhere);
        sink = &nowhere;
    }
    const int32_t prefixLength = state->record.prefixLength;
    const HistorySlot* referenced = state->referenced;
    HistorySlot* current = &state->history.slots[state->currentSlot];
    if (!SinkWrite(sink, referenced->data, (size_t)prefixLength)) return WriteFailed(state, sink);
    // A reference 256 entries back names the current slot itself.
    memmove(current->data, referenced->data, (size_t)prefixLength);
    StartOutputWindow(&state->decoder.window, referenced->data + state->preloadStart, state->preloadLength,
                      prefixLength, current->data, sink);
    StatusCode status = DecodeEntryBody(&state->decoder, state->record.entrySize - prefixLength);
    // Only the caller's sink may outlive this call.
    if (sink == &nowhere) state->decoder.window.sink = nullptr;
    state->currentSlot = (state->currentSlot + 1) % kHistorySlots;
    if (state->fileEntries < kHistorySlots) state->fileEntries++;
    switch (status) {
        case kStatusOk: return true;
        case kStatusWriteError: return WriteFailed(state, sink);
        case kStatusBadRecord: return BadRecord(state);
        default: return Fail(&state->session->failure, status);  // the stream's, recorded already
    }
}

bool FinishFileEntry(ExpansionState* state) {
    const EntryRecord* record = &state->record;
    const char* name = ByteStringText(&state->outputName);
    const char* temporary = ByteStringText(&state->temporaryName);
    if (!FlushWindow(&state->decoder.window)) return WriteFailed(state, &state->output);
    if (!PlatformSetFileTimes(state->outputHandle, &record->creationTime, &record->lastAccessTime,
                              &record->lastWriteTime))
        return FailNamed(&state->session->failure, kStatusWriteError, name, PlatformLastError());
    bool closed = PlatformClose(state->outputHandle);
    // Whether or not the system closed it, the handle is spent.
    state->outputHandle = kInvalidFileHandle;
    SinkToNothing(&state->output);
    if (closed && PlatformReplaceFile(temporary, name)) {
        ByteStringClear(&state->temporaryName);
        return true;
    }
    int error = PlatformLastError();
    PlatformDeleteFile(temporary);
    ByteStringClear(&state->temporaryName);
    return FailNamed(&state->session->failure, kStatusWriteError, name, error);
}

void AbandonOutputFile(ExpansionState* state) {
    if (state->outputHandle == kInvalidFileHandle) return;
    PlatformClose(state->outputHandle);
    PlatformDeleteFile(ByteStringText(&state->temporaryName));
    ByteStringClear(&state->temporaryName);
    state->outputHandle = kInvalidFileHandle;
    SinkToNothing(&state->output);
}

bool EndExpansion(ExpansionState* state) { return CloseArchive(state->session); }

// Asks before an existing file is overwritten; true to overwrite. Anything
// but y or n is passed over without asking again; end of input keeps the
// file, since nobody is there to answer.
static bool AskOverwrite(const char* fullName) {
    ConsoleWriteText(fullName);
    ConsoleWriteText(" already exists. Overwrite? (Y/N) : \a");
    ConsoleFlush();
    for (;;) {
        int c = ConsoleReadAnswer();
        if (c == kConsoleEndOfInput) return false;
        if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
        if (c == 'Y') return true;
        if (c == 'N') return false;
    }
}

static bool ExpandFileEntry(ExpansionState* state) {
    const char* fullName = ByteStringText(&state->outputName);
    bool skipEntry = PlatformFindFile(fullName) && !AskOverwrite(fullName);
    if (skipEntry) {
        ConsoleWriteText("skipping : ");
        ConsoleWriteText(fullName);
        ConsoleLineEnd();
    } else {
        // Stays open until "end." completes it; any error continues it.
        ConsoleWriteText("expanding : ");
        ConsoleWriteText(fullName);
        ConsoleWriteText(" ... ");
        ConsoleFlush();
    }
    if (!DirectoryOf(fullName, &state->folder)) return Fail(&state->session->failure, kStatusNoMemory);
    if (!MakeEntryFolders(state, ByteStringText(&state->folder))) return false;

    if (skipEntry) return DecodeFileEntry(state, nullptr);
    if (!CreateOutputFile(state) || !DecodeFileEntry(state, &state->output) || !FinishFileEntry(state))
        return false;
    ConsoleWriteText("end.");
    ConsoleLineEnd();
    return true;
}

bool ExpandArchive(ExpansionState* state, ArchiveSession* session, const char* targetFolder) {
    BeginExpansion(state, session);
    while (ReadNextEntry(state, targetFolder)) {
        bool done = state->record.isFolder ? MakeEntryFolders(state, FolderEntryPath(state))
                                           : ExpandFileEntry(state);
        if (!done) break;
    }
    if (SessionFailed(session)) {
        AbandonOutputFile(state);
        return false;
    }
    return EndExpansion(state);
}
