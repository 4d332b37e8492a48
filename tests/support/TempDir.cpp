/*
 * Makes a uniquely named folder with mkdtemp under a parent, by default $TMPDIR or else /tmp, and
 * stores its canonical path. The whole tree is removed on destruction or when a move assigns over
 * the object. A moved-from TempDir holds an empty path, which remove treats as nothing to do, so
 * exactly one object owns each folder. Free helpers read whole files and report a path's mode bits
 * without following links.
 */
#include "tests/support/TempDir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace mrf::test {

namespace fs = std::filesystem;

namespace {

fs::path temporaryBase() {
  const char* base = std::getenv("TMPDIR");
  return base && *base ? base : "/tmp";
}

}  // namespace

TempDir::TempDir(const std::string& prefix) : TempDir(prefix, temporaryBase()) {}

TempDir::TempDir(const std::string& prefix, const fs::path& parent) {
  // Throws filesystem_error when the parent cannot be made, before mkdtemp is tried.
  fs::create_directories(parent);
  std::string pattern = (parent / (prefix + "XXXXXX")).string();
  // mkdtemp rewrites the template in place, so it needs a writable NUL-terminated copy;
  // "mrf-test-" under /tmp becomes a name like /tmp/mrf-test-a1B2c3.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!::mkdtemp(buffer.data())) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  }
  // Canonical so tests comparing paths are not fooled by a symlinked /tmp.
  path_ = fs::canonical(fs::path(buffer.data()));
}

TempDir::~TempDir() { remove(); }

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    // The folder held so far is deleted before taking over the other's, so none leaks and none is
    // removed twice.
    remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

void TempDir::remove() noexcept {
  if (path_.empty()) return;
  std::error_code ec;
  // A test may have left read-only or search-less folders behind; open them up
  // first so the removal cannot fail half way. Links are never followed.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  // The iterator never yields the root itself, so the root is opened up separately.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  // Errors go into ec so remove() stays noexcept; the path is cleared either way.
  fs::remove_all(path_, ec);
  path_.clear();
}

fs::path TempDir::writeFile(const fs::path& relative, const std::string& contents, fs::perms mode) const {
  fs::path full = path_ / relative;
  fs::create_directories(full.parent_path());
  {
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + full.string());
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (!out) throw std::runtime_error("cannot write " + full.string());
  }
  // Replace, not add: the file ends with exactly `mode` (owner read and write by default),
  // whatever the umask gave it.
  fs::permissions(full, mode, fs::perm_options::replace);
  return full;
}

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

unsigned fileMode(const std::filesystem::path& path) {
  struct stat st {};
  // Masking with 07777 keeps the permission, set-id and sticky bits and drops the file type; a
  // 0755 folder gives 0755.
  if (::lstat(path.c_str(), &st) != 0) return ~0u;
  return st.st_mode & 07777;
}

}  // namespace mrf::test
