// The checksum in a Windows program's optional header, for the programs
// create makes: the extractor with an archive behind it. Windows itself
// checks it only for drivers, but signing tools and scanners compare it
// with the file, and the stub's own value is wrong for the whole file.
//
// The sum runs over the file as 16-bit little-endian words (an odd last
// byte is a word of its own), the 4 bytes of the CheckSum field taken as
// zero, with every carry out of 16 bits added back in; the checksum is
// that 16-bit sum plus the file's length.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <optional>

// Where the CheckSum field lies when `bytes` begin with a PE image (a PE32
// or PE32+ optional header long enough to hold it); nothing otherwise.
// Every offset is checked against `size`.
std::optional<size_t> PeChecksumOffset(const uint8_t* bytes, size_t size);

// The checksum of a file fed in order, in pieces of any size.
class PeChecksum {
public:
    explicit PeChecksum(uint64_t checksumOffset) : checksumOffset_(checksumOffset) {}
    void Add(const uint8_t* bytes, size_t count);
    uint32_t Value() const;  // of the bytes fed so far, as the whole file

private:
    uint64_t checksumOffset_;
    uint64_t position_ = 0;
    uint64_t sum_ = 0;  // carries folded in by Value
};

// Computes the checksum of the whole file open as `fd` (for reading and
// writing) and writes it into the file's CheckSum field at `field` (as
// PeChecksumOffset found it in the program at the file's start). The last
// step of making a program: it covers the file's final bytes. Throws
// std::runtime_error when the file cannot be read or written.
void WritePeChecksum(int fd, size_t field);
