// The headers of a Windows program (PE32 or PE32+): the COFF header, the
// optional header's sizes and alignments, the data directories and the
// section table, read from the file's bytes. The bytes may be anything:
// every offset and size is checked against the file before it is used.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <stdexcept>
#include <string>
#include <vector>

// A file that is no PE program, or whose headers contradict themselves; the
// message says what is wrong.
struct PeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

constexpr int kPeResourceDirectory = 2;
constexpr int kPeCertificateDirectory = 4;  // its "RVA" is a file offset
constexpr size_t kPeSectionHeaderSize = 40;

// Section characteristics the packer writes.
constexpr uint32_t kPeSectionInitializedData = 0x00000040;
constexpr uint32_t kPeSectionMemoryRead = 0x40000000;

struct PeSection {
    std::string name;  // up to 8 bytes, trailing NULs dropped
    uint32_t virtualSize = 0;
    uint32_t virtualAddress = 0;
    uint32_t rawSize = 0;
    uint32_t rawOffset = 0;
    uint32_t characteristics = 0;
};

struct PeDataDirectory {
    uint32_t rva = 0;
    uint32_t size = 0;
};

struct PeImage {
    bool pe32Plus = false;
    size_t coffHeaderOffset = 0;      // just after "PE\0\0"
    size_t optionalHeaderOffset = 0;
    size_t optionalHeaderSize = 0;
    size_t sectionTableOffset = 0;
    uint32_t pointerToSymbolTable = 0;  // a file offset, 0 in an image without COFF symbols
    uint32_t sizeOfInitializedData = 0;
    uint32_t sectionAlignment = 0;
    uint32_t fileAlignment = 0;
    uint32_t sizeOfImage = 0;
    uint32_t sizeOfHeaders = 0;
    std::vector<PeDataDirectory> directories;  // NumberOfRvaAndSizes entries, at most 16
    std::vector<PeSection> sections;
    // Where the headers and the sections' raw data end; the bytes after it
    // (the overlay: a certificate table, an appended archive) are no part of
    // the image.
    size_t rawEnd = 0;
};

// File offsets of header fields, for a writer. Each lies inside the headers
// that ReadPeImage checked.
constexpr size_t kPeOffsetSizeOfInitializedData = 8;  // from the optional header
constexpr size_t kPeOffsetSizeOfImage = 56;
constexpr size_t kPeOffsetCheckSum = 64;
size_t PeCheckSumOffset(const PeImage& image);
size_t PeDirectoryOffset(const PeImage& image, int index);  // index < directories.size()
size_t PeSectionHeaderOffset(const PeImage& image, size_t index);

// True when the bytes begin with an MS-DOS header whose e_lfanew points at
// "PE\0\0" inside the file. Says nothing about the rest.
bool LooksLikePe(const uint8_t* data, size_t size);

// Reads and checks the headers: signature, machine-independent sizes, an
// optional header of PE32 (0x10B) or PE32+ (0x20B), alignments that are
// powers of two with the file alignment at most the section alignment (and
// at most 64 KiB), sections in ascending, disjoint address order, a
// section table inside the headers and every section's raw data inside the
// file. Throws PeError.
PeImage ReadPeImage(const uint8_t* data, size_t size);

// The file offset of the `size` bytes at `rva`, which must lie in the raw
// data of one section. Throws PeError otherwise.
size_t PeOffsetOfRva(const PeImage& image, uint32_t rva, uint32_t size);

// `value` rounded up to a multiple of `alignment` (a power of two).
uint64_t AlignUp(uint64_t value, uint64_t alignment);

// Little-endian fields. The caller has checked the bounds.
inline uint16_t LoadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t LoadLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
inline void StoreLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
