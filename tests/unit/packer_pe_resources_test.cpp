// Branding a Windows extractor: the program that BrandStub writes, read back
// with our own reader and, independently, with wrestool (icoutils) and
// objdump; refusals of malformed icon files and options; and hostile
// programs, which must give an error and never a crash.
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "packer/branding.h"
#include "packer/cli_support.h"
#include "packer/pe_image.h"
#include "packer/pe_resources.h"
#include "tests/support/icon_fixture.h"
#include "tests/support/run_program.h"

namespace {

// Byte-for-char copies, used where file contents and tool output meet byte vectors.
std::vector<uint8_t> ToBytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }
std::string ToString(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// One Windows extractor to brand. `name` labels the test instance, and `path` comes from a build
// macro and may be empty when that extractor was not built.
struct Stub {
    const char* name;
    std::string path;
};
// Lets gtest print the parameter by its name instead of dumping the struct's bytes.
void PrintTo(const Stub& stub, std::ostream* out) { *out << stub.name; }

std::vector<Stub> Stubs() { return {{"win32", TARNWICK_WIN32_SFX}, {"win64", TARNWICK_WIN64_SFX}}; }

std::vector<uint8_t> LoadStubBytes(const Stub& stub) { return ToBytes(ReadFileBytes(stub.path)); }

// Returns the full path so the external tools and BrandStub's icon option can open the file.
std::string WriteTemp(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = dir + "/" + name;
    WriteFileBytes(path, ToString(bytes));
    return path;
}

// Every external tool runs through RunProgram with the same fixed arguments beside argv. The
// checks read the result's exit code, out and err.
RunResult Tool(const std::vector<std::string>& argv) { return RunProgram(argv, "", "", {}, 60); }

// ---- An independent reader of VS_VERSIONINFO: the tree of nodes ----

struct VersionNodeRead {
    // The key, read up to its 16-bit NUL.
    std::u16string key;
    // A type of 1 marks a text value, whose length field counts 16-bit units rather than bytes.
    uint16_t type = 0;
    std::vector<uint8_t> value;
    std::vector<VersionNodeRead> children;
};

// Rounds up to a multiple of 4, e.g. 5 -> 8, 8 -> 8. Offsets are taken from the start of `data`,
// so the padding only matches the format when the resource itself starts 4-aligned.
size_t Align4(size_t v) { return (v + 3) & ~size_t{3}; }

// Reads the node at `at` (4-aligned within `data`); fails the test on a
// length that runs past its parent.
VersionNodeRead ReadVersionNode(const std::vector<uint8_t>& data, size_t at, size_t end) {
    VersionNodeRead node;
    // The three 16-bit fields (length, value length, type) need 6 bytes inside the parent. A short
    // node is reported and returned empty, so a damaged resource fails the test rather than
    // reading past the buffer.
    EXPECT_LE(at + 6, end);
    if (at + 6 > end) return node;
    size_t length = LoadLe16(&data[at]), valueLength = LoadLe16(&data[at + 2]);
    node.type = LoadLe16(&data[at + 4]);
    // The node's length covers its header, key, value and all of its children, so `nodeEnd` bounds
    // everything read below.
    size_t nodeEnd = at + length;
    EXPECT_LE(nodeEnd, end) << "node runs past its parent";
    if (nodeEnd > end) return node;
    size_t p = at + 6;
    while (p + 2 <= nodeEnd && LoadLe16(&data[p]) != 0) {
        node.key += static_cast<char16_t>(LoadLe16(&data[p]));
        p += 2;
    }
    // Steps over the key's NUL terminator, then pads to the next 4-byte boundary where the value
    // begins.
    p = Align4(p + 2);
    // Example: a text value with valueLength 4 occupies 8 bytes, while a binary value with
    // valueLength 52 occupies 52.
    size_t valueBytes = node.type == 1 ? 2 * valueLength : valueLength;
    EXPECT_LE(p + valueBytes, nodeEnd);
    if (p + valueBytes > nodeEnd) return node;
    node.value.assign(data.begin() + p, data.begin() + p + valueBytes);
    // Each child advances `p` by its own length field and then pads to 4, since children follow
    // the value and each other on 4-byte boundaries.
    for (p = Align4(p + valueBytes); p < nodeEnd; p = Align4(p + LoadLe16(&data[p]))) {
        node.children.push_back(ReadVersionNode(data, p, nodeEnd));
        // A child whose length reads as 0 would never advance `p`, so the loop stops there instead
        // of looping forever.
        if (LoadLe16(&data[p]) == 0) break;
    }
    return node;
}

// Joins little-endian byte pairs into UTF-16 units and ignores an odd trailing byte. One trailing
// NUL is dropped, because the stored strings carry their terminator. A character outside the BMP
// stays as its two surrogate units, as in the expected u16string literals.
std::u16string TextOf(const std::vector<uint8_t>& value) {
    std::u16string s;
    for (size_t i = 0; i + 1 < value.size(); i += 2) s += static_cast<char16_t>(LoadLe16(&value[i]));
    if (!s.empty() && s.back() == 0) s.pop_back();
    return s;
}

// Returns the first child with that key, or nullptr when there is none, so callers ASSERT on the
// result before using it.
const VersionNodeRead* Child(const VersionNodeRead& node, const std::u16string& key) {
    for (const VersionNodeRead& c : node.children) {
        if (c.key == key) return &c;
    }
    return nullptr;
}

// ---- wrestool's listing ----

// "--type=3 --name=1 --language=1033 [offset=0x2a058 size=956]" per line:
// "type/name/language" -> size.
std::map<std::string, size_t> WrestoolList(const std::string& path) {
    RunResult r = Tool({"wrestool", "-l", path});
    EXPECT_EQ(r.exitCode, 0) << "wrestool (icoutils) -l failed: " << r.err;
    std::map<std::string, size_t> out;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        // Takes the text after `key` up to the next space or ']'. A missing key yields an empty
        // string, and a later line with the same type/name/language overwrites an earlier one in
        // the map.
        auto field = [&](const std::string& key) {
            size_t at = line.find(key);
            if (at == std::string::npos) return std::string();
            at += key.size();
            return line.substr(at, line.find_first_of(" ]", at) - at);
        };
        out[field("--type=") + "/" + field("--name=") + "/" + field("--language=")] =
            std::stoul(field("size="), nullptr, 10);
    }
    return out;
}

// Matches numbered types and names only; resources identified by a string are passed over, and the
// first match wins.
const Resource* Find(const std::vector<Resource>& resources, uint16_t type, uint16_t name) {
    for (const Resource& r : resources) {
        if (!r.type.isName && r.type.number == type && !r.name.isName && r.name.number == name) return &r;
    }
    return nullptr;
}

// The CompanyName value mixes two-, three- and four-byte UTF-8 sequences. The four-byte one must
// come out as a UTF-16 surrogate pair in the version resource, which the expected map below
// checks.
Branding TestBranding(const std::string& iconPath) {
    Branding b;
    b.iconPath = iconPath;
    AddVersionInfo(b, "ProductName=Tarnwick Test Setup");
    AddVersionInfo(b, "CompanyName=Caf\xc3\xa9 \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x93\xa6");  // Café 東京 and a non-BMP character
    AddVersionInfo(b, "FileVersion=1.2.3.4");
    AddVersionInfo(b, "ProductVersion=7.8");
    AddVersionInfo(b, "LegalCopyright=(c) nobody");
    return b;
}

// Runs once per extractor from Stubs(). SetUp skips the instance when the build gave no path for
// it, and otherwise gives each test a temporary directory of its own.
class BrandedStub : public testing::TestWithParam<Stub> {
protected:
    void SetUp() override {
        if (GetParam().path.empty()) GTEST_SKIP() << "this build was given no " << GetParam().name << " extractor";
        dir_ = MakeTempDir(std::string("brand-") + GetParam().name);
    }
    std::string dir_;
};

// The stub's sections other than the resources keep their place and bytes;
// the header sizes follow the new layout.
void ExpectLayoutKept(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after) {
    PeImage old = ReadPeImage(before.data(), before.size());
    PeImage now = ReadPeImage(after.data(), after.size());
    uint32_t oldRsrc = old.directories[kPeResourceDirectory].rva;
    const PeDataDirectory& rsrc = now.directories[kPeResourceDirectory];
    uint64_t initializedDelta = 0;
    for (size_t i = 0; i < old.sections.size(); ++i) {
        const PeSection& s = old.sections[i];
        // When the old resource section is the last one, it is overwritten in place. Its raw size
        // then leaves the initialized-data total. Any other resource section stays where it is and
        // is compared like the rest.
        if (s.virtualAddress == oldRsrc && i + 1 == old.sections.size()) {
            // The unsigned delta wraps below zero, but the 32-bit truncation in the check still
            // gives the right sum. Example: old total 0x3000, replaced raw size 0x1000, new last
            // raw size 0x1200 -> 0x3000 - 0x1000 + 0x1200 = 0x3200.
            initializedDelta -= s.rawSize;  // replaced in place
            continue;
        }
        // Sections keep their index as well as their addresses, and their raw bytes are compared
        // unchanged.
        ASSERT_LT(i, now.sections.size());
        EXPECT_EQ(now.sections[i].virtualAddress, s.virtualAddress) << s.name;
        EXPECT_EQ(now.sections[i].rawOffset, s.rawOffset) << s.name;
        EXPECT_EQ(now.sections[i].virtualSize, s.virtualSize) << s.name;
        EXPECT_EQ(0, memcmp(&before[s.rawOffset], &after[s.rawOffset], s.rawSize)) << s.name;
    }
    const PeSection& last = now.sections.back();
    EXPECT_EQ(last.virtualAddress, rsrc.rva) << "the tree starts the last section";
    EXPECT_EQ(last.virtualSize, rsrc.size);
    EXPECT_EQ(last.rawSize % now.fileAlignment, 0u);
    EXPECT_EQ(last.rawOffset % now.fileAlignment, 0u);
    EXPECT_EQ(last.virtualAddress % now.sectionAlignment, 0u);
    EXPECT_EQ(uint64_t{last.rawOffset} + last.rawSize, after.size()) << "nothing after the image";
    // SizeOfImage ends at the last section rounded up to the section alignment, e.g. 0x5000 +
    // 0x234 with alignment 0x1000 gives 0x6000.
    EXPECT_EQ(now.sizeOfImage, AlignUp(uint64_t{last.virtualAddress} + last.virtualSize, now.sectionAlignment));
    EXPECT_EQ(uint32_t(now.sizeOfInitializedData), uint32_t(old.sizeOfInitializedData + initializedDelta + last.rawSize));
    EXPECT_EQ(now.directories.size(), old.directories.size());
    // Every data directory except the resource one keeps its RVA, so nothing else in the program
    // has moved.
    for (size_t i = 0; i < old.directories.size(); ++i) {
        if (i == kPeResourceDirectory) continue;
        EXPECT_EQ(now.directories[i].rva, old.directories[i].rva) << "directory " << i;
    }
}

TEST_P(BrandedStub, HoldsIconsVersionAndTheManifestAsWrestoolAndObjdumpReadThem) {
    std::vector<uint8_t> stub = LoadStubBytes(GetParam());
    // icotool confirms that the fixture is a real icon file with a 32x32, 32-bit image before
    // anything depends on it.
    std::vector<uint8_t> ico = TestIconFile(1);
    std::string icoPath = WriteTemp(dir_, "app.ico", ico);
    RunResult icotool = Tool({"icotool", "-l", icoPath});
    ASSERT_EQ(icotool.exitCode, 0) << "the fixture is no icon file to icotool: " << icotool.err;
    EXPECT_NE(icotool.out.find("--width=32 --height=32 --bit-depth=32"), std::string::npos) << icotool.out;

    // The last argument is the name that appears in error messages (see "stub.sh: not a Windows
    // program" below).
    std::vector<uint8_t> branded = BrandStub(stub, TestBranding(icoPath), "stub");
    std::string out = WriteTemp(dir_, "branded.exe", branded);
    ExpectLayoutKept(stub, branded);

    // Our reader: the manifest as it was, the icons as the file holds them.
    PeImage image = ReadPeImage(branded.data(), branded.size());
    std::vector<Resource> resources = ReadResources(branded.data(), image);
    // The unbranded stub's manifest is read to show that branding carries it over with the same
    // bytes and language.
    std::vector<Resource> original = ReadResources(stub.data(), ReadPeImage(stub.data(), stub.size()));
    const Resource* oldManifest = Find(original, kRtManifest, 1);
    const Resource* manifest = Find(resources, kRtManifest, 1);
    ASSERT_TRUE(oldManifest && manifest);
    EXPECT_EQ(manifest->data, oldManifest->data);
    EXPECT_EQ(manifest->language, oldManifest->language);
    std::vector<IconImage> images = ParseIconFile(ico.data(), ico.size());
    // The icon images become icon resources numbered from 1, in the order of the icon file's
    // directory.
    for (uint16_t id = 1; id <= 2; ++id) {
        const Resource* icon = Find(resources, kRtIcon, id);
        ASSERT_TRUE(icon) << "icon " << id;
        EXPECT_EQ(icon->data, images[id - 1].data);
    }
    // Five resources: two icons, the icon group, the version resource and the manifest.
    EXPECT_EQ(resources.size(), 5u);

    // wrestool: the same resources, and an icon file rebuilt from the group
    // and its icons that begins with ours byte for byte (wrestool writes as
    // many bytes again as the group resource holds behind it, whoever wrote
    // the program).
    std::map<std::string, size_t> listed = WrestoolList(out);
    // Keys are type/name/language with language 1033. The group entry is a 6-byte header plus one
    // 14-byte entry for each of the two images.
    std::map<std::string, size_t> expected = {{"3/1/1033", images[0].data.size()},
                                              {"3/2/1033", images[1].data.size()},
                                              {"14/1/1033", 6 + 14 * 2},
                                              {"16/1/1033", Find(resources, kRtVersion, 1)->data.size()},
                                              {"24/1/1033", manifest->data.size()}};
    EXPECT_EQ(listed, expected);
    RunResult extracted = Tool({"wrestool", "-x", "--type=14", out});
    ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
    // Only the prefix is compared, because wrestool writes further bytes after the rebuilt icon
    // file.
    EXPECT_TRUE(extracted.out.substr(0, ico.size()) == ToString(ico)) << "wrestool's icon file differs from ours";

    // objdump: the headers, and its walk of the resource tree.
    RunResult dump = Tool({"objdump", "-p", out});
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    EXPECT_EQ(dump.err, "");
    char sizeLine[64], entryLine[96];
    snprintf(sizeLine, sizeof sizeLine, "SizeOfImage\t\t%08x", image.sizeOfImage);
    // objdump prints the directory RVA in 16 hex digits for PE32+ and in 8 for PE32, so the
    // expected width follows `pe32Plus`.
    snprintf(entryLine, sizeof entryLine, "Entry 2 %0*x %08x Resource Directory [.rsrc]", image.pe32Plus ? 16 : 8,
             image.directories[kPeResourceDirectory].rva, image.directories[kPeResourceDirectory].size);
    EXPECT_NE(dump.out.find(sizeLine), std::string::npos) << sizeLine;
    EXPECT_NE(dump.out.find(entryLine), std::string::npos) << entryLine;
    // Types 3, 14, 16 and 24 written in hex. A value beginning with 0x8 has its top bit set, which
    // marks an entry pointing to a subdirectory rather than to data.
    for (const char* type : {"Entry: ID: 0x000003, Value: 0x8", "Entry: ID: 0x00000e, Value: 0x8",
                             "Entry: ID: 0x000010, Value: 0x8", "Entry: ID: 0x000018, Value: 0x8"}) {
        EXPECT_NE(dump.out.find(type), std::string::npos) << type;
    }
    // "orrupt" catches both "Corrupt" and "corrupt" in objdump's output.
    EXPECT_EQ(dump.out.find("orrupt"), std::string::npos);
}

TEST_P(BrandedStub, VersionResourceHoldsTheGivenStringsAndNumbers) {
    std::vector<uint8_t> branded = BrandStub(LoadStubBytes(GetParam()), TestBranding(""), "stub");
    std::string out = WriteTemp(dir_, "version.exe", branded);
    // --raw gives the resource's own bytes rather than a rebuilt icon file.
    RunResult extracted = Tool({"wrestool", "-x", "--raw", "--type=16", out});
    ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
    std::vector<uint8_t> data = ToBytes(extracted.out);
    ASSERT_GE(data.size(), 6u);
    ASSERT_EQ(LoadLe16(&data[0]), data.size()) << "wLength covers the whole resource";

    VersionNodeRead root = ReadVersionNode(data, 0, data.size());
    EXPECT_EQ(root.key, u"VS_VERSION_INFO");
    // The fixed-size binary value: 52 bytes, starting with its signature word.
    ASSERT_EQ(root.value.size(), 52u);
    EXPECT_EQ(LoadLe32(&root.value[0]), 0xFEEF04BDu);
    EXPECT_EQ(LoadLe32(&root.value[8]), 0x00010002u);   // FileVersionMS: 1.2
    EXPECT_EQ(LoadLe32(&root.value[12]), 0x00030004u);  // FileVersionLS: 3.4
    EXPECT_EQ(LoadLe32(&root.value[16]), 0x00070008u);  // ProductVersion 7.8 ...
    EXPECT_EQ(LoadLe32(&root.value[20]), 0x00000000u);  // ... .0.0
    const VersionNodeRead* stringInfo = Child(root, u"StringFileInfo");
    ASSERT_TRUE(stringInfo);
    const VersionNodeRead* table = Child(*stringInfo, u"040904B0");
    ASSERT_TRUE(table);
    std::map<std::u16string, std::u16string> strings;
    for (const VersionNodeRead& s : table->children) {
        EXPECT_EQ(s.type, 1);
        strings[s.key] = TextOf(s.value);
    }
    std::map<std::u16string, std::u16string> expected = {
        {u"ProductName", u"Tarnwick Test Setup"},
        {u"CompanyName", u"Caf\u00e9 \u6771\u4eac \U0001F4E6"},
        {u"FileVersion", u"1.2.3.4"},
        {u"ProductVersion", u"7.8"},
        {u"LegalCopyright", u"(c) nobody"}};
    EXPECT_EQ(strings, expected);
    const VersionNodeRead* varInfo = Child(root, u"VarFileInfo");
    ASSERT_TRUE(varInfo);
    const VersionNodeRead* translation = Child(*varInfo, u"Translation");
    ASSERT_TRUE(translation);
    ASSERT_EQ(translation->value.size(), 4u);
    // The low word 0x0409 is the language and the high word 0x04B0 the code page. They are the two
    // halves of the string table key "040904B0", in the other order.
    EXPECT_EQ(LoadLe32(&translation->value[0]), 0x04B00409u);
}

// Branding a branded program again: its tree now starts the last section,
// which is rewritten in place; the new icons replace the old ones and the
// version resource stays when only the icon changes.
TEST_P(BrandedStub, BrandingTwiceRewritesTheLastSectionInPlace) {
    std::vector<uint8_t> first = BrandStub(LoadStubBytes(GetParam()), TestBranding(WriteTemp(dir_, "a.ico", TestIconFile(1))), "stub");
    // An icon file that yields only icon 1 once branded, so the listing below shows no icon 2.
    std::vector<uint8_t> one = TestIconFile(2, false);
    Branding iconOnly;
    iconOnly.iconPath = WriteTemp(dir_, "b.ico", one);
    // This branding gives no version strings, yet the version resource from the first branding
    // survives.
    std::vector<uint8_t> second = BrandStub(first, iconOnly, "stub");
    ExpectLayoutKept(first, second);
    PeImage a = ReadPeImage(first.data(), first.size());
    PeImage b = ReadPeImage(second.data(), second.size());
    // The same section count shows that the last section was reused rather than a new one
    // appended.
    EXPECT_EQ(b.sections.size(), a.sections.size());
    EXPECT_LT(second.size(), first.size());

    std::string out = WriteTemp(dir_, "twice.exe", second);
    std::map<std::string, size_t> listed = WrestoolList(out);
    EXPECT_EQ(listed.count("3/1/1033"), 1u);
    EXPECT_EQ(listed.count("3/2/1033"), 0u) << "the old second icon is gone";
    EXPECT_EQ(listed.count("16/1/1033"), 1u) << "the version resource is kept";
    EXPECT_EQ(listed.size(), 4u);
    RunResult extracted = Tool({"wrestool", "-x", "--type=14", out});
    EXPECT_TRUE(extracted.out.substr(0, one.size()) == ToString(one));
}

// A program with bytes behind its image (an overlay) and a certificate
// table at its end: the overlay follows the new section, the certificate
// table (whose signature no longer holds) is gone.
TEST_P(BrandedStub, OverlayIsKeptAndACertificateTableDropped) {
    std::vector<uint8_t> stub = LoadStubBytes(GetParam());
    PeImage image = ReadPeImage(stub.data(), stub.size());
    // The stub has nothing after its image, so every byte appended here is overlay or certificate
    // table.
    ASSERT_EQ(image.rawEnd, stub.size());
    const std::string overlay = "overlay bytes that are no part of the image";
    std::vector<uint8_t> signedStub = stub;
    signedStub.insert(signedStub.end(), overlay.begin(), overlay.end());
    // Pads with zeros to an 8-byte boundary before the table is added.
    signedStub.resize(AlignUp(signedStub.size(), 8), 0);
    // The certificate directory holds a file offset, not an RVA, so the table's position in the
    // file is stored.
    uint32_t certificate = static_cast<uint32_t>(signedStub.size());
    // 64 bytes of 0xCE stand in for the table, so any copy of it in the output can be spotted by
    // the search below.
    signedStub.insert(signedStub.end(), 64, 0xCE);
    StoreLe32(&signedStub[PeDirectoryOffset(image, kPeCertificateDirectory)], certificate);
    StoreLe32(&signedStub[PeDirectoryOffset(image, kPeCertificateDirectory) + 4], 64);

    Branding branding;
    AddVersionInfo(branding, "ProductName=x");
    std::vector<uint8_t> branded = BrandStub(signedStub, branding, "stub");
    PeImage now = ReadPeImage(branded.data(), branded.size());
    EXPECT_EQ(now.directories[kPeCertificateDirectory].rva, 0u);
    EXPECT_EQ(now.directories[kPeCertificateDirectory].size, 0u);
    // Everything behind the new image's raw end must begin with the overlay and hold no 0xCE byte.
    std::string tail = ToString(std::vector<uint8_t>(branded.begin() + static_cast<ptrdiff_t>(now.rawEnd), branded.end()));
    EXPECT_EQ(tail.substr(0, overlay.size()), overlay);
    EXPECT_EQ(tail.find('\xCE'), std::string::npos) << "the certificate table is gone";

    // A certificate table that is not at the end is no certificate table.
    StoreLe32(&signedStub[PeDirectoryOffset(image, kPeCertificateDirectory) + 4], 32);
    EXPECT_THROW(BrandStub(signedStub, branding, "stub"), CliError);
}

// Names each instance after its stub, e.g. Stubs/BrandedStub.<test>/win64.
INSTANTIATE_TEST_SUITE_P(Stubs, BrandedStub, testing::ValuesIn(Stubs()),
                         [](const testing::TestParamInfo<Stub>& info) { return std::string(info.param.name); });

// ---- Refusals ----

struct BadInput {
    const char* name;
    std::vector<uint8_t> ico;                  // written as the --icon file, when not empty
    std::vector<std::string> versionInfo;      // --version-info values
    int exitCode;
    const char* message;                       // part of the error
};

// Each refusal starts from a good three-image fixture and damages one thing about it, or passes
// bad version-info values instead of an icon.
std::vector<BadInput> BadInputs() {
    std::vector<uint8_t> good = TestIconFile(3);
    // The 6-byte header, one full 16-byte directory entry and half of the next, so the directory
    // ends mid-entry.
    std::vector<uint8_t> truncatedDirectory(good.begin(), good.begin() + 6 + 16 + 8);
    // Dropping the last byte makes the final image's stated range end one byte past the file.
    std::vector<uint8_t> pastEnd(good.begin(), good.end() - 1);
    // A valid 6-byte header that declares zero images.
    std::vector<uint8_t> noImages = {0, 0, 1, 0, 0, 0};
    std::vector<uint8_t> cursor = good;
    cursor[2] = 2;  // a cursor file
    std::vector<uint8_t> notAnImage = good;
    // Overwrites 44 bytes just after the 6-byte header and two 16-byte entries, where image 1
    // begins, with a filler byte, so the image starts neither as PNG nor as a bitmap.
    std::fill(notAnImage.begin() + 6 + 32, notAnImage.begin() + 6 + 32 + 44, 0x41);
    std::vector<uint8_t> overDirectory = good;
    // Field 12 of entry 0 is its image offset. Setting it to 6 points the image into the directory
    // itself.
    StoreLe32(&overDirectory[6 + 12], 6);
    return {
        {"PngGivenAsIcon", std::vector<uint8_t>(good.end() - 200, good.end()), {}, kExitRefused, "not an icon file"},
        {"CursorFile", cursor, {}, kExitRefused, "not an icon file"},
        {"NoImages", noImages, {}, kExitRefused, "holds no image"},
        {"TruncatedDirectory", truncatedDirectory, {}, kExitRefused, "directory is cut short"},
        {"ImagePastTheEnd", pastEnd, {}, kExitRefused, "icon image 2 lies past the end"},
        {"ImageOverTheDirectory", overDirectory, {}, kExitRefused, "overlaps the icon directory"},
        {"ImageNeitherPngNorBitmap", notAnImage, {}, kExitRefused, "icon image 1 is neither"},
        {"UnknownKey", {}, {"Comments=hi"}, kExitUsage, "unknown key \"Comments\""},
        {"NoEquals", {}, {"ProductName"}, kExitUsage, "KEY=VALUE"},
        {"KeyTwice", {}, {"ProductName=a", "ProductName=b"}, kExitUsage, "given twice"},
        {"VersionWithText", {}, {"FileVersion=1.2-beta"}, kExitUsage, "a.b.c.d"},
        {"VersionFiveParts", {}, {"ProductVersion=1.2.3.4.5"}, kExitUsage, "a.b.c.d"},
        {"VersionPartTooLarge", {}, {"FileVersion=1.65536"}, kExitUsage, "a.b.c.d"},
        {"VersionEmptyPart", {}, {"FileVersion=1..2"}, kExitUsage, "a.b.c.d"},
        {"ValueNotUtf8", {}, {"ProductName=\xff"}, kExitUsage, "not UTF-8"},
    };
}

class BrandingRefusal : public testing::TestWithParam<BadInput> {};

// Every case runs against the win64 extractor only, and is skipped when the build has none.
TEST_P(BrandingRefusal, FailsWithItsExitCodeAndMessage) {
    const BadInput& c = GetParam();
    if (std::string(TARNWICK_WIN64_SFX).empty()) GTEST_SKIP() << "no win64 extractor in this build";
    std::vector<uint8_t> stub = ToBytes(ReadFileBytes(TARNWICK_WIN64_SFX));
    try {
        Branding branding;
        for (const std::string& v : c.versionInfo) AddVersionInfo(branding, v);
        if (!c.ico.empty()) branding.iconPath = WriteTemp(MakeTempDir("brand-bad"), "bad.ico", c.ico);
        BrandStub(stub, branding, "stub");
        // Reached only when BrandStub accepted the input. A refusal jumps to the catch, where both
        // the exit code and the message text are checked.
        ADD_FAILURE() << "accepted";
    } catch (const CliError& e) {
        EXPECT_EQ(e.exitCode, c.exitCode) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BrandingRefusal, testing::ValuesIn(BadInputs()),
                         [](const testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

TEST(BrandingStub, OnlyWindowsStubsTakeBranding) {
    Branding branding;
    branding.iconPath = "app.ico";
    for (StubKind kind : {StubKind::kNone, StubKind::kNative}) {
        try {
            CheckBrandingStub(branding, kind, false);
            ADD_FAILURE() << "accepted";
        } catch (const CliError& e) {
            EXPECT_EQ(e.exitCode, kExitUsage);
        }
    }
    EXPECT_NO_THROW(CheckBrandingStub(branding, StubKind::kWin32, false));
    EXPECT_NO_THROW(CheckBrandingStub(branding, StubKind::kNone, true));  // --stub-file: checked when read
    EXPECT_NO_THROW(CheckBrandingStub(Branding(), StubKind::kNone, false));
    try {
        // A shell script is refused as input, with kExitRefused and the given name in the message.
        BrandStub(ToBytes("#!/bin/sh\necho not a Windows program\n"), branding, "stub.sh");
        ADD_FAILURE() << "accepted";
    } catch (const CliError& e) {
        EXPECT_EQ(e.exitCode, kExitRefused);
        EXPECT_NE(std::string(e.what()).find("stub.sh: not a Windows program"), std::string::npos) << e.what();
    }
}

// A planes or bit count of 0 in the icon directory is taken from the image.
TEST(IconFile, ZeroBitCountIsTakenFromTheImage) {
    std::vector<uint8_t> ico = TestIconFile(4);
    for (size_t entry = 0; entry < 2; ++entry) {
        // Bytes 4 and 6 of each 16-byte directory entry are the planes and bit count. Both entries
        // get zeros, and ParseIconFile must fill in 1 and 32 from the images themselves.
        StoreLe16(&ico[6 + 16 * entry + 4], 0);
        StoreLe16(&ico[6 + 16 * entry + 6], 0);
    }
    std::vector<IconImage> images = ParseIconFile(ico.data(), ico.size());
    ASSERT_EQ(images.size(), 2u);
    for (const IconImage& image : images) {
        EXPECT_EQ(image.planes, 1);
        EXPECT_EQ(image.bitCount, 32);
    }
}

// ---- Hostile programs ----

// Resource trees that point back at themselves or out of their section.
std::vector<uint8_t> SmallProgram();

TEST(ResourceTree, MalformedTreesAreRefused) {
    std::vector<uint8_t> stub = SmallProgram();
    PeImage image = ReadPeImage(stub.data(), stub.size());
    // The root directory's file offset. Entries start 16 bytes in, each 8 bytes long: an id
    // followed by an offset whose top bit marks a subdirectory.
    size_t root = PeOffsetOfRva(image, image.directories[kPeResourceDirectory].rva, 16);
    struct Case {
        const char* name;
        size_t offset;  // from the root
        uint32_t value;
        const char* message;
    };
    // The root's first entry (the manifest type) at root + 16.
    const Case cases[] = {
        {"LoopToRoot", 16 + 4, 0x80000000u, "reached twice"},
        {"DirectoryPastTheSection", 16 + 4, 0x80000000u | 0x00FFFFF0u, "past the end of its section"},
        {"LeafAtTypeLevel", 16 + 4, 0x00000000u, "wrong level"},
        {"HugeEntryCount", 14, 0x0000FFFFu, "past the end of its section"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = stub;
        // Offset 14 is the only 16-bit field among the cases; the others are the 32-bit entry
        // offset.
        if (c.offset == 14) {
            StoreLe16(&bad[root + c.offset], static_cast<uint16_t>(c.value));
        } else {
            StoreLe32(&bad[root + c.offset], c.value);
        }
        try {
            ReadResources(bad.data(), ReadPeImage(bad.data(), bad.size()));
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const ResourceError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
        }
    }
}

// A small PE32 program made here, so that the hostile cases run in every
// build: headers, .text, a .rsrc holding a manifest, and .reloc behind it.
std::vector<uint8_t> SmallProgram() {
    const uint32_t kFileAlign = 0x200, kSectionAlign = 0x1000;
    // The headers fill the first 0x200 bytes, which is one file-alignment unit.
    std::vector<uint8_t> p(0x200, 0);
    p[0] = 'M';
    p[1] = 'Z';
    // The field at 0x3C gives the PE signature's file offset, placed right after it at 0x40.
    StoreLe32(&p[0x3C], 0x40);
    memcpy(&p[0x40], "PE\0\0", 4);
    uint8_t* coff = &p[0x44];
    StoreLe16(coff, 0x14C);
    StoreLe16(coff + 2, 3);
    // Optional header size 96 + 16 * 8 = 224: the fixed fields plus 16 eight-byte directory
    // entries. That is why the directories start at opt + 96 and the section headers at opt + 224.
    StoreLe16(coff + 16, 96 + 16 * 8);
    StoreLe16(coff + 18, 0x102);
    uint8_t* opt = coff + 20;
    StoreLe16(opt, 0x10B);
    StoreLe32(opt + 16, 0x1000);  // entry point
    StoreLe32(opt + 28, 0x400000);
    StoreLe32(opt + 32, kSectionAlign);
    StoreLe32(opt + 36, kFileAlign);
    StoreLe32(opt + 56, 0x4000);  // SizeOfImage
    StoreLe32(opt + 60, 0x200);   // SizeOfHeaders
    StoreLe16(opt + 68, 3);       // console
    StoreLe32(opt + 92, 16);
    // The tree is built for RVA 0x2000, where .rsrc is placed below, so its internal addresses
    // match.
    std::vector<uint8_t> tree = BuildResourceSection(
        {{ResourceNumber(kRtManifest), ResourceNumber(1), kLanguageEnglishUs, 0, ToBytes("<assembly/>")}}, 0x2000);
    StoreLe32(opt + 96 + 8 * kPeResourceDirectory, 0x2000);
    StoreLe32(opt + 96 + 8 * kPeResourceDirectory + 4, static_cast<uint32_t>(tree.size()));
    const char* names[3] = {".text", ".rsrc", ".reloc"};
    // Section i sits at RVA 0x1000 * (i + 1) and file offset 0x200 * (i + 1): .text at
    // 0x1000/0x200, .rsrc at 0x2000/0x400 and .reloc at 0x3000/0x600, each with 0x200 raw bytes.
    for (uint32_t i = 0; i < 3; ++i) {
        uint8_t* h = opt + 224 + 40 * i;
        memcpy(h, names[i], strlen(names[i]));
        StoreLe32(h + 8, i == 1 ? static_cast<uint32_t>(tree.size()) : 0x10);
        StoreLe32(h + 12, 0x1000 * (i + 1));
        StoreLe32(h + 16, kFileAlign);
        StoreLe32(h + 20, kFileAlign * (i + 1));
        StoreLe32(h + 36, i == 0 ? 0x60000020u : 0x40000040u);
    }
    // 0x800 is the end of .reloc's raw bytes (0x600 + 0x200). Because .reloc follows .rsrc, the
    // resource section is not last, and branding must append a new section.
    p.resize(0x800, 0);
    p[0x200] = 0xC3;  // ret
    std::copy(tree.begin(), tree.end(), p.begin() + 0x400);
    return p;
}

// Every cut of a branded program's headers and resource tree, and random
// bytes written over them: BrandStub gives a result or a refusal, never a
// crash or a read past the buffer (the sanitizer build checks that).
TEST(PeImage, DamagedProgramsGiveAnErrorOrAProgram) {
    std::string dir = MakeTempDir("brand-hostile");
    Branding branding = TestBranding(WriteTemp(dir, "a.ico", TestIconFile(5)));
    std::vector<uint8_t> program = BrandStub(SmallProgram(), branding, "stub");
    PeImage image = ReadPeImage(program.data(), program.size());
    ASSERT_EQ(image.sections.size(), 4u) << "the tree went into a new last section";
    ASSERT_EQ(ReadResources(program.data(), image).size(), 5u);
    size_t tree = image.sections.back().rawOffset;
    size_t outcomes[2] = {0, 0};
    // A branded result must also read back. A refusal must carry kExitRefused, and any other
    // exception escapes and fails the test.
    auto attempt = [&](const std::vector<uint8_t>& bytes) {
        try {
            std::vector<uint8_t> out = BrandStub(bytes, branding, "stub");
            ReadResources(out.data(), ReadPeImage(out.data(), out.size()));  // what we write, we read
            ++outcomes[0];
        } catch (const CliError& e) {
            EXPECT_EQ(e.exitCode, kExitRefused);
            ++outcomes[1];
        }
    };
    // Cuts every 3 bytes through the headers, from an empty file up to just short of 0x200.
    for (size_t cut = 0; cut < 0x200; cut += 3) attempt(std::vector<uint8_t>(program.begin(), program.begin() + cut));
    // Cuts through the first 512 bytes of the branded resource tree, every 5 bytes.
    for (size_t cut = tree; cut < tree + 512; cut += 5) attempt(std::vector<uint8_t>(program.begin(), program.begin() + cut));
    // A fixed seed makes every failing round repeat identically.
    std::mt19937 rng(7);
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> bytes = program;
        // Odd rounds damage the tree and even rounds the headers, writing 1 to 4 random bytes into
        // the first 512 bytes of that area.
        size_t area = round % 2 ? tree : 0;
        for (int k = 0; k < 1 + round % 4; ++k) bytes[area + rng() % 512] = static_cast<uint8_t>(rng());
        attempt(bytes);
    }
    // Both outcomes must occur, which shows the damage is neither always rejected nor always
    // passed through.
    EXPECT_GT(outcomes[0], 0u);
    EXPECT_GT(outcomes[1], 0u);
}

}  // namespace
