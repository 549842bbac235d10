/*
 * Streams an archive into a FILE as its stream grows. The constructor writes the leading program,
 * signature and head. Append gathers stream bytes into blocks of kBlockDataSize and frames each
 * one through AppendBlock with the shared state_ as soon as it is full. Finish writes the last
 * partial block and the trailer, then pads for alignment by moving the archive up. Finish must
 * follow every Append.
 */
#include "packer/archive_file_writer.h"

#include <errno.h>

#include <algorithm>
#include <stdexcept>

#include "core/format/format.h"
#include "packer/platform/packer_platform.h"

ArchiveFileWriter::ArchiveFileWriter(FILE* file, const ArchiveOptions& options, uint32_t alignment)
    : file_(file), alignment_(alignment) {
    state_ = StartBlockStream(options);
    block_.reserve(kBlockDataSize);
    Write(options.leading.data(), options.leading.size());
    // The archive, and so the trailer's length, starts at the signature, right behind the leading
    // program.
    archiveStart_ = fileBytes_;
    Write(kArchiveSignature, sizeof kArchiveSignature);
    std::vector<uint8_t> head = ArchiveHeadBytes(options);
    Write(head.data(), head.size());
}

void ArchiveFileWriter::Write(const uint8_t* bytes, size_t count) {
    // fileBytes_ counts every byte written; the trailer length and the alignment are worked out
    // from it.
    if (count > 0 && fwrite(bytes, 1, count, file_) != count) throw std::runtime_error("cannot write the archive");
    fileBytes_ += count;
}

void ArchiveFileWriter::WriteBlock() {
    // A stream ending exactly on a block boundary leaves block_ empty here, so Finish frames no
    // empty block.
    if (block_.empty()) return;
    framed_.clear();
    AppendBlock(framed_, state_, block_.data(), block_.size());
    Write(framed_.data(), framed_.size());
    block_.clear();
}

void ArchiveFileWriter::Append(const uint8_t* bytes, size_t count) {
    streamBytes_ += count;
    while (count > 0) {
        // n is the room left in the block: with 4,000 of 4,096 bytes held and count 300, 96 fill
        // it, it is written, and 204 start the next.
        size_t n = std::min(count, static_cast<size_t>(kBlockDataSize) - block_.size());
        block_.insert(block_.end(), bytes, bytes + n);
        bytes += n;
        count -= n;
        if (block_.size() == static_cast<size_t>(kBlockDataSize)) WriteBlock();
    }
}

void ArchiveFileWriter::Finish() {
    WriteBlock();
    // Computed before the trailer is written, so kTrailerSize is added; the low bytes hold it
    // little-endian and the rest stay zero.
    uint64_t length = fileBytes_ + kTrailerSize - archiveStart_;
    uint8_t trailer[kTrailerSize] = {};
    for (int i = 0; i < kTrailerLengthSize; ++i) trailer[i] = static_cast<uint8_t>(length >> (8 * i));
    Write(trailer, sizeof trailer);
    // With fileBytes_ 10,000 and alignment 512: 10,000 % 512 is 272, so the archive moves up 240
    // and the file ends at 10,240.
    if (alignment_ > 1 && fileBytes_ % alignment_ != 0) MoveArchiveUp(alignment_ - fileBytes_ % alignment_);
}

// Moves the archive `by` bytes towards the end of the file, last piece
// first so that nothing is overwritten before it is read, and fills the
// gap behind the leading program with zeros.
void ArchiveFileWriter::MoveArchiveUp(uint64_t by) {
    // The stdio buffer must reach the file before it is read back through the descriptor.
    if (fflush(file_) != 0) throw std::runtime_error("cannot write the archive");
    const int fd = fileno(file_);
    std::vector<uint8_t> piece(1 << 20);
    auto fail = [] { throw std::runtime_error("cannot move the archive behind its padding"); };
    for (uint64_t end = fileBytes_; end > archiveStart_;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), end - archiveStart_));
        end -= n;
        if (!ReadAt(fd, piece.data(), n, end)) fail();
        if (!WriteAt(fd, piece.data(), n, end + by)) fail();
    }
    std::fill(piece.begin(), piece.begin() + static_cast<ptrdiff_t>(by), 0);
    if (!WriteAt(fd, piece.data(), by, archiveStart_)) fail();
    // Later stdio writes then land after the moved archive, not inside it.
    if (fseeko(file_, 0, SEEK_END) != 0) fail();
    archiveStart_ += by;
    fileBytes_ += by;
    paddingBytes_ = by;
}
