// How the extractor ends: the one place that turns a failure into the
// console's message and the exit code.
//
// Exit codes: 0 a finished run; 1 no valid archive or a wrong password
// three times; 2 every other failure.
#pragma once

#include "core/common/status.h"
#include "core/container/archive_session.h"

// Writes out the buffered console output and ends the process.
[[noreturn]] void EndProcess(int exitCode);

// Ends the run for session->failure, with the message of its status:
//   not an archive   "This file is broken.  Cannot expand.  Press ENTER key."
//                    BEL, waits for a line; exit code 1
//   wrong password   no message; exit code 1
//   read error       "File read error.",
//   damaged block, bad record, refused name
//                    "This file is broken.",
//   write error      "File write error.",
//   no memory        no message: each then "Press Enter key." BEL, waits for
//                    a line; exit code 2
//   folder           "Cannot make folder : " folder BEL; exit code 2
// The archive is closed first; the expansion has already removed a
// partly written file.
[[noreturn]] void FailureExit(ArchiveSession* session);
