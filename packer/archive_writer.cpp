/*
 * Makes the bytes of an archive: the head, with message, run command and password marker, and the
 * block stream. Each block is keystream-encrypted in place and followed by a CRC-16 of its plain
 * data. StartBlockStream makes the state once per archive, and AppendBlock advances its keystream
 * state and password index, so blocks must be appended in stream order. BuildArchive assembles the
 * whole image in memory, with the trailer, using the same block writer that ArchiveFileWriter
 * streams with.
 */
#include "packer/archive_writer.h"

#include <stdio.h>

#include <algorithm>
#include <stdexcept>

#include "core/format/format.h"
#include "core/format/crc16.h"
#include "core/format/keystream.h"

namespace {

// Each string is stored NUL-terminated, so a NUL inside it is refused.
void AppendString(std::vector<uint8_t>& out, const std::string& text, const char* what) {
    if (text.find('\0') != std::string::npos) {
        throw std::invalid_argument(std::string(what) + " must not contain a NUL byte");
    }
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

// Low byte first: 0x0102 in two bytes gives 0x02, then 0x01.
void AppendLittleEndian(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

uint16_t PasswordCheckOf(const std::string& password) {
    return Crc16Of(reinterpret_cast<const uint8_t*>(password.data()), password.size());
}

std::vector<uint8_t> ArchiveHeadBytes(const ArchiveOptions& options) {
    std::vector<uint8_t> head;
    AppendString(head, options.message, "message");
    AppendString(head, options.runCommand, "run command");
    // An unprotected archive has a single zero byte here. A protected one has its flag byte, which
    // cannot be zero, so the two can be told apart, then the check's low and high bytes, each
    // XORed with the flag.
    if (!options.password) {
        head.push_back(0);
    } else {
        if (options.passwordFlag == 0) throw std::invalid_argument("a protected archive needs a flag byte other than 0");
        uint16_t check = PasswordCheckOf(*options.password);
        head.push_back(options.passwordFlag);
        head.push_back(static_cast<uint8_t>((check & 0xFF) ^ options.passwordFlag));
        head.push_back(static_cast<uint8_t>((check >> 8) ^ options.passwordFlag));
    }
    return head;
}

BlockStreamState StartBlockStream(const ArchiveOptions& options) {
    BlockStreamState state;
    state.protectedArchive = options.password.has_value();
    if (state.protectedArchive) state.password = *options.password;
    // An unprotected archive seeds the keystream with a check of 0.
    uint16_t check = state.protectedArchive ? PasswordCheckOf(state.password) : 0;
    state.keystreamState = KeystreamSeedFor(state.protectedArchive, check);
    state.passwordIndex = 1;
    return state;
}

void AppendBlock(std::vector<uint8_t>& out, BlockStreamState& state, const uint8_t* data, size_t count) {
    KeystreamCursor cursor;
    cursor.keystreamState = &state.keystreamState;
    cursor.passwordIndex = &state.passwordIndex;
    cursor.password = state.protectedArchive ? reinterpret_cast<const uint8_t*>(state.password.data()) : nullptr;
    cursor.passwordLength = state.protectedArchive ? static_cast<int32_t>(state.password.size()) : 0;
    // The CRC covers the plain data, taken before the keystream is applied. It follows the
    // encrypted bytes high byte first, so a block grows by 2 bytes.
    uint16_t crc = Crc16Of(data, count);
    size_t at = out.size();
    out.insert(out.end(), data, data + count);
    // The cursor points into state, so the keystream position carries over to the next block.
    KeystreamApply(&cursor, out.data() + at, count);
    out.push_back(static_cast<uint8_t>(crc >> 8));
    out.push_back(static_cast<uint8_t>(crc & 0xFF));
}

void AppendBlockStream(std::vector<uint8_t>& out, const std::vector<uint8_t>& stream,
                       const ArchiveOptions& options, std::vector<size_t>* blockStarts) {
    BlockStreamState state = StartBlockStream(options);
    // The last block may be short: 10,000 stream bytes make blocks of 4,096, 4,096 and 1,808.
    for (size_t offset = 0; offset < stream.size(); offset += kBlockDataSize) {
        size_t count = std::min<size_t>(kBlockDataSize, stream.size() - offset);
        // Offsets are into out, at each framed block's first byte.
        if (blockStarts) blockStarts->push_back(out.size());
        AppendBlock(out, state, stream.data() + offset, count);
    }
}

ArchiveImage BuildArchive(const ArchiveOptions& options, const std::vector<uint8_t>& stream) {
    ArchiveImage image;
    std::vector<uint8_t>& out = image.bytes;
    out = options.leading;
    image.archiveStart = out.size();
    out.insert(out.end(), kArchiveSignature, kArchiveSignature + kSignatureSize);
    std::vector<uint8_t> head = ArchiveHeadBytes(options);
    out.insert(out.end(), head.begin(), head.end());
    image.streamStart = out.size();
    AppendBlockStream(out, stream, options, &image.blockStarts);
    // The raw tail goes after the blocks as it is, neither framed nor encrypted.
    out.insert(out.end(), options.rawStreamTail.begin(), options.rawStreamTail.end());
    image.trailerStart = out.size();
    // Counted from the signature to the trailer's end; trailerLengthOverride replaces it when set.
    int64_t length = static_cast<int64_t>(out.size() + kTrailerSize - image.archiveStart);
    AppendLittleEndian(out, static_cast<uint64_t>(options.trailerLengthOverride.value_or(length)), kTrailerLengthSize);
    AppendLittleEndian(out, options.trailerReserved, kTrailerSize - kTrailerLengthSize);
    return image;
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) throw std::runtime_error("cannot create " + path);
    // An empty vector writes nothing; fclose is checked too, since buffered bytes can fail to
    // reach the file there.
    size_t written = bytes.empty() ? 0 : fwrite(bytes.data(), 1, bytes.size(), file);
    bool closed = fclose(file) == 0;
    if (written != bytes.size() || !closed) throw std::runtime_error("cannot write " + path);
}
