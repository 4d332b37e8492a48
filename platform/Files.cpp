/*
 * Wraps POSIX calls for the rest of the program: crash-safe replacement of files, reads capped at
 * a byte limit (optionally confined beneath a root folder), creation and checking of 0700 folders,
 * moves that never replace, and the application's XDG and bundle locations. The throwing functions
 * report through fail, which classifies errno and puts an action and the path in front of the
 * message. The read functions instead return a ReadResult. writeAtomically and
 * removeAtomicWriteLeftovers share one temporary-name scheme, so both must change together.
 * Private-folder checks pick a base with privateFolderBase and walk down from it by descriptors.
 */
#include "platform/Files.h"

#include "platform/Descriptor.h"
#include "platform/Error.h"

#include <glib.h>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <system_error>

namespace mrf::files {

namespace fs = std::filesystem;

namespace {

// For example, fail(EISDIR, "/a/b", "cannot write", true) gives the description "cannot write
// /a/b: " followed by the classified text. writing is passed straight to classifyErrno.
[[noreturn]] void fail(int err, const fs::path& path, const char* what, bool writing) {
  PortableError e = classifyErrno(err, writing);
  e.description = std::string(what) + " " + path.string() + ": " + e.description;
  throw SystemError(std::move(e));
}

// Loops over short writes and retries on EINTR. On false, errno still holds the write's error,
// which callers pass to fail.
bool writeAll(int fd, std::string_view data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// The atomic writer's temporary files: "." + name + temporaryMark + suffix.
constexpr std::string_view temporaryMark = ".tmp-";
// Holds 36 symbols. randomSuffix indexes them with g_random_int_range(0, 36), whose upper bound is
// exclusive, so that range must match this string's length.
constexpr std::string_view suffixDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::size_t suffixLength = 10;

// Ten characters from 36 symbols give 36^10 possible names, so the 16 attempts in writeAtomically
// are rarely all taken.
std::string randomSuffix() {
  std::string s;
  for (std::size_t i = 0; i < suffixLength; ++i) s.push_back(suffixDigits[g_random_int_range(0, 36)]);
  return s;
}

// Matches exactly the names writeAtomically makes. For name "a.txt", ".a.txt.tmp-0123456789" has
// size 1+5+5+10 = 21 and passes; a longer or uppercase suffix fails. The size test runs first, so
// front() and the substr calls never go past the end.
bool isTemporaryNameOf(std::string_view entry, std::string_view name) {
  const std::size_t prefix = 1 + name.size() + temporaryMark.size();
  if (entry.size() != prefix + suffixLength || entry.front() != '.' || entry.substr(1, name.size()) != name ||
      entry.substr(1 + name.size(), temporaryMark.size()) != temporaryMark)
    return false;
  return entry.substr(prefix).find_first_not_of(suffixDigits) == std::string_view::npos;
}

// Uses HOME only when it is absolute; otherwise it uses GLib's home folder.
fs::path homeFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return home;
  return g_get_home_dir();
}

// An XDG base folder from its variable; relative values are ignored, as the
// base-directory rules ask.
fs::path xdgFolder(const char* variable, const char* fallback) {
  // For example, a relative XDG_CONFIG_HOME=conf is ignored and yields $HOME/.config.
  const char* v = std::getenv(variable);
  if (v && *v == '/') return v;
  return homeFolder() / fallback;
}

}  // namespace

// Rejects paths whose last part is no file name (empty after a trailing slash, ".", "..") before
// creating anything. The temporary lives in the same folder so that the final rename stays on one
// file system.
void writeAtomically(const fs::path& path, std::string_view data, mode_t mode) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") fail(EISDIR, path, "cannot write", true);

  fs::path temp;
  int fd = -1;
  // O_EXCL with O_NOFOLLOW never reuses or follows an existing name. Only EEXIST is retried, with
  // a fresh suffix; any other open error throws at once.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = folder / ("." + name + std::string(temporaryMark) + randomSuffix());
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) fail(errno, path, "cannot create temporary file for", true);
  }
  // All 16 generated names were taken.
  if (fd < 0) fail(EEXIST, path, "cannot create temporary file for", true);
  // Closes fd if a later step throws. release() at close hands the fd back so that the result of
  // close can be checked.
  Descriptor file(fd);

  // Each failure after creation unlinks the temporary, so path is left untouched and no leftover
  // remains. fail never returns, so each following step runs only after the previous one
  // succeeded.
  auto abandon = [&](int err, const char* what) {
    ::unlink(temp.c_str());
    fail(err, path, what, true);
  };
  // The umask may have narrowed the creation mode; the final mode is the one asked for.
  if (::fchmod(file.get(), mode) != 0) abandon(errno, "cannot set mode of");
  if (!writeAll(file.get(), data)) abandon(errno, "cannot write");
  // Flushes the data before the rename, so that a crash cannot leave the new name pointing at
  // unwritten content.
  if (::fsync(file.get()) != 0) abandon(errno, "cannot flush");
  if (::close(file.release()) != 0) abandon(errno, "cannot close");
  // rename replaces path in one step: readers see either the old content or the new, never a mix.
  if (::rename(temp.c_str(), path.c_str()) != 0) abandon(errno, "cannot replace");

  // Make the rename itself durable. The new file is in place already, so a
  // failure here (some file systems refuse fsync on folders) is not reported.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

// Collects matching names first and unlinks them after the scan, so removing files does not
// disturb readdir. Each candidate is checked with fstatat against the folder's descriptor without
// following links, and only regular files owned by the real user are removed. A folder that cannot
// be opened is skipped silently. closedir also closes fd, which dir owns after fdopendir.
void removeFilesNamed(const fs::path& folder, const std::function<bool(std::string_view)>& matches) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    if (matches(entry->d_name)) names.emplace_back(entry->d_name);
  }
  for (const std::string& name : names) {
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == ::getuid()) {
      ::unlinkat(fd, name.c_str(), 0);
    }
  }
  ::closedir(dir);
}

void removeAtomicWriteLeftovers(const fs::path& file) {
  const std::string name = file.filename().string();
  if (name.empty()) return;
  // Looks in the parent of file for its own temporary-name pattern only.
  removeFilesNamed(file.parent_path(), [&](std::string_view entry) { return isTemporaryNameOf(entry, name); });
}

namespace {

// ENOENT and ENOTDIR (for example, a missing parent folder) mean nothing is there and become
// missing. Every other errno becomes failed. error is kept in both cases.
ReadResult openFailed(int err) {
  ReadResult r;
  r.error = err;
  r.status = (err == ENOENT || err == ENOTDIR) ? ReadStatus::missing : ReadStatus::failed;
  return r;
}

// Reads the whole regular file open at `fd` (taken over).
ReadResult readOpened(int fd, std::uint64_t maxBytes) {
  ReadResult r;
  Descriptor file(fd);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) {
    r.error = errno;
    return r;
  }
  // A folder gives EISDIR, and a FIFO or device gives EINVAL; status stays failed.
  if (!S_ISREG(st.st_mode)) {
    r.error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return r;
  }
  // Refuses a file that is already too large by its stat size, without reading it.
  if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
    r.status = ReadStatus::tooLarge;
    return r;
  }
  // The file may grow while it is read: read at most one byte past the limit.
  std::string data;
  // The stat size only seeds the buffer. The loop reads until EOF and grows the buffer to double,
  // or by at least 4096, but never past maxBytes + 1. Example: maxBytes 10 and a file that stat
  // says is 8 but has grown to 20. The 8-byte buffer fills, grows to min(11, max(16, 4104)) = 11,
  // and 3 more bytes are read; have then equals size and 11 > 10, so the result is tooLarge. A
  // file that shrinks just reaches EOF early.
  data.resize(static_cast<std::size_t>(st.st_size));
  std::size_t have = 0;
  for (;;) {
    if (have == data.size()) {
      if (have > maxBytes) {
        r.status = ReadStatus::tooLarge;
        return r;
      }
      data.resize(std::min<std::uint64_t>(maxBytes + 1, std::max<std::uint64_t>(have * 2, have + 4096)));
    }
    const ssize_t n = ::read(file.get(), data.data() + have, data.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      r.error = errno;
      return r;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have > maxBytes) {
    r.status = ReadStatus::tooLarge;
    return r;
  }
  data.resize(have);
  r.status = ReadStatus::ok;
  r.data = std::move(data);
  return r;
}

// O_NONBLOCK keeps a FIFO at the path from blocking the open; it does nothing for regular files.
constexpr int readFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// Without openat2: one part at a time, never following a symbolic link.
int openBeneathByParts(int rootFd, std::string_view relative) {
  // dir starts at rootFd, which the caller owns. held keeps the current intermediate O_PATH
  // descriptor open; emplace destroys the previous one, so only one is held at a time. Empty, "."
  // and ".." parts are refused with EXDEV, so "a//b", "./a" and a trailing slash all fail.
  int dir = rootFd;
  std::optional<Descriptor> held;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = relative.find('/', start);
    const bool last = slash == std::string_view::npos;
    const std::string part(relative.substr(start, last ? std::string_view::npos : slash - start));
    if (part.empty() || part == "." || part == "..") {
      errno = EXDEV;
      return -1;
    }
    if (last) {
      // The final part is opened for reading with O_NOFOLLOW. A link there fails with ELOOP, which
      // is reported as EXDEV like any other link on the way.
      const int fd = ::openat(dir, part.c_str(), readFlags | O_NOFOLLOW);
      if (fd < 0 && errno == ELOOP) errno = EXDEV;
      return fd;
    }
    // O_PATH with O_NOFOLLOW gives a descriptor for a link itself instead of failing. fstat can
    // then tell a link (EXDEV) from a part that is not a folder (ENOTDIR).
    const int next = ::openat(dir, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return -1;
    held.emplace(next);
    struct stat st {};
    if (::fstat(next, &st) != 0) return -1;
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
      errno = S_ISLNK(st.st_mode) ? EXDEV : ENOTDIR;
      return -1;
    }
    dir = next;
    start = slash + 1;
  }
}

enum class Beneath { openat2, byParts };

// Checks the text before any open: an empty or absolute path gives EXDEV, as does an embedded NUL,
// which c_str would cut short. root itself is opened following links.
ReadResult readBeneath(const fs::path& root, std::string_view relative, std::uint64_t maxBytes, Beneath how) {
  if (relative.empty() || relative.front() == '/' || relative.find('\0') != std::string_view::npos)
    return openFailed(EXDEV);
  const int rootFd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) return openFailed(errno);
  Descriptor rootFolder(rootFd);

  int fd = -1;
  if (how == Beneath::openat2) {
    const std::string path(relative);
    open_how request{};
    request.flags = readFlags;
    // RESOLVE_BENEATH lets links inside root resolve but fails any step that would leave it.
    // RESOLVE_NO_MAGICLINKS also refuses /proc-style magic links.
    request.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    fd = static_cast<int>(::syscall(SYS_openat2, rootFd, path.c_str(), &request, sizeof request));
    // Kernels before 5.6 lack openat2; some sandboxes refuse it with EPERM.
    if (fd < 0 && (errno == ENOSYS || errno == EPERM)) how = Beneath::byParts;
  }
  // Falls back only on ENOSYS and EPERM. Any other openat2 error, including EXDEV for an escape,
  // is returned as it is.
  if (how == Beneath::byParts) fd = openBeneathByParts(rootFd, relative);
  if (fd < 0) return openFailed(errno);
  return readOpened(fd, maxBytes);
}

}  // namespace

ReadResult readBounded(const fs::path& path, std::uint64_t maxBytes) {
  // A plain open that follows links; readFlags keep a FIFO from blocking.
  const int fd = ::open(path.c_str(), readFlags);
  if (fd < 0) return openFailed(errno);
  return readOpened(fd, maxBytes);
}

ReadResult readBoundedBeneath(const fs::path& root, std::string_view relative, std::uint64_t maxBytes) {
  return readBeneath(root, relative, maxBytes, Beneath::openat2);
}

ReadResult readBoundedBeneathByParts(const fs::path& root, std::string_view relative, std::uint64_t maxBytes) {
  return readBeneath(root, relative, maxBytes, Beneath::byParts);
}

// Builds the path one part at a time from the start, so "a/b/c" tries mkdir on "a", "a/b" and
// "a/b/c". EEXIST is accepted only when stat, following links, shows a folder; a file in the way
// throws ENOTDIR. "/", "." and ".." are appended but not created, and existing parts keep their
// mode.
void createDirectories(const fs::path& path, mode_t mode) {
  if (path.empty()) return;
  fs::path current;
  for (const auto& part : path) {
    current /= part;
    if (part == "/" || part == "." || part == "..") continue;
    if (::mkdir(current.c_str(), mode) == 0) continue;
    const int err = errno;
    if (err != EEXIST) fail(err, current, "cannot create folder", true);
    struct stat st {};
    if (::stat(current.c_str(), &st) != 0) fail(errno, current, "cannot create folder", true);
    if (!S_ISDIR(st.st_mode)) fail(ENOTDIR, current, "cannot create folder", true);
  }
}

// mkdir's mode is narrowed by the umask, and an existing folder keeps its mode, so the final
// folder is set to exactly 0700. For example, an existing 0755 folder is changed. Parents found or
// created on the way are left alone.
void createPrivateFolder(const fs::path& path) {
  createDirectories(path, 0700);
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail(errno, path, "cannot open folder", true);
  Descriptor folder(fd);
  struct stat st {};
  if (::fstat(folder.get(), &st) != 0) fail(errno, path, "cannot read mode of", false);
  if ((st.st_mode & 07777) != 0700 && ::fchmod(folder.get(), 0700) != 0) fail(errno, path, "cannot set mode of", true);
}

namespace {

// The parts of a path, normalized, without the empty one a final slash leaves.
std::vector<std::string> partsOf(const fs::path& path) {
  // lexically_normal keeps a trailing slash as an empty final element, which is dropped here;
  // "/a/b/" gives {"/", "a", "b"}.
  std::vector<std::string> parts;
  for (const auto& part : path.lexically_normal()) {
    if (!part.empty()) parts.push_back(part.string());
  }
  return parts;
}

// The parts of `folder` below `base`; empty when it does not lie below it.
std::vector<std::string> partsBelow(const fs::path& base, const fs::path& folder) {
  // Compares whole parts lexically and resolves no links. Base "/x/c" with folder "/x/c/a/b" gives
  // {"a", "b"}. A folder equal to the base gives empty, as does "/x/cfoo". Any ".." that remains
  // below the base also gives empty.
  const std::vector<std::string> above = partsOf(base);
  std::vector<std::string> parts = partsOf(folder);
  if (parts.size() <= above.size() || !std::equal(above.begin(), above.end(), parts.begin())) return {};
  parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(above.size()));
  if (std::find(parts.begin(), parts.end(), "..") != parts.end()) return {};
  return parts;
}

// Throws when folder is not strictly below base. base is opened following links; each part below
// it is opened with openat from the previous descriptor and O_NOFOLLOW, so a link anywhere in the
// chain cannot redirect the walk. A part that is a link, is not a folder, belongs to another user
// or has any group or other bit answers false instead of throwing. When creating, EEXIST from
// mkdirat is accepted, and the existing part is then checked like any other.
bool walkPrivately(const fs::path& base, const fs::path& folder, bool create) {
  const std::vector<std::string> parts = partsBelow(base, folder);
  if (parts.empty()) fail(EINVAL, folder, "cannot check a folder outside its base:", false);
  if (create) createDirectories(base, 0700);
  Descriptor dir(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) fail(errno, base, "cannot open folder", false);
  fs::path current = base;
  for (const std::string& part : parts) {
    current /= part;
    if (create && ::mkdirat(dir.get(), part.c_str(), 0700) != 0 && errno != EEXIST) {
      fail(errno, current, "cannot create folder", true);
    }
    Descriptor next(::openat(dir.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!next) fail(errno, current, "cannot look at folder", false);
    struct stat st {};
    if (::fstat(next.get(), &st) != 0) fail(errno, current, "cannot look at folder", false);
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) return false;
    dir = std::move(next);
  }
  return true;
}

}  // namespace

bool isPrivateFolder(const fs::path& base, const fs::path& folder) { return walkPrivately(base, folder, false); }

bool makePrivateFolder(const fs::path& base, const fs::path& folder) { return walkPrivately(base, folder, true); }

bool isPrivateFolder(const fs::path& folder) { return isPrivateFolder(privateFolderBase(folder), folder); }

bool makePrivateFolder(const fs::path& folder) { return makePrivateFolder(privateFolderBase(folder), folder); }

// The candidates are GLib's cache folder, $XDG_CACHE_HOME, GLib's data folder with the application
// folder name, and dataFolder(), each also in canonical form when it resolves. The deepest
// absolute candidate that folder lies strictly below wins. With no match, the result is the
// folder's parent: "/tmp/a/" has no filename, so it becomes "/tmp/a", and "/tmp" is returned.
fs::path privateFolderBase(const fs::path& folder) {
  std::vector<fs::path> bases;
  for (const fs::path& named : {fs::path(g_get_user_cache_dir()), xdgFolder("XDG_CACHE_HOME", ".cache"),
                                fs::path(g_get_user_data_dir()) / "Marrowfinch", dataFolder()}) {
    bases.push_back(named);
    std::error_code ec;
    if (fs::path resolved = fs::canonical(named, ec); !ec) bases.push_back(resolved);
  }
  fs::path best;
  std::size_t depth = 0;
  for (const fs::path& base : bases) {
    const std::size_t baseDepth = partsOf(base).size();
    if (base.is_absolute() && baseDepth > depth && !partsBelow(base, folder).empty()) {
      best = base;
      depth = baseDepth;
    }
  }
  if (!best.empty()) return best;
  fs::path normal = folder.lexically_normal();
  if (!normal.has_filename()) normal = normal.parent_path();
  return normal.parent_path();
}

namespace {

// Handles the cross-file-system case of moveWithoutReplacing. O_EXCL with O_NOFOLLOW never
// overwrites or follows anything at the target. It copies in 1 MiB chunks, then fsyncs and checks
// close; the first error wins. On error the partial target is removed and the source stays. The
// source is unlinked only after a complete, flushed copy, and a failure of that unlink is not
// reported.
void copyExclusive(const fs::path& from, const fs::path& to, mode_t mode) {
  Descriptor in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in.get() < 0) fail(errno, from, "cannot open", false);
  Descriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (out.get() < 0) fail(errno, to, "cannot create", true);
  std::string buffer(1 << 20, '\0');
  int failure = 0;
  while (true) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure = errno;
      break;
    }
    if (n == 0) break;
    if (!writeAll(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
      failure = errno;
      break;
    }
  }
  if (!failure && ::fsync(out.get()) != 0) failure = errno;
  if (::close(out.release()) != 0 && !failure) failure = errno;
  if (failure) {
    ::unlink(to.c_str());
    fail(failure, to, "cannot copy to", true);
  }
  ::unlink(from.c_str());
}

}  // namespace

// EINVAL or ENOSYS means the flag is unsupported, so link followed by unlink gives the same
// no-replace rule. EXDEV from either attempt switches to copying. Any other errno, EEXIST for an
// existing target included, throws.
void moveWithoutReplacing(const fs::path& from, const fs::path& to, mode_t copyMode) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  int e = errno;
  if (e == EINVAL || e == ENOSYS) {
    // File systems without RENAME_NOREPLACE: link() also refuses an existing name.
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return;
    }
    e = errno;
  }
  if (e == EXDEV) return copyExclusive(from, to, copyMode);
  fail(e, to, "cannot move to", true);
}

fs::path cacheFolder() { return fs::path(g_get_user_cache_dir()) / "Marrowfinch"; }

// Relative or unset XDG values fall back through xdgFolder; an unset XDG_DATA_HOME gives
// $HOME/.local/share plus the application folder.
fs::path dataFolder() { return xdgFolder("XDG_DATA_HOME", ".local/share") / "Marrowfinch"; }

fs::path configFolder() { return xdgFolder("XDG_CONFIG_HOME", ".config") / "Marrowfinch"; }

fs::path downloadsFolder() {
  const fs::path home = homeFolder();
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  // A special folder set to the home folder itself means "not configured".
  if (dir && *dir == '/' && fs::path(dir).lexically_normal() != home.lexically_normal()) return dir;
  return home / "Downloads";
}

// Reading the /proc link gives the executable's path no matter what the working directory is. An
// error code becomes a SystemError built from its errno value.
fs::path executablePath() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw SystemError(posixError(ec.value()));
  return p;
}

// A pure path test that reads nothing on disk. "/A/X.app/Contents/MacOS/x" gives "/A/X.app".
// "/usr/bin/x" gives empty because "bin" is neither MacOS nor Helpers.
fs::path bundleOfExecutable(const fs::path& executable) {
  const fs::path dir = executable.parent_path();
  const fs::path contents = dir.parent_path();
  const fs::path bundle = contents.parent_path();
  if ((dir.filename() != "MacOS" && dir.filename() != "Helpers") || contents.filename() != "Contents" ||
      bundle.extension() != ".app")
    return {};
  return bundle;
}

fs::path bundleOfExecutable() { return bundleOfExecutable(executablePath()); }

fs::path bundleResources(const fs::path& bundle) { return bundle / "Contents" / "Resources"; }

}  // namespace mrf::files
