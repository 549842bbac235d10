// Reading a PE program's headers, every field checked before it is used.
#include "packer/pe_image.h"

#include <string.h>

#include <algorithm>

namespace {

// The MS-DOS header must hold e_lfanew, the 4-byte offset of "PE\0\0" stored at 0x3C, so a PE file
// has at least 64 bytes.
constexpr size_t kDosHeaderSize = 64;
constexpr size_t kLfanewOffset = 0x3C;
constexpr size_t kCoffHeaderSize = 20;
constexpr uint16_t kMagicPe32 = 0x10B;
constexpr uint16_t kMagicPe32Plus = 0x20B;
// The loader takes no more than these.
constexpr uint16_t kMaxSections = 96;
constexpr uint32_t kMaxDirectories = 16;
constexpr uint32_t kMaxSectionAlignment = 1u << 28;
constexpr uint32_t kMaxFileAlignment = 1u << 16;

// v & (v - 1) clears the lowest set bit and leaves 0 only when a single bit was set; 0 itself is
// excluded, so a zero alignment fails ReadPeImage's check.
bool IsPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Offset of NumberOfRvaAndSizes within the optional header; the PE32+ layout puts it 16 bytes
// further on. The directories follow it, 8 bytes each.
uint32_t DirectoryCountOffset(bool pe32Plus) { return pe32Plus ? 108 : 92; }

// The name field is 8 bytes padded with NULs; a name that uses all 8 has no NUL, so the scan stops
// at 8 instead.
std::string SectionName(const uint8_t* p) {
    size_t n = 0;
    while (n < 8 && p[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

// The extent of a section in memory: its virtual size, or its raw size
// where a linker left the virtual size 0.
uint64_t VirtualExtent(const PeSection& s) { return s.virtualSize ? s.virtualSize : s.rawSize; }

}  // namespace

// Adding alignment - 1 and clearing the low bits rounds up: AlignUp(0x1234, 0x1000) is 0x2000, and
// an aligned value such as 0x2000 stays as it is.
uint64_t AlignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

size_t PeCheckSumOffset(const PeImage& image) { return image.optionalHeaderOffset + kPeOffsetCheckSum; }

// Each directory is an RVA and a size, 8 bytes. For example, the resource directory (index 2) of a
// PE32 image lies at optional header + 92 + 4 + 16 = +112.
size_t PeDirectoryOffset(const PeImage& image, int index) {
    return image.optionalHeaderOffset + DirectoryCountOffset(image.pe32Plus) + 4 + 8 * static_cast<size_t>(index);
}

size_t PeSectionHeaderOffset(const PeImage& image, size_t index) {
    return image.sectionTableOffset + kPeSectionHeaderSize * index;
}

// Only the two signatures are checked. lfanew is widened to 64 bits, so lfanew + 4 cannot wrap
// before it is compared with size.
bool LooksLikePe(const uint8_t* data, size_t size) {
    if (size < kDosHeaderSize || data[0] != 'M' || data[1] != 'Z') return false;
    uint64_t lfanew = LoadLe32(data + kLfanewOffset);
    return lfanew + 4 <= size && memcmp(data + lfanew, "PE\0\0", 4) == 0;
}

PeImage ReadPeImage(const uint8_t* data, size_t size) {
    if (!LooksLikePe(data, size)) throw PeError("not a Windows program (no MZ and PE headers)");
    PeImage image;
    uint64_t lfanew = LoadLe32(data + kLfanewOffset);
    // The fields read below are NumberOfSections at +2, PointerToSymbolTable at +8 and
    // SizeOfOptionalHeader at +16 of the COFF header.
    if (lfanew + 4 + kCoffHeaderSize > size) throw PeError("PE header cut short");
    image.coffHeaderOffset = static_cast<size_t>(lfanew + 4);
    const uint8_t* coff = data + image.coffHeaderOffset;
    uint16_t sectionCount = LoadLe16(coff + 2);
    image.pointerToSymbolTable = LoadLe32(coff + 8);
    image.optionalHeaderSize = LoadLe16(coff + 16);
    if (sectionCount == 0 || sectionCount > kMaxSections) throw PeError("PE header: bad number of sections");

    image.optionalHeaderOffset = image.coffHeaderOffset + kCoffHeaderSize;
    // The magic word must lie both inside the file and inside the size the COFF header declares.
    if (image.optionalHeaderOffset + 2 > size || image.optionalHeaderSize < 2) {
        throw PeError("PE optional header missing");
    }
    const uint8_t* opt = data + image.optionalHeaderOffset;
    uint16_t magic = LoadLe16(opt);
    if (magic != kMagicPe32 && magic != kMagicPe32Plus) throw PeError("PE optional header: unknown magic");
    image.pe32Plus = magic == kMagicPe32Plus;
    size_t countOffset = DirectoryCountOffset(image.pe32Plus);
    // Once the declared header reaches past the directory count and lies within the file, every
    // fixed field read below is in bounds. Offsets 32, 36 and 60 are the same in both layouts.
    if (image.optionalHeaderSize < countOffset + 4 || image.optionalHeaderOffset + image.optionalHeaderSize > size) {
        throw PeError("PE optional header cut short");
    }
    image.sizeOfInitializedData = LoadLe32(opt + kPeOffsetSizeOfInitializedData);
    image.sectionAlignment = LoadLe32(opt + 32);
    image.fileAlignment = LoadLe32(opt + 36);
    image.sizeOfImage = LoadLe32(opt + kPeOffsetSizeOfImage);
    image.sizeOfHeaders = LoadLe32(opt + 60);
    if (!IsPowerOfTwo(image.sectionAlignment) || !IsPowerOfTwo(image.fileAlignment) ||
        image.fileAlignment > image.sectionAlignment || image.sectionAlignment > kMaxSectionAlignment ||
        image.fileAlignment > kMaxFileAlignment) {
        throw PeError("PE optional header: bad section or file alignment");
    }
    uint32_t directoryCount = LoadLe32(opt + countOffset);
    // For example, a PE32 header of 224 bytes is 92 + 4 + 8 × 16 and holds exactly 16 directories;
    // with a size of 200, a count of 16 throws.
    if (directoryCount > kMaxDirectories || countOffset + 4 + 8 * directoryCount > image.optionalHeaderSize) {
        throw PeError("PE optional header: bad number of data directories");
    }
    for (uint32_t i = 0; i < directoryCount; ++i) {
        const uint8_t* d = opt + countOffset + 4 + 8 * i;
        image.directories.push_back({LoadLe32(d), LoadLe32(d + 4)});
    }

    image.sectionTableOffset = image.optionalHeaderOffset + image.optionalHeaderSize;
    uint64_t tableEnd = image.sectionTableOffset + uint64_t{kPeSectionHeaderSize} * sectionCount;
    // The table must end within SizeOfHeaders, and SizeOfHeaders within the file, so every section
    // header the loop reads is in bounds.
    if (tableEnd > image.sizeOfHeaders || image.sizeOfHeaders > size) {
        throw PeError("PE section table lies outside the headers or the file");
    }
    // Both ends start at SizeOfHeaders. rawEnd then covers the headers even when no section has
    // raw data, and the first section may not start in memory below the headers.
    uint64_t rawEnd = image.sizeOfHeaders;
    uint64_t virtualEnd = image.sizeOfHeaders;
    for (uint16_t i = 0; i < sectionCount; ++i) {
        const uint8_t* h = data + PeSectionHeaderOffset(image, i);
        PeSection s;
        s.name = SectionName(h);
        s.virtualSize = LoadLe32(h + 8);
        s.virtualAddress = LoadLe32(h + 12);
        s.rawSize = LoadLe32(h + 16);
        s.rawOffset = LoadLe32(h + 20);
        s.characteristics = LoadLe32(h + 36);
        // A section with rawSize 0 holds no file bytes, so its rawOffset is neither checked nor
        // counted in rawEnd.
        if (s.rawSize != 0 && uint64_t{s.rawOffset} + s.rawSize > size) {
            throw PeError("PE section " + std::to_string(i + 1) + " lies past the end of the file");
        }
        // The loader wants the sections in ascending, disjoint address order.
        if (s.virtualAddress < virtualEnd || s.virtualAddress + VirtualExtent(s) > 0xFFFFFFFFull) {
            throw PeError("PE section " + std::to_string(i + 1) + " overlaps another or the headers");
        }
        // For example, with headers of 0x400 bytes, a section at 0x1000 with extent 0x234 leaves
        // virtualEnd at 0x1234, and the next section must start at or above that.
        virtualEnd = s.virtualAddress + VirtualExtent(s);
        if (s.rawSize != 0) rawEnd = std::max<uint64_t>(rawEnd, uint64_t{s.rawOffset} + s.rawSize);
        image.sections.push_back(s);
    }
    image.rawEnd = static_cast<size_t>(rawEnd);
    return image;
}

// A section counts only up to the smaller of its raw size and its memory extent, so only bytes
// that are both mapped and present in the file qualify. For example, with VA 0x1000, raw data of
// 0x400 bytes at offset 0x600 and a virtual size of 0x300, rva 0x1100 with size 0x10 gives 0x700.
size_t PeOffsetOfRva(const PeImage& image, uint32_t rva, uint32_t size) {
    for (const PeSection& s : image.sections) {
        uint64_t start = s.virtualAddress;
        uint64_t end = start + std::min<uint64_t>(s.rawSize, VirtualExtent(s));
        if (rva >= start && uint64_t{rva} + size <= end) return s.rawOffset + (rva - s.virtualAddress);
    }
    throw PeError("PE address " + std::to_string(rva) + " (+" + std::to_string(size) +
                  ") lies in no section's data");
}
