#pragma once
// File primitives: atomic writes, bounded reads and the application's folders.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mrf::files {

// Writes `data` to `path` atomically: a temporary file in the same folder is
// created with `mode`, written, fsync'ed, renamed over `path`, and the folder
// fsync'ed. On failure `path` is untouched. Throws SystemError (errno-classified).
void writeAtomically(const std::filesystem::path& path, std::string_view data, mode_t mode = 0644);

// Removes what interrupted writeAtomically(file, …) calls left next to `file`:
// the regular files named as its temporary files are, "." + name + ".tmp-" and
// ten characters of [0-9a-z]. Best effort: failures are ignored.
void removeAtomicWriteLeftovers(const std::filesystem::path& file);
// Removes the real user's regular files directly in `folder` whose names
// `matches` (never a link, a folder or another's file). Best effort.
void removeFilesNamed(const std::filesystem::path& folder, const std::function<bool(std::string_view)>& matches);

enum class ReadStatus { ok, missing, tooLarge, failed };
struct ReadResult {
  ReadStatus status = ReadStatus::failed;
  std::string data;
  int error = 0;  // errno for `failed`
};
// Reads a whole regular file of at most `maxBytes` bytes.
ReadResult readBounded(const std::filesystem::path& path, std::uint64_t maxBytes);

// Reads `relative` like readBounded, resolved beneath the folder `root` so that
// nothing outside it can be reached: an empty or absolute path, a ".." that
// climbs out, or a symbolic link that leads out fails with EXDEV (status failed).
// Uses openat2(RESOLVE_BENEATH); where the kernel lacks it, every part is opened
// with O_NOFOLLOW, so no symbolic link is followed at all.
ReadResult readBoundedBeneath(const std::filesystem::path& root, std::string_view relative, std::uint64_t maxBytes);
// The walk readBoundedBeneath falls back on, for kernels without openat2.
ReadResult readBoundedBeneathByParts(const std::filesystem::path& root, std::string_view relative,
                                     std::uint64_t maxBytes);

// Creates the folder and its parents (mode for the ones it creates). Throws SystemError.
void createDirectories(const std::filesystem::path& path, mode_t mode = 0755);
// Creates the folder like createDirectories(path, 0700) and narrows the folder
// itself to 0700 when it exists with a wider mode. Throws SystemError.
void createPrivateFolder(const std::filesystem::path& path);

// Private folders of our own are checked from a base folder down: every part
// of the folder below `base` must be a real directory owned by the real user
// with no group or other permission bits, each opened from the one above
// without following a symbolic link (`base` itself may be one). `folder` must
// lie below `base`. Throws SystemError when a part cannot be looked at.
bool isPrivateFolder(const std::filesystem::path& base, const std::filesystem::path& folder);
// The same walk, creating what is missing on the way: `base` with its parents
// (0700, links followed), then each missing part below it (0700). Answers as
// isPrivateFolder; throws SystemError when a part cannot be created or looked at.
bool makePrivateFolder(const std::filesystem::path& base, const std::filesystem::path& folder);
// Both from privateFolderBase(folder).
bool isPrivateFolder(const std::filesystem::path& folder);
bool makePrivateFolder(const std::filesystem::path& folder);
// Where those checks start: $XDG_CACHE_HOME or the data folder (as named, or
// with its links resolved) when `folder` lies below one, else its parent.
std::filesystem::path privateFolderBase(const std::filesystem::path& folder);

// Moves `from` to `to` without ever replacing anything at `to` (renameat2 with
// RENAME_NOREPLACE, or link+unlink where the file system lacks it). Across
// file systems it copies into a target created with O_EXCL and `copyMode`,
// fsyncs it and removes the source. An existing target throws SystemError
// NSCocoaErrorDomain 516; other failures throw SystemError (errno-classified),
// and a failed copy leaves no target behind.
void moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to, mode_t copyMode = 0600);

// $XDG_CACHE_HOME/Marrowfinch.
std::filesystem::path cacheFolder();

// $XDG_DATA_HOME/Marrowfinch (the design's "Application Support/Marrowfinch").
std::filesystem::path dataFolder();
// $XDG_CONFIG_HOME/Marrowfinch.
std::filesystem::path configFolder();
// The user's Downloads folder (G_USER_DIRECTORY_DOWNLOAD, else ~/Downloads).
std::filesystem::path downloadsFolder();
// The running executable (/proc/self/exe), never the working directory.
std::filesystem::path executablePath();
// The bundle that holds the executable: .../Marrowfinch.app (parent of Contents/MacOS
// or Contents/Helpers). Empty when the executable does not sit in a bundle.
std::filesystem::path bundleOfExecutable();
// The same rule for a given executable path.
std::filesystem::path bundleOfExecutable(const std::filesystem::path& executable);
// Contents/Resources of a bundle.
std::filesystem::path bundleResources(const std::filesystem::path& bundle);

}  // namespace mrf::files
