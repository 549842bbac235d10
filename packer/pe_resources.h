// The resources of a Windows program: reading its resource tree, building a
// new one, and putting it back into the program; and the two resource
// formats the packer makes itself, icons (from an .ico file) and the
// version resource.
//
// The tree has three levels, type, name and language, each a directory
// whose named entries come first, sorted by name, then the numbered ones
// in ascending order: the loader searches them by halves.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "packer/pe_image.h"

// A resource tree, .ico file or version text the packer cannot use; the
// message says what is wrong.
struct ResourceError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

constexpr uint16_t kRtIcon = 3;
constexpr uint16_t kRtGroupIcon = 14;
constexpr uint16_t kRtVersion = 16;
constexpr uint16_t kRtManifest = 24;
constexpr uint16_t kLanguageEnglishUs = 0x0409;

// A type or name in the tree: a number, or a UTF-16 name.
struct ResourceId {
    bool isName = false;
    uint16_t number = 0;
    std::u16string name;
};
bool operator==(const ResourceId& a, const ResourceId& b);
bool operator<(const ResourceId& a, const ResourceId& b);  // names first, then numbers: the tree's order
inline ResourceId ResourceNumber(uint16_t number) { return ResourceId{false, number, {}}; }

struct Resource {
    ResourceId type;
    ResourceId name;
    uint16_t language = 0;
    uint32_t codePage = 0;
    std::vector<uint8_t> data;
};

// Every resource of the program's tree (data directory 2), in the tree's
// order; none when the program has no tree. Throws ResourceError when the
// tree is malformed: an offset outside the section, a level that is not
// where it should be, a directory reached twice, data outside the image.
// `program` holds the bytes ReadPeImage checked `image` against.
std::vector<Resource> ReadResources(const uint8_t* program, const PeImage& image);

// The bytes of a resource section that holds `resources` and lies at
// `sectionRva` (its data entries carry RVAs). Two resources with the same
// type, name and language: the later one is kept.
std::vector<uint8_t> BuildResourceSection(std::vector<Resource> resources, uint32_t sectionRva);

// The program with its resource tree replaced by one holding `resources`.
// When the old tree starts the program's last section, named .rsrc, the
// new tree takes its place and the section grows or shrinks; otherwise a
// new last section .rsrc holds it and the old one stays, unreferenced and
// renamed .oldrsrc. Every other
// section keeps its place and bytes. SizeOfImage, SizeOfInitializedData,
// the section table and data directory 2 follow; a certificate table in
// the overlay is dropped (the change breaks its signature), the rest of
// the overlay is kept behind the image. The CheckSum is left as it was.
// Throws PeError or ResourceError.
std::vector<uint8_t> ReplaceResources(const std::vector<uint8_t>& program, const std::vector<Resource>& resources);

// One image of an .ico file, with its directory entry. Width and height 0
// stand for 256.
struct IconImage {
    uint8_t width = 0;
    uint8_t height = 0;
    uint8_t colorCount = 0;
    uint16_t planes = 0;
    uint16_t bitCount = 0;
    std::vector<uint8_t> data;  // a PNG file or a BITMAPINFOHEADER and its bits
};

// The images of an .ico file. Throws ResourceError for a file that is no
// icon file, holds no image, has its directory cut short or an image past
// its end, or an image that is neither PNG nor a bitmap. A planes or bit
// count of 0 in the directory is taken from the image itself.
std::vector<IconImage> ParseIconFile(const uint8_t* data, size_t size);

// The RT_GROUP_ICON data for `images` held as RT_ICON resources numbered
// firstId, firstId + 1, ...
std::vector<uint8_t> GroupIconResource(const std::vector<IconImage>& images, uint16_t firstId);

// A version resource: the numeric versions of VS_FIXEDFILEINFO and the
// strings of the 040904B0 (U.S. English, Unicode) string table.
struct VersionInfo {
    uint16_t fileVersion[4] = {0, 0, 0, 0};
    uint16_t productVersion[4] = {0, 0, 0, 0};
    std::vector<std::pair<std::u16string, std::u16string>> strings;  // key, value
};

// VS_VERSIONINFO with VS_FIXEDFILEINFO (an application for 32-bit Windows),
// StringFileInfo and VarFileInfo's Translation 0x0409 / 1200.
std::vector<uint8_t> VersionResource(const VersionInfo& info);

// UTF-8 text as UTF-16; throws ResourceError when it is not UTF-8.
std::u16string Utf16FromUtf8(const std::string& text);
