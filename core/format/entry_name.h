// The rules an entry name follows: which names are folder entries, and
// which ones the extractor refuses because they would leave the target
// folder. The packer applies the same rules before it stores a name.
#pragma once

#include "core/common/byte_string.h"

// True when the entry is a folder entry. A record whose full name (target
// folder and entry name) ends in "\." is one; target folders end in a
// backslash, so its entry name is "." (the target folder itself) or ends
// in "\.". An empty target folder (the current one) reads "." the same
// way, where the full name alone would make it a file named "." that
// nothing can create, and the rest of the stream would be misread as its
// data.
bool IsFolderEntryName(const ByteString* name);

// True when an entry name stays inside the target folder: relative, no
// parent component ("..", also "..." or ".. ", with "\" or "/" between
// components), no ":" (drives, alternate streams), no Windows device name
// (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0..9 and LPT0..9, also with the
// superscript digits 1-3 of the code page, each with any extension).
// Where names are Windows names (`windowsNames`) also no "*" or "?" and no
// component that ends in a dot or a blank: Windows would search for them
// or drop the end, and the file would not be the one named. A component
// "." (the folder entry's mark) stays. The name is stepped in `codePage`
// (CharNextInCodePage): a stored name in the code page it was made for, a
// name for this system's files in kSystemCodePage.
bool EntryNameIsSafeFor(const char* name, unsigned codePage, bool windowsNames);

// The dot or blank that ends one component (a name without separators,
// `end` at its end, stepped in `codePage`) and that Windows would drop; 0
// when none does. The lone "." (the folder entry's mark) drops nothing.
char WindowsDroppedEnd(const char* begin, const char* end, unsigned codePage);

// EntryNameIsSafeFor with this system's names (PlatformHasWindowsNames):
// what an extractor can create here.
bool EntryNameIsSafe(const char* name, unsigned codePage);
