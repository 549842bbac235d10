// What the fuzz targets share.
//
// Each target is one entry function over an input's bytes, which returns 0
// when the input was sound (an archive read whole, a decode that finished)
// and the failure's status otherwise; every seed is sound. In the fuzz
// build (scripts/fuzz.sh, clang) TARNWICK_FUZZ_ENTRY makes it the
// program's LLVMFuzzerTestOneInput; in the ordinary build all targets are
// linked into one test program (fuzz/replay_test.cpp, built with
// TARNWICK_FUZZ_REPLAY), which calls them on every seed and every earlier
// finding.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

// An input broke a property of the library: that is a finding, so the
// process ends where the fuzzer (or the test run) sees it.
[[noreturn]] inline void FuzzCheckFailed(const char* condition, const char* file, int line) {
    fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, condition);
    fflush(stderr);
    abort();
}

#define FUZZ_CHECK(condition)                                                      \
    do {                                                                           \
        if (!(condition)) FuzzCheckFailed(#condition, __FILE__, __LINE__);        \
    } while (0)

#ifdef TARNWICK_FUZZ_REPLAY
#define TARNWICK_FUZZ_ENTRY(function)
#else
#define TARNWICK_FUZZ_ENTRY(function)                                              \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {      \
        function(data, size);                                                      \
        return 0;                                                                  \
    }
#endif

// The targets. Each folder of seeds (fuzz/corpus/NAME) and of findings
// (fuzz/regressions/NAME) is named as the target's program,
// tarnwick-fuzz-NAME.
int FuzzArchive(const uint8_t* data, size_t size);      // "archive"
int FuzzStream(const uint8_t* data, size_t size);       // "stream"
int FuzzDecodeBody(const uint8_t* data, size_t size);   // "body"
int FuzzRoundTrip(const uint8_t* data, size_t size);    // "round-trip"
int FuzzApiCalls(const uint8_t* data, size_t size);     // "api-calls"
