// Test data shared by the tests, the fuzz corpus maker and the benchmarks:
// deterministic byte patterns of the kinds the encoder and decoder meet,
// and entry inputs for the archive writer. The same (size, seed) gives the
// same bytes in every build, and must go on giving them: the fuzz seeds
// (fuzz/corpus/) and the sweep's three-block archive are made from them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <span>
#include <string>
#include <vector>

#include "packer/entry_writer.h"

// English-like prose: words of a fixed vocabulary, capitals, punctuation
// and CR LF line breaks.
std::vector<uint8_t> TextBytes(size_t size, uint32_t seed);

// Words drawn at random from `words`, each written as given (so with its
// own spacing): a small vocabulary gives text that compresses well, with
// matches near and far.
std::vector<uint8_t> WordBytes(size_t size, uint32_t seed, std::span<const char* const> words);

// Uniform random bytes: nothing to compress.
std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed);

// Long runs of one byte (some longer than the longest match), repeats of
// earlier pieces at distances up to 20,000 (beyond the window too), and
// stretches of low-entropy noise.
std::vector<uint8_t> RunBytes(size_t size, uint32_t seed);

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b);
std::vector<uint8_t> BytesOf(const std::string& s);
std::string AsString(const std::vector<uint8_t>& bytes);

// The time stamps FileEntry gives: three different FILETIMEs.
extern const uint64_t kTestCreationTime;
extern const uint64_t kTestLastAccessTime;
extern const uint64_t kTestLastWriteTime;

// A file entry's creation, last access and last write time.
struct EntryStamps {
    uint64_t creation, lastAccess, lastWrite;
};
extern const EntryStamps kTestStamps;

// A file entry with the test time stamps (or `stamps`); `prefixLength`
// bytes come from the entry `backReference` file entries back.
EntryInput FileEntry(const std::string& name, std::vector<uint8_t> contents, uint64_t backReference = 0,
                     int32_t prefixLength = 0, const EntryStamps& stamps = kTestStamps);
EntryInput FolderEntry(const std::string& name);
