// Fuzz target: entry records from a stranger in a sound frame, read through
// the C interface every way they can be read (fuzz/archive_check.h). The
// target cuts the bytes into blocks, scrambles and checks them as the
// packer does, so every byte reaches the record reader and the decoder.
//
//   flags      1 byte: bit 0 set: protected by the password "secret",
//              which is tried second (after "wrong")
//   choice     4 bytes, little-endian: how each entry is read
//   stream     the rest
#include <string.h>

#include <string>
#include <vector>

#include "fuzz/archive_check.h"
#include "fuzz/fuzz_target.h"
#include "packer/archive_writer.h"

int FuzzStream(const uint8_t* data, size_t size) {
    if (size < 5) return TARNWICK_INVALID_ARGUMENT;
    ArchiveOptions options;
    options.message = "stream";
    if (data[0] & 1) options.password = "secret";
    uint32_t choice;
    memcpy(&choice, data + 1, 4);
    const ArchiveImage image = BuildArchive(options, std::vector<uint8_t>(data + 5, data + size));
    const tarnwick_status status =
        CheckArchiveReading(image.bytes.data(), image.bytes.size(), {"wrong", "secret"}, choice);
    // The frame is sound and the password right: only the stream can fail.
    FUZZ_CHECK(status != TARNWICK_NOT_ARCHIVE && status != TARNWICK_WRONG_PASSWORD &&
               status != TARNWICK_DAMAGED_BLOCK);
    return status;
}

TARNWICK_FUZZ_ENTRY(FuzzStream)
