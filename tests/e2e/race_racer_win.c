/* The racer under wine: a Windows program, so that it meets the extractor
 * where Windows programs meet, in the share modes of the files and folders
 * each holds (wine enforces them among its own processes only).
 *
 *   race_racer_win.exe TARGET OUTSIDE
 *
 * Marks itself ready (TARGET\racer-ready), waits for TARGET\sub\f0000.txt,
 * then tries to move TARGET\sub away and put a link to OUTSIDE in its
 * place. Prints "moved" or "refused" and the system's error. */
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 2;
    wchar_t ready[1024], first[1024], sub[1024], away[1024];
    swprintf(ready, 1024, L"%ls\\racer-ready", argv[1]);
    swprintf(first, 1024, L"%ls\\sub\\f0000.txt", argv[1]);
    swprintf(sub, 1024, L"%ls\\sub", argv[1]);
    swprintf(away, 1024, L"%ls\\away", argv[1]);
    HANDLE mark = CreateFileW(ready, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (mark == INVALID_HANDLE_VALUE) return 2;
    CloseHandle(mark);
    DWORD start = GetTickCount();
    while (GetFileAttributesW(first) == INVALID_FILE_ATTRIBUTES) {
        if (GetTickCount() - start > 60000) {
            printf("no file\n");
            return 1;
        }
    }
    if (!MoveFileW(sub, away)) {
        printf("refused %lu\n", GetLastError());
        return 0;
    }
    BOOL linked = CreateSymbolicLinkW(sub, argv[2], SYMBOLIC_LINK_FLAG_DIRECTORY);
    printf("moved %s\n", linked ? "linked" : "unlinked");
    return 0;
}
