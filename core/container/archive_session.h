// ArchiveSession: the state of one open archive.
//
// Everything the frame reader and the block stream know about an archive
// lives here, in a record the caller owns (one per archive: two archives
// open at once are two sessions). It is fixed in size apart from its byte
// strings; nothing else in the core keeps archive state. A failure found
// while the archive is read is recorded in `failure`, and the call that
// found it returns false.
#pragma once

#include <stdint.h>

#include "core/common/byte_string.h"
#include "core/format/format.h"
#include "core/common/status.h"
#include "core/container/archive_input.h"

// Blocks are read from the file this many at a time.
static const int kReadAheadBlocks = 16;

struct ArchiveSession {
    // Frame.
    ArchiveInput input;      // the file (or memory) that holds the archive
    ByteString archivePath;  // the file's path; empty for memory
    int64_t archiveLength;   // from the trailer: signature to end of file
    // Where the archive ends: the end of the file, or the start of a signed
    // program's certificate table (less the signer's alignment).
    int64_t fileEnd;
    uint8_t signature[kSignatureSize];
    ByteString message;      // the archive's message, as stored
    bool messageRead;        // the whole message has been read
    // The open failed because the file has no room for an archive: shorter
    // than a trailer, or a trailer length that leaves none for the signature.
    bool noRoomForArchive;
    ByteString runCommand;   // possibly empty
    bool passwordFlag;
    uint16_t passwordCheck;  // CRC-16/UMTS of the password
    ByteString password;     // the accepted password
    // The code page the entry names are stored in, as the safety check
    // steps them (CharNextInCodePage); 0: the system's.
    unsigned codePage;

    // Block stream. blockBuffer[0 .. blockLength) are the current block's
    // descrambled data bytes once the block has passed its check.
    uint8_t blockBuffer[kBlockSize];
    int64_t blockLength;
    int64_t streamPosition;  // stream bytes delivered so far
    // File offsets of the next block and of the trailer, taken when the
    // first block is opened (-1 before); the blocks are read one after
    // another, so neither needs asking the system again.
    int64_t nextBlockOffset;
    int64_t streamEnd;
    // File bytes from nextBlockOffset on, read but not yet opened as blocks:
    // readAhead[readAheadStart .. readAheadEnd). Whole blocks, up to the
    // trailer. readAheadOff after a read of several blocks failed.
    uint8_t readAhead[kReadAheadBlocks * kBlockSize];
    int32_t readAheadStart;
    int32_t readAheadEnd;
    bool readAheadOff;
    uint32_t crcRegister;  // 16 significant bits
    bool endOfArchive;     // set when the stream's last byte is delivered
    uint32_t keystreamState;
    int32_t passwordIndex;  // 1-based index of the next password byte

    Failure failure;  // the first failure met; kStatusOk while there is none
};

// Makes a session with nothing open and no failure, over whatever the
// memory held: call it on new memory, or after FreeArchiveSession.
void InitArchiveSession(ArchiveSession* session);

// Closes what is still open and releases the session's strings.
void FreeArchiveSession(ArchiveSession* session);

inline bool SessionFailed(const ArchiveSession* session) { return session->failure.status != kStatusOk; }
