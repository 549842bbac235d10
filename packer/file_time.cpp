/*
 * Converts Unix seconds and nanoseconds to a FILETIME, giving 0 before 1601.
 */
#include "packer/file_time.h"

uint64_t FileTimeFromUnix(int64_t seconds, int64_t nanoseconds) {
    const int64_t kSecondsFrom1601To1970 = 11644473600;
    int64_t s = seconds + kSecondsFrom1601To1970;
    if (s < 0) return 0;
    return static_cast<uint64_t>(s) * 10000000u + static_cast<uint64_t>(nanoseconds / 100);
}
