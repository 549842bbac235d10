// The C interface (include/tarnwick/tarnwick.h) over the core's steps.
//
// A handle holds one archive session and, once an archive has been opened,
// the expansion state (allocated once per handle, with the history slots the
// archives' file entries have taken, up to 6 MiB; tarnwick.h states the
// whole). Failures of the archive are the session's; those of a call that
// leave the archive usable (a file that exists, a callback that stops, a bad
// argument) are the handle's own.
#include "tarnwick/tarnwick.h"

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/common/version.h"
#include "core/container/open_archive.h"
#include "core/expansion/expand_archive.h"
#include "core/format/char_next.h"
#include "core/format/entry_name.h"
#include "platform/platform.h"

namespace {

enum EntryState { kNoEntry, kFileUnread, kFileRead, kFolderEntry, kAtEnd };

// The entry's data go to the caller's function until it asks to stop;
// the rest is decoded all the same (later entries may build on it), and
// goes nowhere.
struct CallerWrite {
    tarnwick_write_fn write;
    void* user;
    bool stopped;
};

bool CallCallerWrite(void* context, const uint8_t* bytes, size_t count) {
    CallerWrite* caller = (CallerWrite*)context;
    if (!caller->stopped && !caller->write(caller->user, bytes, count)) caller->stopped = true;
    return true;
}

}  // namespace

struct tarnwick_archive {
    ArchiveSession session;
    ExpansionState* state;  // from the first open on
    bool open;              // the frame was read and the password settled
    bool begun;             // the first record may be read
    EntryState entry;
    // tarnwick_expand stopped before the current entry (a file that
    // exists, a name refused by map_name): the next call starts with it.
    bool expandPending;
    // A call is in progress: its callbacks may not call in.
    bool busy;
    Failure callFailure;  // a failure that leaves the archive usable
    ByteString errorText;
    ByteString entryName;  // the current entry's name as tarnwick_entry gives it
    ByteString path;       // scratch: the target folder, an entry's path
    ByteString mappedName; // a folder's name from map_name, with its mark
};

static_assert(TARNWICK_VERSION_MAJOR == TARNWICK_PROJECT_VERSION_MAJOR &&
                  TARNWICK_VERSION_MINOR == TARNWICK_PROJECT_VERSION_MINOR &&
                  TARNWICK_VERSION_PATCH == TARNWICK_PROJECT_VERSION_PATCH,
              "tarnwick.h names the version that CMakeLists.txt's project() gives");

// What tarnwick.h promises a handle takes once open, before its history
// slots (about 240 KB).
static_assert(sizeof(tarnwick_archive) + sizeof(ExpansionState) < 250000, "tarnwick.h states the handle's memory");

// Statuses of the core and of this interface, one for one.
static const tarnwick_status kStatusOfCode[] = {
    TARNWICK_OK,           TARNWICK_NOT_ARCHIVE,  TARNWICK_WRONG_PASSWORD, TARNWICK_READ_ERROR,
    TARNWICK_DAMAGED_BLOCK, TARNWICK_BAD_RECORD,  TARNWICK_REFUSED_NAME,   TARNWICK_WRITE_ERROR,
    TARNWICK_FOLDER_ERROR, TARNWICK_NO_MEMORY,    TARNWICK_FILE_EXISTS,    TARNWICK_CANCELLED,
    TARNWICK_INVALID_ARGUMENT,
};
static_assert(sizeof kStatusOfCode / sizeof kStatusOfCode[0] == kStatusInvalidArgument + 1, "a status for each code");

static const Failure* CurrentFailure(const tarnwick_archive* a) {
    return SessionFailed(&a->session) ? &a->session.failure : &a->callFailure;
}

static tarnwick_status StatusOf(const tarnwick_archive* a) { return kStatusOfCode[CurrentFailure(a)->status]; }

// A failure of this call only.
static tarnwick_status CallFailed(tarnwick_archive* a, StatusCode status, const char* name = nullptr) {
    if (name)
        FailNamed(&a->callFailure, status, name);
    else
        Fail(&a->callFailure, status);
    return StatusOf(a);
}

// A call in progress refuses the calls of its callbacks on the same
// handle, which would move the archive or free what it uses under it; the
// refused call leaves the one in progress as it was. Calls that only look
// (tarnwick_error, _status_of, _message...) are not refused.
static bool Enter(tarnwick_archive* a) {
    if (!a || a->busy) return false;
    a->busy = true;
    return true;
}

static tarnwick_status Leave(tarnwick_archive* a, tarnwick_status status) {
    a->busy = false;
    return status;
}

// Starts a call: forgets the last call's own failure. The archive's stays.
static bool BeginCall(tarnwick_archive* a) {
    ClearFailure(&a->callFailure);
    return !SessionFailed(&a->session);
}

// The options structs grow at their end, and carry the size the caller
// was built with. A caller's struct must hold the members 3.0 had; beyond
// what this library knows, a newer caller's members must be zero (their
// defaults), since a request this library cannot carry out must not pass
// unseen. So a member added later leaves no padding before it, where a
// caller's bytes could be anything.
static const size_t kOpenOptionsSince30 = offsetof(tarnwick_open_options, code_page) + sizeof(unsigned);
static const size_t kExpandOptionsSince30 = offsetof(tarnwick_expand_options, user) + sizeof(void*);

// Fills `known` (zeroed: the defaults) from the caller's `given`, which
// may be null. False when `given` cannot be taken.
static bool TakeOptions(const void* given, size_t oldest, void* known, size_t knownSize) {
    memset(known, 0, knownSize);
    *(size_t*)known = knownSize;
    if (!given) return true;
    size_t size = *(const size_t*)given;
    if (size < oldest) return false;
    for (size_t i = knownSize; i < size; i++)
        if (((const uint8_t*)given)[i]) return false;
    memcpy((uint8_t*)known + sizeof(size_t), (const uint8_t*)given + sizeof(size_t),
           (size < knownSize ? size : knownSize) - sizeof(size_t));
    return true;
}

extern "C" {

const char* tarnwick_version(void) { return TARNWICK_VERSION; }

int tarnwick_version_number(void) { return TARNWICK_VERSION_NUMBER; }

tarnwick_archive* tarnwick_new(void) {
    tarnwick_archive* a = (tarnwick_archive*)calloc(1, sizeof(tarnwick_archive));
    if (!a) return nullptr;
    InitArchiveSession(&a->session);
    a->callFailure.where = -1;
    return a;
}

static void CloseHandleState(tarnwick_archive* a) {
    if (a->state) AbandonEntryWrite(&a->state->write);
    FreeArchiveSession(&a->session);
    InitArchiveSession(&a->session);
    a->open = a->begun = a->expandPending = false;
    a->entry = kNoEntry;
}

void tarnwick_free(tarnwick_archive* a) {
    // From a callback, the call in progress still uses the handle.
    if (!a || a->busy) return;
    CloseHandleState(a);
    FreeArchiveSession(&a->session);
    if (a->state) FreeExpansion(a->state);
    free(a->state);
    ByteStringFree(&a->callFailure.name);
    ByteStringFree(&a->errorText);
    ByteStringFree(&a->entryName);
    ByteStringFree(&a->path);
    ByteStringFree(&a->mappedName);
    free(a);
}

// After the frame: the password, then the expansion state.
static tarnwick_status FinishOpen(tarnwick_archive* a, bool framed, const tarnwick_open_options* options) {
    ArchiveSession* s = &a->session;
    if (!framed) NoRoomIsNotArchive(s);
    s->codePage = options->code_page;
    if (framed && s->passwordFlag) {
        bool accepted = options->password && TryPassword(s, options->password, options->password_length);
        int attempts = options->max_attempts > 0 ? options->max_attempts : 3;
        for (int attempt = 1; !accepted && !SessionFailed(s) && options->ask_password && attempt <= attempts;
             attempt++) {
            char password[4096];
            size_t length = 0;
            if (!options->ask_password(options->user, attempt, password, sizeof password, &length)) break;
            if (length > sizeof password) length = sizeof password;
            accepted = TryPassword(s, password, length);
        }
        if (!accepted) Fail(&s->failure, kStatusWrongPassword);
    }
    if (!SessionFailed(s) && !a->state) {
        a->state = (ExpansionState*)calloc(1, sizeof(ExpansionState));
        if (!a->state) Fail(&s->failure, kStatusNoMemory);
    }
    a->open = !SessionFailed(s);
    return StatusOf(a);
}

static tarnwick_status OpenFile(tarnwick_archive* a, const char* path, const tarnwick_open_options* options) {
    CloseHandleState(a);
    BeginCall(a);
    tarnwick_open_options o;
    if (!path || !TakeOptions(options, kOpenOptionsSince30, &o, sizeof o)) return CallFailed(a, kStatusInvalidArgument);
    if (!ByteStringAssign(&a->session.archivePath, path, strlen(path))) {
        Fail(&a->session.failure, kStatusNoMemory);
        return StatusOf(a);
    }
    PlatformImportPath(a->session.archivePath.bytes);
    return FinishOpen(a, OpenArchiveFile(&a->session), &o);
}

static tarnwick_status OpenMemory(tarnwick_archive* a, const void* bytes, size_t size,
                                 const tarnwick_open_options* options) {
    CloseHandleState(a);
    BeginCall(a);
    tarnwick_open_options o;
    if ((!bytes && size) || !TakeOptions(options, kOpenOptionsSince30, &o, sizeof o))
        return CallFailed(a, kStatusInvalidArgument);
    return FinishOpen(a, OpenArchiveMemory(&a->session, bytes, size), &o);
}

tarnwick_status tarnwick_open_file(tarnwick_archive* a, const char* path, const tarnwick_open_options* options) {
    return Enter(a) ? Leave(a, OpenFile(a, path, options)) : TARNWICK_INVALID_ARGUMENT;
}

tarnwick_status tarnwick_open_memory(tarnwick_archive* a, const void* bytes, size_t size,
                                     const tarnwick_open_options* options) {
    return Enter(a) ? Leave(a, OpenMemory(a, bytes, size, options)) : TARNWICK_INVALID_ARGUMENT;
}

const char* tarnwick_message(const tarnwick_archive* a, size_t* length) {
    if (length) *length = a ? a->session.message.length : 0;
    return a ? ByteStringText(&a->session.message) : "";
}

const char* tarnwick_run_command(const tarnwick_archive* a, size_t* length) {
    if (length) *length = a ? a->session.runCommand.length : 0;
    return a ? ByteStringText(&a->session.runCommand) : "";
}

int tarnwick_is_protected(const tarnwick_archive* a) { return a && a->session.passwordFlag; }

// The current entry as tarnwick_entry gives it: a folder's name without the
// "\." (or ".") that marks it in the archive. False when memory runs out.
static bool DescribeEntry(tarnwick_archive* a, tarnwick_entry* entry) {
    const EntryRecord* r = &a->state->record;
    memset(entry, 0, sizeof *entry);
    size_t length = r->isFolder ? (r->name.length >= 2 ? r->name.length - 2 : 0) : r->name.length;
    if (!ByteStringAssign(&a->entryName, r->name.bytes, length)) return Fail(&a->session.failure, kStatusNoMemory);
    entry->name = ByteStringText(&a->entryName);
    entry->name_length = length;
    entry->kind = r->isFolder ? TARNWICK_ENTRY_FOLDER : TARNWICK_ENTRY_FILE;
    if (r->isFolder) return true;
    entry->size = r->entrySize;
    entry->creation_time = (uint64_t)r->creationTime.highDateTime << 32 | r->creationTime.lowDateTime;
    entry->last_access_time = (uint64_t)r->lastAccessTime.highDateTime << 32 | r->lastAccessTime.lowDateTime;
    entry->last_write_time = (uint64_t)r->lastWriteTime.highDateTime << 32 | r->lastWriteTime.lowDateTime;
    entry->back_reference = r->backReference;
    entry->prefix_length = r->prefixLength;
    return true;
}

// The next record, the entry before it decoded if it was not read.
// `targetFolder` is put in front of the name in state->outputName.
static tarnwick_status NextRecord(tarnwick_archive* a, const char* targetFolder) {
    if (!a->open) return CallFailed(a, kStatusInvalidArgument);
    ExpansionState* state = a->state;
    if (a->entry == kAtEnd) return TARNWICK_END;
    if (!a->begun) {
        BeginExpansion(state, &a->session);
        a->begun = true;
    }
    if (a->entry == kFileUnread && !DecodeFileEntry(state, nullptr)) return StatusOf(a);
    a->entry = kNoEntry;
    if (!ReadNextEntry(state, targetFolder)) {
        if (SessionFailed(&a->session) || !EndExpansion(state)) return StatusOf(a);
        a->entry = kAtEnd;
        return TARNWICK_END;
    }
    a->entry = state->record.isFolder ? kFolderEntry : kFileUnread;
    return TARNWICK_OK;
}

static tarnwick_status NextEntry(tarnwick_archive* a, tarnwick_entry* entry) {
    if (!entry) return TARNWICK_INVALID_ARGUMENT;
    if (!BeginCall(a)) return StatusOf(a);
    a->expandPending = false;
    tarnwick_status status = NextRecord(a, "");
    if (status == TARNWICK_OK && !DescribeEntry(a, entry)) return StatusOf(a);
    return status;
}

tarnwick_status tarnwick_next_entry(tarnwick_archive* a, tarnwick_entry* entry) {
    return Enter(a) ? Leave(a, NextEntry(a, entry)) : TARNWICK_INVALID_ARGUMENT;
}

// Decodes the current file entry into `sink`, which then receives what the
// window still holds. A last match may run past the entry's size (the
// format copies a match whole, and the extractor writes those bytes too);
// a reader is given exactly the size its entry announced. Reading takes
// the entry from a tarnwick_expand that stopped before it: the data are
// decoded once.
static tarnwick_status ReadInto(tarnwick_archive* a, ByteSink* sink) {
    ExpansionState* state = a->state;
    sink->room = (uint64_t)state->record.entrySize;
    a->entry = kFileRead;
    a->expandPending = false;
    if (!DecodeFileEntry(state, sink) && sink->refused)
        FailNamed(&a->session.failure, kStatusWriteError, ByteStringText(&state->outputName));
    return StatusOf(a);
}

static tarnwick_status Read(tarnwick_archive* a, void* buffer, size_t capacity, size_t* length) {
    if (!BeginCall(a)) return StatusOf(a);
    if (a->entry != kFileUnread || (!buffer && capacity) || (uint64_t)a->state->record.entrySize > capacity)
        return CallFailed(a, kStatusInvalidArgument);
    ByteSink sink;
    MemorySink memory;
    SinkToMemory(&sink, &memory, buffer, capacity);
    tarnwick_status status = ReadInto(a, &sink);
    if (length) *length = memory.length;
    return status;
}

tarnwick_status tarnwick_read(tarnwick_archive* a, void* buffer, size_t capacity, size_t* length) {
    if (length) *length = 0;
    return Enter(a) ? Leave(a, Read(a, buffer, capacity, length)) : TARNWICK_INVALID_ARGUMENT;
}

static tarnwick_status ReadTo(tarnwick_archive* a, tarnwick_write_fn write, void* user) {
    if (!BeginCall(a)) return StatusOf(a);
    if (a->entry != kFileUnread || !write) return CallFailed(a, kStatusInvalidArgument);
    CallerWrite caller = {write, user, false};
    ByteSink sink;
    SinkTo(&sink, CallCallerWrite, &caller);
    tarnwick_status status = ReadInto(a, &sink);
    // The stop is this call's: the archive stands at the next entry.
    if (status == TARNWICK_OK && caller.stopped)
        return CallFailed(a, kStatusCancelled, ByteStringText(&a->state->outputName));
    return status;
}

tarnwick_status tarnwick_read_to(tarnwick_archive* a, tarnwick_write_fn write, void* user) {
    return Enter(a) ? Leave(a, ReadTo(a, write, user)) : TARNWICK_INVALID_ARGUMENT;
}

// Tests the entry a tarnwick_expand stopped before too, which then is done.
static tarnwick_status Test(tarnwick_archive* a) {
    if (!BeginCall(a)) return StatusOf(a);
    a->expandPending = false;
    tarnwick_status status;
    while ((status = NextRecord(a, "")) == TARNWICK_OK) {
    }
    return status == TARNWICK_END ? TARNWICK_OK : status;
}

tarnwick_status tarnwick_test(tarnwick_archive* a) { return Enter(a) ? Leave(a, Test(a)) : TARNWICK_INVALID_ARGUMENT; }

// The path of the current entry as this system writes it, in a->path; a
// folder's without the "\." that ends its name.
static const char* ShownPath(tarnwick_archive* a) {
    const ByteString* full = &a->state->outputName;
    size_t length = a->state->record.isFolder && full->length >= 2 ? full->length - 2 : full->length;
    if (!ByteStringAssign(&a->path, full->bytes, length)) return "";
    PlatformExportPath(a->path.bytes);
    return ByteStringText(&a->path);
}

// One entry of tarnwick_expand: the record just read (or the one a
// previous call stopped before), made under `target`.
static tarnwick_status ExpandEntry(tarnwick_archive* a, const char* target, const tarnwick_expand_options* o) {
    ExpansionState* state = a->state;
    ArchiveSession* s = &a->session;
    const EntryRecord* r = &state->record;
    tarnwick_entry entry;
    if (!DescribeEntry(a, &entry)) return StatusOf(a);
    const char* name = ByteStringText(&r->name);
    const char* shown = name;  // for a refusal
    if (o && o->map_name) {
        // map_name is given the name as tarnwick_entry gives it, and
        // answers in the same form: a folder's mark is added here, and ""
        // is the target folder.
        shown = o->map_name(o->user, entry.name, entry.name_length);
        if (!shown) {
            a->expandPending = true;
            return CallFailed(a, kStatusCancelled, entry.name);
        }
        name = shown;
        if (r->isFolder) {
            bool made = *shown ? ByteStringAssign(&a->mappedName, shown, strlen(shown)) &&
                                     ByteStringAppendText(&a->mappedName, "\\.")
                               : ByteStringAssign(&a->mappedName, ".", 1);
            if (!made) {
                Fail(&s->failure, kStatusNoMemory);
                return StatusOf(a);
            }
            name = ByteStringText(&a->mappedName);
        } else if (!*shown) {
            // A file would take the target folder's own name.
            FailNamed(&s->failure, kStatusRefusedName, entry.name);
            return StatusOf(a);
        }
    }
    // The name as it reaches the file system, stepped as this system steps
    // paths: a stored name passed in its own code page may still hold a
    // 0x5C that the system takes for a separator.
    if (!EntryNameIsSafe(name, kSystemCodePage)) {
        FailNamed(&s->failure, kStatusRefusedName, shown);
        return StatusOf(a);
    }
    EntryWrite* w = &state->write;
    w->targetLength = strlen(target);
    if (!ByteStringAssign(&state->outputName, target, w->targetLength) ||
        !ByteStringAppendText(&state->outputName, name)) {
        Fail(&s->failure, kStatusNoMemory);
        return StatusOf(a);
    }
    if (state->record.isFolder) {
        const char* path = FolderEntryPath(state);
        if (!path || !MakeEntryFolders(w, path)) return StatusOf(a);
        return o && o->on_entry && !o->on_entry(o->user, &entry, ShownPath(a), 0) ? CallFailed(a, kStatusCancelled)
                                                                                   : TARNWICK_OK;
    }
    const char* fullName = ByteStringText(&state->outputName);
    bool skip = false;
    if (PlatformFindFile(fullName)) {
        tarnwick_overwrite policy = o ? o->overwrite : TARNWICK_OVERWRITE_FAIL;
        if (policy == TARNWICK_OVERWRITE_ASK)
            policy = o->ask_overwrite && o->ask_overwrite(o->user, ShownPath(a)) ? TARNWICK_OVERWRITE_ALL
                                                                                 : TARNWICK_OVERWRITE_SKIP;
        if (policy == TARNWICK_OVERWRITE_FAIL) {
            a->expandPending = true;
            return CallFailed(a, kStatusFileExists, ShownPath(a));
        }
        skip = policy == TARNWICK_OVERWRITE_SKIP;
    }
    a->entry = kFileRead;
    const EntryTimes times = {r->creationTime, r->lastAccessTime, r->lastWriteTime};
    bool written = BeginEntryWrite(w, fullName, &times, skip ? kKeepFile : kWriteFile);
    if (written) {
        // A refusal of this sink is the write's failure, recorded by it.
        ByteSink sink;
        SinkToEntryWrite(&sink, w);
        written = DecodeFileEntry(state, &sink) && FinishEntryWrite(w);
    }
    if (!written) {
        AbandonEntryWrite(w);
        return StatusOf(a);
    }
    return o && o->on_entry && !o->on_entry(o->user, &entry, ShownPath(a), skip) ? CallFailed(a, kStatusCancelled)
                                                                                : TARNWICK_OK;
}

// The target in the core's form, in `target`: separators as backslashes,
// and one at the end. A folder that this form does not lead back to holds
// a backslash that is no separator on this system, and the core would take
// it for one.
static tarnwick_status CoreTarget(tarnwick_archive* a, const char* folder, ByteString* target) {
    size_t length = strlen(folder);
    if (!ByteStringAssign(target, folder, length) || !ByteStringAssign(&a->path, folder, length))
        return CallFailed(a, kStatusNoMemory);
    if (!length) return TARNWICK_OK;
    PlatformImportPath(target->bytes);
    memcpy(a->path.bytes, target->bytes, length);
    PlatformExportPath(a->path.bytes);
    if (strcmp(ByteStringText(&a->path), folder) != 0) {
        if (!ByteStringAssign(&a->path, folder, length) ||
            !ByteStringAppendText(&a->path, ": a backslash in a folder's name"))
            return CallFailed(a, kStatusInvalidArgument);
        return CallFailed(a, kStatusInvalidArgument, ByteStringText(&a->path));
    }
    if (target->bytes[length - 1] != '\\' && !ByteStringAppendByte(target, '\\'))
        return CallFailed(a, kStatusNoMemory);
    return TARNWICK_OK;
}

static tarnwick_status Expand(tarnwick_archive* a, const char* folder, const tarnwick_expand_options* options) {
    if (!BeginCall(a)) return StatusOf(a);
    tarnwick_expand_options o;
    if (!TakeOptions(options, kExpandOptionsSince30, &o, sizeof o)) return CallFailed(a, kStatusInvalidArgument);
    // A policy this library does not know (a later one) is no licence to
    // replace files. It is looked at as a number: the enum cannot hold it.
    unsigned policy;
    static_assert(sizeof policy == sizeof o.overwrite, "the policy is an int's size");
    memcpy(&policy, &o.overwrite, sizeof policy);
    if (policy > TARNWICK_OVERWRITE_ASK || (policy == TARNWICK_OVERWRITE_ASK && !o.ask_overwrite))
        return CallFailed(a, kStatusInvalidArgument);
    ByteString target = {};
    tarnwick_status status = CoreTarget(a, folder ? folder : "", &target);
    if (status == TARNWICK_OK && a->expandPending) {
        a->expandPending = false;
        status = ExpandEntry(a, ByteStringText(&target), &o);
    }
    while (status == TARNWICK_OK && (status = NextRecord(a, ByteStringText(&target))) == TARNWICK_OK)
        status = ExpandEntry(a, ByteStringText(&target), &o);
    // Between calls the folders are the caller's to move or delete.
    if (a->state) ReleaseEntryFolders(&a->state->write);
    ByteStringFree(&target);
    return status == TARNWICK_END ? TARNWICK_OK : status;
}

tarnwick_status tarnwick_expand(tarnwick_archive* a, const char* folder, const tarnwick_expand_options* options) {
    return Enter(a) ? Leave(a, Expand(a, folder, options)) : TARNWICK_INVALID_ARGUMENT;
}

int64_t tarnwick_stream_position(const tarnwick_archive* a) { return a ? a->session.streamPosition : 0; }

int64_t tarnwick_archive_length(const tarnwick_archive* a) { return a ? a->session.archiveLength : 0; }

tarnwick_status tarnwick_status_of(const tarnwick_archive* a) { return a ? StatusOf(a) : TARNWICK_INVALID_ARGUMENT; }

const char* tarnwick_status_message(tarnwick_status status) {
    switch (status) {
        case TARNWICK_OK: return "no error";
        case TARNWICK_END: return "no more entries";
        case TARNWICK_NOT_ARCHIVE: return "not an archive";
        case TARNWICK_WRONG_PASSWORD: return "wrong password";
        case TARNWICK_READ_ERROR: return "read error";
        case TARNWICK_DAMAGED_BLOCK: return "damaged block";
        case TARNWICK_BAD_RECORD: return "record outside the format";
        case TARNWICK_REFUSED_NAME: return "refused name";
        case TARNWICK_WRITE_ERROR: return "write error";
        case TARNWICK_FOLDER_ERROR: return "cannot make folder";
        case TARNWICK_NO_MEMORY: return "out of memory";
        case TARNWICK_FILE_EXISTS: return "file exists";
        case TARNWICK_CANCELLED: return "cancelled";
        case TARNWICK_INVALID_ARGUMENT: return "invalid argument";
    }
    return "unknown status";
}

int tarnwick_system_error(const tarnwick_archive* a) { return a ? CurrentFailure(a)->systemError : 0; }

const char* tarnwick_error(const tarnwick_archive* archive) {
    if (!archive) return tarnwick_status_message(TARNWICK_INVALID_ARGUMENT);
    tarnwick_archive* a = (tarnwick_archive*)archive;  // the text is the handle's scratch
    const Failure* f = CurrentFailure(a);
    ByteStringClear(&a->errorText);
    if (f->status == kStatusOk) return "";
    char where[1100];
    where[0] = 0;
    char system[256];
    system[0] = 0;
    if (f->systemError) PlatformErrorText(f->systemError, system, sizeof system);
    // The name as this system writes paths; for an entry, its stored name;
    // for an invalid argument, the words of this interface.
    ByteString name = {};
    if (f->name.length && ByteStringAssign(&name, f->name.bytes, f->name.length) &&
        f->status != kStatusRefusedName && f->status != kStatusBadRecord && f->status != kStatusInvalidArgument)
        PlatformExportPath(name.bytes);
    const char* n = ByteStringText(&name);
    if (f->status == kStatusDamagedBlock && f->where >= 0)
        snprintf(where, sizeof where, " (block %lld)", (long long)f->where);
    else if (f->status == kStatusReadError && f->where >= 0)
        snprintf(where, sizeof where, " (offset %lld)", (long long)f->where);
    else if (name.length && system[0])
        snprintf(where, sizeof where, " (%.1000s: %s)", n, system);
    else if (name.length)
        snprintf(where, sizeof where, " (%.1000s)", n);
    else if (system[0])
        snprintf(where, sizeof where, " (%s)", system);
    ByteStringFree(&name);
    if (!ByteStringAppendText(&a->errorText, tarnwick_status_message(kStatusOfCode[f->status])) ||
        !ByteStringAppendText(&a->errorText, where))
        return tarnwick_status_message(kStatusOfCode[f->status]);
    return ByteStringText(&a->errorText);
}

}  // extern "C"
