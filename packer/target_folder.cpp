#include "packer/target_folder.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

std::optional<FolderFailure> EnterFolder(const std::string& dir) {
    if (dir.empty() || chdir(dir.c_str()) == 0) return std::nullopt;
    // Each prefix that ends before a "/" (or at the end), the root and
    // repeated slashes passed over; folders that exist are kept, links
    // among them followed: they are the user's.
    for (size_t end = dir.find('/', 1);; end = dir.find('/', end + 1)) {
        std::string prefix = dir.substr(0, end);
        if (prefix.back() != '/' && mkdir(prefix.c_str(), 0777) != 0) {
            int error = errno;
            struct stat st;
            bool folder = error == EEXIST && stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            // A file in the way: no call failed, so no system error (as the
            // library says of the folders it makes).
            if (!folder) return FolderFailure{prefix, error == EEXIST ? 0 : error};
        }
        if (end == std::string::npos) break;
    }
    if (chdir(dir.c_str()) != 0) return FolderFailure{dir, errno};
    return std::nullopt;
}

std::string PathUnder(const std::string& dir, const std::string& path) {
    if (dir.empty()) return path;
    return dir.back() == '/' ? dir + path : dir + "/" + path;
}

std::string MessageUnder(const std::string& dir, const std::string& message, const std::string& what) {
    const std::string lead = what + " (";
    if (message.compare(0, lead.size(), lead) != 0) return message;
    return lead + PathUnder(dir, message.substr(lead.size()));
}
