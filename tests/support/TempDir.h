#pragma once
// A private temporary folder for one test, removed with everything in it when
// the object goes away.
#include <filesystem>
#include <string>

namespace mrf::test {

class TempDir {
 public:
  // Creates a fresh folder under $TMPDIR (or /tmp) named "<prefix>XXXXXX".
  explicit TempDir(const std::string& prefix = "mrf-test-");
  // The same inside `parent` (created when missing), e.g. the user's cache folder.
  TempDir(const std::string& prefix, const std::filesystem::path& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  // path() / relative, for brevity in tests.
  std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

  // Writes `contents` to path()/relative (creating parent folders) and returns the full path.
  std::filesystem::path writeFile(const std::filesystem::path& relative, const std::string& contents,
                                  std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                                std::filesystem::perms::owner_write) const;

 private:
  void remove() noexcept;
  std::filesystem::path path_;
};

// Permission bits (with set-id and sticky) of a path, links not followed;
// ~0u when it does not exist.
unsigned fileMode(const std::filesystem::path& path);

// Reads a whole file; throws std::runtime_error when it cannot be opened.
std::string readFile(const std::filesystem::path& file);

}  // namespace mrf::test
