/*
 * Writes each entry's console dialogue: the overwrite question, asked again answer by answer until
 * y, n or end of input, and the entry's line, which is left open with a flush while the file is
 * expanded.
 */
#include "core/driver/entry_dialogue.h"

#include "core/driver/console.h"

bool AskOverwrite(const char* fullName) {
    ConsoleWriteText(fullName);
    ConsoleWriteText(" already exists. Overwrite? (Y/N) : \a");
    ConsoleFlush();
    for (;;) {
        int c = ConsoleReadAnswer();
        if (c == kConsoleEndOfInput) return false;
        // Folds lower case to upper, so y and n count too.
        if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
        if (c == 'Y') return true;
        if (c == 'N') return false;
    }
}

void ShowEntryLine(const char* fullName, bool keeping) {
    if (keeping) {
        ConsoleWriteText("skipping : ");
        ConsoleWriteText(fullName);
        ConsoleLineEnd();
        return;
    }
    ConsoleWriteText("expanding : ");
    ConsoleWriteText(fullName);
    ConsoleWriteText(" ... ");
    ConsoleFlush();
}

void ShowEntryEnd() {
    ConsoleWriteText("end.");
    ConsoleLineEnd();
}
