#include "packer/file_tree.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "core/format/char_next.h"
#include "core/format/entry_name.h"
#include "packer/platform/packer_platform.h"
#include "packer/visible_text.h"
#include "packer/windows_names.h"

namespace {

struct FileId {
    uint64_t volume;
    uint64_t index;
    bool operator<(const FileId& o) const { return std::tie(volume, index) < std::tie(o.volume, o.index); }
};

// A folder being walked: its children in order, and the next to walk.
struct OpenedFolder {
    FileId id;
    std::string path;
    std::string name;
    PathInfo info;
    bool viaLink = false;  // reached through a link, here or further up
    std::vector<std::string> children;
    size_t next = 0;
    size_t entriesBefore = 0;  // the walker's counts when it was opened
    size_t refusedBefore = 0;
};

struct Walker {
    CodePage codePage;
    NameRules rules;
    const InputChoice* choice;
    bool haveExcluded = false;
    FileId excluded{};
    std::vector<InputEntry> entries;
    std::set<std::string> names;
    std::vector<OpenedFolder> open;  // the folders being walked, outermost first
    // Every folder walked: the path it was first reached by, and whether
    // that way went through a link.
    std::map<FileId, std::pair<std::string, bool>> walked;
    std::vector<std::string> refused;  // a line for each input that cannot be stored
    size_t unnamable = 0;              // of them, refused for something other than the name
};

// Appended, not concatenated: GCC 12 misreads "\"" + temporary under
// -Werror (-Wrestrict).
std::string Describe(const std::string& path) {
    std::string quoted = "\"";
    quoted += VisibleText(path);
    quoted += '"';
    return quoted;
}

void Refuse(Walker& walker, const std::string& path, const std::string& why) {
    walker.refused.push_back(Describe(path) + ": " + why);
}

// An input refused for what it is, not for its name.
void RefuseInput(Walker& walker, const std::string& path, const std::string& why) {
    ++walker.unnamable;
    Refuse(walker, path, why);
}

// A file or folder that cannot be read, or a dangling link: refused, or
// with --skip-unreadable left out with a warning.
void Unreadable(Walker& walker, const std::string& path, const std::string& why) {
    if (!walker.choice->skipUnreadable) return RefuseInput(walker, path, why);
    if (walker.choice->warn) walker.choice->warn(Describe(path) + ": " + why + "; left out");
}

void FillTimes(InputEntry& entry, const PathInfo& info) {
    entry.creationTime = info.creationTime;
    entry.lastAccessTime = info.lastAccessTime;
    entry.lastWriteTime = info.lastWriteTime;
}

// The backslashes of a name in the code page, counted where characters
// start, as the extractor finds its separators.
size_t SeparatorCount(const std::string& name, unsigned codePage) {
    size_t count = 0;
    for (const char* p = name.c_str(); *p; p = CharNextInCodePage(p, codePage))
        if (*p == '\\') ++count;
    return count;
}

std::string Joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : "; ") + part;
    return out;
}

// Checks the last component of a name as the walk meets it, so that a
// folder whose name cannot be stored is named once, not for every file in
// it. The checks read the stored bytes, stepped in the code page, as the
// extractor does.
bool ComponentFits(Walker& walker, const std::string& path, const std::string& component, bool isFile) {
    const std::string page = CodePageName(walker.codePage);
    const unsigned number = CodePageNumber(walker.codePage);
    std::vector<std::string> why;
    std::optional<std::string> stored;
    if (!IsValidUtf8(component)) {
        why.push_back("the name is not valid UTF-8");
    } else if (!(stored = FromUtf8(component, walker.codePage))) {
        why.push_back("the name does not fit code page " + page + " (see --codepage)");
    } else {
        if (!EntryNameIsSafe(stored->c_str(), number)) {
            why.push_back("the extractor refuses the name \"" + component +
                          "\" (\"..\", a drive, a device name or an absolute path)");
        }
        // A character stored as 0x5C (the yen sign in 932) would be a
        // separator. In UTF-8 every 0x5C byte is a backslash.
        if (SeparatorCount(*stored, number) != 0) {
            why.push_back("a character of the name becomes a backslash in code page " + page + " (see --codepage)");
        }
        if (walker.rules == NameRules::kWindows) {
            std::vector<std::string> windows = WindowsComponentFaults(*stored, number);
            why.insert(why.end(), windows.begin(), windows.end());
        }
        // Every extractor reads a full name ending in "\." as a folder
        // entry, whether the 0x5C is a separator or a trail byte.
        if (isFile && stored->size() >= 2 && stored->compare(stored->size() - 2, 2, "\\.") == 0) {
            why.push_back("its last bytes in code page " + page +
                          " are 0x5C 0x2E, which the extractor reads as a folder entry");
        }
    }
    if (why.empty()) return true;
    Refuse(walker, path, Joined(why));
    return false;
}

// Gives the entry its stored form and checks the whole name as the
// extractor will. False when it cannot be stored (the walker says why).
bool NameEntry(Walker& walker, InputEntry& entry) {
    const std::string& path = entry.sourcePath;
    std::optional<std::string> stored = FromUtf8(entry.name, walker.codePage);
    if (!stored) {
        Refuse(walker, path, "the name does not fit code page " + std::string(CodePageName(walker.codePage)) +
                                 " (see --codepage)");
        return false;
    }
    if (entry.name.empty() || !EntryNameIsSafe(stored->c_str(), CodePageNumber(walker.codePage))) {
        Refuse(walker, path, "the extractor refuses the name \"" + entry.name +
                                 "\" (\"..\", a drive, a device name or an absolute path)");
        return false;
    }
    entry.storedName = *stored;
    if (!walker.names.insert(entry.storedName).second) {
        Refuse(walker, path, "a second entry named \"" + entry.name + "\"");
        return false;
    }
    return true;
}

// `path` less its last `count` components.
std::string StripComponents(std::string path, size_t count) {
    for (; count > 0; --count) {
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        size_t slash = path.rfind('/');
        path = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    }
    return path;
}

// Names that clash across entries: a file where other entries need a
// folder of the same name, and for Windows two names (of files or folders)
// that differ only in letter case, compared as Windows compares the names
// it reads in the code page.
void CheckClashes(Walker& walker) {
    const unsigned number = CodePageNumber(walker.codePage);
    // Where a name was met: the entry and how many of its components to
    // drop. The path is made only to name a clash, since a deep tree has
    // as many prefixes as components.
    struct Place {
        const InputEntry* entry;
        size_t strip;
        std::string Path() const { return StripComponents(entry->sourcePath, strip); }
    };
    struct Seen {
        bool isFolder;
        Place place;
    };
    std::map<std::string, Seen> byName;        // stored name -> first use
    std::map<std::string, Place> byCaseKey;    // case key -> its first spelling
    for (const InputEntry& entry : walker.entries) {
        // The entry's folders, then the entry itself.
        std::vector<size_t> ends;
        const char* s = entry.storedName.c_str();
        for (const char* p = s;; p = CharNextInCodePage(p, number)) {
            if (*p == '\\' || *p == 0) ends.push_back(static_cast<size_t>(p - s));
            if (*p == 0) break;
        }
        for (size_t i = 0; i < ends.size(); ++i) {
            const std::string name = entry.storedName.substr(0, ends[i]);
            const bool isFolder = i + 1 < ends.size() || entry.isFolder;
            const Place place{&entry, ends.size() - 1 - i};
            auto [seen, fresh] = byName.emplace(name, Seen{isFolder, place});
            if (!fresh) {
                if (seen->second.isFolder != isFolder) {
                    Refuse(walker, place.Path(), std::string(isFolder ? "a folder" : "a file") +
                                                     " of the same name as the " + (isFolder ? "file " : "folder ") +
                                                     Describe(seen->second.place.Path()));
                    seen->second.isFolder = isFolder;  // named once
                }
                continue;
            }
            if (walker.rules != NameRules::kWindows) continue;
            std::optional<std::string> key = WindowsCaseKey(ToUtf8(name, walker.codePage).value_or(name));
            if (!key) throw InputError("cannot compare names as Windows does: the C library has no C.UTF-8 locale");
            auto [first, freshKey] = byCaseKey.emplace(*key, place);
            if (!freshKey) {
                Refuse(walker, place.Path(), "differs only in letter case from " + Describe(first->second.Path()) +
                                                 ", and Windows holds one of the two");
            }
        }
    }
}

void AddFile(Walker& walker, const std::string& path, const std::string& name, const PathInfo& info) {
    int fd = OpenInputFile(path);
    if (fd < 0) return Unreadable(walker, path, "cannot be read: " + ErrorText(errno));
    uint8_t head[512];
    auto got = read(fd, head, sizeof head);
    int readError = errno;
    close(fd);
    if (got < 0) return Unreadable(walker, path, "cannot be read: " + ErrorText(readError));
    InputEntry entry;
    entry.contentClass = ContentClassOf(head, static_cast<size_t>(got));
    entry.sourcePath = path;
    entry.name = name;
    entry.size = info.size;
    FillTimes(entry, info);
    if (NameEntry(walker, entry)) walker.entries.push_back(std::move(entry));
}

// Lists a folder and puts it on the walk's stack; its children are walked
// from there. A folder is walked once: reached again through a link (from
// inside itself, or a second way in), it is refused, since a few links
// could otherwise multiply the archive. The same folder named twice with
// no link on the way is walked under each name.
void OpenFolder(Walker& walker, const std::string& path, const std::string& name, const PathInfo& info,
                bool linkAbove) {
    FileId id{info.volume, info.index};
    for (const OpenedFolder& a : walker.open) {
        if (!(a.id < id) && !(id < a.id)) return RefuseInput(walker, path, "a link back to a folder that contains it");
    }
    const bool viaLink = linkAbove || IsLink(path);
    auto [first, fresh] = walker.walked.emplace(id, std::make_pair(path, viaLink));
    if (!fresh && (viaLink || first->second.second)) {
        std::string why = "the same folder as ";
        why += Describe(first->second.first);
        why += ", reached again through a link";
        return RefuseInput(walker, path, why);
    }
    OpenedFolder folder;
    int error = 0;
    if (!ListFolder(path, &folder.children, &error)) {
        return Unreadable(walker, path, "cannot be read: " + ErrorText(error));
    }
    std::sort(folder.children.begin(), folder.children.end());
    folder.id = id;
    folder.path = path;
    folder.name = name;
    folder.info = info;
    folder.viaLink = viaLink;
    folder.entriesBefore = walker.entries.size();
    folder.refusedBefore = walker.refused.size();
    walker.open.push_back(std::move(folder));
}

// After the last child: an empty folder needs an entry of its own; any
// other is made by the extractor for the files in it. A folder whose every
// input was refused gets none: the run stops anyway.
void CloseFolder(Walker& walker) {
    OpenedFolder folder = std::move(walker.open.back());
    walker.open.pop_back();
    if (walker.entries.size() == folder.entriesBefore && walker.refused.size() == folder.refusedBefore &&
        !folder.name.empty()) {
        InputEntry entry;
        entry.sourcePath = folder.path;
        entry.name = folder.name;
        entry.isFolder = true;
        FillTimes(entry, folder.info);
        if (NameEntry(walker, entry)) walker.entries.push_back(std::move(entry));
    }
}

bool Excluded(const Walker& walker, const std::string& name) {
    for (const std::string& pattern : walker.choice->exclude)
        if (NameMatches(pattern, name)) return true;
    return false;
}

// One path: a file is added, a folder opened, anything else refused.
// `linkAbove`: the path goes through a link.
void Visit(Walker& walker, const std::string& path, const std::string& name, bool linkAbove) {
    if (!name.empty() && Excluded(walker, name)) return;
    PathInfo info;
    int error = 0;
    if (!ExaminePath(path, &info, &error)) {
        if (IsLink(path)) return Unreadable(walker, path, "a link to nothing: " + ErrorText(error));
        if (IsAccessDenied(error)) return Unreadable(walker, path, ErrorText(error));
        return RefuseInput(walker, path, ErrorText(error));
    }
    if (walker.haveExcluded && info.volume == walker.excluded.volume && info.index == walker.excluded.index) return;
    const bool isFile = info.kind == PathKind::kFile;
    if (!name.empty() && !ComponentFits(walker, path, name.substr(name.rfind('\\') + 1), isFile)) return;
    if (isFile) {
        AddFile(walker, path, name, info);
    } else if (info.kind == PathKind::kFolder) {
        OpenFolder(walker, path, name, info, linkAbove);
    } else {
        const char* kind = info.kind == PathKind::kPipe ? "a named pipe" : info.kind == PathKind::kSocket ? "a socket" : "a device";
        RefuseInput(walker, path, std::string(kind) + " cannot be stored");
    }
}

// The tree under `path`, depth first with each folder's children in order.
// The folders being walked are a stack of their own, not the call stack,
// so that any depth the file system holds can be walked.
void Walk(Walker& walker, const std::string& path, const std::string& name) {
    Visit(walker, path, name, false);
    while (!walker.open.empty()) {
        OpenedFolder& folder = walker.open.back();
        if (folder.next == folder.children.size()) {
            CloseFolder(walker);
            continue;
        }
        const std::string child = folder.children[folder.next++];
        std::string childPath = folder.path.empty() || folder.path.back() == '/' ? folder.path : folder.path + "/";
        childPath += child;
        if (child.find('\\') != std::string::npos) {
            Refuse(walker, childPath, "a backslash in a name cannot be stored");
            continue;
        }
        Visit(walker, childPath, folder.name.empty() ? child : folder.name + "\\" + child, folder.viaLink);
    }
}

// The name a command-line path gives its entries: its last component, or
// nothing for ".", "..", "/" and paths ending in "/." or "/".
std::string TopName(const std::string& path) {
    if (path.empty() || path.back() == '/') return "";
    const size_t start = path.rfind('/') + 1;  // 0 without a slash
    if (path.compare(start, std::string::npos, ".") == 0 || path.compare(start, std::string::npos, "..") == 0)
        return "";
    return path.substr(start);
}

}  // namespace

int ContentClassOf(const uint8_t* b, size_t n) {
    if (n == 0) return 0;
    if (n >= 4 && b[0] == 0x7F && b[1] == 'E' && b[2] == 'L' && b[3] == 'F') return 1;
    if (n >= 2 && b[0] == 'M' && b[1] == 'Z') return 2;
    if (n >= 2 && b[0] == 0x1F && b[1] == 0x8B) return 3;
    static const char* const kCompressed[] = {"\xFD" "7zXZ", "\x28\xB5\x2F\xFD", "BZh", "PK\x03\x04"};
    for (const char* magic : kCompressed) {
        size_t m = strlen(magic);
        if (n >= m && memcmp(b, magic, m) == 0) return 4;
    }
    for (size_t i = 0; i < n; ++i) {
        if (b[i] < 0x20 && b[i] != '\t' && b[i] != '\r' && b[i] != '\n' && b[i] != '\f') return 6;
    }
    return 5;
}

void ClampTimes(std::vector<InputEntry>& entries, uint64_t limit) {
    for (InputEntry& entry : entries) {
        for (uint64_t* time : {&entry.creationTime, &entry.lastAccessTime, &entry.lastWriteTime}) {
            if (*time > limit) *time = limit;
        }
    }
}

std::vector<InputEntry> CollectInputs(const std::vector<std::string>& paths, CodePage codePage,
                                      const std::string& excluded, NameRules rules, const InputChoice& choice) {
    Walker walker;
    walker.codePage = codePage;
    walker.rules = rules;
    walker.choice = &choice;
    PathInfo info;
    int error = 0;
    if (!excluded.empty() && ExaminePath(excluded, &info, &error)) {
        walker.haveExcluded = true;
        walker.excluded = FileId{info.volume, info.index};
    }
    for (const std::string& path : paths) {
        std::string name = TopName(path);
        if (name.find('\\') != std::string::npos) {
            throw InputError(Describe(path) + ": a backslash in a name cannot be stored");
        }
        if (name.empty() && ExaminePath(path, &info, &error) && info.kind != PathKind::kFolder) {
            RefuseInput(walker, path, "not a folder");
            continue;
        }
        Walk(walker, path, name);
    }
    CheckClashes(walker);
    if (walker.refused.size() == 1) throw InputError(walker.refused[0]);
    if (!walker.refused.empty()) {
        const char* what = walker.unnamable ? " inputs" : " names";
        throw InputError(std::to_string(walker.refused.size()) + what + " cannot be stored (each named above)",
                         walker.refused);
    }
    return std::move(walker.entries);
}

namespace {

// The length of the UTF-8 character at `s` (1 for a stray byte).
size_t CharLength(const std::string& s, size_t at) {
    unsigned char c = static_cast<unsigned char>(s[at]);
    size_t n = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    return at + n <= s.size() ? n : 1;
}

// One component against one pattern component: '*' backtracks to the
// last star only, which is enough when nothing but '*' repeats.
bool ComponentMatches(const std::string& pattern, const std::string& text) {
    size_t p = 0, t = 0, starP = std::string::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = ++p;
            starT = t;
        } else if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            t += CharLength(text, t);
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (starP != std::string::npos) {
            p = starP;
            t = starT += CharLength(text, starT);
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::vector<std::string> Components(const std::string& path, const char* separators) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of(separators, start);
        if (end == std::string::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool ComponentsMatch(const std::vector<std::string>& pattern, size_t p, const std::vector<std::string>& name,
                     size_t n) {
    if (p == pattern.size()) return n == name.size();
    if (pattern[p] == "**") {
        for (size_t k = n; k <= name.size(); ++k)
            if (ComponentsMatch(pattern, p + 1, name, k)) return true;
        return false;
    }
    return n < name.size() && ComponentMatches(pattern[p], name[n]) && ComponentsMatch(pattern, p + 1, name, n + 1);
}

}  // namespace

bool NameMatches(const std::string& pattern, const std::string& name) {
    return ComponentsMatch(Components(pattern, "/\\"), 0, Components(name, "\\"), 0);
}

bool NamesAnEntry(const std::vector<InputEntry>& entries, const std::string& text) {
    std::optional<std::string> key = WindowsCaseKey(text);
    for (const InputEntry& entry : entries) {
        if (entry.isFolder) continue;
        if (entry.name == text || (key && WindowsCaseKey(entry.name) == key)) return true;
    }
    return false;
}
