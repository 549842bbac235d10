#include "core/driver/failure_exit.h"

#include "core/container/archive_input.h"
#include "core/driver/console.h"
#include "platform/platform.h"

void EndProcess(int exitCode) {
    ConsoleFlush();
    PlatformExit(exitCode);
}

namespace {

enum ExitShape {
    kPressEnter,     // the text, then "Press Enter key." BEL and a wait
    kWaitForEnter,   // the text (which asks for Enter itself) and a wait
    kNameAndBell,    // the text, the failure's name and BEL on one line
    kEndAtOnce,      // nothing
};

struct FailureExitRow {
    StatusCode status;
    const char* text;  // null: none
    ExitShape shape;
    int exitCode;
};

const FailureExitRow kFailureExits[] = {
    {kStatusNotArchive, "This file is broken.  Cannot expand.  Press ENTER key.\a", kWaitForEnter, 1},
    {kStatusWrongPassword, nullptr, kEndAtOnce, 1},
    {kStatusReadError, "File read error.", kPressEnter, 2},
    {kStatusDamagedBlock, "This file is broken.", kPressEnter, 2},
    {kStatusBadRecord, "This file is broken.", kPressEnter, 2},
    {kStatusRefusedName, "This file is broken.", kPressEnter, 2},
    {kStatusWriteError, "File write error.", kPressEnter, 2},
    {kStatusFolderError, "Cannot make folder : ", kNameAndBell, 2},
};
// Any other status (memory ran out): "Press Enter key." alone.
const FailureExitRow kOtherFailure = {kStatusNoMemory, nullptr, kPressEnter, 2};

}  // namespace

void FailureExit(ArchiveSession* session) {
    const FailureExitRow* row = &kOtherFailure;
    for (const FailureExitRow& r : kFailureExits)
        if (r.status == session->failure.status) row = &r;

    if (row->text) ConsoleWriteText(row->text);
    switch (row->shape) {
        case kPressEnter:
            if (row->text) ConsoleLineEnd();
            InputClose(&session->input);
            ConsoleWriteText("Press Enter key.\a");
            ConsoleLineEnd();
            ConsoleDiscardLine();
            break;
        case kWaitForEnter:
            ConsoleLineEnd();
            ConsoleDiscardLine();
            InputClose(&session->input);
            break;
        case kNameAndBell:
            ConsoleWriteText(ByteStringText(&session->failure.name));
            ConsoleWrite(&kBell, 1);
            ConsoleLineEnd();
            break;
        case kEndAtOnce:
            break;
    }
    EndProcess(row->exitCode);
}
