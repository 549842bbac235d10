// The inputs of `tarnwick create`: the files and folders named on the
// command line, walked recursively, checked and named as the archive stores
// them. Nothing is read but the file system's metadata, and every file is
// opened once to make sure it can be read, so that every refusal comes
// before anything is written.
#pragma once

#include <stdint.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "packer/codepage.h"
#include "packer/file_time.h"
#include "packer/platform/packer_platform.h"

struct InputEntry {
    std::string sourcePath;  // where the file or folder is
    std::string name;        // UTF-8, relative, '\' between folders
    std::string storedName;  // `name` in the archive's code page
    bool isFolder = false;   // an empty folder: a folder entry of its own
    uint64_t size = 0;
    // What the first bytes say the file is (see ContentClassOf), so that
    // files without an extension still sit with their kind.
    int contentClass = 0;
    uint64_t creationTime = 0;  // FILETIMEs; creation is the birth time where the file system keeps one
    uint64_t lastAccessTime = 0;
    uint64_t lastWriteTime = 0;
};

// A file or folder that cannot be stored; the message names it. When
// several names cannot be stored, `names` holds a line for each ("PATH":
// why) and the message sums them up.
struct InputError : std::runtime_error {
    explicit InputError(const std::string& message, std::vector<std::string> lines = {})
        : std::runtime_error(message), names(std::move(lines)) {}
    std::vector<std::string> names;
};

// The names every extractor takes (the safety rules, the code page, one
// entry per name), or for the Windows extractor also the names Windows can
// hold: no two that differ only in letter case, no dot or blank at the end
// of a component, none of <>:"|?* and no control character.
enum class NameRules { kAnySystem, kWindows };

// What the user leaves out of a run.
struct InputChoice {
    // Globs on the entry name (see NameMatches); a folder that matches is
    // left out with everything in it.
    std::vector<std::string> exclude;
    // Files and folders that cannot be read, and dangling links, are left
    // out with a warning through `warn` instead of stopping the run.
    bool skipUnreadable = false;
    std::function<void(const std::string&)> warn;
};

// Every regular file under the paths, and a folder entry for every empty
// folder. A path names a file or a folder; a folder's entries are named
// from the folder's own name on ("docs" gives "docs\a.txt"), except for a
// path that ends in "." or "/" whose contents go to the top level. Within a
// folder the order is the byte order of the names. `excluded` (the output
// file, when it exists) is passed over. Throws InputError after the whole
// walk, so that it names every input that cannot be stored.
std::vector<InputEntry> CollectInputs(const std::vector<std::string>& paths, CodePage codePage,
                                      const std::string& excluded = "", NameRules rules = NameRules::kAnySystem,
                                      const InputChoice& choice = {});

// Whether `name` (UTF-8, '\' between folders) matches `pattern`, where '/'
// and '\' both separate folders, '*' is any run of characters and '?' one
// character within a component, and a component "**" is any number of
// folders (none too). The whole name must match.
bool NameMatches(const std::string& pattern, const std::string& name);

// True when `text` (UTF-8) names one of the file entries, letter case
// compared as Windows compares it.
bool NamesAnEntry(const std::vector<InputEntry>& entries, const std::string& text);

// A file's kind from its first bytes: 1 ELF, 2 Windows program (MZ),
// 3 gzip, 4 other compressed (xz, zstd, bzip2, zip), 5 text (no control
// bytes but tab, CR, LF, FF in the first 512), 6 anything else; 0 empty.
int ContentClassOf(const uint8_t* bytes, size_t count);

// Every stored time later than `limit` (a FILETIME) becomes `limit`, as
// SOURCE_DATE_EPOCH asks.
void ClampTimes(std::vector<InputEntry>& entries, uint64_t limit);
