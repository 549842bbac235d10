// Test data shared by the unit tests: deterministic byte patterns of the
// kinds the encoder and decoder meet, and entry inputs for the archive
// writer. The same (size, seed) gives the same bytes in every build.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "packer/entry_writer.h"

// English-like prose: words of a fixed vocabulary, capitals, punctuation
// and CR LF line breaks.
std::vector<uint8_t> TextBytes(size_t size, uint32_t seed);

// Uniform random bytes: nothing to compress.
std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed);

// Long runs of one byte (some longer than the longest match), repeats of
// earlier pieces at distances up to 20,000 (beyond the window too), and
// stretches of low-entropy noise.
std::vector<uint8_t> RunBytes(size_t size, uint32_t seed);

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b);
std::vector<uint8_t> BytesOf(const std::string& s);

// The time stamps FileEntry gives: three different FILETIMEs.
extern const uint64_t kTestCreationTime;
extern const uint64_t kTestLastAccessTime;
extern const uint64_t kTestLastWriteTime;

// A file entry with the test time stamps; `prefixLength` bytes come from
// the entry `backReference` file entries back.
EntryInput FileEntry(const std::string& name, std::vector<uint8_t> contents, uint64_t backReference = 0,
                     int32_t prefixLength = 0);
EntryInput FolderEntry(const std::string& name);
