// What the person running the extractor sees of each file entry: the
// question before an existing file is overwritten, and the entry's line,
//
//   expanding : NAME ... end.
//   skipping : NAME
//
// whose "expanding" part stays open while the file is written, so that a
// failure's message continues it.
#pragma once

// Asks before an existing file is overwritten; true to overwrite. Anything
// but y or n is passed over without asking again; end of input keeps the
// file, since nobody is there to answer.
bool AskOverwrite(const char* fullName);

// The entry's line: "skipping : NAME" whole, or "expanding : NAME ... ",
// left open.
void ShowEntryLine(const char* fullName, bool keeping);

// Completes an "expanding" line once its file is in place.
void ShowEntryEnd();
