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

void RunSequence() {
    // This run's archive session, and the expansion's state (the history
    // table: 6 MB) once the archive is open.
    static ArchiveSession session;
    InitArchiveSession(&session);

    // Only exactly two arguments, the first exactly "/e" (case-sensitive),
    // select explicit-archive mode.
    bool explicitArchive = PlatformArgumentCount() == 2 && strcmp(PlatformArgument(1), "/e") == 0;
    OpenArchive(&session, explicitArchive);

    ExpansionState* state = (ExpansionState*)calloc(1, sizeof(ExpansionState));
    ByteString targetFolder = {};
    if (!state || !DirectoryOf(ByteStringText(&session.archivePath), &targetFolder))
        Fail(&session.failure, kStatusNoMemory);
    if (SessionFailed(&session) || !ExpandArchive(state, &session, ByteStringText(&targetFolder)))
        FailureExit(&session);

    // The whole command goes to the shell as the file to open, unsplit.
    if (session.runCommand.length != 0 && PlatformShellStart(ByteStringText(&session.runCommand)) <= 32) {
        ConsoleWriteText("Couldn't run ");
        ConsoleWriteText(ByteStringText(&session.runCommand));
        ConsoleWrite(&kBell, 1);
        ConsoleLineEnd();
    }
    EndProcess(0);
}
