// Fuzz target: an archive from a stranger, read from memory through the C
// interface, every way it can be read (fuzz/archive_check.h).
//
// An input is laid out as the extractor's replay takes it
// (fuzz/replay_e2e_test.cpp), so both share one corpus:
//
//   n          1 byte
//   answers    min(n, what is left) bytes: the extractor's standard input.
//              Here its lines (ended by LF, CR or CR LF) are the passwords
//              tried in turn
//   archive    the rest
//
// The archive's last 4 bytes (the trailer's reserved bytes, which no reader
// reads) choose how each entry is read.
//
// The block checks stop most changes to a sound archive at the first
// damaged block; the stream target reaches the records and the decoder.
#include <string.h>

#include <string>
#include <vector>

#include "fuzz/archive_check.h"
#include "fuzz/fuzz_target.h"

namespace {

std::vector<std::string> LinesOf(const uint8_t* bytes, size_t size) {
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < size; i++) {
        if (bytes[i] == '\n' || bytes[i] == '\r') {
            lines.push_back(line);
            line.clear();
            if (bytes[i] == '\r' && i + 1 < size && bytes[i + 1] == '\n') i++;
        } else {
            line += static_cast<char>(bytes[i]);
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace

int FuzzArchive(const uint8_t* data, size_t size) {
    if (size == 0) return TARNWICK_NOT_ARCHIVE;
    const size_t answerLength = data[0] < size - 1 ? data[0] : size - 1;
    const uint8_t* archive = data + 1 + answerLength;
    const size_t archiveSize = size - 1 - answerLength;
    uint32_t choice = 0;
    if (archiveSize >= 4) memcpy(&choice, archive + archiveSize - 4, 4);
    return CheckArchiveReading(archive, archiveSize, LinesOf(data + 1, answerLength), choice);
}

TARNWICK_FUZZ_ENTRY(FuzzArchive)
