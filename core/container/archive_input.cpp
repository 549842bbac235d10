/*
 * Sends each call either to the file functions or to a position over the caller's buffer. A set
 * memory pointer decides, and it takes precedence over the handle.
 */
#include "core/container/archive_input.h"

#include <string.h>

#include "core/container/file_ops.h"

void ClearArchiveInput(ArchiveInput* input) {
    input->handle = kInvalidFileHandle;
    input->memory = nullptr;
    input->memorySize = 0;
    input->memoryPosition = 0;
}

bool ArchiveInputIsOpen(const ArchiveInput* input) {
    return input->handle != kInvalidFileHandle || input->memory != nullptr;
}

int64_t InputSize(const ArchiveInput* input) {
    return input->memory ? input->memorySize : FileSize64(input->handle);
}

bool InputRead(ArchiveInput* input, void* buffer, uint32_t count) {
    if (!input->memory) return ReadExact(input->handle, buffer, count);
    // A position past the end reads nothing, as a file's does.
    int64_t left = input->memorySize - input->memoryPosition;
    if (left < (int64_t)count) {
        // A short read uses up what was left and fails without copying. A position already past
        // the end stays where it is.
        if (left > 0) input->memoryPosition = input->memorySize;
        return false;
    }
    if (count) memcpy(buffer, input->memory + input->memoryPosition, count);
    input->memoryPosition += count;
    return true;
}

bool InputSeek(ArchiveInput* input, int64_t position) {
    if (!input->memory) return Seek64(input->handle, position);
    if (position < 0) return false;
    // Positions past the end are accepted; the next read from there fails.
    input->memoryPosition = position;
    return true;
}

int64_t InputTell(const ArchiveInput* input) {
    return input->memory ? input->memoryPosition : Tell64(input->handle);
}

bool InputClose(ArchiveInput* input) {
    // Memory or an unopened handle counts as closed; only a real file reaches PlatformClose. The
    // input is cleared either way.
    bool closed = input->memory || input->handle == kInvalidFileHandle || PlatformClose(input->handle);
    ClearArchiveInput(input);
    return closed;
}
