// End-to-end fixtures: archives made by our own writer, self-extracting
// programs made from them, and runs of both extractors (native, and the
// x86_64 Windows build under wine64) on them.
#pragma once

#include <stdint.h>

#include <map>
#include <source_location>
#include <string>
#include <vector>

#include "packer/archive_writer.h"
#include "packer/entry_writer.h"
#include "tests/support/run_program.h"

// The extractor kinds this build can run: native always, win64 when given.
std::vector<SfxKind> RunnableSfxKinds();
std::string SfxKindName(SfxKind kind);  // "native" / "win64", for test names

// The first line of every run.
extern const char kBannerLine[];

// An archive image (no leading bytes unless options say so) holding
// `entries`.
std::vector<uint8_t> MakeArchive(const std::vector<EntryInput>& entries, const ArchiveOptions& options = {});

// A self-extracting program: a copy of the extractor of `kind` with
// `archive` appended, written to dir/name (executable). Returns its path.
std::string MakeSelfExtractor(SfxKind kind, const std::string& dir, const std::vector<uint8_t>& archive,
                              const std::string& name = "setup.exe");

// Runs a program made by MakeSelfExtractor with `args`, in `cwd` (its own
// folder when empty).
RunResult RunSelfExtractor(SfxKind kind, const std::string& program, const std::string& stdinBytes,
                           const std::vector<std::string>& args = {}, const std::string& cwd = "",
                           const SfxOptions& options = SfxOptions());

// Runs the extractor of `kind` as "/e path". `path` is a Unix path, given
// to the program as that system writes it (a wine path for win64); relative
// paths stay relative to `cwd`.
RunResult RunExplicitArchive(SfxKind kind, const std::string& path, const std::string& stdinBytes,
                             const std::string& cwd, const SfxOptions& options = SfxOptions());

// How the extractor of `kind` names a file it reached through the
// absolute Unix path `path`: "\dir\file" natively (its module path comes
// back with backslashes), "Z:\dir\file" under wine.
std::string ShownPath(SfxKind kind, const std::string& path);

// A FILETIME for tests: seconds since 1970 plus 100-ns ticks.
uint64_t FileTimeOf(int64_t unixSeconds, uint32_t ticks = 0);

// Reads a file's last write and last access times as FILETIMEs
// (100-ns precision where the file system keeps it).
struct FileTimes { uint64_t lastAccess; uint64_t lastWrite; };
FileTimes ReadFileTimes(const std::string& path);

std::vector<uint8_t> Bytes(const std::string& s);

// The packer this build made, beside the native extractor, and a run of it
// with `args` in `cwd` (the current folder when empty), `input` on its
// standard input.
std::string TarnwickPath();
// tarnwick.exe of the x86_64 Windows build, beside its extractors.
std::string WindowsTarnwickPath();
RunResult Tarnwick(const std::vector<std::string>& args, const std::string& cwd = "", const std::string& input = "");

// Writes a file, making the folders it needs.
void PutFile(const std::string& path, const std::string& bytes);

// Every file (with its bytes) and folder (with a trailing "/") below root,
// by relative path: two trees are the same when their snapshots are equal.
std::map<std::string, std::string> Snapshot(const std::string& root);

// A non-fatal failure at the caller's line unless the trees below the two
// roots hold the same files and folders with the same bytes; it names what
// is missing or extra and, for each file that differs, where (see
// ExpectSameBytes).
void ExpectSameTree(const std::string& expectedRoot, const std::string& actualRoot,
                    std::source_location where = std::source_location::current());

// A file entry with stamps of its own (a FILETIME of 0 would leave a stamp
// alone); `stamp` tells entries apart. `prefixLength` bytes come from the
// file entry `backReference` file entries back.
EntryInput StampedFile(const std::string& name, const std::string& contents, int stamp = 0,
                       uint64_t backReference = 0, int32_t prefixLength = 0);
