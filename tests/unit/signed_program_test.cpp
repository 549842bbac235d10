// Programs ready for signing, and signed ones: the archive is found in
// front of a certificate table that a signer appended (and its zero
// alignment), and nowhere else; the packer's zero padding and PE checksum.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "packer/archive_file_writer.h"
#include "packer/archive_writer.h"
#include "packer/entry_writer.h"
#include "packer/pe_checksum.h"
#include "tarnwick/tarnwick.h"
#include "tests/support/run_program.h"
#include "tests/support/same_bytes.h"
#include "tests/support/status_names.h"
#include "tests/support/test_data.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(Bytes& b, size_t at, uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}

// The headers of a Windows program as far as anything here looks: "MZ" with
// the offset of "PE\0\0" at 60, the file header and an optional header of
// the PE32 or PE32+ layout with 16 data directories, all of them empty.
const size_t kPeOffset = 0x80;
const size_t kOptional = kPeOffset + 24;

Bytes ProgramHeaders(bool pe64, size_t size = 0x400) {
    Bytes b(size, 0);
    b[0] = 'M';
    b[1] = 'Z';
    Put32(b, 60, kPeOffset);
    memcpy(&b[kPeOffset], "PE\0\0", 4);
    Put16(b, kPeOffset + 4, pe64 ? 0x8664 : 0x14c);
    Put16(b, kPeOffset + 20, pe64 ? 240 : 224);
    Put16(b, kOptional, pe64 ? 0x20b : 0x10b);
    Put32(b, kOptional + (pe64 ? 108 : 92), 16);
    for (size_t i = kOptional + (pe64 ? 240 : 224); i < size; ++i) b[i] = static_cast<uint8_t>(i * 13 + 1);
    return b;
}

size_t CertificateDirectory(bool pe64) { return kOptional + (pe64 ? 112 : 96) + 4 * 8; }

std::vector<EntryInput> Entries() {
    Bytes text = TextBytes(9000, 4);
    return {FileEntry("a.txt", text), FolderEntry("docs"), FileEntry("docs\\b.bin", RandomBytes(5000, 5)),
            FileEntry("docs\\c.txt", Concat(Bytes(text.begin(), text.begin() + 700), TextBytes(300, 6)), 2, 700)};
}

// What a signer leaves: the program with its archive, zero alignment, then
// the certificate table, which data directory 4 points at.
struct SignedFile {
    Bytes bytes;
    size_t archiveSize;
};

SignedFile Signed(bool pe64, const Bytes& alignment, size_t tableSize = 1500) {
    ArchiveOptions options;
    options.leading = ProgramHeaders(pe64);
    options.message = "signed";
    SignedFile f;
    f.bytes = BuildArchive(options, BuildEntryStream(Entries())).bytes;
    f.archiveSize = f.bytes.size() - options.leading.size();
    f.bytes.insert(f.bytes.end(), alignment.begin(), alignment.end());
    Put32(f.bytes, CertificateDirectory(pe64), static_cast<uint32_t>(f.bytes.size()));
    Put32(f.bytes, CertificateDirectory(pe64) + 4, static_cast<uint32_t>(tableSize));
    // Its last 12 bytes read as a negative archive length.
    for (size_t i = 0; i < tableSize; ++i) f.bytes.push_back(static_cast<uint8_t>(i < 4 ? 0x30 + i : 0xA5));
    return f;
}

struct Opened {
    tarnwick_status status;
    std::string error;
    int64_t archiveLength;
    std::vector<std::string> names;
    std::vector<Bytes> data;
    tarnwick_status walked;
};

// Opens the bytes from memory or from a file and reads every entry.
Opened Open(const Bytes& bytes, bool fromFile) {
    tarnwick_archive* a = tarnwick_new();
    Opened o;
    if (fromFile) {
        std::string path = MakeTempDir("signed-open") + "/setup.exe";
        WriteFileBytes(path, std::string(bytes.begin(), bytes.end()));
        o.status = tarnwick_open_file(a, path.c_str(), nullptr);
    } else {
        o.status = tarnwick_open_memory(a, bytes.data(), bytes.size(), nullptr);
    }
    o.error = tarnwick_error(a);
    o.archiveLength = tarnwick_archive_length(a);
    tarnwick_entry e;
    o.walked = o.status;
    while (o.status == TARNWICK_OK && (o.walked = tarnwick_next_entry(a, &e)) == TARNWICK_OK) {
        o.names.emplace_back(e.name, e.name_length);
        Bytes data(static_cast<size_t>(e.size));
        size_t length = 0;
        if (e.kind == TARNWICK_ENTRY_FILE && (o.walked = tarnwick_read(a, data.data(), data.size(), &length)) != TARNWICK_OK)
            break;
        o.data.push_back(data);
    }
    tarnwick_free(a);
    return o;
}

TEST(SignedProgram, ArchiveEndsWhereTheCertificateTableBegins) {
    struct Case {
        const char* name;
        bool pe64;
        Bytes alignment;
    } cases[] = {
        {"PE32, table right behind", false, {}},
        {"PE32+, table right behind", true, {}},
        {"PE32, 3 zero bytes", false, Bytes(3, 0)},
        {"PE32+, 7 zero bytes", true, Bytes(7, 0)},
    };
    std::vector<EntryInput> entries = Entries();
    for (const Case& c : cases) {
        SignedFile f = Signed(c.pe64, c.alignment);
        for (bool fromFile : {false, true}) {
            Opened o = Open(f.bytes, fromFile);
            ASSERT_EQ(o.status, TARNWICK_OK) << c.name << ": " << o.error;
            // The last block ends at the trailer in front of the table: the
            // walk ends cleanly, with every byte and no check failed.
            EXPECT_EQ(o.walked, TARNWICK_END) << c.name << ": " << o.error;
            EXPECT_EQ(o.archiveLength, static_cast<int64_t>(f.archiveSize)) << c.name;
            ASSERT_EQ(o.names.size(), entries.size()) << c.name;
            ExpectSameBytes(entries[3].contents, o.data[3], c.name);
            ExpectSameBytes(entries[2].contents, o.data[2], c.name);
        }
    }
}

// Anything else in the headers or behind the archive leaves the file to be
// read as it always was: the same failure as with no certificate table.
TEST(SignedProgram, OtherFilesFailAsWithoutATable) {
    struct Case {
        const char* name;
        bool pe64;
        Bytes alignment;
        std::function<void(Bytes&, size_t directory)> change;
    } cases[] = {
        {"8 zero bytes", false, Bytes(8, 0), nullptr},
        {"a non-zero alignment byte", true, Bytes{0, 0, 1, 0}, nullptr},
        {"table past the end", false, {}, [](Bytes& b, size_t d) { Put32(b, d + 4, 1501); }},
        {"table ends before the end", true, {}, [](Bytes& b, size_t) { b.push_back(0xA5); }},
        {"table ends before the end, zeros behind", true, {}, [](Bytes& b, size_t) { b.insert(b.end(), 4, 0); }},
        {"table starts at the file's start", false, {},
         [](Bytes& b, size_t d) { Put32(b, d, 0); Put32(b, d + 4, static_cast<uint32_t>(b.size())); }},
        {"table starts inside the archive", false, {},
         [](Bytes& b, size_t d) { Put32(b, d, 0x500); Put32(b, d + 4, static_cast<uint32_t>(b.size() - 0x500)); }},
        {"4 data directories", false, {}, [](Bytes& b, size_t) { Put32(b, kOptional + 92, 4); }},
        {"optional header ends inside directory 4", true, {}, [](Bytes& b, size_t) { Put16(b, kPeOffset + 20, 151); }},
        {"unknown optional header", false, {}, [](Bytes& b, size_t) { Put16(b, kOptional, 0x107); }},
        {"PE32+ directory in a PE32 header", true, {}, [](Bytes& b, size_t) { Put16(b, kOptional, 0x10b); }},
        {"no PE signature", false, {}, [](Bytes& b, size_t) { b[kPeOffset + 2] = 'X'; }},
        {"no MZ", false, {}, [](Bytes& b, size_t) { b[1] = 'X'; }},
        {"PE headers past the end", false, {}, [](Bytes& b, size_t) { Put32(b, 60, static_cast<uint32_t>(b.size() - 100)); }},
        {"PE headers 4 GB away", true, {}, [](Bytes& b, size_t) { Put32(b, 60, 0xFFFFFFF0u); }},
    };
    for (const Case& c : cases) {
        SignedFile f = Signed(c.pe64, c.alignment);
        if (c.change) c.change(f.bytes, CertificateDirectory(c.pe64));
        Bytes unsignedBytes = f.bytes;
        Put32(unsignedBytes, CertificateDirectory(c.pe64), 0);
        Put32(unsignedBytes, CertificateDirectory(c.pe64) + 4, 0);
        for (bool fromFile : {false, true}) {
            Opened o = Open(f.bytes, fromFile), plain = Open(unsignedBytes, fromFile);
            EXPECT_NE(o.status, TARNWICK_OK) << c.name;
            EXPECT_EQ(o.status, plain.status) << c.name;
            EXPECT_EQ(o.error, plain.error) << c.name;
            EXPECT_EQ(o.archiveLength, plain.archiveLength) << c.name;
        }
    }
    // A file shorter than any headers.
    for (size_t size : {0, 11, 12, 63, 64, 200}) {
        Bytes b = ProgramHeaders(false, 0x400);
        b.resize(size);
        EXPECT_NE(Open(b, false).status, TARNWICK_OK) << size;
    }
}

// The certificate table is never read as archive; the archive's blocks are
// still checked.
TEST(SignedProgram, DamageInTheArchiveIsFoundAndTheTableIsNotRead) {
    SignedFile f = Signed(false, Bytes(5, 0));
    Bytes table = f.bytes;
    table[table.size() - 700] ^= 0x10;
    EXPECT_EQ(Open(table, false).walked, TARNWICK_END);

    Bytes damaged = f.bytes;
    damaged[0x400 + 100] ^= 0x10;  // in the first block
    Opened o = Open(damaged, false);
    EXPECT_EQ(o.status, TARNWICK_OK);
    EXPECT_EQ(o.walked, TARNWICK_DAMAGED_BLOCK) << o.error;
}

// The checksum as its definition gives it, word by word, carries added back
// after every word.
uint32_t PlainChecksum(Bytes bytes, size_t field) {
    for (size_t i = field; i < field + 4; ++i) bytes[i] = 0;
    uint32_t sum = 0;
    for (size_t i = 0; i < bytes.size(); i += 2) {
        sum += bytes[i] + (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0);
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return sum + static_cast<uint32_t>(bytes.size());
}

TEST(PeChecksum, FieldOfPe32AndPe32PlusAndNothingElse) {
    for (bool pe64 : {false, true}) {
        Bytes b = ProgramHeaders(pe64);
        ASSERT_TRUE(PeChecksumOffset(b.data(), b.size()).has_value());
        EXPECT_EQ(*PeChecksumOffset(b.data(), b.size()), kOptional + 64);
        EXPECT_FALSE(PeChecksumOffset(b.data(), kOptional + 67).has_value());  // field cut off
    }
    struct Case {
        const char* name;
        std::function<void(Bytes&)> change;
    } cases[] = {
        {"ELF", [](Bytes& b) { memcpy(b.data(), "\x7F" "ELF", 4); }},
        {"no PE signature", [](Bytes& b) { b[kPeOffset] = 'N'; }},
        {"unknown optional header", [](Bytes& b) { Put16(b, kOptional, 0x10c); }},
        {"optional header without the field", [](Bytes& b) { Put16(b, kPeOffset + 20, 67); }},
        {"PE headers past the end", [](Bytes& b) { Put32(b, 60, static_cast<uint32_t>(b.size() - 40)); }},
        {"PE headers 4 GB away", [](Bytes& b) { Put32(b, 60, 0xFFFFFFFFu); }},
    };
    for (const Case& c : cases) {
        Bytes b = ProgramHeaders(false);
        c.change(b);
        EXPECT_FALSE(PeChecksumOffset(b.data(), b.size()).has_value()) << c.name;
    }
    EXPECT_FALSE(PeChecksumOffset(nullptr, 0).has_value());
}

TEST(PeChecksum, MatchesTheDefinitionInAnyPiecesAndInTheFile) {
    std::mt19937 rng(11);
    for (size_t size : {0x400, 0x401, 70001, 300000}) {
        Bytes b = Concat(ProgramHeaders(true), RandomBytes(size - 0x400, static_cast<uint32_t>(size)));
        // Runs of 0xFF make carries on every word.
        for (size_t i = 0x400; i < b.size() && i < 0x400 + 5000; ++i) b[i] = 0xFF;
        const size_t field = kOptional + 64;
        Put32(b, field, 0xDEADBEEF);  // the old value counts as zero
        const uint32_t expected = PlainChecksum(b, field);

        PeChecksum whole(field);
        whole.Add(b.data(), b.size());
        EXPECT_EQ(whole.Value(), expected) << size;
        PeChecksum pieces(field);
        for (size_t at = 0; at < b.size();) {
            size_t n = std::min<size_t>(b.size() - at, rng() % 9 == 0 ? rng() % 5000 : rng() % 7);
            pieces.Add(b.data() + at, n);
            at += n;
        }
        EXPECT_EQ(pieces.Value(), expected) << size;

        std::string path = MakeTempDir("pe-checksum") + "/p.exe";
        WriteFileBytes(path, std::string(b.begin(), b.end()));
        int fd = open(path.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        WritePeChecksum(fd, field);
        close(fd);
        std::string written = ReadFileBytes(path);
        Put32(b, field, expected);
        EXPECT_TRUE(written == std::string(b.begin(), b.end())) << size;
    }
    // An odd field offset: the field's bytes are zero wherever they fall.
    Bytes odd = ProgramHeaders(false, 0x1001);
    odd.erase(odd.begin() + 0x7F);  // "PE" at 0x7F
    Put32(odd, 60, kPeOffset - 1);
    std::optional<size_t> field = PeChecksumOffset(odd.data(), odd.size());
    ASSERT_TRUE(field.has_value());
    ASSERT_EQ(*field % 2, 1u);
    Put32(odd, *field, 0x01020304);
    PeChecksum c(*field);
    c.Add(odd.data(), odd.size());
    EXPECT_EQ(c.Value(), PlainChecksum(odd, *field));
}

// The streaming writer with an alignment: zeros between the program and
// the archive, the archive itself byte for byte as without them, moved
// in several pieces when it is large.
TEST(ArchiveFileWriter, PadsBetweenProgramAndArchiveToTheAlignment) {
    std::vector<EntryInput> entries = Entries();
    entries.push_back(FileEntry("big.bin", RandomBytes(1300000, 8)));
    const Bytes stream = BuildEntryStream(entries);
    for (size_t extra = 0; extra < 8; ++extra) {
        for (bool big : {false, true}) {
            ArchiveOptions options;
            options.leading = ProgramHeaders(false, 0x400 + extra);
            const Bytes& s = big ? stream : BuildEntryStream(Entries());
            ArchiveOptions bare = options;
            bare.leading.clear();
            const Bytes archive = BuildArchive(bare, s).bytes;

            FILE* file = tmpfile();
            ASSERT_NE(file, nullptr);
            ArchiveFileWriter writer(file, options, 8);
            for (size_t at = 0; at < s.size(); at += 10000) writer.Append(s.data() + at, std::min<size_t>(10000, s.size() - at));
            writer.Finish();
            ASSERT_EQ(fflush(file), 0);
            Bytes written(static_cast<size_t>(ftello(file)));
            rewind(file);
            ASSERT_EQ(fread(written.data(), 1, written.size(), file), written.size());
            fclose(file);

            const size_t padding = (8 - (options.leading.size() + archive.size()) % 8) % 8;
            EXPECT_EQ(writer.PaddingBytes(), padding);
            EXPECT_EQ(written.size() % 8, 0u);
            ASSERT_EQ(written.size(), options.leading.size() + padding + archive.size()) << extra;
            EXPECT_TRUE(std::equal(options.leading.begin(), options.leading.end(), written.begin()));
            EXPECT_TRUE(std::all_of(written.begin() + options.leading.size(),
                                    written.begin() + options.leading.size() + padding, [](uint8_t b) { return b == 0; }));
            EXPECT_TRUE(std::equal(archive.begin(), archive.end(), written.end() - archive.size())) << extra;
            Opened o = Open(written, false);
            EXPECT_EQ(o.walked, TARNWICK_END) << o.error;
        }
    }
}

}  // namespace
