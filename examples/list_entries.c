/*
 * list_entries: lists the archives named on the command line, all in one
 * process: each archive's path, then one line per entry with its size and
 * its stored name. A folder shows "-" for its size and its name ends in a
 * backslash.
 *
 *     list_entries setup.exe docs.bin
 *
 * An archive that cannot be read (not an archive, damaged, protected) is
 * reported on standard error with the library's message; the others are
 * still listed, and the exit code is then 1.
 */
#include <stdio.h>

#include <tarnwick/tarnwick.h>

/* Lists one archive; returns 0 when all of it could be read. */
static int list_archive(tarnwick_archive* archive, const char* path) {
    tarnwick_entry entry;

    printf("%s:\n", path);
    /* Opening closes what the handle had open before, failed or not. */
    if (tarnwick_open_file(archive, path, NULL) == TARNWICK_OK) {
        while (tarnwick_next_entry(archive, &entry) == TARNWICK_OK) {
            if (entry.kind == TARNWICK_ENTRY_FOLDER) /* "x" shows as "x\"; "", the target itself, as "." */
                printf("%12s  %s%s\n", "-", entry.name_length ? entry.name : ".", entry.name_length ? "\\" : "");
            else
                printf("%12lld  %s\n", (long long)entry.size, entry.name);
        }
    }
    /* The walk ends with TARNWICK_END, which is not a failure. */
    if (tarnwick_status_of(archive) != TARNWICK_OK) {
        fflush(stdout);
        fprintf(stderr, "list_entries: %s: %s\n", path, tarnwick_error(archive));
        return 1;
    }
    return 0;
}

int main(int argc, char** argv) {
    tarnwick_archive* archive;
    int failed = 0;
    int i;

    if (argc < 2) {
        fprintf(stderr, "usage: list_entries ARCHIVE...\n");
        return 2;
    }
    /* One handle for all of them. */
    archive = tarnwick_new();
    if (!archive) {
        fprintf(stderr, "list_entries: out of memory\n");
        return 1;
    }
    for (i = 1; i < argc; i++)
        failed |= list_archive(archive, argv[i]);
    tarnwick_free(archive);
    return failed;
}
