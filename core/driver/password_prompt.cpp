#include "core/driver/password_prompt.h"

#include "core/common/console.h"
#include "core/container/open_archive.h"

bool PromptPassword(ArchiveSession* session) {
    ByteString line = {};
    bool accepted = false;
    for (int tries = 0; tries < 3 && !accepted && !SessionFailed(session); tries++) {
        ConsoleWriteText("Password : ");
        ConsoleFlush();
        ConsoleReadLine(&line);
        accepted = TryPassword(session, ByteStringText(&line), line.length);
    }
    ByteStringFree(&line);
    return accepted || Fail(&session->failure, kStatusWrongPassword);
}
