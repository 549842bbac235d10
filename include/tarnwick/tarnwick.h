/*
 * tarnwick.h: read Tarnwick archives from C (or any language with a C
 * interface).
 *
 * An archive is a self-extracting program, or any file (or buffer) whose
 * tail is an archive. The library lists its entries, reads their data into
 * memory or through a callback, tests it, and expands it into a folder
 * under the extractor's safety rules. Nothing here prints, asks on a
 * console or ends the process: every failure comes back as a status, with
 * a message that says what went wrong and where.
 *
 *     tarnwick_archive* a = tarnwick_new();
 *     if (tarnwick_open_file(a, "setup.exe", NULL) == TARNWICK_OK) {
 *         tarnwick_entry e;
 *         while (tarnwick_next_entry(a, &e) == TARNWICK_OK)
 *             printf("%lld %s\n", (long long)e.size, e.name);
 *     }
 *     if (tarnwick_status_of(a) != TARNWICK_OK) fprintf(stderr, "%s\n", tarnwick_error(a));
 *     tarnwick_free(a);
 *
 * Versions and what stays. TARNWICK_VERSION_MAJOR, _MINOR and _PATCH
 * below are this header's version; tarnwick_version_number() is the
 * library's that the program runs with. Within one major version (the
 * shared library's name, libtarnwick.so.3, changes with it), a program
 * built against an older header runs with any newer library:
 *   - nothing is removed, renamed or reordered: no function, type, member,
 *     enumerator or callback signature changes its place or its meaning;
 *   - a minor release may add functions, status codes (a program takes a
 *     status it does not know for a failure), overwrite policies, and
 *     members at the end of tarnwick_open_options and
 *     tarnwick_expand_options, which carry their size for this: the
 *     library reads only the members the caller's size covers and gives
 *     the others their defaults;
 *   - tarnwick_entry, which the library fills, keeps its size and layout,
 *     and its kinds stay the two below;
 *   - a patch release changes no interface.
 * A program built against a newer header and run with an older library
 * finds the functions added since missing, and its option structs refused
 * (TARNWICK_INVALID_ARGUMENT) when a member the library does not know is
 * set (not zero): compare tarnwick_version_number() to the number it needs.
 *
 * Threads: an archive handle is used by one thread at a time; different
 * handles are independent and may be used on different threads at once.
 * Callbacks run on the thread that made the call, before it returns. The
 * library starts no thread of its own.
 *
 * Callbacks and their handle: while a call is in progress, a call on the
 * same handle from one of its callbacks (map_name, on_entry,
 * ask_overwrite, ask_password, tarnwick_read_to's write) that would open,
 * move or read the archive (tarnwick_open_*, _next_entry, _read, _read_to,
 * _test, _expand) returns TARNWICK_INVALID_ARGUMENT and does nothing: the
 * call in progress goes on, and its status is not changed by it.
 * tarnwick_free there does nothing. Calls that only look may be made:
 * tarnwick_error, _status_of, _system_error, _message, _run_command,
 * _is_protected, _stream_position, _archive_length (tarnwick_error's text
 * then lasts until the callback returns). Other handles may be used freely.
 *
 * Memory: a handle takes about 70 KB until its first successful open,
 * then about 170 KB more (the decoder's window and state), and 24 KB for
 * each file entry of the archive's last 256 (at most 6 MiB): the first
 * bytes of each, on which later entries may build. A slot is allocated
 * when its entry's record is read and kept until tarnwick_free, for every
 * archive the handle opens later. Nothing is allocated while an entry's
 * data are decoded; names, the message and the run command take what
 * they hold.
 *
 * Lifetimes of what the library returns:
 *   - tarnwick_entry's name, tarnwick_error's text: until the next call on
 *     the archive (any call, tarnwick_error included);
 *   - tarnwick_message and tarnwick_run_command: until the handle is
 *     opened again or freed;
 *   - tarnwick_version and tarnwick_status_message: for as long as the
 *     program runs (static text);
 *   - a callback's arguments (names, paths, data): during the callback.
 * What the caller gives: a password (given or answered) is copied, and its
 * bytes may be reused once the call returns; the options structs are read
 * during the call only; bytes given to tarnwick_open_memory are not
 * copied (see there).
 *
 * Names, the message, the run command and passwords are the bytes the
 * archive stores, in the code page it was made for (Windows-1252 by
 * default); names use backslashes between folders.
 *
 * Times are Windows FILETIMEs: 100-nanosecond intervals since
 * 1601-01-01 UTC.
 */
#ifndef TARNWICK_TARNWICK_H
#define TARNWICK_TARNWICK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && defined(TARNWICK_SHARED_BUILD)
#define TARNWICK_API __declspec(dllexport)
#elif defined(__GNUC__)
#define TARNWICK_API __attribute__((visibility("default")))
#else
#define TARNWICK_API
#endif

/* This header's version: 3.0.0 is 30000. */
#define TARNWICK_VERSION_MAJOR 3
#define TARNWICK_VERSION_MINOR 0
#define TARNWICK_VERSION_PATCH 0
#define TARNWICK_VERSION_NUMBER \
    (TARNWICK_VERSION_MAJOR * 10000 + TARNWICK_VERSION_MINOR * 100 + TARNWICK_VERSION_PATCH)

typedef enum tarnwick_status {
    TARNWICK_OK = 0,
    TARNWICK_END = 1,              /* tarnwick_next_entry: no more entries (not a failure) */
    TARNWICK_NOT_ARCHIVE = 2,      /* no archive at the end of the file, or its frame is broken */
    TARNWICK_WRONG_PASSWORD = 3,   /* the password is wrong, or none was given for a protected archive */
    TARNWICK_READ_ERROR = 4,       /* the archive cannot be opened or read, or ends early */
    TARNWICK_DAMAGED_BLOCK = 5,    /* a block fails its check: the archive is damaged */
    TARNWICK_BAD_RECORD = 6,       /* an entry record or its data lie outside the format */
    TARNWICK_REFUSED_NAME = 7,     /* an entry name that would leave the target folder */
    TARNWICK_WRITE_ERROR = 8,      /* an output file cannot be created, written or closed */
    TARNWICK_FOLDER_ERROR = 9,     /* a folder cannot be made */
    TARNWICK_NO_MEMORY = 10,
    TARNWICK_FILE_EXISTS = 11,     /* tarnwick_expand: a file exists and may not be replaced */
    TARNWICK_CANCELLED = 12,       /* a callback asked to stop */
    TARNWICK_INVALID_ARGUMENT = 13 /* a call out of order, a null argument, a buffer too small */
} tarnwick_status;

typedef struct tarnwick_archive tarnwick_archive;

typedef enum tarnwick_entry_kind { TARNWICK_ENTRY_FILE = 0, TARNWICK_ENTRY_FOLDER = 1 } tarnwick_entry_kind;

typedef struct tarnwick_entry {
    /* The name, NUL-terminated (name_length bytes before the NUL),
     * relative to the target folder: "docs\guide.txt" for a file, "docs"
     * for a folder (the archive stores "docs\.": the ending is left out),
     * and "" for the target folder itself (stored as ".").
     * Valid until the next call on the archive. */
    const char* name;
    size_t name_length;
    tarnwick_entry_kind kind;
    /* The fields below are 0 for a folder. */
    int64_t size;
    uint64_t creation_time;
    uint64_t last_access_time;
    uint64_t last_write_time;
    /* How many file entries back the entry's first bytes come from (0:
     * none), and how many bytes it takes from there. */
    unsigned back_reference;
    int64_t prefix_length;
} tarnwick_entry;

/* The library's version, "MAJOR.MINOR.PATCH", and as a number, as
 * TARNWICK_VERSION_NUMBER gives the header's. */
TARNWICK_API const char* tarnwick_version(void);
TARNWICK_API int tarnwick_version_number(void);

/* A closed archive handle; NULL when memory runs out. */
TARNWICK_API tarnwick_archive* tarnwick_new(void);

/* Closes what is open and releases the handle. NULL is allowed; from a
 * callback of a call on the same handle, nothing is done. */
TARNWICK_API void tarnwick_free(tarnwick_archive* archive);

/* Asked for the password of a protected archive when none was given or the
 * one given was wrong: attempt counts from 1. Puts up to `capacity` bytes
 * into `buffer` and their number into *length, and returns nonzero to try
 * them, or 0 to give up (the open then fails with TARNWICK_WRONG_PASSWORD). */
typedef int (*tarnwick_password_fn)(void* user, int attempt, char* buffer, size_t capacity, size_t* length);

/* Options of an open. Start from TARNWICK_OPEN_OPTIONS_INIT, which sets
 * `size` and gives every other member its default (zero):
 *
 *     tarnwick_open_options o = TARNWICK_OPEN_OPTIONS_INIT;
 *     o.code_page = 932;
 *
 * or zero the struct and set `size` to sizeof(tarnwick_open_options). A
 * size below the members of version 3.0, or above this library's with a
 * member it does not know set, is TARNWICK_INVALID_ARGUMENT. */
typedef struct tarnwick_open_options {
    size_t size;          /* sizeof(tarnwick_open_options), as the caller was built */
    const char* password; /* the password's bytes, or NULL; copied */
    size_t password_length;
    tarnwick_password_fn ask_password; /* or NULL */
    void* user;                        /* handed to every callback */
    int max_attempts;                  /* tries through ask_password; 0 means 3 */
    /* The code page the entry names are stored in, for the safety rules,
     * which look for separators, dots and device names only where a
     * character starts (the second byte of a double-byte character may be
     * 0x5C, a backslash): 932, 936, 949, 950 are double-byte, any other
     * number (1252, 65001 for UTF-8, ...) one byte a character; 0 means
     * this system's (its ANSI code page on Windows, UTF-8 elsewhere). */
    unsigned code_page;
} tarnwick_open_options;

#define TARNWICK_OPEN_OPTIONS_INIT {sizeof(tarnwick_open_options), NULL, 0, NULL, NULL, 0, 0}

/* Opens the archive at the end of the file at `path` (a path of this
 * system) and reads its frame: message, run command, password. `options`
 * may be NULL (the defaults: no password). A handle that is open already
 * is closed first. On failure the handle keeps the status, its message
 * and what was read before it (the message, when it was read whole). */
TARNWICK_API tarnwick_status tarnwick_open_file(tarnwick_archive* archive, const char* path,
                                                const tarnwick_open_options* options);

/* The same for an archive (or a whole self-extracting program) in memory;
 * the bytes are not copied and must stay in place until the handle is
 * closed or freed. */
TARNWICK_API tarnwick_status tarnwick_open_memory(tarnwick_archive* archive, const void* bytes, size_t size,
                                                  const tarnwick_open_options* options);

/* The archive's message and run command (stored bytes, NUL-terminated;
 * *length, when given, receives their number), and whether it is
 * protected by a password. Empty before a successful open. */
TARNWICK_API const char* tarnwick_message(const tarnwick_archive* archive, size_t* length);
TARNWICK_API const char* tarnwick_run_command(const tarnwick_archive* archive, size_t* length);
TARNWICK_API int tarnwick_is_protected(const tarnwick_archive* archive);

/* The next entry, in archive order. TARNWICK_END after the last one. An
 * earlier file entry whose data were not read is decoded (and checked) on
 * the way, since later entries may build on its bytes. */
TARNWICK_API tarnwick_status tarnwick_next_entry(tarnwick_archive* archive, tarnwick_entry* entry);

/* Reads the data of the file entry that tarnwick_next_entry gave last, once,
 * into `buffer`, which must hold its size (TARNWICK_INVALID_ARGUMENT, with
 * nothing read, when `capacity` is smaller). *length, when given, receives
 * the number of bytes. After tarnwick_expand stopped before a file entry
 * (TARNWICK_FILE_EXISTS, map_name's NULL), the entry read is that one, and
 * the next tarnwick_expand starts after it. Both readers give exactly
 * `size` bytes: should the entry's last match run past its size (the
 * packer never writes one), the bytes beyond it, which the extractor and
 * tarnwick_expand write to the file as the format copies a match whole,
 * are left out. */
TARNWICK_API tarnwick_status tarnwick_read(tarnwick_archive* archive, void* buffer, size_t capacity, size_t* length);

/* The same through a callback, which receives the data in order, in pieces
 * of up to 48 KB; it returns nonzero to go on, 0 to stop: the read then
 * fails with TARNWICK_CANCELLED, once the rest of the entry has been
 * decoded without further calls (later entries may build on its bytes),
 * and the archive stays usable: tarnwick_next_entry gives the next entry,
 * and its data read whole. */
typedef int (*tarnwick_write_fn)(void* user, const void* bytes, size_t count);
TARNWICK_API tarnwick_status tarnwick_read_to(tarnwick_archive* archive, tarnwick_write_fn write, void* user);

/* Decodes every remaining entry, checking every block, and closes the
 * archive's file. An entry tarnwick_expand stopped before is tested too,
 * and is not expanded later. */
TARNWICK_API tarnwick_status tarnwick_test(tarnwick_archive* archive);

/* What to do with a file that exists. Another value is
 * TARNWICK_INVALID_ARGUMENT. */
typedef enum tarnwick_overwrite {
    TARNWICK_OVERWRITE_FAIL = 0, /* stop with TARNWICK_FILE_EXISTS */
    TARNWICK_OVERWRITE_ALL = 1,  /* replace it */
    TARNWICK_OVERWRITE_SKIP = 2, /* keep it; the entry is passed over */
    TARNWICK_OVERWRITE_ASK = 3   /* ask_overwrite decides */
} tarnwick_overwrite;

/* Options of an expansion: TARNWICK_EXPAND_OPTIONS_INIT, as for
 * tarnwick_open_options. */
typedef struct tarnwick_expand_options {
    size_t size; /* sizeof(tarnwick_expand_options), as the caller was built */
    tarnwick_overwrite overwrite;
    /* TARNWICK_OVERWRITE_ASK: nonzero to replace the file at `path`. */
    int (*ask_overwrite)(void* user, const char* path);
    /* The name to give the entry instead of its stored one (for instance
     * converted to this system's code page), NUL-terminated and valid
     * until the next call; NULL refuses it and stops with
     * TARNWICK_CANCELLED. The result passes the same safety check as a
     * stored name, in this system's code page. NULL: the stored name.
     * It is given the name as tarnwick_entry gives it, and answers in the
     * same form: a folder's name without the "\." that marks it in the
     * archive ("docs"), the target folder itself as "". A folder's result
     * names a folder ("" the target folder); a file's may not be empty
     * (TARNWICK_REFUSED_NAME). */
    const char* (*map_name)(void* user, const char* name, size_t length);
    /* After each entry: `path` is where it went, `skipped` nonzero when an
     * existing file was kept. Returns nonzero to go on, 0 to stop
     * (TARNWICK_CANCELLED). */
    int (*on_entry)(void* user, const tarnwick_entry* entry, const char* path, int skipped);
    void* user;
} tarnwick_expand_options;

#define TARNWICK_EXPAND_OPTIONS_INIT {sizeof(tarnwick_expand_options), TARNWICK_OVERWRITE_FAIL, NULL, NULL, NULL, NULL}

/* Expands every remaining entry into `folder` (a path of this system; NULL
 * or "" for the current folder), making the folders they need and giving
 * each file its three time stamps. On systems whose separator is "/", a
 * folder with a backslash in it is TARNWICK_INVALID_ARGUMENT: the library
 * would take that backslash for a separator, as it takes the archive's
 * (to expand into such a folder, move into it and give ""). Names stay
 * inside the folder: a name that would leave it (a parent component, a
 * drive, a device name) stops the expansion with TARNWICK_REFUSED_NAME;
 * the name is checked as stored (in the open options' code page) and as
 * it reaches the file system (map_name's, or the stored one, in this
 * system's code page). A failure leaves no partly written file.
 * `options` may be NULL (the defaults: TARNWICK_OVERWRITE_FAIL). After
 * TARNWICK_FILE_EXISTS, or a name that map_name refused, the next call
 * starts with that same entry: tarnwick_expand expands it, tarnwick_read,
 * _read_to and _test take it (and expand no more starts with it), and
 * tarnwick_next_entry passes it over. */
TARNWICK_API tarnwick_status tarnwick_expand(tarnwick_archive* archive, const char* folder,
                                             const tarnwick_expand_options* options);

/* Progress: stream bytes read so far, and the archive's length. */
TARNWICK_API int64_t tarnwick_stream_position(const tarnwick_archive* archive);
TARNWICK_API int64_t tarnwick_archive_length(const tarnwick_archive* archive);

/* The status of the last failure (TARNWICK_OK when there was none). A
 * failure other than TARNWICK_FILE_EXISTS, TARNWICK_CANCELLED or
 * TARNWICK_INVALID_ARGUMENT ends the archive's use: later calls return it
 * again. */
TARNWICK_API tarnwick_status tarnwick_status_of(const tarnwick_archive* archive);

/* The last failure in words, with where it happened: "damaged block
 * (block 12)", "read error (offset 65536)", "refused name (..\x.txt)",
 * "write error (out/a.txt: No space left on device)". "" when there was
 * none. Valid until the next call on the archive. */
TARNWICK_API const char* tarnwick_error(const tarnwick_archive* archive);

/* The system's error number behind the last failure, the one that
 * tarnwick_error puts into words: errno (ENOENT for an archive that is
 * not there, EACCES for a folder that may not be written in), or
 * GetLastError's code on Windows. 0 when there was no failure, or when no
 * call to the system failed (a damaged block, a refused name). */
TARNWICK_API int tarnwick_system_error(const tarnwick_archive* archive);

/* A status in words ("damaged block"). */
TARNWICK_API const char* tarnwick_status_message(tarnwick_status status);

#ifdef __cplusplus
}
#endif

#endif /* TARNWICK_TARNWICK_H */
