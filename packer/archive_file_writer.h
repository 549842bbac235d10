// Writes an archive to a file as its stream grows: the leading program,
// the signature and raw head, then every block as soon as its 4,096 data
// bytes are there, and at the end the last block and the trailer. The
// keystream and the block checks run as in BuildArchive, which builds the
// same bytes in memory, with the same block writer.
//
// With an alignment, zero bytes between the leading program and the
// archive make the file's length a multiple of it (a signer of a Windows
// program then adds no padding of its own behind the archive). They are
// never read: the archive's start follows from its length. Their number
// is known only once the last block is out, so the archive is first
// written right behind the program and then moved up, within the file,
// by the padding.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <vector>

#include "packer/archive_writer.h"

class ArchiveFileWriter {
public:
    // Writes options.leading and the archive's head to `file`. Throws
    // std::runtime_error when a write fails (as every member does).
    // An alignment above 1 needs `file` open for reading too.
    ArchiveFileWriter(FILE* file, const ArchiveOptions& options, uint32_t alignment = 1);

    void Append(const uint8_t* bytes, size_t count);
    void Append(const std::vector<uint8_t>& bytes) { Append(bytes.data(), bytes.size()); }

    // The last block, the trailer and the padding; the file is not closed.
    void Finish();

    uint64_t StreamBytes() const { return streamBytes_; }
    uint64_t FileBytes() const { return fileBytes_; }
    uint64_t PaddingBytes() const { return paddingBytes_; }

private:
    void Write(const uint8_t* bytes, size_t count);
    void WriteBlock();
    void MoveArchiveUp(uint64_t by);

    FILE* file_;
    BlockStreamState state_;
    std::vector<uint8_t> block_;  // data bytes of the block being filled
    std::vector<uint8_t> framed_;  // the block as written
    uint64_t streamBytes_ = 0;
    uint64_t fileBytes_ = 0;
    uint64_t archiveStart_ = 0;
    uint32_t alignment_;
    uint64_t paddingBytes_ = 0;
};
