#include "core/common/status.h"

#include <string.h>

bool FailNamed(Failure* failure, StatusCode status, const char* name, int systemError) {
    if (failure->status != kStatusOk) return false;
    Fail(failure, status, -1, systemError);
    // The name is detail: without memory for it the status still stands.
    (void)ByteStringAssign(&failure->name, name, strlen(name));
    return false;
}

void ClearFailure(Failure* failure) {
    failure->status = kStatusOk;
    failure->where = -1;
    failure->systemError = 0;
    ByteStringClear(&failure->name);
}
