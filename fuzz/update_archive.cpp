// Feeds arbitrary bytes to the release archive reader and, for archives it
// accepts, to the extractor writing into a temporary folder that is emptied
// after every input. Every input must end in a layout or an archive refusal,
// and extraction in the application folder or an install refusal; what lands
// on disk is exactly the accepted entries: real folders and files of the
// recorded sizes, no links, no set-id or group/other write bits.
#include "fuzz/FuzzCheck.h"
#include "update/InstallIssue.h"
#include "update/UpdateArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace {

namespace fs = std::filesystem;
using mrf::fuzz::require;

// A private folder for this process, removed at exit.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "mrf-fuzz-archive-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    root_ = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

void writeFile(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

void requireExtracted(const mrf::ArchiveLayout& layout, const fs::path& destination) {
  for (const auto& entry : layout.entries) {
    const fs::path path = destination / entry.name;
    struct stat st {};
    if (entry.isResourceFork()) {
      require(::lstat(path.c_str(), &st) != 0, "resource forks are not written");
      continue;
    }
    require(::lstat(path.c_str(), &st) == 0, "every accepted entry is written");
    require((st.st_mode & (S_ISUID | S_ISGID | S_ISVTX | S_IWGRP | S_IWOTH)) == 0,
            "no set-id, sticky or group/other write bits");
    if (entry.isDirectory()) {
      require(S_ISDIR(st.st_mode), "a folder entry is a real folder");
    } else {
      require(S_ISREG(st.st_mode), "a file entry is a regular file");
      require(static_cast<std::uint64_t>(st.st_size) == entry.uncompressedSize, "a file has its recorded size");
    }
  }
  std::size_t written = 0;
  for (const auto& item : fs::recursive_directory_iterator(destination)) {
    require(!item.is_symlink(), "extraction never makes a link");
    ++written;
  }
  std::size_t expected = 0;
  for (const auto& entry : layout.entries) {
    if (!entry.isResourceFork()) ++expected;
  }
  // Folders named only as parents of entries are created too.
  require(written >= expected, "nothing accepted is missing");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Scratch scratch;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  std::optional<mrf::ArchiveLayout> layout;
  try {
    layout = mrf::UpdateArchive::validate(bytes);
  } catch (const mrf::InstallIssueError& e) {
    require(e.issue == mrf::InstallIssue::archive, "validation refuses with the archive issue only");
  }
  std::optional<std::string> root;
  try {
    root = mrf::UpdateArchive::applicationRoot(bytes);
  } catch (const mrf::InstallIssueError&) {
  }
  require(layout.has_value() == root.has_value(), "validation and the root agree on acceptance");
  if (!layout) return 0;
  require(*root == layout->root, "validation and the root name one folder");
  require(!layout->entries.empty() && layout->root.ends_with(".app"), "an accepted archive holds one .app folder");

  // Through the archive tool's path: a file mapped from disk, extracted below a fresh folder.
  const fs::path archive = scratch.root() / "archive.zip";
  const fs::path destination = scratch.root() / "out";
  writeFile(archive, bytes);
  fs::create_directory(destination);
  try {
    const std::string extracted = mrf::UpdateArchive::extractFile(archive, destination);
    require(extracted == layout->root, "extraction names the validated folder");
    requireExtracted(*layout, destination);
  } catch (const mrf::InstallIssueError& e) {
    require(e.issue == mrf::InstallIssue::identity, "extraction of an accepted archive fails only as identity");
  }
  std::error_code ignored;
  fs::remove_all(destination, ignored);
  fs::remove(archive, ignored);
  return 0;
}
