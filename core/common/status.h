// Failures as results.
//
// The code that finds a failure records it in a Failure record that belongs
// to the call (the archive session, or the caller's own) and returns false;
// each caller passes the false on. The first failure of a call is the one
// kept: what goes wrong after it (a write after a failed read) is its
// consequence, not news. Only the extractor's driver turns a failure into
// a message and an exit code.
#pragma once

#include <stdint.h>

#include "core/common/byte_string.h"

enum StatusCode {
    kStatusOk = 0,
    kStatusNotArchive,     // no archive frame: the trailer's length or the signature is wrong
    kStatusWrongPassword,  // the password does not match the archive's check value
    kStatusReadError,      // the archive cannot be opened, moved in or read, or ends early
    kStatusDamagedBlock,   // a block fails its CRC
    kStatusBadRecord,      // a record or compressed data outside the format
    kStatusRefusedName,    // an entry name that would leave the target folder
    kStatusWriteError,     // an output file cannot be created, written, time-stamped or closed
    kStatusFolderError,    // a folder that cannot be made
    kStatusNoMemory,
    kStatusFileExists,     // front ends: an existing file that may not be replaced
    kStatusCancelled,      // front ends: a callback asked to stop
    kStatusInvalidArgument,
};

struct Failure {
    StatusCode status;
    // Where: the file offset of a read error, the number (from 0) of a
    // damaged block, or -1.
    int64_t where;
    int systemError;  // the system's error number of a failed call, or 0
    ByteString name;  // the entry, file or folder concerned, or empty
};

// Records `status` unless a failure is recorded already; returns false.
inline bool Fail(Failure* failure, StatusCode status, int64_t where = -1, int systemError = 0) {
    if (failure->status == kStatusOk) {
        failure->status = status;
        failure->where = where;
        failure->systemError = systemError;
    }
    return false;
}

// Fail, naming the entry, file or folder concerned.
bool FailNamed(Failure* failure, StatusCode status, const char* name, int systemError = 0);

// Back to no failure (keeps the name's memory).
void ClearFailure(Failure* failure);
