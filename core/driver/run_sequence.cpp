#include "core/driver/run_sequence.h"

#include <stdlib.h>
#include <string.h>

#include "core/common/directory_of.h"
#include "core/common/version.h"
#include "core/container/open_archive.h"
#include "core/driver/console.h"
#include "core/driver/extraction.h"
#include "core/driver/failure_exit.h"
#include "core/driver/password_prompt.h"
#include "platform/platform.h"

// The title is the extractor's own, the same in every release.
static const char kBanner[] = "*** Tarnwick Ver. 2.11 ***  Tarnwick self-extractor";

// The archive's message, as it is read: one write and flush per character,
// so that a double-byte character is never split.
static void PrintArchiveMessage(const ByteString* message) {
    if (message->length == 0) return;
    for (const char* p = message->bytes; *p;) {
        const char* next = PlatformCharNext(p);
        ConsoleWrite(p, (size_t)(next - p));
        ConsoleFlush();
        p = next;
    }
    ConsoleLineEnd();
}

// Prints the banner, chooses the archive file from the mode, opens it and
// settles the password. Returns only on success.
static void OpenArchive(ArchiveSession* session, bool explicitArchive) {
    ConsoleWriteText(kBanner);
    ConsoleLineEnd();
    const char* path = explicitArchive ? PlatformArgument(2) : PlatformModulePath();
    if (!path) Fail(&session->failure, kStatusReadError);
    else if (!ByteStringAssign(&session->archivePath, path, strlen(path))) Fail(&session->failure, kStatusNoMemory);
    if (SessionFailed(session)) FailureExit(session);
    if (explicitArchive) PlatformImportPath(session->archivePath.bytes);

    bool opened = OpenArchiveFile(session);
    // The message is shown once it is read whole, even when the frame
    // fails after it.
    if (session->messageRead) PrintArchiveMessage(&session->message);
    if (!opened) FailureExit(session);
    if (session->passwordFlag && !PromptPassword(session)) FailureExit(session);
}

// The whole command goes to the shell as the file to open, unsplit. A
// relative name that the expansion wrote (a file in the target folder) is
// started by its full name, in the target folder: where the program was
// started from must not matter. Anything else (an absolute path, a system
// program) goes as it is stored.
static uintptr_t StartRunCommand(const char* command, const ByteString* targetFolder) {
    const bool relative = command[0] != '\\' && command[0] != '/' && !(command[0] != 0 && command[1] == ':');
    ByteString full = {};
    uintptr_t result = 0;
    bool started = false;
    if (relative && ByteStringAssign(&full, targetFolder->bytes, targetFolder->length) &&
        ByteStringAppendText(&full, command)) {
        uint32_t attributes = PlatformFileAttributes(ByteStringText(&full));
        if (attributes != kPlatformNoAttributes && !(attributes & kPlatformAttributeDirectory)) {
            result = PlatformShellStart(ByteStringText(&full), ByteStringText(targetFolder));
            started = true;
        }
    }
    ByteStringFree(&full);
    return started ? result : PlatformShellStart(command, nullptr);
}

void RunSequence() {
    // This run's archive session, and the expansion's state (about 170 KB,
    // and 24 KB for each history slot a file entry takes) once the archive
    // is open.
    static ArchiveSession session;
    InitArchiveSession(&session);

    // Only exactly two arguments, the first exactly "/e" (case-sensitive),
    // select explicit-archive mode.
    bool explicitArchive = PlatformArgumentCount() == 2 && strcmp(PlatformArgument(1), "/e") == 0;
    OpenArchive(&session, explicitArchive);

    // What is written carries the Mark of the Web of what was downloaded.
    PlatformTakeZoneMark(ByteStringText(&session.archivePath));
    ExpansionState* state = (ExpansionState*)calloc(1, sizeof(ExpansionState));
    ByteString targetFolder = {};
    if (!state || !DirectoryOf(ByteStringText(&session.archivePath), &targetFolder))
        Fail(&session.failure, kStatusNoMemory);
    if (SessionFailed(&session) || !ExpandArchive(state, &session, ByteStringText(&targetFolder)))
        FailureExit(&session);

    if (session.runCommand.length != 0 && StartRunCommand(ByteStringText(&session.runCommand), &targetFolder) <= 32) {
        ConsoleWriteText("Couldn't run ");
        ConsoleWriteText(ByteStringText(&session.runCommand));
        ConsoleWrite(&kBell, 1);
        ConsoleLineEnd();
    }
    EndProcess(0);
}
