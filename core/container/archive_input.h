// Where the archive's bytes come from: a file, or a buffer in memory that
// the caller keeps alive while the archive is open. The frame reader and
// the block stream read through this and do not know which.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

struct ArchiveInput {
    FileHandle handle;  // kInvalidFileHandle for memory (or while closed)
    const uint8_t* memory;
    int64_t memorySize;
    int64_t memoryPosition;
};

// An input that is not open: no file, no memory.
void ClearArchiveInput(ArchiveInput* input);
bool ArchiveInputIsOpen(const ArchiveInput* input);

int64_t InputSize(const ArchiveInput* input);
// `count` bytes at the position, moving it on; false unless all of them came.
bool InputRead(ArchiveInput* input, void* buffer, uint32_t count);
// To an absolute position; false for a negative one.
bool InputSeek(ArchiveInput* input, int64_t position);
int64_t InputTell(const ArchiveInput* input);  // -1 when the system cannot tell
// Closes the file (false when the system fails to) or forgets the memory.
bool InputClose(ArchiveInput* input);
