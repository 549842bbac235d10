/*
 * Turns each StatusCode and tarnwick_status value into the text of its enumerator, and gives gtest
 * a PrintTo for each enum that prints that text. A value that matches no case falls out of its
 * switch to a null name, and PrintTo then prints the enum's type name and the integer instead. The
 * two enums are handled side by side; neither is converted into the other.
 */
#include "tests/support/status_names.h"

// No default: a status added to either enum without a name here is a
// compiler warning.
const char* StatusCodeName(StatusCode status) {
    switch (status) {
        case kStatusOk: return "kStatusOk";
        case kStatusNotArchive: return "kStatusNotArchive";
        case kStatusWrongPassword: return "kStatusWrongPassword";
        case kStatusReadError: return "kStatusReadError";
        case kStatusDamagedBlock: return "kStatusDamagedBlock";
        case kStatusBadRecord: return "kStatusBadRecord";
        case kStatusRefusedName: return "kStatusRefusedName";
        case kStatusWriteError: return "kStatusWriteError";
        case kStatusFolderError: return "kStatusFolderError";
        case kStatusNoMemory: return "kStatusNoMemory";
        case kStatusFileExists: return "kStatusFileExists";
        case kStatusCancelled: return "kStatusCancelled";
        case kStatusInvalidArgument: return "kStatusInvalidArgument";
    }
    // Reached only by a value no case matches, such as an integer cast to StatusCode; callers take
    // null as "no name".
    return nullptr;
}

// The same mapping for the C interface's enum, which has TARNWICK_END besides the values that
// parallel StatusCode's.
const char* TarnwickStatusName(tarnwick_status status) {
    switch (status) {
        case TARNWICK_OK: return "TARNWICK_OK";
        case TARNWICK_END: return "TARNWICK_END";
        case TARNWICK_NOT_ARCHIVE: return "TARNWICK_NOT_ARCHIVE";
        case TARNWICK_WRONG_PASSWORD: return "TARNWICK_WRONG_PASSWORD";
        case TARNWICK_READ_ERROR: return "TARNWICK_READ_ERROR";
        case TARNWICK_DAMAGED_BLOCK: return "TARNWICK_DAMAGED_BLOCK";
        case TARNWICK_BAD_RECORD: return "TARNWICK_BAD_RECORD";
        case TARNWICK_REFUSED_NAME: return "TARNWICK_REFUSED_NAME";
        case TARNWICK_WRITE_ERROR: return "TARNWICK_WRITE_ERROR";
        case TARNWICK_FOLDER_ERROR: return "TARNWICK_FOLDER_ERROR";
        case TARNWICK_NO_MEMORY: return "TARNWICK_NO_MEMORY";
        case TARNWICK_FILE_EXISTS: return "TARNWICK_FILE_EXISTS";
        case TARNWICK_CANCELLED: return "TARNWICK_CANCELLED";
        case TARNWICK_INVALID_ARGUMENT: return "TARNWICK_INVALID_ARGUMENT";
    }
    return nullptr;
}

// A value outside the enum (a corrupted result) still shows its number.
void PrintTo(StatusCode status, std::ostream* out) {
    const char* name = StatusCodeName(status);
    // With a name only the name is printed; a value of 42 with no case would print as "StatusCode
    // 42".
    if (name) *out << name;
    else *out << "StatusCode " << static_cast<int>(status);
}

void PrintTo(tarnwick_status status, std::ostream* out) {
    const char* name = TarnwickStatusName(status);
    if (name) *out << name;
    else *out << "tarnwick_status " << static_cast<int>(status);
}
