/*
 * Reads a ZIP archive held in memory, checks its end record, central directory and every local
 * header against size limits and path rules, then writes the accepted entries out. validate walks
 * the central directory once. It builds one ArchiveEntry per record, with its data offset, and
 * refuses on the first broken rule. applicationRoot and extract both start from that result, so
 * nothing is written unless the whole archive passed. extract creates folders and files through
 * directory descriptors, copying or inflating each entry's data while checking its size and
 * CRC-32. MappedArchive supplies the bytes for extractFile by mapping the file read-only for the
 * length of the call.
 */
#include "update/UpdateArchive.h"

#include "platform/Descriptor.h"
#include "platform/Error.h"
#include "platform/Text.h"
#include "update/InstallIssue.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <unordered_set>
#include <utility>

namespace mrf {

namespace {

// The three record signatures of the ZIP format, read little-endian as the first four bytes of
// each record.
constexpr std::uint32_t endSignature = 0x06054b50;
constexpr std::uint32_t centralSignature = 0x02014b50;
constexpr std::uint32_t localSignature = 0x04034b50;

// Every structural refusal in validate goes through here, so callers see a single
// InstallIssue::archive error whatever rule broke.
[[noreturn]] void refuse() { throw InstallIssueError(InstallIssue::archive); }

// Little-endian field reader that refuses any field not wholly inside the data.
struct Reader {
  std::string_view bytes;

  // Width is at most 4 here, so the value fits in 32 bits. Comparing width against size - offset,
  // after checking offset, avoids the overflow that offset + width could hit. A width of 0 only
  // checks that offset is not past the end.
  std::uint32_t read(std::uint64_t offset, unsigned width) const {
    if (offset > bytes.size() || width > bytes.size() - offset) refuse();
    std::uint32_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
      value |= std::uint32_t(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
    }
    return value;
  }
  std::uint16_t u16(std::uint64_t offset) const { return static_cast<std::uint16_t>(read(offset, 2)); }
  std::uint32_t u32(std::uint64_t offset) const { return read(offset, 4); }
};

std::vector<std::string_view> split(std::string_view name) {
  std::vector<std::string_view> pieces = text::split(name, '/');
  // A trailing '/' marks a directory entry; dropping the last piece makes "A.app/Contents/" split
  // like "A.app/Contents".
  if (!name.empty() && name.back() == '/') pieces.pop_back();
  return pieces;
}

// Canonical composition, then lower case: names that differ only in case or
// in composed and decomposed accents get one key.
std::string nameKey(std::string_view name) {
  std::string composed = text::nfc(name);
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(composed.data(), static_cast<int32_t>(composed.size())));
  // The root locale keeps the lowering independent of the user's language settings.
  unicode.toLower(icu::Locale::getRoot());
  std::string key;
  unicode.toUTF8String(key);
  return key;
}

void checkName(std::string_view name) {
  if (!text::isValidUtf8(name)) refuse();
  // Entry names have at least one byte because validate refuses a zero length first, so front() is
  // valid here.
  if (name.front() == '/') refuse();
  for (char c : name) {
    auto b = static_cast<unsigned char>(c);
    // Backslash, colon and control bytes below 0x20 are refused anywhere in the name.
    if (c == '\\' || c == ':' || b < 0x20) refuse();
  }
  for (auto piece : split(name)) {
    // An empty piece comes from "//", and "." or ".." could step outside the destination; all
    // three are refused.
    if (piece.empty() || piece == "." || piece == "..") refuse();
  }
}

}  // namespace

bool ArchiveEntry::isResourceFork() const {
  auto pieces = split(name);
  return !pieces.empty() && pieces.front() == "__MACOSX";
}

// The fixed end record is 22 bytes, so anything shorter cannot be a ZIP archive.
ArchiveLayout UpdateArchive::validate(std::string_view bytes) {
  const std::uint64_t size = bytes.size();
  if (size < 22 || size > archivelimits::maximumArchive) refuse();
  Reader r{bytes};

  // The end record: the highest position whose comment reaches exactly to the end.
  std::uint64_t end = 0;
  bool found = false;
  // The end record's comment is at most 65535 bytes, so the search stops that far below the last
  // possible start. For a 100-byte archive it scans positions 78 down to 0.
  const std::uint64_t lowest = size - 22 > 65535 ? size - 22 - 65535 : 0;
  // pos is unsigned, so the loop checks for lowest before decrementing instead of letting pos wrap
  // below zero.
  for (std::uint64_t pos = size - 22;; --pos) {
    // The comment length sits at offset 20, and the record plus its comment must end exactly at
    // the last byte. This keeps a signature inside a comment from being taken for the end record.
    if (r.u32(pos) == endSignature && pos + 22 + r.u16(pos + 20) == size) {
      end = pos;
      found = true;
      break;
    }
    if (pos == lowest) break;
  }
  if (!found) refuse();
  // Both disk numbers must be zero, which refuses multi-volume archives.
  if (r.u16(end + 4) != 0 || r.u16(end + 6) != 0) refuse();
  const std::uint32_t total = r.u16(end + 10);
  // The entry count on this disk must equal the total count, and it must lie between 1 and
  // maximumEntries.
  if (total < 1 || total > archivelimits::maximumEntries || r.u16(end + 8) != total) refuse();
  const std::uint64_t directorySize = r.u32(end + 12);
  const std::uint64_t directoryOffset = r.u32(end + 16);
  // The central directory must end exactly where the end record begins, with no gap or overlap.
  // Both values are 32-bit, so their 64-bit sum cannot overflow.
  if (directoryOffset + directorySize != end) refuse();

  ArchiveLayout layout;
  layout.entries.reserve(total);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;
  extents.reserve(total);
  // Holds the folded name keys, so that two entries differing only by case or accent composition
  // are refused as duplicates.
  std::unordered_set<std::string> keys;
  std::vector<std::string> topLevel;
  std::uint64_t position = directoryOffset;
  std::uint64_t sum = 0;

  // Each central record is 46 fixed bytes followed by its name, extra field and comment. position
  // moves by that length.
  for (std::uint32_t index = 0; index < total; ++index) {
    if (r.u32(position) != centralSignature) refuse();
    ArchiveEntry entry;
    entry.flags = r.u16(position + 8);
    entry.method = r.u16(position + 10);
    entry.crc32 = r.u32(position + 16);
    entry.compressedSize = r.u32(position + 20);
    entry.uncompressedSize = r.u32(position + 24);
    const std::uint16_t nameLength = r.u16(position + 28);
    const std::uint16_t extraLength = r.u16(position + 30);
    const std::uint16_t commentLength = r.u16(position + 32);
    const std::uint16_t diskStart = r.u16(position + 34);
    const std::uint32_t external = r.u32(position + 38);
    entry.localHeaderOffset = r.u32(position + 42);

    // In the ZIP format these flag bits mark encryption and a masked central directory. Any of
    // them refuses the entry.
    if ((entry.flags & 0x2041) != 0) refuse();
    // Only stored (0) and deflated (8) data are accepted, the two methods writeContent handles.
    if (entry.method != 0 && entry.method != 8) refuse();
    if (diskStart != 0) refuse();
    if (nameLength < 1 || nameLength > archivelimits::maximumNameLength) refuse();
    const std::uint64_t recordLength = 46ull + nameLength + extraLength + commentLength;
    if (position + recordLength > end) refuse();
    // The compressed-size check only bounds the value early; the real limit on the data is checked
    // at extentEnd below.
    if (entry.uncompressedSize > archivelimits::maximumEntrySize || entry.compressedSize > size) refuse();
    // Confirms that the name's start offset lies inside the data before substr is called, since
    // substr throws on an offset past the end.
    r.read(position + 46, 0);
    entry.name.assign(bytes.substr(position + 46, nameLength));
    checkName(entry.name);
    if (!keys.insert(nameKey(entry.name)).second) refuse();

    // The high 16 bits of the external attributes carry a Unix mode when the archiver recorded
    // one.
    entry.unixMode = external >> 16;
    const std::uint32_t type = entry.unixMode & 0xF000;
    // Only directory (0x4000), regular file (0x8000) or no recorded type is accepted, so links and
    // devices are refused. A directory type requires a name ending in '/'.
    if (type == 0x4000) {
      if (!entry.isDirectory()) refuse();
    } else if (type != 0 && type != 0x8000) {
      refuse();
    }
    // The low directory attribute bit must also agree with a trailing '/'.
    if ((external & 0x10) != 0 && !entry.isDirectory()) refuse();

    const auto pieces = split(entry.name);
    const std::string top(pieces.front());
    // Every entry outside "__MACOSX" must start with a folder ending in ".app". The distinct ones
    // are counted so that exactly one can be required at the end.
    if (top != "__MACOSX") {
      if (top.size() < 4 || top.compare(top.size() - 4, 4, ".app") != 0) refuse();
      if (std::find(topLevel.begin(), topLevel.end(), top) == topLevel.end()) topLevel.push_back(top);
    }

    const std::uint64_t local = entry.localHeaderOffset;
    if (r.u32(local) != localSignature) refuse();
    // The local header must repeat the central record's flags, method and name length, so both
    // views describe the same entry.
    if (r.u16(local + 6) != entry.flags || r.u16(local + 8) != entry.method || r.u16(local + 26) != nameLength) {
      refuse();
    }
    const std::uint16_t localExtra = r.u16(local + 28);
    // The local header's own extra length is used, since it may differ from the central one.
    entry.dataOffset = local + 30 + nameLength + localExtra;
    const std::uint64_t extentEnd = entry.dataOffset + entry.compressedSize;
    // Entry data must lie wholly before the central directory.
    if (extentEnd > directoryOffset) refuse();
    if (bytes.substr(local + 30, nameLength) != entry.name) refuse();
    // When the data-descriptor bit is clear, the local header must also repeat the CRC and both
    // sizes.
    if ((entry.flags & 0x0008) == 0) {
      if (r.u32(local + 14) != entry.crc32 || r.u32(local + 18) != entry.compressedSize ||
          r.u32(local + 22) != entry.uncompressedSize) {
        refuse();
      }
    }
    // Each extent spans from the local header to the end of the data. Overlapping extents are
    // refused below, so no two entries can share bytes.
    extents.emplace_back(local, extentEnd);
    sum += entry.uncompressedSize;
    // The running total of uncompressed sizes caps what extraction can write for the whole
    // archive, not just for each entry.
    if (sum > archivelimits::maximumTotalSize) refuse();
    position += recordLength;
    layout.entries.push_back(std::move(entry));
  }

  // Sorted by start offset, each extent must begin at or after the previous one's end.
  std::sort(extents.begin(), extents.end());
  for (std::size_t i = 1; i < extents.size(); ++i) {
    if (extents[i].first < extents[i - 1].second) refuse();
  }
  // The records must have filled the declared directory size exactly.
  if (position != end) refuse();
  // An archive whose only entries are under "__MACOSX" has no top-level folder and is refused
  // here, before front() is read.
  if (topLevel.size() != 1) refuse();
  layout.root = topLevel.front();
  return layout;
}

std::string UpdateArchive::applicationRoot(std::string_view bytes) { return validate(bytes).root; }

// ---- Extraction ----

namespace {

// Failures while writing are reported as identity, not archive, because the archive itself already
// passed validate.
[[noreturn]] void extractionFailed() { throw InstallIssueError(InstallIssue::identity); }

// Opens (creating when missing) the folder `piece` inside `parent`, never
// following a link.
Descriptor enterFolder(int parent, const std::string& piece) {
  // EEXIST is accepted so that a folder named by several entries, or one already present, is
  // reused. O_NOFOLLOW on the open then refuses the case where that name is a link.
  if (mkdirat(parent, piece.c_str(), 0755) != 0 && errno != EEXIST) extractionFailed();
  Descriptor folder(openat(parent, piece.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) extractionFailed();
  return folder;
}

void writeAll(int fd, const unsigned char* data, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    ssize_t n = write(fd, data + done, size - done);
    // A write interrupted by a signal is retried. A zero-byte write counts as failure, so the loop
    // cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) extractionFailed();
    done += static_cast<std::size_t>(n);
  }
}

void writeContent(int fd, std::string_view bytes, const ArchiveEntry& entry) {
  const auto* input = reinterpret_cast<const unsigned char*>(bytes.data() + entry.dataOffset);
  uLong crc = crc32(0L, Z_NULL, 0);
  if (entry.method == 0) {
    // Stored data must have equal sizes. The copy goes in 1 MiB pieces so each CRC call's length
    // fits in uInt.
    if (entry.compressedSize != entry.uncompressedSize) extractionFailed();
    for (std::uint64_t done = 0; done < entry.compressedSize;) {
      std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(entry.compressedSize - done, 1 << 20));
      crc = crc32(crc, input + done, static_cast<uInt>(piece));
      writeAll(fd, input + done, piece);
      done += piece;
    }
  } else {
    z_stream stream{};
    // Negative window bits select raw deflate with no zlib header, which is how ZIP stores method
    // 8.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) extractionFailed();
    stream.next_in = const_cast<Bytef*>(input);
    // compressedSize is 32-bit and uInt is 32-bit, so the whole input is given in one go.
    stream.avail_in = entry.compressedSize;
    std::vector<unsigned char> buffer(262144);
    std::uint64_t produced = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
      stream.next_out = buffer.data();
      stream.avail_out = static_cast<uInt>(buffer.size());
      status = inflate(&stream, Z_NO_FLUSH);
      if (status != Z_OK && status != Z_STREAM_END) {
        inflateEnd(&stream);
        extractionFailed();
      }
      std::size_t got = buffer.size() - stream.avail_out;
      produced += got;
      // Output beyond the recorded size stops inflation at once. This bounds what a small input
      // can expand to.
      if (produced > entry.uncompressedSize) {
        inflateEnd(&stream);
        extractionFailed();
      }
      crc = crc32(crc, buffer.data(), static_cast<uInt>(got));
      // inflateEnd must run before any exception leaves, or zlib's state would leak. Hence this
      // catch and rethrow.
      try {
        writeAll(fd, buffer.data(), got);
      } catch (...) {
        inflateEnd(&stream);
        throw;
      }
      // Without this check, a truncated stream would loop forever, because inflate keeps returning
      // Z_OK with nothing to consume or produce.
      if (status == Z_OK && got == 0 && stream.avail_in == 0) {
        // Input ran out before the deflate stream ended.
        inflateEnd(&stream);
        extractionFailed();
      }
    }
    inflateEnd(&stream);
    // An early Z_STREAM_END that produced too few bytes is refused as well.
    if (produced != entry.uncompressedSize) extractionFailed();
  }
  if (crc != entry.crc32) extractionFailed();
}

}  // namespace

std::string UpdateArchive::extract(std::string_view bytes, const std::filesystem::path& destination) {
  // Validation runs in full first, so no file is written for an archive that would be refused
  // later.
  ArchiveLayout layout = validate(bytes);
  Descriptor base(open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!base) extractionFailed();
  for (const ArchiveEntry& entry : layout.entries) {
    // "__MACOSX" entries passed validation but are skipped when writing.
    if (entry.isResourceFork()) continue;
    const auto pieces = split(entry.name);
    // The last piece of a file name is the file itself. For "A.app/Contents/x", pieces is 3 and
    // folders is 2. A directory entry "A.app/Contents/" also gives 2, and both are entered.
    const std::size_t folders = entry.isDirectory() ? pieces.size() : pieces.size() - 1;
    Descriptor current;
    int parent = base.get();
    for (std::size_t i = 0; i < folders; ++i) {
      // Each folder is opened relative to its parent's descriptor, which the previous iteration
      // kept alive in current, so no path is resolved from the root again.
      current = enterFolder(parent, std::string(pieces[i]));
      parent = current.get();
    }
    if (entry.isDirectory()) {
      // A recorded mode keeps at most 0755 of its bits and always gives the owner 0700. Without a
      // recorded mode the folder keeps its created 0755.
      if (entry.unixMode & 0777) fchmod(parent, ((entry.unixMode & 0755) | 0700));
      continue;
    }
    const std::string leaf(pieces.back());
    // No permission bits beyond 0755 and never set-id bits; the owner can always read and write.
    const mode_t mode = (entry.unixMode & 0777) ? ((entry.unixMode & 0755) | 0600) : 0644;
    // O_EXCL refuses a name already present in the destination. The file starts at 0600 and gets
    // its final mode only after its content is fully written.
    Descriptor file(openat(parent, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) extractionFailed();
    writeContent(file.get(), bytes, entry);
    if (fchmod(file.get(), mode) != 0) extractionFailed();
    if (file.close() != 0) extractionFailed();
  }
  return layout.root;
}

std::string UpdateArchive::extractFile(const std::filesystem::path& archive, const std::filesystem::path& destination) {
  // The mapping must outlive extract, which reads directly from it.
  MappedArchive mapped(archive);
  return extract(mapped.bytes(), destination);
}

// ---- Mapping ----

MappedArchive::MappedArchive(const std::filesystem::path& file) {
  // O_NOFOLLOW makes opening a link fail with ELOOP, which is reported as an archive refusal, not
  // a system error.
  Descriptor in(open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in) {
    if (errno == ELOOP) throw InstallIssueError(InstallIssue::archive);
    throw SystemError(classifyErrno(errno));
  }
  struct stat st {};
  if (fstat(in.get(), &st) != 0) throw SystemError(classifyErrno(errno));
  if (!S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<std::uint64_t>(st.st_size) > archivelimits::maximumArchive) {
    throw InstallIssueError(InstallIssue::archive);
  }
  size_ = static_cast<std::size_t>(st.st_size);
  // An empty file is not mapped, because mmap refuses a zero length. bytes() then returns an empty
  // view, which validate refuses.
  if (size_ == 0) return;
  data_ = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, in.get(), 0);
  if (data_ == MAP_FAILED) {
    // data_ and size_ are reset so the destructor does not try to unmap a failed mapping.
    data_ = nullptr;
    size_ = 0;
    throw SystemError(classifyErrno(errno));
  }
}

MappedArchive::~MappedArchive() {
  if (data_) munmap(data_, size_);
}

}  // namespace mrf
