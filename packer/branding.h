// create --icon and --version-info: the icon and version resources the
// packer writes into a Windows extractor before the archive goes behind it.
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "packer/stub_locator.h"

struct Branding {
    std::string iconPath;                                         // "" for none
    std::vector<std::pair<std::string, std::string>> versionInfo;  // KEY, VALUE (UTF-8) as given
    bool Empty() const { return iconPath.empty() && versionInfo.empty(); }
};

// Takes one --version-info KEY=VALUE. The keys: ProductName, ProductVersion,
// FileVersion, CompanyName, FileDescription, LegalCopyright,
// OriginalFilename. FileVersion and ProductVersion are "a.b.c.d" (missing
// parts 0, each at most 65535). Throws CliError (kExitUsage) for another
// key, a key given twice, another version form or a value that is not UTF-8.
void AddVersionInfo(Branding& branding, const std::string& keyValue);

// Throws CliError (kExitUsage) when the branding is not empty and the stub
// is none or this system's: only a Windows program holds resources.
void CheckBrandingStub(const Branding& branding, StubKind kind, bool stubFile);

// The stub with the branding written into its resources: an icon group
// with the .ico file's images (replacing any icons the stub had) and a
// version resource (replacing its own), every other resource (the
// manifest) kept. An empty branding returns the stub unchanged. Throws
// CliError (kExitRefused) for an .ico file that cannot be read or is
// malformed, and a stub that is no PE program or whose resources cannot be
// rewritten; `stubName` names it in the message.
std::vector<uint8_t> BrandStub(const std::vector<uint8_t>& stub, const Branding& branding,
                               const std::string& stubName);
