// Fuzz target: bytes through the packer's encoder and back through the
// decoder, at a level and with a preload the input chooses; the bytes must
// come back as they were.
//
//   mode       1 byte: level 1 + (low 4 bits) % 9; bit 7 chooses how
//   body (bit 7 clear): the encoder and the decoder alone
//              2 bytes, little-endian: the preload's length, modulo 16,385
//              1 byte: bit 0 set: the data begin with the preload's bytes
//              then the preload's bytes, then the data (the rest)
//   archive (bit 7 set; bit 6: protected by a password): a whole archive
//              built as the packer builds one, each file's back-reference
//              chosen by the level's reference choice, then read through
//              the C interface
//              1 byte: how many files, 1 + (byte % 8)
//              per file 3 bytes: its own bytes' count (2 bytes, modulo
//              8,192) and a byte b: when b >= 128 the file begins with the
//              first (b % 64) * 97 bytes of file (b / 2) % (files before)
//              then the files' own bytes, one after another
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/format/format.h"
#include "core/decoder/byte_sink.h"
#include "core/decoder/byte_source.h"
#include "core/decoder/output_window.h"
#include "fuzz/fuzz_target.h"
#include "packer/archive_writer.h"
#include "packer/bit_writer.h"
#include "packer/entry_writer.h"
#include "packer/history_mirror.h"
#include "packer/lz77_encoder.h"
#include "packer/reference_choice.h"
#include "tarnwick/tarnwick.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Input {
    const uint8_t* next;
    const uint8_t* end;

    size_t Left() const { return static_cast<size_t>(end - next); }
    uint8_t Byte() { return next < end ? *next++ : 0; }
    uint16_t Word() {
        const uint8_t low = Byte();
        return static_cast<uint16_t>(low | Byte() << 8);
    }
    Bytes Take(size_t count) {
        count = count < Left() ? count : Left();
        Bytes bytes(next, next + count);
        next += count;
        return bytes;
    }
};

void RoundTripBody(Input& in, int level) {
    const int32_t preloadWanted = in.Word() % (kMaxPreload + 1);
    const bool dataBeginWithPreload = in.Byte() & 1;
    const Bytes preload = in.Take(static_cast<size_t>(preloadWanted));
    Bytes data = dataBeginWithPreload ? preload : Bytes();
    Bytes rest = in.Take(in.Left());
    data.insert(data.end(), rest.begin(), rest.end());

    BitWriter writer;
    EncodeEntryBody(writer, preload.data(), static_cast<int32_t>(preload.size()), data.data(),
                    static_cast<int64_t>(data.size()), EncoderOptionsForLevel(level));
    writer.Finish();
    const Bytes& coded = writer.Bytes();

    EntryDecoder* decoder = static_cast<EntryDecoder*>(calloc(1, sizeof(EntryDecoder)));
    FUZZ_CHECK(decoder != nullptr);
    ByteSource source;
    SourceFromMemory(&source, coded.data(), coded.size());
    decoder->bits.source = &source;
    ResetBitReader(&decoder->bits);
    Bytes decoded(data.size());
    ByteSink sink;
    MemorySink memory;
    SinkToMemory(&sink, &memory, decoded.data(), decoded.size());
    Bytes slot(kHistorySlotSize);
    StartOutputWindow(&decoder->window, preload.data(), static_cast<int32_t>(preload.size()), 0, slot.data(), &sink);
    const StatusCode status = DecodeEntryBody(decoder, static_cast<int64_t>(data.size()));
    const bool flushed = FlushWindow(&decoder->window);
    free(decoder);

    FUZZ_CHECK(status == kStatusOk);
    FUZZ_CHECK(flushed && memory.length == data.size());
    FUZZ_CHECK(decoded == data);
    // The decoder used every byte the encoder wrote, and no more.
    FUZZ_CHECK(source.next == coded.data() + coded.size() && !source.failed);
    const size_t kept = data.size() < (size_t)kHistorySlotSize ? data.size() : (size_t)kHistorySlotSize;
    FUZZ_CHECK(kept == 0 || memcmp(slot.data(), data.data(), kept) == 0);
}

void RoundTripArchive(Input& in, int level, bool protectedArchive) {
    const int fileCount = 1 + in.Byte() % 8;
    struct Plan {
        size_t ownBytes;
        uint8_t prefixChoice;
    };
    std::vector<Plan> plans;
    for (int i = 0; i < fileCount; i++) {
        Plan plan;
        plan.ownBytes = in.Word() % 8192;
        plan.prefixChoice = in.Byte();
        plans.push_back(plan);
    }
    const EncoderOptions options = EncoderOptionsForLevel(level);
    std::vector<EntryInput> files;
    std::vector<ReferenceChoice> choices;
    HistoryMirror history;
    std::string previousName;
    Bytes stream;
    for (int i = 0; i < fileCount; i++) {
        EntryInput file;
        file.name = "d\\f" + std::to_string(i) + ".bin";
        file.creationTime = 0x01D0000000000000ull + (uint64_t)i;
        file.lastAccessTime = 0x01D1000000000000ull + (uint64_t)i;
        file.lastWriteTime = 0x01D2000000000000ull + (uint64_t)i;
        const uint8_t b = plans[i].prefixChoice;
        if (b >= 128 && i > 0) {
            const Bytes& earlier = files[(b / 2) % i].contents;
            const size_t length = std::min<size_t>((b % 64) * 97, earlier.size());
            file.contents.assign(earlier.begin(), earlier.begin() + static_cast<ptrdiff_t>(length));
        }
        Bytes own = in.Take(plans[i].ownBytes);
        file.contents.insert(file.contents.end(), own.begin(), own.end());
        ReferenceChoice choice =
            ChooseReference(history, file.contents.data(), static_cast<int64_t>(file.contents.size()), options);
        file.backReference = choice.backReference;
        file.prefixLength = choice.prefixLength;
        AppendEntryRecord(stream, file, history, previousName, options);
        files.push_back(std::move(file));
        choices.push_back(choice);
    }
    ArchiveOptions archiveOptions;
    archiveOptions.message = "round trip";
    if (protectedArchive) archiveOptions.password = "pass word";
    const ArchiveImage image = BuildArchive(archiveOptions, stream);

    tarnwick_archive* archive = tarnwick_new();
    FUZZ_CHECK(archive != nullptr);
    tarnwick_open_options open = TARNWICK_OPEN_OPTIONS_INIT;
    open.password = "pass word";
    open.password_length = 9;
    FUZZ_CHECK(tarnwick_open_memory(archive, image.bytes.data(), image.bytes.size(), &open) == TARNWICK_OK);
    FUZZ_CHECK(tarnwick_is_protected(archive) == protectedArchive);
    for (const EntryInput& file : files) {
        tarnwick_entry entry;
        FUZZ_CHECK(tarnwick_next_entry(archive, &entry) == TARNWICK_OK);
        FUZZ_CHECK(entry.kind == TARNWICK_ENTRY_FILE && file.name == entry.name);
        FUZZ_CHECK(entry.size == (int64_t)file.contents.size());
        FUZZ_CHECK(entry.creation_time == file.creationTime && entry.last_access_time == file.lastAccessTime &&
                   entry.last_write_time == file.lastWriteTime);
        const ReferenceChoice& choice = choices[&file - files.data()];
        FUZZ_CHECK(entry.back_reference == choice.backReference && entry.prefix_length == choice.prefixLength);
        Bytes decoded(file.contents.size());
        size_t length = 0;
        FUZZ_CHECK(tarnwick_read(archive, decoded.data(), decoded.size(), &length) == TARNWICK_OK);
        FUZZ_CHECK(length == decoded.size() && decoded == file.contents);
    }
    tarnwick_entry entry;
    FUZZ_CHECK(tarnwick_next_entry(archive, &entry) == TARNWICK_END);
    FUZZ_CHECK(tarnwick_status_of(archive) == TARNWICK_OK);
    tarnwick_free(archive);
}

void FuzzRoundTripImpl(const uint8_t* data, size_t size) {
    if (size == 0) return;
    Input in = {data + 1, data + size};
    const int level = 1 + (data[0] & 15) % 9;
    if (data[0] & 0x80)
        RoundTripArchive(in, level, (data[0] & 0x40) != 0);
    else
        RoundTripBody(in, level);
}

}  // namespace

// Every input comes back whole, or the process ends.
int FuzzRoundTrip(const uint8_t* data, size_t size) {
    FuzzRoundTripImpl(data, size);
    return 0;
}

TARNWICK_FUZZ_ENTRY(FuzzRoundTrip)
