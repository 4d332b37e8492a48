#pragma once
// Folders of the update code that only the user may enter.
#include "update/InstallIssue.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace mrf::updatefiles {

// Creates `folder` with its missing parents (0700 for each one created), then
// requires a real directory owned by the real user with no group or other
// permission bits, and the same of every folder between it and the data folder
// or $XDG_CACHE_HOME, none reached through a symbolic link (files::makePrivateFolder).
// Throws SystemError for a creation or attribute error,
// InstallIssueError(permission) for a folder that fails the checks.
void ensurePrivateFolder(const std::filesystem::path& folder);

// Where archive transfers are written while they arrive: a per-user folder,
// $XDG_CACHE_HOME/Marrowfinch/UpdateTransfers (never a shared name in /tmp).
std::filesystem::path transferFolder();

// Moves `from` to `to` without replacing anything at `to`; copies (O_EXCL,
// 0600) and removes the source when the two are on different file systems.
// Throws SystemError.
void moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// The whole of a small regular file, read through one descriptor that never
// follows a link, so the checks and the read cannot race. A link, a file that
// is not regular or one above `maximum` bytes throws InstallIssueError(refusal);
// other failures SystemError.
std::string readSmallFile(const std::filesystem::path& file, std::uint64_t maximum, InstallIssue refusal);

// Throws the errno of a file operation on `path` as SystemError.
[[noreturn]] void fileFailure(int err, const std::filesystem::path& path, bool writing = false);

}  // namespace mrf::updatefiles
