// Decoding throughput: DecodeEntryBody, in bytes of output per second, for
// text, an executable and random bytes.
//
// Each input (4 MB; the text and the random bytes are the tests' own, the
// same in every run) is encoded once with the packer's encoder, and checked
// to decode back to itself. BM_Decode* decode the bare bit stream from
// memory into a discarding sink: bit input, the Huffman walks and table
// builds, match copying and the window's slides. BM_Blocks* take the same
// body as the block stream of an archive in memory, opened through the
// extractor's frame reader, so block reading, descrambling and the CRC
// checks are in the figure too. No files either way.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/container/archive_session.h"
#include "core/container/open_archive.h"
#include "core/decoder/byte_sink.h"
#include "core/decoder/byte_source.h"
#include "core/decoder/output_window.h"
#include "packer/archive_writer.h"
#include "packer/bit_writer.h"
#include "packer/lz77_encoder.h"
#include "tests/support/test_data.h"

namespace {

using Bytes = std::vector<uint8_t>;

const size_t kInputSize = 4 << 20;

Bytes ReadPrefix(const std::string& path, size_t size) {
    std::ifstream in(path, std::ios::binary);
    Bytes bytes(size);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

// The first 4 MB of a large program: this very benchmark's own executable
// is the fallback when cmake is not where expected.
Bytes MakeExecutable(size_t size) {
    Bytes bytes = ReadPrefix("/usr/bin/cmake", size);
    if (bytes.size() < size / 2) bytes = ReadPrefix("/proc/self/exe", size);
    return bytes;
}

// An entry body encoded once, and the same body as the block stream of an
// archive image in memory.
struct PreparedEntry {
    Bytes body;   // the compressed bits
    Bytes image;  // an archive whose stream is the body
    int64_t size = 0;
};

// Decodes the body from `source` to `sink`; false when it fails.
bool DecodeOnce(EntryDecoder* decoder, ByteSource* source, ByteSink* sink, uint8_t* capture, int64_t size) {
    decoder->bits.source = source;
    ResetBitReader(&decoder->bits);
    StartOutputWindow(&decoder->window, nullptr, 0, 0, capture, sink);
    return DecodeEntryBody(decoder, size) == kStatusOk && FlushWindow(&decoder->window);
}

PreparedEntry Prepare(const Bytes& data) {
    BitWriter writer;
    EncodeEntryBody(writer, nullptr, 0, data.data(), static_cast<int64_t>(data.size()));
    PreparedEntry prepared;
    prepared.body = writer.TakeBytes();
    prepared.image = BuildArchive(ArchiveOptions(), prepared.body).bytes;
    prepared.size = static_cast<int64_t>(data.size());
    // Decoded once into memory and compared, so that a broken decoder is
    // not timed.
    auto decoder = std::make_unique<EntryDecoder>();
    Bytes capture(kHistorySlotSize), out(data.size() + kMaxMatchLength);
    ByteSource source;
    SourceFromMemory(&source, prepared.body.data(), prepared.body.size());
    ByteSink sink;
    MemorySink memory;
    SinkToMemory(&sink, &memory, out.data(), out.size());
    if (!DecodeOnce(decoder.get(), &source, &sink, capture.data(), prepared.size) || memory.length != data.size() ||
        !std::equal(data.begin(), data.end(), out.begin())) {
        fprintf(stderr, "the decoder does not give the encoded bytes back\n");
        abort();
    }
    return prepared;
}

const PreparedEntry& Text() {
    static const PreparedEntry prepared = Prepare(TextBytes(kInputSize, 20240611));
    return prepared;
}
const PreparedEntry& Executable() {
    static const PreparedEntry prepared = Prepare(MakeExecutable(kInputSize));
    return prepared;
}
const PreparedEntry& Random() {
    static const PreparedEntry prepared = Prepare(RandomBytes(kInputSize, 97));
    return prepared;
}

// The bare bit stream from memory: the decoder alone.
void DecodeFromMemory(benchmark::State& state, const PreparedEntry& entry) {
    auto decoder = std::make_unique<EntryDecoder>();
    Bytes capture(kHistorySlotSize);
    ByteSink sink;
    SinkToNothing(&sink);
    for (auto _ : state) {
        ByteSource source;
        SourceFromMemory(&source, entry.body.data(), entry.body.size());
        if (!DecodeOnce(decoder.get(), &source, &sink, capture.data(), entry.size)) {
            state.SkipWithError("the decoding failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * entry.size);
    state.counters["ratio"] = static_cast<double>(entry.body.size()) / static_cast<double>(entry.size);
}

// The archive in memory through the frame reader and the block stream:
// the decoder plus block reading, descrambling and the CRC checks.
void DecodeThroughBlocks(benchmark::State& state, const PreparedEntry& entry) {
    auto decoder = std::make_unique<EntryDecoder>();
    auto session = std::make_unique<ArchiveSession>();
    Bytes capture(kHistorySlotSize);
    ByteSink sink;
    SinkToNothing(&sink);
    for (auto _ : state) {
        InitArchiveSession(session.get());
        ByteSource source;
        SourceFromBlockStream(&source, session.get());
        bool ok = OpenArchiveMemory(session.get(), entry.image.data(), entry.image.size()) &&
                  DecodeOnce(decoder.get(), &source, &sink, capture.data(), entry.size) && session->endOfArchive;
        FreeArchiveSession(session.get());
        if (!ok) {
            state.SkipWithError("the decoder did not reach the end of the archive");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * entry.size);
    state.counters["ratio"] = static_cast<double>(entry.image.size()) / static_cast<double>(entry.size);
}

void BM_DecodeText(benchmark::State& state) { DecodeFromMemory(state, Text()); }
void BM_DecodeExecutable(benchmark::State& state) { DecodeFromMemory(state, Executable()); }
void BM_DecodeRandom(benchmark::State& state) { DecodeFromMemory(state, Random()); }
void BM_BlocksText(benchmark::State& state) { DecodeThroughBlocks(state, Text()); }
void BM_BlocksExecutable(benchmark::State& state) { DecodeThroughBlocks(state, Executable()); }
void BM_BlocksRandom(benchmark::State& state) { DecodeThroughBlocks(state, Random()); }

BENCHMARK(BM_DecodeText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeExecutable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeRandom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlocksText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlocksExecutable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlocksRandom)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
