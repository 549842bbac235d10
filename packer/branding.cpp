// Icon and version resources for the programs create makes.
#include "packer/branding.h"

#include <algorithm>

#include "packer/cli_support.h"
#include "packer/pe_image.h"
#include "packer/pe_resources.h"

namespace {

// In the order the string table lists them.
const char* const kVersionKeys[] = {"CompanyName",   "FileDescription", "FileVersion", "LegalCopyright",
                                    "OriginalFilename", "ProductName",  "ProductVersion"};

bool IsVersionNumberKey(const std::string& key) { return key == "FileVersion" || key == "ProductVersion"; }

// "a.b.c.d" with one to four parts of decimal digits, each at most 65535.
bool ParseVersionNumber(const std::string& text, uint16_t parts[4]) {
    std::fill(parts, parts + 4, 0);
    size_t part = 0, at = 0;
    while (true) {
        size_t digits = 0;
        uint32_t value = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 6) {
            value = value * 10 + static_cast<uint32_t>(text[at++] - '0');
            ++digits;
        }
        if (digits == 0 || value > 0xFFFF) return false;
        parts[part++] = static_cast<uint16_t>(value);
        if (at == text.size()) return true;
        if (text[at] != '.' || part == 4) return false;
        ++at;
    }
}

}  // namespace

void AddVersionInfo(Branding& branding, const std::string& keyValue) {
    size_t equals = keyValue.find('=');
    if (equals == std::string::npos) UsageError("--version-info takes KEY=VALUE, not \"" + keyValue + "\"");
    std::string key = keyValue.substr(0, equals), value = keyValue.substr(equals + 1);
    if (std::find(std::begin(kVersionKeys), std::end(kVersionKeys), key) == std::end(kVersionKeys)) {
        std::string keys;
        for (const char* k : kVersionKeys) keys += std::string(keys.empty() ? "" : ", ") + k;
        UsageError("--version-info: unknown key \"" + key + "\" (keys: " + keys + ")");
    }
    for (const auto& given : branding.versionInfo) {
        if (given.first == key) UsageError("--version-info: " + key + " given twice");
    }
    uint16_t parts[4];
    if (IsVersionNumberKey(key) && !ParseVersionNumber(value, parts)) {
        UsageError("--version-info: " + key + " takes a version a.b.c.d (numbers up to 65535), not \"" + value + "\"");
    }
    try {
        Utf16FromUtf8(value);
    } catch (const ResourceError&) {
        UsageError("--version-info: the value of " + key + " is not UTF-8");
    }
    branding.versionInfo.push_back({key, value});
}

void CheckBrandingStub(const Branding& branding, StubKind kind, bool stubFile) {
    if (branding.Empty() || stubFile || kind == StubKind::kWin32 || kind == StubKind::kWin64) return;
    UsageError("--icon and --version-info need a Windows stub (win32, win64 or a Windows --stub-file)");
}

std::vector<uint8_t> BrandStub(const std::vector<uint8_t>& stub, const Branding& branding,
                               const std::string& stubName) {
    if (branding.Empty()) return stub;
    PeImage image;
    try {
        image = ReadPeImage(stub.data(), stub.size());
    } catch (const PeError& e) {
        throw CliError(kExitRefused, stubName + ": " + e.what());
    }
    std::vector<IconImage> icons;
    if (!branding.iconPath.empty()) {
        std::string file = ReadWholeFile(branding.iconPath);
        try {
            icons = ParseIconFile(reinterpret_cast<const uint8_t*>(file.data()), file.size());
        } catch (const ResourceError& e) {
            throw CliError(kExitRefused, branding.iconPath + ": " + e.what());
        }
    }
    try {
        std::vector<Resource> resources = ReadResources(stub.data(), image);
        auto replaced = [&](const Resource& r) {
            if (r.type.isName) return false;
            uint16_t type = r.type.number;
            return (!icons.empty() && (type == kRtIcon || type == kRtGroupIcon)) ||
                   (!branding.versionInfo.empty() && type == kRtVersion);
        };
        resources.erase(std::remove_if(resources.begin(), resources.end(), replaced), resources.end());
        for (size_t i = 0; i < icons.size(); ++i) {
            resources.push_back({ResourceNumber(kRtIcon), ResourceNumber(static_cast<uint16_t>(i + 1)),
                                 kLanguageEnglishUs, 0, icons[i].data});
        }
        if (!icons.empty()) {
            resources.push_back({ResourceNumber(kRtGroupIcon), ResourceNumber(1), kLanguageEnglishUs, 0,
                                 GroupIconResource(icons, 1)});
        }
        if (!branding.versionInfo.empty()) {
            VersionInfo info;
            for (const char* key : kVersionKeys) {
                for (const auto& [givenKey, value] : branding.versionInfo) {
                    if (givenKey != key) continue;
                    if (givenKey == "FileVersion") ParseVersionNumber(value, info.fileVersion);
                    if (givenKey == "ProductVersion") ParseVersionNumber(value, info.productVersion);
                    info.strings.push_back({Utf16FromUtf8(givenKey), Utf16FromUtf8(value)});
                }
            }
            resources.push_back({ResourceNumber(kRtVersion), ResourceNumber(1), kLanguageEnglishUs, 0,
                                 VersionResource(info)});
        }
        return ReplaceResources(stub, resources);
    } catch (const PeError& e) {
        throw CliError(kExitRefused, stubName + ": " + e.what());
    } catch (const ResourceError& e) {
        throw CliError(kExitRefused, stubName + ": " + e.what());
    }
}
