// Resource trees, icon files and version resources.
#include "packer/pe_resources.h"

#include <string.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "packer/codepage.h"

namespace {

constexpr size_t kDirectoryHeaderSize = 16;
constexpr size_t kDirectoryEntrySize = 8;
constexpr size_t kDataEntrySize = 16;
constexpr uint32_t kHighBit = 0x80000000u;
constexpr int kLevels = 3;  // type, name, language
// Resource data is copied out; a hostile tree could point many leaves at
// one big blob.
constexpr uint64_t kMaxResourceBytes = 256u << 20;
constexpr size_t kDataAlignment = 8;

// ---- Reading ----

struct TreeReader {
    // The whole program's bytes; At adds base to them to reach a tree offset.
    const uint8_t* program;
    const PeImage& image;
    // Tree offsets are relative to base, the root's file position. limit runs from the root to the
    // end of its section's raw data, so At rejects anything that section does not hold.
    size_t base = 0;   // file offset of the root directory
    size_t limit = 0;  // bytes of the section from the root on
    // Directory offsets entered so far. A second visit throws, which ends cycles and bounds the
    // recursion.
    std::set<size_t> visited;
    // Bytes copied out over all leaves, including leaves reached more than once, and checked
    // against kMaxResourceBytes.
    uint64_t dataBytes = 0;
    std::vector<Resource>* out = nullptr;

    [[noreturn]] void Malformed(const std::string& what) const { throw ResourceError("resource tree: " + what); }

    // The check is written as count > limit - offset rather than offset + count > limit, so a huge
    // count cannot wrap. For example, with limit 0x200, At(0x1F8, 16) throws because 16 > 8.
    const uint8_t* At(size_t offset, size_t count) const {
        if (offset > limit || count > limit - offset) Malformed("offset past the end of its section");
        return program + base + offset;
    }

    // A name is a 16-bit count of UTF-16 units followed by the units, with no terminator.
    std::u16string NameAt(size_t offset) const {
        uint16_t length = LoadLe16(At(offset, 2));
        const uint8_t* p = At(offset + 2, 2 * size_t{length});
        std::u16string name;
        for (size_t i = 0; i < length; ++i) name += static_cast<char16_t>(LoadLe16(p + 2 * i));
        return name;
    }

    // Recursive walk: level 0 holds types, 1 names and 2 languages. path is passed by value, so
    // each branch carries its own keys down, and each loop turn overwrites only this level's key.
    void Directory(size_t offset, int level, Resource path) {
        if (!visited.insert(offset).second) Malformed("a directory is reached twice");
        const uint8_t* header = At(offset, kDirectoryHeaderSize);
        // The named and numbered entries follow the header as one run; their counts sit at +12 and
        // +14.
        size_t named = LoadLe16(header + 12);
        size_t numbered = LoadLe16(header + 14);
        const uint8_t* entries = At(offset + kDirectoryHeaderSize, (named + numbered) * kDirectoryEntrySize);
        for (size_t i = 0; i < named + numbered; ++i) {
            uint32_t id = LoadLe32(entries + kDirectoryEntrySize * i);
            uint32_t target = LoadLe32(entries + kDirectoryEntrySize * i + 4);
            ResourceId key;
            if (id & kHighBit) {
                // A language is a number only.
                if (level == 2) Malformed("a language entry has a name");
                key.isName = true;
                key.name = NameAt(id & ~kHighBit);
            } else {
                // Numbers are kept as 16 bits in ResourceId, so larger ids are rejected rather
                // than cut short.
                if (id > 0xFFFF) Malformed("an entry's number is out of range");
                key.number = static_cast<uint16_t>(id);
            }
            if (level == 0) path.type = key;
            if (level == 1) path.name = key;
            if (level == 2) path.language = key.number;
            bool isDirectory = (target & kHighBit) != 0;
            // Levels 0 and 1 must point to directories and level 2 to data entries, so the tree is
            // exactly three levels deep.
            if (isDirectory != (level < kLevels - 1)) Malformed("a directory or data entry at the wrong level");
            if (isDirectory) {
                Directory(target & ~kHighBit, level + 1, path);
            } else {
                Leaf(target, path);
            }
        }
    }

    // A data entry holds the data's RVA, its size and its code page. The RVA is resolved through
    // the sections rather than limit, so the data may lie in any section.
    void Leaf(size_t offset, Resource path) {
        const uint8_t* entry = At(offset, kDataEntrySize);
        uint32_t rva = LoadLe32(entry);
        uint32_t dataSize = LoadLe32(entry + 4);
        path.codePage = LoadLe32(entry + 8);
        // The total is checked before the data is located, and each addend is at most 32 bits, so
        // the 64-bit sum stays small.
        dataBytes += dataSize;
        if (dataBytes > kMaxResourceBytes) Malformed("more data than any program holds");
        size_t at;
        try {
            // PeError is turned into ResourceError, so callers of ReadResources see one kind of
            // error for a bad tree.
            at = PeOffsetOfRva(image, rva, dataSize);
        } catch (const PeError&) {
            Malformed("data outside the program's sections");
        }
        path.data.assign(program + at, program + at + dataSize);
        out->push_back(std::move(path));
    }
};

// ---- Building ----

struct NameNode {
    // One name under a type. languages point into BuildResourceSection's sorted vector, which must
    // outlive this node. offset is where its language directory goes in the new section.
    ResourceId id;
    std::vector<const Resource*> languages;
    size_t offset = 0;
};

// One type and its names, in sorted order; offset is where the type's name directory goes.
struct TypeNode {
    ResourceId id;
    std::vector<NameNode> names;
    size_t offset = 0;
};

// For example, a directory of 3 entries takes 16 + 24 = 40 bytes.
size_t DirectorySize(size_t entries) { return kDirectoryHeaderSize + kDirectoryEntrySize * entries; }

// Only the two counts are written; the other fields rely on the buffer having been zero-filled.
void WriteDirectoryHeader(uint8_t* p, size_t named, size_t numbered) {
    // Characteristics, time stamp and version stay 0: the same inputs give
    // the same bytes.
    StoreLe16(p + 12, static_cast<uint16_t>(named));
    StoreLe16(p + 14, static_cast<uint16_t>(numbered));
}

// Because operator< sorts names before numbers, the named entries come first in every directory,
// in the order the header counts imply.
template <class Node>
size_t NamedCount(const std::vector<Node>& nodes) {
    return static_cast<size_t>(std::count_if(nodes.begin(), nodes.end(), [](const Node& n) { return n.id.isName; }));
}

// ---- Version resource ----

// One node of VS_VERSIONINFO: wLength, wValueLength, wType, the key (NUL
// ended), padding to 4, the value, padding to 4, the children. Every node
// starts on a 4-byte boundary of the resource.
struct VersionNode {
    std::u16string key;
    bool text = false;           // wType 1: the value is a string counted in characters
    std::vector<uint8_t> value;  // binary value, or the UTF-16 string with its NUL
    std::vector<VersionNode> children;
};

void PadTo4(std::vector<uint8_t>& out) {
    while (out.size() % 4) out.push_back(0);
}

// Writes little-endian code units followed by a NUL unit.
void PutUtf16(std::vector<uint8_t>& out, const std::u16string& s) {
    for (char16_t c : s) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
}

// The 6 header bytes are reserved first and filled in last, because wLength covers the whole
// subtree. Padding is measured from the start of out, so nodes are 4-aligned relative to the
// resource when the root is written at 0.
void WriteVersionNode(std::vector<uint8_t>& out, const VersionNode& node) {
    size_t start = out.size();
    out.resize(start + 6);
    PutUtf16(out, node.key);
    PadTo4(out);
    out.insert(out.end(), node.value.begin(), node.value.end());
    for (const VersionNode& child : node.children) {
        PadTo4(out);
        WriteVersionNode(out, child);
    }
    size_t length = out.size() - start;
    // wLength is a 16-bit field.
    if (length > 0xFFFF) throw ResourceError("version information too long");
    // Text values are counted in UTF-16 units including the NUL, binary values in bytes. For
    // example, "1.0" with its NUL is 8 bytes, giving wValueLength 4.
    size_t valueLength = node.text ? node.value.size() / 2 : node.value.size();
    StoreLe16(&out[start], static_cast<uint16_t>(length));
    StoreLe16(&out[start + 2], static_cast<uint16_t>(valueLength));
    StoreLe16(&out[start + 4], node.text ? 1 : 0);
}

// Packs four 16-bit parts into the most and least significant words: {1, 2, 3, 4} gives 0x00010002
// and 0x00030004.
uint32_t High(const uint16_t v[4]) { return uint32_t{v[0]} << 16 | v[1]; }
uint32_t Low(const uint16_t v[4]) { return uint32_t{v[2]} << 16 | v[3]; }

// ---- Icons ----

const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// The .ico header and directory entry sizes. A group entry is 2 bytes shorter than an .ico entry
// because its 4-byte offset becomes a 2-byte resource id.
constexpr size_t kIconHeaderSize = 6;
constexpr size_t kIconEntrySize = 16;
constexpr size_t kGroupEntrySize = 14;
constexpr size_t kBitmapInfoHeaderSize = 40;
constexpr size_t kPngHeaderBytes = 8 + 8 + 13;  // signature, IHDR length and type, IHDR data

// Bits per pixel of a PNG from its IHDR: bit depth times channels.
uint16_t PngBitCount(const uint8_t* png) {
    // IHDR's data starts at byte 16 (after the signature, length and type); the bit depth is its
    // 9th byte and the colour type its 10th. For example, colour type 6 at depth 8 gives 8 ×
    // kChannels[6] = 32, and types of 7 or more give 0.
    uint8_t depth = png[24];
    static const uint8_t kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
    uint8_t colorType = png[25];
    return static_cast<uint16_t>(depth * (colorType < 7 ? kChannels[colorType] : 0));
}

}  // namespace

// A name never equals a number. Numbers compare by value, names by their UTF-16 units.
bool operator==(const ResourceId& a, const ResourceId& b) {
    return a.isName == b.isName && (a.isName ? a.name == b.name : a.number == b.number);
}

// Names sort before numbers; names compare unit by unit, so the comparison is case-sensitive.
bool operator<(const ResourceId& a, const ResourceId& b) {
    if (a.isName != b.isName) return a.isName;
    return a.isName ? a.name < b.name : a.number < b.number;
}

// Returns an empty list when the image has no resource directory slot or when that slot is all
// zero.
std::vector<Resource> ReadResources(const uint8_t* program, const PeImage& image) {
    std::vector<Resource> resources;
    if (image.directories.size() <= kPeResourceDirectory) return resources;
    const PeDataDirectory& dir = image.directories[kPeResourceDirectory];
    if (dir.rva == 0 && dir.size == 0) return resources;
    TreeReader reader{program, image, 0, 0, {}, 0, &resources};
    // The tree may run to the end of the section's raw data, whatever the
    // directory's size says.
    for (const PeSection& s : image.sections) {
        // Sections are matched by their raw bytes (VA to VA + rawSize), since the tree is read
        // from the file.
        uint64_t rawEnd = uint64_t{s.virtualAddress} + s.rawSize;
        if (dir.rva >= s.virtualAddress && dir.rva < rawEnd) {
            reader.base = s.rawOffset + (dir.rva - s.virtualAddress);
            // For example, with a section at VA 0x5000 holding 0x800 raw bytes and the tree at
            // 0x5100, limit is 0x700.
            reader.limit = static_cast<size_t>(rawEnd - dir.rva);
        }
    }
    // No section's raw bytes contain the directory's RVA.
    if (reader.limit == 0) throw ResourceError("resource tree lies in no section's data");
    // The root lies at tree offset 0, with an empty path.
    reader.Directory(0, 0, Resource());
    return resources;
}

// resources is taken by value because it is sorted here, and the nodes keep pointers into it until
// the function returns.
std::vector<uint8_t> BuildResourceSection(std::vector<Resource> resources, uint32_t sectionRva) {
    auto key = [](const Resource& r) { return std::tie(r.type, r.name, r.language); };
    std::stable_sort(resources.begin(), resources.end(),
                     [&](const Resource& a, const Resource& b) { return key(a) < key(b); });
    std::vector<TypeNode> types;
    for (size_t i = 0; i < resources.size(); ++i) {
        // The sort is stable, so equal keys keep their input order; skipping all but the last of a
        // run keeps the resource given latest. For example, two entries with type 3, name 1 and
        // language 1033 yield only the second.
        if (i + 1 < resources.size() && key(resources[i]) == key(resources[i + 1])) continue;  // the later one wins
        const Resource& r = resources[i];
        // After sorting, each type and each name within a type forms one contiguous run, so
        // comparing with the back node is enough to group them.
        if (types.empty() || !(types.back().id == r.type)) types.push_back({r.type, {}});
        std::vector<NameNode>& names = types.back().names;
        if (names.empty() || !(names.back().id == r.name)) names.push_back({r.name, {}});
        names.back().languages.push_back(&r);
    }

    // Directories (root, types, names), then data entries, then names, then
    // the data, each blob on an 8-byte boundary.
    size_t at = DirectorySize(types.size());
    // Layout: the root directory, then every type's name directory, then every name's language
    // directory. For example, with 2 types, the root takes 32 bytes and the first type's
    // directory, holding 3 names, runs from 32 to 72.
    for (TypeNode& t : types) {
        t.offset = at;
        at += DirectorySize(t.names.size());
    }
    size_t leaves = 0;
    for (TypeNode& t : types) {
        for (NameNode& n : t.names) {
            n.offset = at;
            at += DirectorySize(n.languages.size());
            leaves += n.languages.size();
        }
    }
    // The data entries, 16 bytes per leaf, follow all the directories in the same order as the
    // leaves.
    size_t dataEntries = at;
    at += kDataEntrySize * leaves;
    std::vector<std::pair<size_t, const std::u16string*>> strings;
    auto placeName = [&](const ResourceId& id) {
        // Numbered ids take no space; their entry stores the number, and the 0 returned is never
        // used.
        if (!id.isName) return size_t{0};
        strings.push_back({at, &id.name});
        size_t offset = at;
        // A placed name takes a 2-byte count plus 2 bytes per unit, with no NUL. Its text is
        // written at the end, from strings.
        at += 2 + 2 * id.name.size();
        return offset;
    };
    // Offsets are collected in the same order as the writing loop walks types and names; that loop
    // indexes nameOffsets with nameIndex.
    std::vector<size_t> typeNameOffsets, nameOffsets;
    for (TypeNode& t : types) {
        typeNameOffsets.push_back(placeName(t.id));
        for (NameNode& n : t.names) nameOffsets.push_back(placeName(n.id));
    }
    // Every blob starts on an 8-byte boundary, and an empty blob takes no bytes.
    at = AlignUp(at, kDataAlignment);
    std::vector<size_t> dataOffsets;
    for (TypeNode& t : types) {
        for (NameNode& n : t.names) {
            for (const Resource* r : n.languages) {
                dataOffsets.push_back(at);
                at = AlignUp(at + r->data.size(), kDataAlignment);
            }
        }
    }
    // Each data entry stores sectionRva + offset, which must fit in 32 bits.
    if (uint64_t{sectionRva} + at > 0xFFFFFFFFull) throw ResourceError("resources too large");

    // The zero fill supplies every reserved field, time stamp and padding byte.
    std::vector<uint8_t> out(at, 0);
    // A named entry stores its name's offset with the high bit set. The target is a directory
    // offset with the high bit set, or a data entry offset without it.
    auto entry = [&](size_t offset, const ResourceId& id, size_t nameOffset, uint32_t target) {
        StoreLe32(&out[offset], id.isName ? kHighBit | static_cast<uint32_t>(nameOffset) : id.number);
        StoreLe32(&out[offset + 4], target);
    };
    WriteDirectoryHeader(&out[0], NamedCount(types), types.size() - NamedCount(types));
    size_t nameIndex = 0, leaf = 0;
    for (size_t ti = 0; ti < types.size(); ++ti) {
        TypeNode& t = types[ti];
        // Entry ti of a directory lies right after its 16-byte header, at DirectorySize(ti).
        entry(DirectorySize(ti), t.id, typeNameOffsets[ti], kHighBit | static_cast<uint32_t>(t.offset));
        WriteDirectoryHeader(&out[t.offset], NamedCount(t.names), t.names.size() - NamedCount(t.names));
        for (size_t ni = 0; ni < t.names.size(); ++ni, ++nameIndex) {
            NameNode& n = t.names[ni];
            entry(t.offset + DirectorySize(ni), n.id, nameOffsets[nameIndex], kHighBit | static_cast<uint32_t>(n.offset));
            // Language directories hold numbered entries only.
            WriteDirectoryHeader(&out[n.offset], 0, n.languages.size());
            for (size_t li = 0; li < n.languages.size(); ++li, ++leaf) {
                const Resource& r = *n.languages[li];
                size_t dataEntry = dataEntries + kDataEntrySize * leaf;
                entry(n.offset + DirectorySize(li), ResourceNumber(r.language), 0, static_cast<uint32_t>(dataEntry));
                // A data entry holds an RVA, not a section offset, so the tree can be built only
                // once the section's RVA is known. Its 4th field stays 0.
                StoreLe32(&out[dataEntry], sectionRva + static_cast<uint32_t>(dataOffsets[leaf]));
                StoreLe32(&out[dataEntry + 4], static_cast<uint32_t>(r.data.size()));
                StoreLe32(&out[dataEntry + 8], r.codePage);
                std::copy(r.data.begin(), r.data.end(), out.begin() + static_cast<ptrdiff_t>(dataOffsets[leaf]));
            }
        }
    }
    // Name strings are written last, at the places placeName gave them.
    for (const auto& [offset, name] : strings) {
        StoreLe16(&out[offset], static_cast<uint16_t>(name->size()));
        for (size_t i = 0; i < name->size(); ++i) StoreLe16(&out[offset + 2 + 2 * i], (*name)[i]);
    }
    return out;
}

// Puts the resources in a rebuilt tree: either over the old .rsrc section when it is last, or in a
// new section appended after all others, with the overlay moved behind it.
std::vector<uint8_t> ReplaceResources(const std::vector<uint8_t>& program, const std::vector<Resource>& resources) {
    PeImage image = ReadPeImage(program.data(), program.size());
    if (image.directories.size() <= kPeResourceDirectory) throw PeError("the program has no resource directory entry");
    const size_t count = image.sections.size();
    const PeDataDirectory& oldDir = image.directories[kPeResourceDirectory];

    // The section the old tree starts, when it is the last one both in
    // memory and in the file and holds nothing else (linkers give .rsrc
    // the resources alone): the new tree takes its place.
    bool inPlace = false;
    if (oldDir.rva != 0) {
        const PeSection& last = image.sections.back();
        inPlace = last.name == ".rsrc" && last.virtualAddress == oldDir.rva && last.rawSize != 0 &&
                  uint64_t{last.rawOffset} + last.rawSize == image.rawEnd;
    }
    // The end in memory of every section kept. When the tree is replaced in place, the last
    // section is left out.
    uint64_t virtualEnd = 0;
    for (size_t i = 0; i + (inPlace ? 1 : 0) < count; ++i) {
        const PeSection& s = image.sections[i];
        virtualEnd = std::max<uint64_t>(virtualEnd, uint64_t{s.virtualAddress} + (s.virtualSize ? s.virtualSize : s.rawSize));
    }
    // Stays 0 when appending, so SizeOfInitializedData then only grows.
    uint32_t oldRawSize = 0;
    uint64_t rva, rawOffset;
    size_t header;  // file offset of the section header to write
    if (inPlace) {
        const PeSection& last = image.sections.back();
        rva = last.virtualAddress;
        rawOffset = last.rawOffset;
        oldRawSize = last.rawSize;
        header = PeSectionHeaderOffset(image, count - 1);
    } else {
        // The new header goes right after the existing table.
        header = PeSectionHeaderOffset(image, count);
        uint64_t firstRaw = image.sizeOfHeaders;
        for (const PeSection& s : image.sections) {
            if (s.rawSize != 0) firstRaw = std::min<uint64_t>(firstRaw, s.rawOffset);
        }
        // The 40 bytes must lie before SizeOfHeaders and before any section's raw data, and must
        // be all zero, so that nothing in use is overwritten.
        if (header + kPeSectionHeaderSize > firstRaw ||
            std::any_of(program.begin() + static_cast<ptrdiff_t>(header),
                        program.begin() + static_cast<ptrdiff_t>(header + kPeSectionHeaderSize),
                        [](uint8_t b) { return b != 0; })) {
            throw PeError("no room in the program's headers for another section");
        }
        // For example, with virtualEnd 0x5234 and section alignment 0x1000, the new section gets
        // RVA 0x6000. The raw data starts after the old image data, where the overlay used to
        // begin.
        rva = AlignUp(virtualEnd, image.sectionAlignment);
        rawOffset = AlignUp(image.rawEnd, image.fileAlignment);
    }
    if (rva > 0xFFFFFFFFull) throw PeError("the program's image is too large");
    std::vector<uint8_t> tree = BuildResourceSection(resources, static_cast<uint32_t>(rva));
    // The raw size is rounded up to the file alignment, while the section's virtual size stays
    // tree.size().
    uint64_t rawSize = AlignUp(tree.size(), image.fileAlignment);
    // For example, RVA 0x6000 with a tree of 0x1234 bytes and alignment 0x1000 gives 0x8000.
    uint64_t sizeOfImage = AlignUp(rva + tree.size(), image.sectionAlignment);
    if (sizeOfImage > 0xFFFFFFFFull || rawOffset + rawSize > 0xFFFFFFFFull) throw PeError("the program's image is too large");

    // The overlay, without a certificate table: its signature covered the
    // old bytes.
    size_t overlayStart = image.rawEnd, overlayEnd = program.size();
    bool dropCertificate = false;
    if (image.directories.size() > kPeCertificateDirectory) {
        const PeDataDirectory& cert = image.directories[kPeCertificateDirectory];
        if (cert.rva != 0 || cert.size != 0) {
            // The table's "RVA" is a file offset. It must start in the overlay and end exactly at
            // the file's end.
            if (cert.rva < image.rawEnd || uint64_t{cert.rva} + cert.size != program.size()) {
                throw PeError("the program's certificate table is not at its end");
            }
            overlayEnd = cert.rva;
            dropCertificate = true;
        }
    }

    // In place, the copy stops at the old section's raw offset, which drops its bytes. Otherwise
    // everything up to rawEnd is kept, and the resize pads with zeros to the aligned rawOffset.
    std::vector<uint8_t> out(program.begin(), program.begin() + static_cast<ptrdiff_t>(inPlace ? rawOffset : image.rawEnd));
    out.resize(rawOffset, 0);
    out.insert(out.end(), tree.begin(), tree.end());
    out.resize(rawOffset + rawSize, 0);
    // The overlay's new start, which is used to move the symbol table pointer.
    size_t newOverlayStart = out.size();
    out.insert(out.end(), program.begin() + static_cast<ptrdiff_t>(overlayStart),
               program.begin() + static_cast<ptrdiff_t>(overlayEnd));

    uint8_t* h = &out[header];
    if (!inPlace) {
        // A new section gets a name, read-only initialized-data characteristics and a count one
        // higher. A replaced section keeps its own name and flags.
        memcpy(h, ".rsrc\0\0\0", 8);
        StoreLe32(h + 36, kPeSectionInitializedData | kPeSectionMemoryRead);
        StoreLe16(&out[image.coffHeaderOffset + 2], static_cast<uint16_t>(count + 1));
        // The old tree's section keeps its bytes but not its name, so that
        // nothing that looks for ".rsrc" by name finds the stale one.
        for (size_t i = 0; i < count; ++i) {
            uint8_t* old = &out[PeSectionHeaderOffset(image, i)];
            if (image.sections[i].name == ".rsrc") memcpy(old, ".oldrsrc", 8);
        }
    }
    // VirtualSize, VirtualAddress, SizeOfRawData and PointerToRawData.
    StoreLe32(h + 8, static_cast<uint32_t>(tree.size()));
    StoreLe32(h + 12, static_cast<uint32_t>(rva));
    StoreLe32(h + 16, static_cast<uint32_t>(rawSize));
    StoreLe32(h + 20, static_cast<uint32_t>(rawOffset));

    uint8_t* opt = &out[image.optionalHeaderOffset];
    // Never below the aligned end of the sections kept, nor below the end of the new section.
    StoreLe32(opt + kPeOffsetSizeOfImage, static_cast<uint32_t>(std::max<uint64_t>(sizeOfImage, AlignUp(virtualEnd, image.sectionAlignment))));
    // Swaps the replaced section's raw size (0 when appending) for the new one's.
    StoreLe32(opt + kPeOffsetSizeOfInitializedData,
              image.sizeOfInitializedData - oldRawSize + static_cast<uint32_t>(rawSize));
    StoreLe32(&out[PeDirectoryOffset(image, kPeResourceDirectory)], static_cast<uint32_t>(rva));
    StoreLe32(&out[PeDirectoryOffset(image, kPeResourceDirectory) + 4], static_cast<uint32_t>(tree.size()));
    // The certificate table was left out of the copied overlay, so its directory is cleared.
    if (dropCertificate) memset(&out[PeDirectoryOffset(image, kPeCertificateDirectory)], 0, 8);
    // COFF symbols in the overlay move with it.
    if (image.pointerToSymbolTable >= overlayStart && image.pointerToSymbolTable < overlayEnd) {
        // The pointer keeps its distance from the overlay's start.
        StoreLe32(&out[image.coffHeaderOffset + 8],
                  static_cast<uint32_t>(image.pointerToSymbolTable - overlayStart + newOverlayStart));
    }
    return out;
}

std::vector<IconImage> ParseIconFile(const uint8_t* data, size_t size) {
    // The .ico header is a reserved 0 word, the type 1, then the image count.
    if (size < kIconHeaderSize || LoadLe16(data) != 0 || LoadLe16(data + 2) != 1) {
        throw ResourceError("not an icon file (no .ico header)");
    }
    size_t count = LoadLe16(data + 4);
    if (count == 0) throw ResourceError("the icon file holds no image");
    size_t directoryEnd = kIconHeaderSize + kIconEntrySize * count;
    if (directoryEnd > size) {
        throw ResourceError("the icon file's directory is cut short (" + std::to_string(count) + " images announced)");
    }
    std::vector<IconImage> images;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = data + kIconHeaderSize + kIconEntrySize * i;
        std::string which = "icon image " + std::to_string(i + 1);
        // Entry fields: width, height and colour count at bytes 0 to 2, planes at 4, bit count at
        // 6, size at 8 and offset at 12. Size and offset are widened so their sum cannot wrap.
        uint64_t bytes = LoadLe32(e + 8);
        uint64_t offset = LoadLe32(e + 12);
        if (offset + bytes > size) throw ResourceError(which + " lies past the end of the file");
        if (offset < directoryEnd) throw ResourceError(which + " overlaps the icon directory");
        IconImage image;
        image.width = e[0];
        image.height = e[1];
        image.colorCount = e[2];
        image.planes = LoadLe16(e + 4);
        image.bitCount = LoadLe16(e + 6);
        const uint8_t* p = data + offset;
        // A PNG needs at least 29 bytes, so the bit depth and colour type that PngBitCount reads
        // lie inside the image. A bit count given in the entry is kept.
        if (bytes >= kPngHeaderBytes && memcmp(p, kPngSignature, 8) == 0 && memcmp(p + 12, "IHDR", 4) == 0) {
            if (image.bitCount == 0) image.bitCount = PngBitCount(p);
        } else if (bytes >= kBitmapInfoHeaderSize && LoadLe32(p) >= kBitmapInfoHeaderSize && LoadLe32(p) <= bytes) {
            if (image.bitCount == 0) image.bitCount = LoadLe16(p + 14);
        } else {
            throw ResourceError(which + " is neither a PNG image nor a bitmap");
        }
        // An entry's 0 planes become 1.
        if (image.planes == 0) image.planes = 1;
        image.data.assign(p, p + bytes);
        images.push_back(std::move(image));
    }
    return images;
}

std::vector<uint8_t> GroupIconResource(const std::vector<IconImage>& images, uint16_t firstId) {
    // The header's reserved word stays 0 and its type word becomes 1, matching what ParseIconFile
    // requires of an .ico file.
    std::vector<uint8_t> out(kIconHeaderSize + kGroupEntrySize * images.size(), 0);
    StoreLe16(&out[2], 1);
    StoreLe16(&out[4], static_cast<uint16_t>(images.size()));
    for (size_t i = 0; i < images.size(); ++i) {
        uint8_t* e = &out[kIconHeaderSize + kGroupEntrySize * i];
        const IconImage& image = images[i];
        e[0] = image.width;
        e[1] = image.height;
        e[2] = image.colorCount;
        StoreLe16(e + 4, image.planes);
        StoreLe16(e + 6, image.bitCount);
        StoreLe32(e + 8, static_cast<uint32_t>(image.data.size()));
        // Each entry refers to its image by the id firstId + i; for example, firstId 1 with three
        // images gives 1, 2 and 3.
        StoreLe16(e + 12, static_cast<uint16_t>(firstId + i));
    }
    return out;
}

std::vector<uint8_t> VersionResource(const VersionInfo& info) {
    constexpr uint32_t kSignature = 0xFEEF04BD;
    constexpr uint32_t kStructVersion = 0x00010000;
    constexpr uint32_t kFlagsMask = 0x3F;
    constexpr uint32_t kOsNtWindows32 = 0x00040004;
    constexpr uint32_t kTypeApplication = 1;
    // The 13 words of the fixed block, in order: signature, structure version, file version (high
    // and low), product version (high and low), flags mask, flags, OS, file type, subtype and a
    // two-word date, which stays 0.
    const uint32_t fixed[13] = {kSignature, kStructVersion, High(info.fileVersion), Low(info.fileVersion),
                                High(info.productVersion), Low(info.productVersion), kFlagsMask, 0, kOsNtWindows32,
                                kTypeApplication, 0, 0, 0};
    // The root's value is the 52-byte fixed block, stored as little-endian words.
    VersionNode root{u"VS_VERSION_INFO", false, std::vector<uint8_t>(sizeof fixed), {}};
    for (size_t i = 0; i < 13; ++i) StoreLe32(&root.value[4 * i], fixed[i]);

    VersionNode table{u"040904B0", true, {}, {}};
    for (const auto& [key, value] : info.strings) {
        VersionNode s{key, true, {}, {}};
        PutUtf16(s.value, value);
        table.children.push_back(std::move(s));
    }
    // StringFileInfo and VarFileInfo carry no value of their own, so their wValueLength is 0.
    root.children.push_back(VersionNode{u"StringFileInfo", true, {}, {std::move(table)}});
    // Translation's value is a language word followed by a code-page word.
    VersionNode translation{u"Translation", false, std::vector<uint8_t>(4), {}};
    StoreLe16(&translation.value[0], kLanguageEnglishUs);
    StoreLe16(&translation.value[2], 1200);  // Unicode
    root.children.push_back(VersionNode{u"VarFileInfo", true, {}, {std::move(translation)}});

    std::vector<uint8_t> out;
    WriteVersionNode(out, root);
    return out;
}

std::u16string Utf16FromUtf8(const std::string& text) {
    // The decoding below reads text[i + k] without bounds checks, relying on IsValidUtf8 having
    // accepted the text.
    if (!IsValidUtf8(text)) throw ResourceError("not UTF-8");
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        uint8_t b = static_cast<uint8_t>(text[i]);
        // The sequence length comes from the lead byte: below 0x80 is 1 byte, below 0xE0 is 2,
        // below 0xF0 is 3, otherwise 4.
        size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        // The mask keeps the lead byte's payload bits: 0x1F for 2 bytes, 0x0F for 3 and 0x07 for
        // 4.
        uint32_t c = length == 1 ? b : b & (0x3F >> (length - 1));
        for (size_t k = 1; k < length; ++k) c = c << 6 | (static_cast<uint8_t>(text[i + k]) & 0x3F);
        // Code points above the BMP become a surrogate pair. For example, U+1F600 minus 0x10000 is
        // 0xF600, which gives 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += length;
    }
    return out;
}
