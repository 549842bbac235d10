// Writes the fuzz targets' seed corpus, one folder per target:
//   archive/     small archives made by our own writer, one for each feature
//                of the format, in that target's layout (1 byte n, n bytes
//                of standard input, then the archive)
//   stream/      the same archives' entry records, in that target's layout
//                (flags, how each entry is read, then the records)
//   body/        compressed data made by our encoder, with the decoder's
//                header (bytes to produce, preload, prefix)
//   round-trip/  data for the encoder, in both of that target's modes
//   api-calls/   calls of the C interface in several orders, over some of
//                the same entries
//
//   tarnwick-make-corpus FOLDER
//
// The corpus is kept in the repository (fuzz/corpus/); run this again only
// when the format or the writer changes. Otherwise it writes the kept corpus
// byte for byte: its data come from tests/support/test_data, whose
// generators keep their output.
#include <stdio.h>
#include <sys/stat.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "packer/archive_writer.h"
#include "packer/bit_writer.h"
#include "packer/entry_writer.h"
#include "packer/lz77_encoder.h"
#include "tests/support/test_data.h"

namespace {

// The seeds' text: words from a small list, so that it compresses well.
const char* const kSeedWords[] = {"archive ", "folder ", "entry ", "block ", "stream ", "window ",
                                  "match ",   "prefix ", "tarnwick ", "data\r\n"};

std::vector<uint8_t> Text(size_t count, uint32_t seed) { return WordBytes(count, seed, kSeedWords); }

// The seeds' file entries: every stamp set, each to a different time.
const EntryStamps kSeedStamps = {0x01D5A2B3C4D5E6F7ull, 0x01D6A2B3C4D5E6F7ull, 0x01D4A2B3C4D5E6F7ull};

EntryInput File(const std::string& name, std::vector<uint8_t> contents, uint64_t backReference = 0,
                int32_t prefixLength = 0) {
    return FileEntry(name, std::move(contents), backReference, prefixLength, kSeedStamps);
}

void WriteSeed(const std::string& folder, const std::string& name, const std::string& stdinBytes,
               const std::vector<EntryInput>& entries, const ArchiveOptions& options = {}) {
    if (stdinBytes.size() > 255) throw std::invalid_argument("standard input of a seed: 255 bytes at most");
    std::vector<uint8_t> input;
    input.push_back(static_cast<uint8_t>(stdinBytes.size()));
    input.insert(input.end(), stdinBytes.begin(), stdinBytes.end());
    const std::vector<uint8_t> stream = BuildEntryStream(entries);
    std::vector<uint8_t> archive = BuildArchive(options, stream).bytes;
    input.insert(input.end(), archive.begin(), archive.end());
    WriteFileBytes(folder + "/archive/" + name, input);
    printf("archive/%-24s %6zu bytes\n", name.c_str(), input.size());

    // The stream target's password is "secret"; each entry read a different
    // way (3 bits per entry).
    std::vector<uint8_t> records = {static_cast<uint8_t>(options.password == "secret" ? 1 : 0)};
    const uint32_t choice = 0x347E611u;
    for (int i = 0; i < 4; ++i) records.push_back(static_cast<uint8_t>(choice >> (8 * i)));
    records.insert(records.end(), stream.begin(), stream.end());
    WriteFileBytes(folder + "/stream/" + name, records);
    printf("stream/%-25s %6zu bytes\n", name.c_str(), records.size());
}

// A seed of the call-sequence target: its flags, the calls (one byte each,
// an expansion's options after it), then the entry records.
void WriteCallsSeed(const std::string& folder, const std::string& name, uint8_t flags,
                    const std::vector<uint8_t>& calls, const std::vector<EntryInput>& entries) {
    std::vector<uint8_t> input = {flags, static_cast<uint8_t>(calls.size())};
    input.insert(input.end(), calls.begin(), calls.end());
    const std::vector<uint8_t> stream = BuildEntryStream(entries);
    input.insert(input.end(), stream.begin(), stream.end());
    WriteFileBytes(folder + "/" + name, input);
    printf("api-calls/%-22s %6zu bytes\n", name.c_str(), input.size());
}

void AppendLittleEndian(std::vector<uint8_t>& bytes, uint32_t value, int count) {
    for (int i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A body seed: `data` encoded after `preload`, behind the decoder's header.
void WriteBodySeed(const std::string& folder, const std::string& name, const std::vector<uint8_t>& preload,
                   const std::vector<uint8_t>& data, int level) {
    BitWriter writer;
    EncodeEntryBody(writer, preload.data(), static_cast<int32_t>(preload.size()), data.data(),
                    static_cast<int64_t>(data.size()), EncoderOptionsForLevel(level));
    writer.Finish();
    std::vector<uint8_t> input;
    AppendLittleEndian(input, static_cast<uint32_t>(data.size()), 3);
    AppendLittleEndian(input, static_cast<uint32_t>(preload.size()), 2);
    AppendLittleEndian(input, 0, 2);
    input.insert(input.end(), preload.begin(), preload.end());
    input.insert(input.end(), writer.Bytes().begin(), writer.Bytes().end());
    WriteFileBytes(folder + "/" + name, input);
    printf("body/%-27s %6zu bytes\n", name.c_str(), input.size());
}

void WriteRoundTripSeed(const std::string& folder, const std::string& name, const std::vector<uint8_t>& input) {
    WriteFileBytes(folder + "/" + name, input);
    printf("round-trip/%-21s %6zu bytes\n", name.c_str(), input.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    for (const char* target : {"", "/archive", "/stream", "/body", "/round-trip", "/api-calls"})
        mkdir((root + target).c_str(), 0777);
    const std::string out = root;

    ArchiveOptions message;
    message.message = "Welcome to the test.\r\nSecond line.";
    WriteSeed(out, "one-file", "", {File("readme.txt", Text(300, 1))}, message);

    const std::vector<EntryInput> folders = {FolderEntry("docs"),
                                             File("docs\\a.txt", Text(200, 2)),
                                             File("docs\\img\\b.bin", RandomBytes(100, 3)),
                                             FolderEntry("."),
                                             FolderEntry("empty\\inner"),
                                             File("c.txt", Text(50, 4))};
    WriteSeed(out, "folders", "", folders);

    // Prefixes and back-references: b and c begin like a; d has no
    // back-reference but its window is preloaded with c.
    std::vector<uint8_t> a = Text(3000, 5);
    std::vector<uint8_t> b(a.begin(), a.begin() + 1000);
    std::vector<uint8_t> tail = Text(400, 6);
    b.insert(b.end(), tail.begin(), tail.end());
    std::vector<uint8_t> c(a.begin(), a.begin() + 2500);
    std::vector<uint8_t> d = c;
    d[10] ^= 1;
    const std::vector<EntryInput> prefixes = {File("a.txt", a), File("b.txt", b, 1, 1000), File("c.txt", c, 2, 2500),
                                              File("d.txt", d),
                                              File("e.txt", std::vector<uint8_t>(a.begin(), a.begin() + 20), 256, 0)};
    WriteSeed(out, "prefixes", "", prefixes);

    ArchiveOptions password;
    password.password = "secret";
    WriteSeed(out, "password", "secret\r\n", {File("hidden.txt", Text(500, 7))}, password);
    WriteSeed(out, "password-second-try", "wrong\r\nsecret\r\n", {File("hidden.txt", Text(100, 8))}, password);
    ArchiveOptions flagged = password;
    flagged.passwordFlag = 0xFF;
    flagged.password = "pw";
    WriteSeed(out, "password-flag-ff", "pw\n", {File("x.bin", RandomBytes(64, 9))}, flagged);
    ArchiveOptions emptyPassword;
    emptyPassword.password = "";
    WriteSeed(out, "password-empty", "\r\n", {File("x.txt", Text(64, 10))}, emptyPassword);

    ArchiveOptions run;
    run.message = "Installing.";
    run.runCommand = "setup-next.exe";
    WriteSeed(out, "run-command", "", {File("setup-next.txt", Text(80, 11))}, run);

    WriteSeed(out, "empty-files", "", {File("empty", {}), File("also-empty.txt", {}), File("one", {'1'})});

    // Two blocks of stream, and a file long enough to slide the window.
    WriteSeed(out, "multi-block", "", {File("noise.bin", RandomBytes(5000, 12)), File("after.txt", Text(100, 13))});
    std::vector<uint8_t> paragraph = Text(2000, 14), chapter;
    while (chapter.size() < 70000) chapter.insert(chapter.end(), paragraph.begin(), paragraph.end());
    WriteSeed(out, "window-slide", "", {File("long.txt", chapter)});
    WriteSeed(out, "long-match", "", {File("zeros.bin", std::vector<uint8_t>(20000, 0))});

    // The same name twice: the second asks before overwriting.
    WriteSeed(out, "overwrite-no", "n\r\n", {File("same.txt", Text(60, 15)), File("same.txt", Text(70, 16))});
    WriteSeed(out, "overwrite-yes", "x\r\ny\r\n", {File("same.txt", Text(60, 17)), File("same.txt", Text(70, 18))});

    ArchiveOptions leading;
    leading.leading = RandomBytes(200, 19);
    WriteSeed(out, "leading-bytes", "", {File("z.txt", Text(40, 20))}, leading);

    // 257 file entries: the history wraps round to slot 0 and beyond.
    std::vector<EntryInput> many;
    for (int i = 0; i < 257; ++i) {
        char name[16];
        snprintf(name, sizeof name, "f%03d", i);
        many.push_back(File(name, Text(3, static_cast<uint32_t>(100 + i))));
    }
    many.push_back(File("g", Text(3, 356), 1, 3));
    many.push_back(File("h", Text(3, 103), 255, 3));  // f003
    WriteSeed(out, "history-wrap", "", many);

    // Calls: the low 4 bits next (0), read (1, a buffer of 2^high bytes),
    // read_to (2), test (3), expand (4, then its options: overwrite in bits
    // 0-2, map_name in 3-4, on_entry in 5-7), error (5), open again (6), a
    // new handle (7, opened when bit 6 is set), message and run command (8).
    const std::string calls = root + "/api-calls";
    WriteCallsSeed(calls, "walk", 0, {0x00, 0xF1, 0x00, 0x02, 0x00, 0x01, 0x03, 0x05, 0x08}, folders);
    WriteCallsSeed(calls, "expand-policies", 0,
                   {0x04, 0x20, 0x06, 0x04, 0x23, 0x06, 0x04, 0x22, 0x06, 0x04, 0x21, 0x05, 0x08}, prefixes);
    WriteCallsSeed(calls, "password", 5, {0x00, 0x21, 0xA1, 0x00, 0x03}, {File("hidden.txt", Text(500, 7))});
    // Names past the first 32 bytes a name's buffer holds.
    std::vector<EntryInput> longNames = folders;
    longNames.push_back(FolderEntry("a folder whose name is long enough"));
    longNames.push_back(File("a folder whose name is long enough\\and a file in it.txt", Text(90, 32)));
    WriteCallsSeed(calls, "map-names", 0, {0x04, 0x29, 0x47, 0x00, 0x00, 0x32, 0x03}, longNames);

    const std::string body = root + "/body";
    WriteBodySeed(body, "text", {}, Text(3000, 21), 6);
    WriteBodySeed(body, "text-after-preload", Text(5000, 22), Concat(Text(2000, 22), Text(1000, 23)), 9);
    WriteBodySeed(body, "noise", {}, RandomBytes(2000, 24), 1);
    WriteBodySeed(body, "long-match", {}, std::vector<uint8_t>(20000, 0), 6);
    WriteBodySeed(body, "window-slide", {}, chapter, 6);

    // Mode byte: level in the low 4 bits (+ 1), bit 7 archive, bit 6 password.
    const std::string roundTrip = root + "/round-trip";
    std::vector<uint8_t> input = {5, 0xE8, 0x03, 1};  // level 6, a 1,000-byte preload the data begin with
    WriteRoundTripSeed(roundTrip, "body-preload", Concat(Concat(input, Text(1000, 25)), Text(3000, 26)));
    input = {8, 0, 0, 0};  // level 9, no preload
    WriteRoundTripSeed(roundTrip, "body-optimal", Concat(input, Text(4000, 27)));
    input = {0, 0, 0, 0};  // level 1
    WriteRoundTripSeed(roundTrip, "body-noise", Concat(input, RandomBytes(3000, 28)));
    // Three files at level 6, protected: the second begins with the first's
    // first 970 bytes, the third with the second's first 679.
    input = {0xC5, 2, 0xE8, 0x03, 0, 0xF4, 0x01, 0x8A, 0x20, 0x03, 0x87};
    WriteRoundTripSeed(roundTrip, "archive-prefixes",
                       Concat(Concat(Concat(input, Text(1000, 29)), Text(500, 30)), Text(800, 31)));
    return 0;
}
