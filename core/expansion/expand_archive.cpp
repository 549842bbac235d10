#include "core/expansion/expand_archive.h"

#include <stdlib.h>
#include <string.h>

#include "core/common/console.h"
#include "core/common/directory_of.h"
#include "core/container/file_ops.h"
#include "core/container/open_archive.h"
#include "core/format/entry_name.h"
#include "core/format/history_reference.h"
#include "core/expansion/make_folders.h"
#include "core/expansion/output_file.h"
#include "core/expansion/output_queue.h"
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
    state->referenced = &state->history.slots[ReferencedSlot(state->currentSlot, record->backReference)];
    if (record->prefixLength < 0 || record->prefixLength > record->entrySize ||
        record->prefixLength > state->referenced->length)
        return BadRecord(state);
    PreloadRange preload = PreloadFor(state->referenced->length, record->prefixLength);
    state->preloadStart = preload.start;
    state->preloadLength = preload.length;
    return true;
}

const char* FolderEntryPath(ExpansionState* state) {
    if (!ByteStringAssign(&state->folder, state->outputName.bytes, state->outputName.length - 1)) {
        Fail(&state->session->failure, kStatusNoMemory);
        return nullptr;
    }
    return ByteStringText(&state->folder);
}

// MakeFolders for a path, without testing again the folders of `made`, the
// path the previous call made or found (the prefixes the two share).
static bool MakeFoldersAfter(ByteString* made, const char* folderPath, size_t targetLength, Failure* failure) {
    // The bytes the paths share. Up to there both walk through the same
    // characters, so a backslash inside it ended a prefix that the last
    // call tested (or skipped by the same rule).
    const char* previous = ByteStringText(made);
    size_t known = 0;
    while (folderPath[known] && folderPath[known] == previous[known]) known++;
    if (!folderPath[known] && !previous[known]) return true;  // the same path
    if (!MakeFolders(folderPath, known, targetLength, failure)) return false;
    // Should the copy fail, the next call tests every prefix again.
    if (!ByteStringAssign(made, folderPath, strlen(folderPath))) ByteStringClear(made);
    return true;
}

bool MakeEntryFolders(ExpansionState* state, const char* folderPath) {
    if (!folderPath) return false;
    return MakeFoldersAfter(&state->madeFolder, folderPath, state->targetLength, &state->session->failure);
}

bool CreateOutputFile(ExpansionState* state) {
    const char* name = ByteStringText(&state->outputName);
    int error;
    StatusCode status = CreateTemporaryFile(name, state->session->input.handle, &state->temporaryName,
                                            &state->outputHandle, &error);
    if (status == kStatusNoMemory) return Fail(&state->session->failure, status);
    if (status != kStatusOk) return FailNamed(&state->session->failure, status, name, error);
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
    if (!FlushWindow(&state->decoder.window)) return WriteFailed(state, &state->output);
    SinkToNothing(&state->output);
    int error;
    if (CompleteTemporaryFile(&state->outputHandle, &state->temporaryName, name, &record->creationTime,
                              &record->lastAccessTime, &record->lastWriteTime, &error) == kStatusOk)
        return true;
    return FailNamed(&state->session->failure, kStatusWriteError, name, error);
}

void AbandonOutputFile(ExpansionState* state) {
    AbandonTemporaryFile(&state->outputHandle, &state->temporaryName);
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

// The extractor decodes on its own thread and leaves the rest to the output
// queue's: the dialogue, the folders and the files, entry by entry in the
// archive's order, so that what it shows and what happens on disk are
// those of one file at a time. The decoding goes on ahead through the
// small files queued behind a large one being written.
//
// An entry's chunks: kEntryChunk (its time stamps and name), kBytesChunk
// for each write its file takes, then kFinishChunk, or kAbandonChunk when
// its decoding failed; a folder entry is one kFolderChunk (its path). A
// name or path too long for a chunk waits in longName instead, handed over
// with the queue empty.
enum ExtractionChunk : uint8_t {
    kEntryChunk = 1,
    kBytesChunk,
    kFinishChunk,
    kAbandonChunk,
    kFolderChunk,
};
static const uint8_t kLongNameChunk = 0x40;  // with kEntryChunk or kFolderChunk: the name is in longName

struct EntryTimes {
    FileTime creationTime;
    FileTime lastAccessTime;
    FileTime lastWriteTime;
};

// The queue's side of one expansion.
struct Extraction {
    OutputQueue queue;
    FileHandle reading;   // the archive, which no file may replace
    size_t targetLength;  // of the target folder at the start of every name
    ByteString name;      // the entry's full output name
    EntryTimes times;
    ByteString temporaryName;
    FileHandle handle;      // the temporary file, or kInvalidFileHandle
    bool skipping;          // the user kept the existing file
    ByteString folder;      // scratch for the entry's folder
    ByteString madeFolder;  // the folder path made or found last
    ByteString longName;    // a name or path too long for its chunk
    // The first failure met here; the chunks after it are passed over. The
    // decoding's thread takes it once the queue is empty, and polls
    // `failed` to stop early.
    Failure failure;
    bool failed;  // through the compiler's atomic operations
};

// After recording a failure: no partial file is left.
static void OutputFailed(Extraction* x) {
    __atomic_store_n(&x->failed, true, __ATOMIC_SEQ_CST);
    AbandonTemporaryFile(&x->handle, &x->temporaryName);
}

// An entry's dialogue: the question before an overwrite, its line, its
// folders, and the file it will be written to.
static void BeginEntry(Extraction* x, const QueueChunk* chunk) {
    const char* bytes = (const char*)(chunk + 1);
    memcpy(&x->times, bytes, sizeof x->times);
    const char* name = bytes + sizeof x->times;
    size_t length = chunk->length - sizeof x->times;
    if (chunk->kind & kLongNameChunk) {
        name = x->longName.bytes;
        length = x->longName.length;
    }
    if (!ByteStringAssign(&x->name, name, length)) {
        Fail(&x->failure, kStatusNoMemory);
        return OutputFailed(x);
    }
    const char* fullName = ByteStringText(&x->name);
    x->skipping = PlatformFindFile(fullName) && !AskOverwrite(fullName);
    if (x->skipping) {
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
    if (!DirectoryOf(fullName, &x->folder)) {
        Fail(&x->failure, kStatusNoMemory);
        return OutputFailed(x);
    }
    if (!MakeFoldersAfter(&x->madeFolder, ByteStringText(&x->folder), x->targetLength, &x->failure))
        return OutputFailed(x);
    if (x->skipping) return;
    int error;
    StatusCode status = CreateTemporaryFile(fullName, x->reading, &x->temporaryName, &x->handle, &error);
    if (status == kStatusOk) return;
    if (status == kStatusNoMemory) Fail(&x->failure, status);
    else FailNamed(&x->failure, status, fullName, error);
    OutputFailed(x);
}

// The output queue's handler: one chunk of the extraction.
static void CarryOutChunk(void* context, const QueueChunk* chunk) {
    Extraction* x = (Extraction*)context;
    if (x->failure.status != kStatusOk) return;
    const char* fullName = ByteStringText(&x->name);
    int error;
    const bool longName = chunk->kind & kLongNameChunk;
    switch (chunk->kind & ~kLongNameChunk) {
        case kFolderChunk:
            if (!MakeFoldersAfter(&x->madeFolder, longName ? ByteStringText(&x->longName) : (const char*)(chunk + 1),
                                  x->targetLength, &x->failure))
                OutputFailed(x);
            break;
        case kEntryChunk:
            BeginEntry(x, chunk);
            break;
        case kBytesChunk:
            if (!x->skipping && !WriteExact(x->handle, chunk + 1, chunk->length)) {
                FailNamed(&x->failure, kStatusWriteError, fullName, PlatformLastError());
                OutputFailed(x);
            }
            break;
        case kFinishChunk:
            if (x->skipping) break;
            if (CompleteTemporaryFile(&x->handle, &x->temporaryName, fullName, &x->times.creationTime,
                                      &x->times.lastAccessTime, &x->times.lastWriteTime, &error) != kStatusOk) {
                FailNamed(&x->failure, kStatusWriteError, fullName, error);
                OutputFailed(x);
                break;
            }
            ConsoleWriteText("end.");
            ConsoleLineEnd();
            break;
        case kAbandonChunk:
            AbandonTemporaryFile(&x->handle, &x->temporaryName);
            break;
    }
}

// The decoder's sink: each write the file takes, queued.
static bool QueueBytes(void* context, const uint8_t* bytes, size_t count) {
    Extraction* x = (Extraction*)context;
    AppendToQueue(&x->queue, kBytesChunk, nullptr, 0, bytes, (uint32_t)count);
    return true;
}

// Queues a chunk whose bytes end with a name or path; one too long for a
// chunk goes to longName once the queue is empty, and the chunk without it.
static bool QueueNamed(ExpansionState* state, Extraction* x, uint8_t kind, const void* head, uint32_t headLength,
                       const char* name, size_t length) {
    if (headLength + length > kQueueChunkMax) {
        WaitForQueue(&x->queue);
        if (!ByteStringAssign(&x->longName, name, length)) return Fail(&state->session->failure, kStatusNoMemory);
        kind |= kLongNameChunk;
        length = 0;
    }
    AppendToQueue(&x->queue, kind, head, headLength, name, (uint32_t)length);
    return true;
}

static bool ExpandFileEntry(ExpansionState* state, Extraction* x) {
    const EntryTimes times = {state->record.creationTime, state->record.lastAccessTime, state->record.lastWriteTime};
    if (!QueueNamed(state, x, kEntryChunk, &times, sizeof times, state->outputName.bytes, state->outputName.length))
        return false;
    ByteSink sink;
    SinkToCallback(&sink, QueueBytes, x);
    bool decoded = DecodeFileEntry(state, &sink) && FlushWindow(&state->decoder.window);
    state->decoder.window.sink = nullptr;
    AppendToQueue(&x->queue, decoded ? kFinishChunk : kAbandonChunk, nullptr, 0, nullptr, 0);
    return decoded;
}

bool ExpandArchive(ExpansionState* state, ArchiveSession* session, const char* targetFolder) {
    BeginExpansion(state, session);
    Extraction* x = (Extraction*)calloc(1, sizeof(Extraction));
    if (!x) return Fail(&session->failure, kStatusNoMemory);
    x->reading = session->input.handle;
    x->targetLength = strlen(targetFolder);
    x->handle = kInvalidFileHandle;
    x->failure.where = -1;
    StartOutputQueue(&x->queue, CarryOutChunk, x);
    while (!__atomic_load_n(&x->failed, __ATOMIC_SEQ_CST) && ReadNextEntry(state, targetFolder)) {
        bool done;
        if (state->record.isFolder) {
            const char* path = FolderEntryPath(state);
            done = path != nullptr && QueueNamed(state, x, kFolderChunk, nullptr, 0, path, strlen(path) + 1);
        } else {
            done = ExpandFileEntry(state, x);
        }
        if (!done) break;
    }
    // Whatever is queued comes before a failure met here since: its own
    // failure is the one to report.
    StopOutputQueue(&x->queue);
    if (x->failure.status != kStatusOk) {
        ByteStringFree(&session->failure.name);
        session->failure = x->failure;
        x->failure = Failure{};
    }
    AbandonTemporaryFile(&x->handle, &x->temporaryName);
    ByteStringFree(&x->name);
    ByteStringFree(&x->temporaryName);
    ByteStringFree(&x->folder);
    ByteStringFree(&x->madeFolder);
    ByteStringFree(&x->longName);
    free(x);
    if (SessionFailed(session)) return false;
    return EndExpansion(state);
}
