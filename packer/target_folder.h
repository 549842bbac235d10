// The folder `tarnwick extract -C DIR` writes into.
//
// DIR is a path of this system: "/" separates (on Windows "\" too), and on
// POSIX a backslash is part of a name. The library's folder paths take a backslash for a separator (the
// archive's), so extract makes DIR itself, changes into it once the archive
// is open, and has the library expand into "" (as `tar -C` changes folder).
// The paths the library then names are relative to DIR, and are shown
// under DIR as the user wrote it, as if the library had been given DIR.
#pragma once

#include <optional>
#include <string>

// A folder along DIR that could not be made or entered, and the system's
// error number (0 when a file is in the way).
struct FolderFailure {
    std::string path;
    int error = 0;
};

// Makes every missing folder along `dir` (outermost first) and changes
// into it; nothing for an empty `dir`, the current folder.
std::optional<FolderFailure> EnterFolder(const std::string& dir);

// `path`, relative to `dir`, as the user would name it: "dir/path";
// "dir/" gives no second slash, and an empty `dir` gives `path`.
std::string PathUnder(const std::string& dir, const std::string& path);

// A message of the library that names a path relative to `dir` right after
// `what` and " (" ("file exists (in/a.txt)"), with that path under `dir`;
// any other message as it is.
std::string MessageUnder(const std::string& dir, const std::string& message, const std::string& what);
