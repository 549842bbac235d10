// The password prompt of a protected archive: three tries, each line
// compared by its CRC-16/UMTS with the check value of the descriptor.
// The accepted line's bytes are then mixed into every data byte.
#pragma once

#include "core/container/archive_session.h"

// True with an accepted password in the session; after the third wrong
// line false, with kStatusWrongPassword recorded (the run then ends
// without a message).
bool PromptPassword(ArchiveSession* session);
