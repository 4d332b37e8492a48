#pragma once
// Release archives: a pure reader of the ZIP's own structures that accepts
// only a plain single-volume unencrypted archive of safe relative paths below
// one ".app" folder, and an extractor that writes exactly the entries that
// reading accepted.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace mrf {

namespace archivelimits {
inline constexpr std::uint64_t maximumArchive = 67108864;         // 64 MiB
inline constexpr std::uint32_t maximumEntries = 10000;
inline constexpr std::uint64_t maximumEntrySize = 134217728;      // 128 MiB
inline constexpr std::uint64_t maximumTotalSize = 268435456;      // 256 MiB
inline constexpr std::uint16_t maximumNameLength = 1024;
}  // namespace archivelimits

// One central-directory entry as validation read it.
struct ArchiveEntry {
  std::string name;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint32_t compressedSize = 0;
  std::uint32_t uncompressedSize = 0;
  std::uint32_t unixMode = 0;  // external attributes >> 16; 0 when none was recorded
  std::uint64_t localHeaderOffset = 0;
  std::uint64_t dataOffset = 0;  // first byte of the entry's data
  bool isDirectory() const { return !name.empty() && name.back() == '/'; }
  // Entries below "__MACOSX" hold resource-fork copies, not part of the bundle.
  bool isResourceFork() const;
};

struct ArchiveLayout {
  std::string root;  // the single top-level ".app" folder
  std::vector<ArchiveEntry> entries;
};

struct UpdateArchive {
  // The name of the single top-level application folder. Throws
  // InstallIssueError(archive) on the first broken rule, and nothing else.
  static std::string applicationRoot(std::string_view bytes);
  // The same reading, keeping every entry it accepted.
  static ArchiveLayout validate(std::string_view bytes);

  // Writes the accepted entries below `destination`, an existing directory:
  // every folder and file is created relative to its parent's descriptor,
  // files with O_EXCL and O_NOFOLLOW; stored and deflated data are checked
  // against their sizes and CRC-32. Resource-fork entries are not written.
  // Throws InstallIssueError(archive) for a refused archive and
  // InstallIssueError(identity) when extraction fails (as the system tool's
  // non-zero exit would). Returns the application folder's name.
  static std::string extract(std::string_view bytes, const std::filesystem::path& destination);
  // The archive tool's "-x -k <archive> <destination>": maps the file (64 MiB
  // at most) and extracts it as above.
  static std::string extractFile(const std::filesystem::path& archive, const std::filesystem::path& destination);
};

// A read-only mapping of an archive file, refused above 64 MiB before mapping.
class MappedArchive {
 public:
  // Throws SystemError when the file cannot be opened or mapped,
  // InstallIssueError(archive) when it is not a regular file or too large.
  explicit MappedArchive(const std::filesystem::path& file);
  ~MappedArchive();
  MappedArchive(const MappedArchive&) = delete;
  MappedArchive& operator=(const MappedArchive&) = delete;

  std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace mrf
