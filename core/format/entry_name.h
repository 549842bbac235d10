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
// (CON, PRN, AUX, NUL, COM1..9, LPT1..9, with any extension). The name is
// stepped in `codePage` (CharNextInCodePage): a stored name in the code
// page it was made for, a name for this system's files in kSystemCodePage.
bool EntryNameIsSafe(const char* name, unsigned codePage);
