#include "packer/target_folder.h"

#include <string.h>

#include "packer/platform/packer_platform.h"

std::optional<FolderFailure> EnterFolder(const std::string& dir) {
    int error = 0;
    if (dir.empty() || ChangeFolder(dir, &error)) return std::nullopt;
    // Each prefix that ends before a separator (or at the end), the root
    // and repeated separators passed over; folders that exist are kept, links
    // among them followed: they are the user's.
    const char* separators = PathSeparators();
    for (size_t end = dir.find_first_of(separators, 1);; end = dir.find_first_of(separators, end + 1)) {
        std::string prefix = dir.substr(0, end);
        if (!strchr(separators, prefix.back()) && !MakeFolder(prefix, &error)) return FolderFailure{prefix, error};
        if (end == std::string::npos) break;
    }
    if (!ChangeFolder(dir, &error)) return FolderFailure{dir, error};
    return std::nullopt;
}

std::string PathUnder(const std::string& dir, const std::string& path) {
    if (dir.empty()) return path;
    return strchr(PathSeparators(), dir.back()) ? dir + path : dir + PathSeparator() + path;
}

std::string MessageUnder(const std::string& dir, const std::string& message, const std::string& what) {
    const std::string lead = what + " (";
    if (message.compare(0, lead.size(), lead) != 0) return message;
    return lead + PathUnder(dir, message.substr(lead.size()));
}
