// Statuses printed by name in test failures ("kStatusWriteError",
// "TARNWICK_WRITE_ERROR"), not as numbers. gtest finds these PrintTo
// functions beside the enums; include this header wherever statuses are
// compared, so that every test prints them the same way.
#pragma once

#include <ostream>

#include "core/common/status.h"
#include "tarnwick/tarnwick.h"

const char* StatusCodeName(StatusCode status);            // nullptr for a value with no name
const char* TarnwickStatusName(tarnwick_status status);  // the same

void PrintTo(StatusCode status, std::ostream* out);
void PrintTo(tarnwick_status status, std::ostream* out);
