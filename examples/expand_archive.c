/*
 * expand_archive: expands an archive into a folder, keeping the files that
 * are there already, and prints a line for each entry: "made docs/",
 * "wrote docs/guide.txt (120 bytes)" or "kept docs/guide.txt".
 *
 *     expand_archive setup.exe out [PASSWORD]
 *
 * A failure is reported on standard error with the library's message and
 * ends with exit code 1; when the disk is full it says so in a line of its
 * own, from the system's error number.
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <tarnwick/tarnwick.h>

/* After each entry; returns nonzero to go on. */
static int report(void* user, const tarnwick_entry* entry, const char* path, int skipped) {
    (void)user;
    if (entry->kind == TARNWICK_ENTRY_FOLDER)
        printf("made %s/\n", path);
    else if (skipped)
        printf("kept %s\n", path);
    else
        printf("wrote %s (%lld bytes)\n", path, (long long)entry->size);
    return 1;
}

int main(int argc, char** argv) {
    /* Both structs carry their size: start them from their _INIT. */
    tarnwick_open_options open = TARNWICK_OPEN_OPTIONS_INIT;
    tarnwick_expand_options expand = TARNWICK_EXPAND_OPTIONS_INIT;
    tarnwick_archive* archive;
    int failed;

    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: expand_archive ARCHIVE FOLDER [PASSWORD]\n");
        return 2;
    }
    if (argc == 4) {
        /* The library copies the password: argv may change after the open. */
        open.password = argv[3];
        open.password_length = strlen(argv[3]);
    }
    expand.overwrite = TARNWICK_OVERWRITE_SKIP;
    expand.on_entry = report;

    archive = tarnwick_new();
    if (!archive) {
        fprintf(stderr, "expand_archive: out of memory\n");
        return 1;
    }
    failed = tarnwick_open_file(archive, argv[1], &open) != TARNWICK_OK ||
             tarnwick_expand(archive, argv[2], &expand) != TARNWICK_OK;
    if (failed) {
        fflush(stdout);
        fprintf(stderr, "expand_archive: %s: %s\n", argv[1], tarnwick_error(archive));
        if (tarnwick_system_error(archive) == ENOSPC)
            fprintf(stderr, "expand_archive: make room on the disk and run it again\n");
    }
    tarnwick_free(archive);
    return failed;
}
