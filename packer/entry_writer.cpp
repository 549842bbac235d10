/*
 * Turns entries into records of the block stream. Each record holds a name coded against the
 * previous record's name; a file's record then adds three times and a bit-coded body compressed
 * against the history. WriteEntryRecord does the work, reads the file piece by piece and hands
 * bytes to a sink as they are made. AppendEntryRecord feeds it a file held whole, and
 * BuildEntryStream runs that over a list. The history and the previous name carry over from record
 * to record, so records must be written in stream order.
 */
#include "packer/entry_writer.h"

#include <string.h>

#include <algorithm>
#include <stdexcept>

#include "packer/bit_writer.h"

namespace {

bool EndsWithFolderMark(const std::string& name) {
    // True for "a\." but not for a lone ".", which StoredEntryName checks apart.
    return name.size() >= 2 && name[name.size() - 2] == '\\' && name.back() == '.';
}

void AppendFileTime(std::vector<uint8_t>& stream, uint64_t time) {
    // Low byte first: 0x0102 is written as 02 01 and then six zero bytes.
    for (int i = 0; i < 8; ++i) stream.push_back(static_cast<uint8_t>(time >> (8 * i)));
}

}  // namespace

std::string StoredEntryName(const EntryInput& entry) {
    // A file keeps its name; a folder "a" becomes "a\.", while "a\." and "." stay as they are.
    if (!entry.isFolder || entry.name == "." || EndsWithFolderMark(entry.name)) return entry.name;
    return entry.name + "\\.";
}

EntryBodyStats WriteEntryRecord(const EntryInput& entry, const FileBytes& bytes, HistoryMirror& history,
                                std::string& previousName, const EncoderOptions& options, const RecordSink& sink) {
    std::string name = StoredEntryName(entry);
    if (name.find('\0') != std::string::npos) throw std::invalid_argument("entry name contains a NUL byte");

    size_t common = 0;
    // Capped at 255, the most one byte holds: two names sharing 300 bytes count 255.
    size_t limit = std::min({name.size(), previousName.size(), size_t{255}});
    while (common < limit && name[common] == previousName[common]) ++common;
    // An override above the common length passes only when the previous name is shorter. For
    // example, previous "ab", name "abc" and override 200 give taken 2.
    int shared = entry.sharedLengthOverride.value_or(static_cast<int>(common));
    if (shared < 0 || shared > 255) throw std::invalid_argument("sharedLength out of range");
    // The reader takes over min(shared, previous length) bytes; they must be
    // the name's own.
    size_t taken = std::min(static_cast<size_t>(shared), previousName.size());
    if (taken > name.size() || name.compare(0, taken, previousName, 0, taken) != 0) {
        throw std::invalid_argument("sharedLength takes over bytes that differ from the name");
    }
    // Name, times and the numbers; the compressed bytes follow.
    std::vector<uint8_t> out;
    out.reserve(name.size() + 64);
    // The byte holds shared, not taken; the reader does the min itself.
    out.push_back(static_cast<uint8_t>(shared));
    out.insert(out.end(), name.begin() + taken, name.end());
    out.push_back(0);
    // Set before the folder return, so a folder's name is also the base for the next record.
    previousName = name;
    if (entry.isFolder) {
        sink(out, 0);
        return EntryBodyStats();
    }

    AppendFileTime(out, entry.creationTime);
    AppendFileTime(out, entry.lastAccessTime);
    AppendFileTime(out, entry.lastWriteTime);

    const int64_t size = bytes.size;
    const int64_t headLength = std::min(bytes.headLength, size);
    // The head must hold at least what the history keeps, and either the whole file or a reader
    // for the rest.
    if (headLength < std::min<int64_t>(size, kHistorySlotSize) || (headLength < size && !bytes.readMore)) {
        throw std::invalid_argument("the file's first bytes are missing");
    }
    // Only the low byte decides whether a prefix is taken: 256 gives r 0.
    const int r = static_cast<int>(entry.backReference & 0xFF);
    const int32_t prefixLength = r != 0 ? entry.prefixLength : 0;
    const int referenced = ReferencedSlot(history, entry.backReference);
    const std::vector<uint8_t>& slot = *history.slots[referenced];
    if (r != 0) {
        // r may not exceed the number of file entries the history has recorded.
        if (r > history.fileEntries) throw std::invalid_argument("backReference beyond the first file entry");
        if (prefixLength < 1 || prefixLength > size || prefixLength > static_cast<int64_t>(slot.size())) {
            throw std::invalid_argument("prefixLength out of range");
        }
        if (memcmp(slot.data(), bytes.head, static_cast<size_t>(prefixLength)) != 0) {
            throw std::invalid_argument("the prefix differs from the referenced entry");
        }
    }
    PreloadRange preload = PreloadFor(static_cast<int32_t>(slot.size()), prefixLength);

    BitWriter bits;
    bits.WriteInteger(static_cast<uint64_t>(size));
    bits.WriteInteger(entry.backReference);
    // Written less one, since a prefix is at least 1 byte: 5 goes out as 4.
    if (r != 0) bits.WriteInteger(static_cast<uint64_t>(prefixLength - 1));
    // The encoder asks for bytes as its window has room: first the rest of
    // the head, then pieces read from the file, each after the record's
    // bytes made so far have gone to the sink.
    const int64_t pieceBytes = std::clamp<int64_t>(options.windowPiece, 1, int64_t{1} << 30);
    // The prefix comes from the slot, so reading starts right after it.
    int64_t done = prefixLength;
    auto read = [&](uint8_t* buffer, size_t count) {
        while (count > 0) {
            int64_t n = static_cast<int64_t>(count);
            if (done < headLength) {
                // With done 10, headLength 16 and count 100, this copies 6 bytes, then the loop
                // turns to the reader.
                n = std::min(n, headLength - done);
                memcpy(buffer, bytes.head + done, static_cast<size_t>(n));
            } else {
                // Bits made so far go to the sink before each read, so the sink gets the record in
                // order, with done as the file bytes covered.
                bits.MoveBytesTo(out);
                if (!out.empty()) sink(out, done);
                out.clear();
                n = std::min(n, pieceBytes);
                bytes.readMore(buffer, static_cast<size_t>(n));
            }
            done += n;
            buffer += n;
            count -= static_cast<size_t>(n);
        }
    };
    EntryBodyStats stats = EncodeEntryBodyFrom(bits, slot.data() + preload.start, preload.length,
                                               size - prefixLength, read, options);
    // Pads to a byte; the last bytes are reported as covering the whole size.
    bits.Finish();
    bits.MoveBytesTo(out);
    sink(out, size);
    // What the history keeps of the file is all in the head.
    RecordFileEntry(history, bytes.head, size);
    return stats;
}

EntryBodyStats AppendEntryRecord(std::vector<uint8_t>& stream, const EntryInput& entry, HistoryMirror& history,
                                 std::string& previousName, const EncoderOptions& options) {
    FileBytes bytes;
    bytes.head = entry.contents.data();
    // The whole file is the head, so readMore is not needed.
    bytes.size = bytes.headLength = static_cast<int64_t>(entry.contents.size());
    return WriteEntryRecord(entry, bytes, history, previousName, options,
                            [&stream](const std::vector<uint8_t>& recordBytes, int64_t) {
                                stream.insert(stream.end(), recordBytes.begin(), recordBytes.end());
                            });
}

std::vector<uint8_t> BuildEntryStream(const std::vector<EntryInput>& entries, const EncoderOptions& options) {
    std::vector<uint8_t> stream;
    HistoryMirror history;
    std::string previousName;
    // One history and previous name for the whole list, so the order of entries is the stream
    // order.
    for (const EntryInput& entry : entries) AppendEntryRecord(stream, entry, history, previousName, options);
    return stream;
}

