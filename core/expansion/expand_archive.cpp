#include "core/expansion/expand_archive.h"

#include <string.h>

#include "core/container/open_archive.h"
#include "core/format/entry_name.h"
#include "core/format/history_reference.h"

void BeginExpansion(ExpansionState* state, ArchiveSession* session) {
    state->session = session;
    SourceFromBlockStream(&state->source, session);
    state->decoder.bits.source = &state->source;
    StartEntryWrites(&state->write, session->input.handle, &session->failure);
    ByteStringClear(&state->record.name);
    ByteStringClear(&state->outputName);
    state->history.slots[0].length = 0;  // an empty file before the first one
    state->currentSlot = 1;
    state->fileEntries = 0;
    session->endOfArchive = false;
}

void FreeExpansion(ExpansionState* state) {
    FreeEntryWrites(&state->write);
    FreeHistoryTable(&state->history);
    ByteStringFree(&state->record.name);
    ByteStringFree(&state->outputName);
    ByteStringFree(&state->folder);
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
    if (!ByteStringAssign(&state->outputName, targetFolder, strlen(targetFolder)) ||
        !ByteStringAppend(&state->outputName, ByteStringText(&record->name), record->name.length))
        return Fail(&session->failure, kStatusNoMemory);
    if (!EntryNameIsSafe(ByteStringText(&record->name), session->codePage))
        return FailNamed(&session->failure, kStatusRefusedName, ByteStringText(&record->name));
    record->isFolder = IsFolderEntryName(&record->name);
    if (record->isFolder) return true;

    if (!ReadEntryHeader(session, record, &state->decoder.bits)) return false;
    if (record->entrySize < 0) return BadRecord(state);
    // The entry's slot gets its bytes now, before anything is decoded.
    if (!TakeHistorySlot(&state->history.slots[state->currentSlot])) return Fail(&session->failure, kStatusNoMemory);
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

bool DecodeFileEntry(ExpansionState* state, ByteSink* sink) {
    ByteSink nowhere;
    if (!sink) {
        SinkToNothing(&nowhere);
        sink = &nowhere;
    }
    const int32_t prefixLength = state->record.prefixLength;
    const uint8_t* referenced = HistorySlotBytes(state->referenced);
    HistorySlot* current = &state->history.slots[state->currentSlot];
    // A slot no record has taken: no file entry was read for it.
    if (!current->data) return Fail(&state->session->failure, kStatusInvalidArgument);
    if (!SinkWrite(sink, referenced, (size_t)prefixLength)) return false;
    // A reference 256 entries back names the current slot itself.
    memmove(current->data, referenced, (size_t)prefixLength);
    StartOutputWindow(&state->decoder.window, referenced + state->preloadStart, state->preloadLength,
                      prefixLength, current->data, sink);
    StatusCode status = DecodeEntryBody(&state->decoder, state->record.entrySize - prefixLength);
    if (status == kStatusOk && !FlushWindow(&state->decoder.window)) status = kStatusWriteError;
    // The sink is the caller's, and need not outlive this call.
    state->decoder.window.sink = nullptr;
    state->currentSlot = (state->currentSlot + 1) % kHistorySlots;
    if (state->fileEntries < kHistorySlots) state->fileEntries++;
    switch (status) {
        case kStatusOk: return true;
        case kStatusWriteError: return false;  // the sink refused: the caller's to record
        case kStatusBadRecord: return BadRecord(state);
        default: return Fail(&state->session->failure, status);  // the stream's, recorded already
    }
}

bool EndExpansion(ExpansionState* state) { return CloseArchive(state->session); }
