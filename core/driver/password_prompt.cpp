/*
 * Asks for the archive's password on the console, with echo off while each line is typed, and
 * hands each line to TryPassword, for at most three tries.
 */
#include "core/driver/password_prompt.h"

#include "core/container/open_archive.h"
#include "core/driver/console.h"
#include "platform/platform.h"

bool PromptPassword(ArchiveSession* session) {
    ByteString line = {};
    bool accepted = false;
    // A session failure inside TryPassword also ends the loop, so no further prompt follows it.
    for (int tries = 0; tries < 3 && !accepted && !SessionFailed(session); tries++) {
        ConsoleWriteText("Password : ");
        ConsoleFlush();
        PlatformConsoleEcho(false);
        ConsoleReadLine(&line);
        // The Enter that ended the hidden line was not shown either.
        if (PlatformConsoleEcho(true)) ConsoleWriteText("\r\n");
        accepted = TryPassword(session, ByteStringText(&line), line.length);
    }
    ByteStringFree(&line);
    return accepted || Fail(&session->failure, kStatusWrongPassword);
}
