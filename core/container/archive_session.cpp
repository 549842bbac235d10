/*
 * Sets a session to empty and tears it down. Zeroing makes every ByteString null, and the input,
 * next-block offset and failure position then get their "nothing" values.
 */
#include "core/container/archive_session.h"

#include <string.h>

void InitArchiveSession(ArchiveSession* session) {
    memset(session, 0, sizeof *session);
    ClearArchiveInput(&session->input);
    session->nextBlockOffset = -1;
    session->failure.where = -1;
}

void FreeArchiveSession(ArchiveSession* session) {
    if (ArchiveInputIsOpen(&session->input)) InputClose(&session->input);
    ByteStringFree(&session->archivePath);
    ByteStringFree(&session->message);
    ByteStringFree(&session->runCommand);
    ByteStringFree(&session->password);
    ByteStringFree(&session->failure.name);
    ClearArchiveInput(&session->input);
}
