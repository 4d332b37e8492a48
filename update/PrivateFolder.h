#pragma once
// Folders of the update code that only the user may enter.
#include <filesystem>

namespace mrf::updatefiles {

// Creates `folder` with its missing parents (0700 for each one created), then
// requires a real directory (no symbolic link) owned by the real user with no
// group or other permission bits. Throws SystemError for a creation or
// attribute error, InstallIssueError(permission) for a folder that fails the
// checks.
void ensurePrivateFolder(const std::filesystem::path& folder);

// Where archive transfers are written while they arrive: a per-user folder,
// $XDG_CACHE_HOME/Marrowfinch/UpdateTransfers (never a shared name in /tmp).
std::filesystem::path transferFolder();

// Moves `from` to `to` without replacing anything at `to`; copies (O_EXCL,
// 0600) and removes the source when the two are on different file systems.
// Throws SystemError.
void moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace mrf::updatefiles
