/*
 * Finds and reads the extractor program for a StubKind, which ParseStubKind takes from the words
 * win32, win64, native or none. LocateStub tries the installed name in the program's own folder
 * first, then the path fixed at build time. LoadStub reads the file it finds into bytes, and
 * throws a CliError naming the remedy when neither exists. kNone yields an empty path and no
 * bytes.
 */
#include "packer/stub_locator.h"

#include "packer/cli_support.h"
#include "packer/platform/packer_platform.h"

#ifndef TARNWICK_BUILD_NATIVE_SFX
// An unconfigured build path is empty, which IsRegularFile rejects, so only the installed copy
// beside the program can then be found.
#define TARNWICK_BUILD_NATIVE_SFX ""
#endif
#ifndef TARNWICK_BUILD_WIN32_SFX
#define TARNWICK_BUILD_WIN32_SFX ""
#endif
#ifndef TARNWICK_BUILD_WIN64_SFX
#define TARNWICK_BUILD_WIN64_SFX ""
#endif

namespace {

// A folder, any other kind of name, or a path ExaminePath cannot examine counts as absent.
bool IsRegularFile(const std::string& path) {
    PathInfo info;
    int error = 0;
    return !path.empty() && ExaminePath(path, &info, &error) && info.kind == PathKind::kFile;
}

const char* InstalledName(StubKind kind) {
    switch (kind) {
        case StubKind::kWin32: return "tarnwick-sfx-win32.exe";
        case StubKind::kWin64: return "tarnwick-sfx-win64.exe";
        default: return NativeStubName();
    }
}

const char* BuildPath(StubKind kind) {
    switch (kind) {
        case StubKind::kWin32: return TARNWICK_BUILD_WIN32_SFX;
        case StubKind::kWin64: return TARNWICK_BUILD_WIN64_SFX;
        default: return TARNWICK_BUILD_NATIVE_SFX;
    }
}

}  // namespace

std::optional<StubKind> ParseStubKind(const std::string& text) {
    if (text == "win32") return StubKind::kWin32;
    if (text == "win64") return StubKind::kWin64;
    if (text == "native") return StubKind::kNative;
    if (text == "none") return StubKind::kNone;
    return std::nullopt;
}

std::string LocateStub(StubKind kind) {
    if (kind == StubKind::kNone) return "";
    // Plain concatenation, so OwnFolder's result must already end in a separator.
    std::string beside = OwnFolder() + InstalledName(kind);
    if (IsRegularFile(beside)) return beside;
    if (IsRegularFile(BuildPath(kind))) return BuildPath(kind);
    return "";
}

std::vector<uint8_t> LoadStubFile(const std::string& path) {
    std::string bytes = ReadWholeFile(path);
    if (bytes.empty()) throw CliError(kExitRefused, "the extractor \"" + path + "\" is empty");
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::vector<uint8_t> LoadStub(StubKind kind) {
    if (kind == StubKind::kNone) return {};
    std::string path = LocateStub(kind);
    if (path.empty()) {
        // kNone has returned already, so any kind other than win32 or win64 is named native here.
        std::string which = kind == StubKind::kWin32 ? "win32" : kind == StubKind::kWin64 ? "win64" : "native";
        std::string hint = kind == StubKind::kNative
                               ? "build the target tarnwick-sfx"
                               : "build it with the MinGW-w64 cross build and configure tarnwick with -DTARNWICK_" +
                                     std::string(kind == StubKind::kWin32 ? "WIN32" : "WIN64") + "_SFX=PATH";
        throw CliError(kExitRefused, "--stub " + which + ": the " + which + " extractor is not available (no " +
                                         InstalledName(kind) + " beside tarnwick; " + hint +
                                         "), or give one with --stub-file");
    }
    return LoadStubFile(path);
}
