/*
 * Builds deterministic byte patterns from a std::mt19937 seeded with the caller's seed, and fills
 * EntryInput records for files and folders. Each generator draws in a fixed order and appends
 * until it has at least `size` bytes, then truncates to exactly `size`, so a word, run or copy may
 * be cut at the end. The generator's sequence is fixed by the C++ standard, so any change to the
 * order or number of rng() calls changes every byte produced, and with it the fuzz seeds made from
 * them.
 */
#include "tests/support/test_data.h"

#include <ctype.h>

#include <algorithm>
#include <iterator>
#include <random>

std::vector<uint8_t> TextBytes(size_t size, uint32_t seed) {
    static const char* const kWords[] = {
        "the", "archive", "of", "a", "file", "and", "to", "in", "window", "block", "is", "that",
        "stream", "bytes", "with", "for", "it", "as", "was", "on", "decoder", "match", "be", "at",
        "by", "this", "had", "not", "are", "but", "from", "or", "have", "an", "they", "which",
        "one", "you", "were", "all", "we", "when", "there", "can", "folder", "been", "has", "more",
        "if", "no", "out", "so", "said", "what", "up", "its", "about", "into", "than", "them",
        "only", "other", "new", "some", "could", "time", "these", "two", "may", "first", "then",
        "do", "any", "like", "my", "now", "over", "such", "our", "man", "me", "even", "most",
        "made", "after", "also", "did", "many", "before", "must", "through", "back", "years",
        "where", "much", "your", "way", "well", "down", "should", "because", "each", "just",
        "those", "people", "password", "how", "too", "little", "state", "good", "very", "make",
        "world", "still", "own", "see", "men", "work", "long", "get", "here", "between", "both",
        "life", "being", "under", "never", "day", "same", "another", "know", "while", "last"};
    std::mt19937 rng(seed);
    std::string text;
    bool capital = true;
    while (text.size() < size) {
        // Two draws per word, in this order: the word, then its punctuation; swapping them would
        // change all later text.
        std::string word = kWords[rng() % std::size(kWords)];
        if (capital) word[0] = static_cast<char>(toupper(word[0]));
        capital = false;
        text += word;
        // Out of 100: below 6 ends a sentence with ". ", 6 to 8 gives ", ", 9 and 10 end a line
        // with CR LF, the rest a space. A draw of 7 gives ", ", and the next word stays lower
        // case.
        unsigned r = rng() % 100;
        if (r < 6) {
            text += ". ";
            capital = true;
        } else if (r < 9) {
            text += ", ";
        } else if (r < 11) {
            text += ".\r\n";
            capital = true;
        } else {
            text += ' ';
        }
    }
    // Cuts the surplus, possibly mid-word: a size of 3 with first word "Archive" gives "Arc".
    text.resize(size);
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Each draw appends a whole word from `words`; only the final resize can cut one.
std::vector<uint8_t> WordBytes(size_t size, uint32_t seed, std::span<const char* const> words) {
    std::mt19937 rng(seed);
    std::string text;
    while (text.size() < size) text += words[rng() % words.size()];
    text.resize(size);
    return BytesOf(text);
}

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    return bytes;
}

std::vector<uint8_t> RunBytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes;
    while (bytes.size() < size) {
        unsigned kind = rng() % 4;
        if (kind == 0) {
            // A run of 1 to 9,000 copies of one random byte.
            size_t length = 1 + rng() % 9000;
            bytes.insert(bytes.end(), length, static_cast<uint8_t>(rng()));
        } else if (kind == 1 && bytes.size() > 100) {
            size_t distance = 1 + rng() % std::min<size_t>(bytes.size(), 20000);
            size_t length = 2 + rng() % 5000;
            size_t from = bytes.size() - distance;
            // When length exceeds distance the copy reads bytes this loop has just appended, so
            // the piece repeats: distance 3 with length 7 gives a 3-byte pattern written seven
            // bytes long.
            for (size_t i = 0; i < length; ++i) bytes.push_back(bytes[from + i]);
        } else {
            size_t length = 1 + rng() % 300;
            // Noise of 1 to 300 bytes, each from 0 to 6.
            for (size_t i = 0; i < length; ++i) bytes.push_back(static_cast<uint8_t>(rng() % 7));
        }
    }
    bytes.resize(size);
    return bytes;
}

// `a` is taken by value, so the result is built in the caller's copy and returned.
std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<uint8_t> BytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }
std::string AsString(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// November 2023, a second apart or more, with odd 100-ns ticks.
const uint64_t kTestCreationTime = 133444736001234567ull;
const uint64_t kTestLastAccessTime = 133450000000000000ull;
const uint64_t kTestLastWriteTime = 133449000009876543ull;
const EntryStamps kTestStamps = {kTestCreationTime, kTestLastAccessTime, kTestLastWriteTime};

EntryInput FileEntry(const std::string& name, std::vector<uint8_t> contents, uint64_t backReference,
                     int32_t prefixLength, const EntryStamps& stamps) {
    // Each stamp is copied from `stamps`; a folder made by FolderEntry keeps the EntryInput
    // defaults instead.
    EntryInput entry;
    entry.name = name;
    entry.contents = std::move(contents);
    entry.backReference = backReference;
    entry.prefixLength = prefixLength;
    entry.creationTime = stamps.creation;
    entry.lastAccessTime = stamps.lastAccess;
    entry.lastWriteTime = stamps.lastWrite;
    return entry;
}

EntryInput FolderEntry(const std::string& name) {
    EntryInput entry;
    entry.name = name;
    entry.isFolder = true;
    return entry;
}
