// Time stamps as the archive stores them: FILETIMEs, 100-nanosecond
// intervals since 1601-01-01 UTC.
#pragma once

#include <stdint.h>

// A FILETIME from seconds and nanoseconds since 1970 (0 before 1601).
uint64_t FileTimeFromUnix(int64_t seconds, int64_t nanoseconds);
