// tarnwick.js reads and writes two records of the C interface in the
// library's memory by offset. Should the header change them, this build
// fails here rather than the page reading the wrong bytes.
#include <stddef.h>

#include "tarnwick/tarnwick.h"

static_assert(sizeof(void*) == 4 && sizeof(size_t) == 4, "wasm32");

static_assert(offsetof(tarnwick_open_options, size) == 0);
static_assert(offsetof(tarnwick_open_options, password) == 4);
static_assert(offsetof(tarnwick_open_options, password_length) == 8);
static_assert(offsetof(tarnwick_open_options, ask_password) == 12);
static_assert(offsetof(tarnwick_open_options, max_attempts) == 20);
static_assert(offsetof(tarnwick_open_options, code_page) == 24);
static_assert(sizeof(tarnwick_open_options) == 28);

static_assert(offsetof(tarnwick_entry, name) == 0);
static_assert(offsetof(tarnwick_entry, name_length) == 4);
static_assert(offsetof(tarnwick_entry, kind) == 8 && sizeof(tarnwick_entry_kind) == 4);
static_assert(offsetof(tarnwick_entry, size) == 16);
static_assert(offsetof(tarnwick_entry, creation_time) == 24);
static_assert(offsetof(tarnwick_entry, last_access_time) == 32);
static_assert(offsetof(tarnwick_entry, last_write_time) == 40);
static_assert(sizeof(tarnwick_entry) == 64);
