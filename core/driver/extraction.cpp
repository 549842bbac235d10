#include "core/driver/extraction.h"

#include <stdlib.h>
#include <string.h>

#include "core/driver/entry_dialogue.h"
#include "core/driver/output_queue.h"
#include "core/expansion/entry_write.h"
#include "platform/platform.h"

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

// The queue's side of one expansion.
struct Extraction {
    OutputQueue queue;
    EntryWrite* write;    // the expansion state's, worked only by the queue's thread
    ByteString name;      // the entry's full output name
    ByteString longName;  // a name or path too long for its chunk
    // The first failure met here; the chunks after it are passed over. The
    // decoding's thread takes it once the queue is empty, and polls
    // `failed` to stop early.
    Failure failure;
    bool failed;  // through the compiler's atomic operations
};

// After a failure recorded: the decoding stops, and no partial file is left.
static void OutputFailed(Extraction* x) {
    __atomic_store_n(&x->failed, true, __ATOMIC_SEQ_CST);
    AbandonEntryWrite(x->write);
}

// An entry's dialogue (the question before an overwrite, its line), then
// its folders and the file it will be written to.
static void BeginEntry(Extraction* x, const QueueChunk* chunk) {
    const char* bytes = (const char*)(chunk + 1);
    EntryTimes times;
    memcpy(&times, bytes, sizeof times);
    const char* name = bytes + sizeof times;
    size_t length = chunk->length - sizeof times;
    if (chunk->kind & kLongNameChunk) {
        name = x->longName.bytes;
        length = x->longName.length;
    }
    if (!ByteStringAssign(&x->name, name, length)) {
        Fail(&x->failure, kStatusNoMemory);
        return OutputFailed(x);
    }
    const char* fullName = ByteStringText(&x->name);
    const bool keeping = PlatformFindFile(fullName) && !AskOverwrite(fullName);
    ShowEntryLine(fullName, keeping);
    if (!BeginEntryWrite(x->write, fullName, &times, keeping ? kKeepFile : kWriteFile)) OutputFailed(x);
}

// The output queue's handler: one chunk of the extraction.
static void CarryOutChunk(void* context, const QueueChunk* chunk) {
    Extraction* x = (Extraction*)context;
    if (x->failure.status != kStatusOk) return;
    EntryWrite* w = x->write;
    const bool longName = chunk->kind & kLongNameChunk;
    switch (chunk->kind & ~kLongNameChunk) {
        case kFolderChunk:
            if (!MakeEntryFolders(w, longName ? ByteStringText(&x->longName) : (const char*)(chunk + 1)))
                OutputFailed(x);
            break;
        case kEntryChunk:
            BeginEntry(x, chunk);
            break;
        case kBytesChunk:
            if (!WriteEntryBytes(w, chunk + 1, chunk->length)) OutputFailed(x);
            break;
        case kFinishChunk:
            if (w->keeping) break;
            if (!FinishEntryWrite(w)) {
                OutputFailed(x);
                break;
            }
            ShowEntryEnd();
            break;
        case kAbandonChunk:
            AbandonEntryWrite(w);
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
    SinkTo(&sink, QueueBytes, x);
    bool decoded = DecodeFileEntry(state, &sink);
    AppendToQueue(&x->queue, decoded ? kFinishChunk : kAbandonChunk, nullptr, 0, nullptr, 0);
    return decoded;
}

bool ExpandArchive(ExpansionState* state, ArchiveSession* session, const char* targetFolder) {
    BeginExpansion(state, session);
    Extraction* x = (Extraction*)calloc(1, sizeof(Extraction));
    if (!x) return Fail(&session->failure, kStatusNoMemory);
    x->write = &state->write;
    x->failure.where = -1;
    // The writes' failures are the queue's until it is empty.
    StartEntryWrites(x->write, session->input.handle, &x->failure);
    x->write->targetLength = strlen(targetFolder);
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
    AbandonEntryWrite(x->write);
    x->write->failure = &session->failure;
    if (x->failure.status != kStatusOk) {
        ByteStringFree(&session->failure.name);
        session->failure = x->failure;
        x->failure = Failure{};
    }
    ByteStringFree(&x->name);
    ByteStringFree(&x->longName);
    free(x);
    if (SessionFailed(session)) return false;
    return EndExpansion(state);
}
