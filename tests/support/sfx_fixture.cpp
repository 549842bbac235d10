/*
 * Helpers for end-to-end extractor tests: making archives and self-extractors, running them
 * natively or under wine, and comparing what they leave behind. MakeSelfExtractor appends an
 * archive from MakeArchive to a copy of the built extractor, and the Run functions hand it to
 * RunSfx. FileTimeOf gives the 100-nanosecond counts since 1601 that StampedFile puts in entries.
 */
#include "tests/support/sfx_fixture.h"

#include <filesystem>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/common/version.h"
#include "tests/support/same_bytes.h"

const char kBannerLine[] = "*** Tarnwick Ver. 2.11 ***  Tarnwick self-extractor\r\n";

// The native extractor is always listed; the Windows one only when it and wine64 are present.
std::vector<SfxKind> RunnableSfxKinds() {
    std::vector<SfxKind> kinds = {kNativeSfx};
    if (HaveWin64Sfx()) kinds.push_back(kWin64Sfx);
    return kinds;
}

std::string SfxKindName(SfxKind kind) { return kind == kNativeSfx ? "native" : "win64"; }

std::vector<uint8_t> MakeArchive(const std::vector<EntryInput>& entries, const ArchiveOptions& options) {
    return BuildArchive(options, BuildEntryStream(entries)).bytes;
}

std::string MakeSelfExtractor(SfxKind kind, const std::string& dir, const std::vector<uint8_t>& archive,
                              const std::string& name) {
    // An empty read fails the test, but the file is still written, holding only the archive.
    std::string program = ReadFileBytes(SfxPath(kind));
    EXPECT_FALSE(program.empty()) << "no extractor at " << SfxPath(kind);
    program.append(archive.begin(), archive.end());
    std::string path = dir + "/" + name;
    WriteFileBytes(path, program, true);
    return path;
}

RunResult RunSelfExtractor(SfxKind kind, const std::string& program, const std::string& stdinBytes,
                           const std::vector<std::string>& args, const std::string& cwd,
                           const SfxOptions& options) {
    SfxOptions o = options;
    o.program = program;
    // Without cwd the run starts in the folder holding the program: "/tmp/x/a" runs in "/tmp/x".
    std::string folder = cwd.empty() ? program.substr(0, program.rfind('/')) : cwd;
    return RunSfx(kind, args, stdinBytes, folder, o);
}

RunResult RunExplicitArchive(SfxKind kind, const std::string& path, const std::string& stdinBytes,
                             const std::string& cwd, const SfxOptions& options) {
    std::string shown = kind == kWin64Sfx ? ToWinePath(path) : path;
    return RunSfx(kind, {"/e", shown}, stdinBytes, cwd, options);
}

std::string ShownPath(SfxKind kind, const std::string& path) {
    // Native runs get only the slashes turned: "/tmp/a" shows as "\tmp\a", and under wine as
    // "Z:\tmp\a".
    if (kind == kWin64Sfx) return ToWinePath(path);
    std::string shown = path;
    for (char& c : shown)
        if (c == '/') c = '\\';
    return shown;
}

uint64_t FileTimeOf(int64_t unixSeconds, uint32_t ticks) {
    // 116444736000000000 is the span from 1601 to 1970 in 100-nanosecond ticks, so Unix second 0
    // with 0 ticks gives that value.
    return (uint64_t)(unixSeconds * 10000000 + 116444736000000000LL) + ticks;
}

static uint64_t FileTimeOf(const struct timespec& t) {
    // Nanoseconds are cut to whole ticks: 123456789 ns become 1234567.
    return FileTimeOf(t.tv_sec, (uint32_t)(t.tv_nsec / 100));
}

FileTimes ReadFileTimes(const std::string& path) {
    struct stat st = {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    // After a failed stat the zeroed struct gives 116444736000000000 for both times.
    return {FileTimeOf(st.st_atim), FileTimeOf(st.st_mtim)};
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::string TarnwickPath() {
    std::string sfx = SfxPath(kNativeSfx);
    // The packer is looked for in a packer folder beside the native extractor.
    return sfx.substr(0, sfx.rfind('/')) + "/packer/tarnwick";
}

std::string WindowsTarnwickPath() {
    std::string sfx = SfxPath(kWin64Sfx);
    return sfx.substr(0, sfx.rfind('/')) + "/packer/tarnwick.exe";
}

RunResult Tarnwick(const std::vector<std::string>& args, const std::string& cwd, const std::string& input) {
    std::vector<std::string> argv = {TarnwickPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, input, cwd, {}, 600);
}

void PutFile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteFileBytes(path, bytes);
}

EntryInput StampedFile(const std::string& name, const std::string& contents, int stamp, uint64_t backReference,
                       int32_t prefixLength) {
    EntryInput entry;
    entry.name = name;
    entry.backReference = backReference;
    entry.prefixLength = prefixLength;
    // Each time depends on stamp, so entries differ: stamp 2 gives creation second 1000000002,
    // access 1600000002 plus 1234567 ticks, and write 1499992800 plus 7654321 ticks.
    entry.creationTime = FileTimeOf(1000000000 + stamp);
    entry.lastAccessTime = FileTimeOf(1600000000 + stamp, 1234567);
    entry.lastWriteTime = FileTimeOf(1500000000 - 3600 * stamp, 7654321);
    entry.contents = Bytes(contents);
    return entry;
}

std::map<std::string, std::string> Snapshot(const std::string& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(e.path(), root).string();
        // Folders are keyed with a trailing '/' and empty contents, so an empty folder also counts
        // as present or missing.
        if (e.is_directory()) out[rel + "/"] = "";
        else out[rel] = ReadFileBytes(e.path().string());
    }
    return out;
}

namespace {

// " a b c and 7 more": the first few names of a list that may be long.
void AddName(std::string* list, size_t* count, const std::string& name) {
    // The count goes on past ten so that NameList can report the rest: 13 names show ten and " and
    // 3 more".
    if (++*count <= 10) *list += " " + name;
}
std::string NameList(const std::string& list, size_t count) {
    return count <= 10 ? list : list + " and " + std::to_string(count - 10) + " more";
}

}  // namespace

void ExpectSameTree(const std::string& expectedRoot, const std::string& actualRoot, std::source_location where) {
    const std::map<std::string, std::string> expected = Snapshot(expectedRoot), actual = Snapshot(actualRoot);
    std::string missing, extra;
    size_t missingCount = 0, extraCount = 0;
    // Folders hold "" on both sides, so only files can differ in bytes; each message names the
    // path under actualRoot.
    for (const auto& [name, bytes] : expected) {
        auto it = actual.find(name);
        if (it == actual.end()) AddName(&missing, &missingCount, name);
        else ExpectSameBytes(bytes, it->second, actualRoot + "/" + name, where);
    }
    for (const auto& item : actual)
        if (!expected.count(item.first)) AddName(&extra, &extraCount, item.first);
    // Missing and extra names come in one failure at the caller's line, after any byte
    // differences.
    if (missingCount || extraCount)
        ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
            << actualRoot << " against " << expectedRoot << ":"
            << (missingCount ? std::string("\n  missing:").append(NameList(missing, missingCount)) : "")
            << (extraCount ? std::string("\n  extra:").append(NameList(extra, extraCount)) : "");
}
