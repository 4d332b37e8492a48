/*
 * Tells a complete image, WebM or ISO base media file apart from a broken one, and picks the
 * extension to save it under. inspect stats the descriptor and compares its size with any expected
 * length. It then reads the first headSize bytes and lets MediaImageCheck identify and decode a
 * listed image type; an EBML head goes to checkWebm, and anything else goes to checkIso. Both
 * container walks read only headers through MediaFileReader and skip payloads. Each header read
 * counts against a limit in Counter, and a structure that overruns its parent fails as
 * MediaDownloadError::empty.
 */
#include "downloads/MediaFileValidator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "downloads/MediaDownloadError.h"
#include "downloads/MediaImageCheck.h"
#include "downloads/MediaTypes.h"
#include "platform/Error.h"

namespace mrf {

namespace {

// Every malformed, short or overrunning structure is reported as the empty error.
[[noreturn]] void fail() { throw MediaDownloadError(MediaDownloadError::empty); }

constexpr std::uint32_t idEbml = 0x1A45DFA3;
constexpr std::uint32_t idSegment = 0x18538067;
constexpr std::uint32_t idInfo = 0x1549A966;
constexpr std::uint32_t idTracks = 0x1654AE6B;
constexpr std::uint32_t idCluster = 0x1F43B675;
constexpr std::uint32_t idSimpleBlock = 0xA3;
constexpr std::uint32_t idBlockGroup = 0xA0;
// Top-level IDs that end a cluster of unknown size when walkCluster meets them.
constexpr std::uint32_t clusterEnders[] = {0x1F43B675, 0x1549A966, 0x1654AE6B, 0x1C53BB6B, 0x114D9B74, 0x1254C367};

// A decoded variable-length integer: its value, how many bytes it took, and whether all its value
// bits were set, which marks an unknown size.
struct Field {
  std::uint64_t value = 0;
  std::size_t length = 0;
  bool unknown = false;
};

// One EBML variable-length integer from the bytes at `offset`.
Field field(const unsigned char* bytes, std::size_t count, std::size_t offset, std::size_t maximum, bool preserve) {
  if (offset >= count) fail();
  unsigned char first = bytes[offset];
  // A zero first byte would need more than eight bytes, and __builtin_clz of zero is undefined, so
  // it is refused first.
  if (first == 0) fail();
  // The length is one more than the leading zero bits of the first byte. Counted in 32 bits, clz
  // includes 24 zeros above the byte: 0x1A gives 27 - 24 + 1 = 4 bytes.
  std::size_t length = static_cast<std::size_t>(__builtin_clz(static_cast<unsigned>(first)) - 24) + 1;
  // The callers pass 4 as the maximum for IDs and 8 for sizes.
  if (length > maximum) fail();
  if (length > count - offset) fail();
  // IDs keep their length-marker bit (preserve), so they compare directly with constants such as
  // idEbml. Sizes mask it off: for length 1 the mask is 0xFF >> 1 = 0x7F.
  std::uint64_t value = preserve ? first : (first & (0xFFu >> length));
  for (std::size_t i = 1; i < length; ++i) value = (value << 8) | bytes[offset + i];
  Field f{value, length, false};
  // All value bits set means unknown size. For one byte that is (1 << 7) - 1 = 0x7F, and for two
  // bytes it is 0x3FFF.
  if (!preserve) f.unknown = value == ((std::uint64_t{1} << (7 * length)) - 1);
  return f;
}

// An element's ID and payload range. With an unknown size, the payload runs to the end of the
// enclosing container.
struct Element {
  std::uint64_t id = 0;
  std::uint64_t payloadStart = 0;
  std::uint64_t payloadEnd = 0;
  bool unknownSize = false;
};

struct RawHeader {
  Field id;
  Field size;
  std::uint64_t payloadStart = 0;
};

// Reads ID and size at `position` inside a container ending at `end`.
RawHeader rawHeader(MediaFileReader& file, std::uint64_t position, std::uint64_t end) {
  // Twelve bytes hold the longest header the fields allow: a 4-byte ID and an 8-byte size.
  unsigned char buffer[12];
  // Reads never reach past the container, so a header needing more bytes than remain fails inside
  // field.
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, end - position));
  std::size_t got = file.read(position, buffer, want);
  RawHeader h;
  h.id = field(buffer, got, 0, 4, true);
  h.size = field(buffer, got, h.id.length, 8, false);
  // position < end <= file size < 2^63, so this cannot wrap.
  h.payloadStart = position + h.id.length + h.size.length;
  return h;
}

Element element(MediaFileReader& file, std::uint64_t position, std::uint64_t end) {
  if (position >= end) fail();
  RawHeader h = rawHeader(file, position, end);
  if (h.payloadStart > end) fail();
  Element e{h.id.value, h.payloadStart, end, h.size.unknown};
  if (!h.size.unknown) {
    std::uint64_t payloadEnd = 0;
    // A size that overflows, or that reaches past the container, fails. For example, a payload
    // starting at 90 with size 20 in a container ending at 100 fails.
    if (__builtin_add_overflow(h.payloadStart, h.size.value, &payloadEnd) || payloadEnd > end) fail();
    e.payloadEnd = payloadEnd;
  }
  return e;
}

// Searches only the bytes already read from the head of the file.
bool contains(const unsigned char* head, std::size_t count, const void* needle, std::size_t length) {
  const auto* begin = head;
  const auto* last = head + count;
  const auto* n = static_cast<const unsigned char*>(needle);
  return std::search(begin, last, n, n + length) != last;
}

// Bounds the work of one walk: each header read costs one step. Going past the limit reports
// unsupported rather than empty.
class Counter {
 public:
  Counter(MediaFileReader& file, std::uint64_t limit) : file_(file), limit_(limit) {}
  // Before every header read: cancellation, then the limit.
  void next() {
    // Cancellation is tested before the limit, so a cancelled check always ends with the
    // cancellation error.
    file_.checkCancelled();
    if (count_ >= limit_) throw MediaDownloadError(MediaDownloadError::unsupported);
    ++count_;
  }

 private:
  MediaFileReader& file_;
  std::uint64_t limit_;
  std::uint64_t count_ = 0;
};

// What checkWebm requires before it accepts the file: a non-empty Info, a non-empty Tracks, and at
// least one SimpleBlock or BlockGroup larger than 4 bytes.
struct WebmFlags {
  bool info = false;
  bool tracks = false;
  bool block = false;
};

// Walks one cluster; returns where the Segment walk continues.
std::uint64_t walkCluster(MediaFileReader& file, Counter& counter, const Element& cluster, WebmFlags& flags) {
  std::uint64_t position = cluster.payloadStart;
  const std::uint64_t end = cluster.payloadEnd;
  while (position < end) {
    counter.next();
    RawHeader h = rawHeader(file, position, end);
    if (h.payloadStart > end) fail();
    std::uint64_t payloadEnd = 0;
    if (!h.size.unknown && (__builtin_add_overflow(h.payloadStart, h.size.value, &payloadEnd) || payloadEnd > end))
      fail();
    // In a cluster of unknown size, the first ending ID closes it. The returned position is that
    // element's start, so the Segment walk reads it again as its own child.
    if (cluster.unknownSize && std::find(std::begin(clusterEnders), std::end(clusterEnders), h.id.value) !=
                                   std::end(clusterEnders))
      return position;
    // Other children must have known sizes, because the walk could not step past them otherwise.
    if (h.size.unknown) fail();
    if ((h.id.value == idSimpleBlock || h.id.value == idBlockGroup) && h.size.value > 4) flags.block = true;
    position = payloadEnd;
  }
  return end;
}

std::string checkWebm(MediaFileReader& file, const unsigned char* head, std::size_t headCount) {
  // The head must hold at least 24 bytes, and both the "webm" doc type text and the Segment ID
  // must appear in it before any walking starts.
  if (headCount < 24) fail();
  static constexpr unsigned char segmentId[] = {0x18, 0x53, 0x80, 0x67};
  if (!contains(head, headCount, "webm", 4) || !contains(head, headCount, segmentId, sizeof segmentId)) fail();
  const std::uint64_t size = file.size();
  Element ebml = element(file, 0, size);
  // The EBML header needs a known size, because its end is where the Segment is read.
  if (ebml.id != idEbml || ebml.unknownSize) fail();
  // The Segment may have an unknown size; its payload then runs to the end of the file.
  Element segment = element(file, ebml.payloadEnd, size);
  if (segment.id != idSegment) fail();

  // One counter covers the Segment's children and every cluster's contents, so elementLimit bounds
  // the whole walk.
  Counter counter(file, MediaFileValidator::elementLimit);
  WebmFlags flags;
  std::uint64_t position = segment.payloadStart;
  while (position < segment.payloadEnd) {
    counter.next();
    Element child = element(file, position, segment.payloadEnd);
    if (child.id == idInfo) {
      // When Info or Tracks repeats, the last one seen decides the flag.
      flags.info = child.payloadEnd > child.payloadStart;
    } else if (child.id == idTracks) {
      flags.tracks = child.payloadEnd > child.payloadStart;
    } else if (child.id == idCluster) {
      // walkCluster decides where the walk continues. This matters for a cluster of unknown size,
      // whose payloadEnd is the Segment's end.
      position = walkCluster(file, counter, child, flags);
      continue;
    } else if (child.unknownSize) {
      fail();
    }
    position = child.payloadEnd;
  }
  if (flags.info && flags.tracks && flags.block) return "webm";
  fail();
}

// Reads a big-endian unsigned value of up to eight bytes.
std::uint64_t number(const unsigned char* bytes, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}

struct Box {
  std::uint64_t size = 0;
  std::uint64_t headerLength = 0;
  char type[4] = {};
  bool is(const char* t) const { return std::memcmp(type, t, 4) == 0; }
};

// Reads one box header at `position` that must fit before `limit`.
Box box(MediaFileReader& file, std::uint64_t position, std::uint64_t limit) {
  if (position > limit || limit - position < 8) fail();
  unsigned char header[8];
  if (file.read(position, header, 8) < 8) fail();
  Box b;
  std::memcpy(b.type, header + 4, 4);
  std::uint64_t size = number(header, 4);
  b.headerLength = 8;
  // Size 0 means the box runs to the end of its container. Size 1 means a 64-bit size follows the
  // type, which makes the header 16 bytes long.
  if (size == 0) {
    size = limit - position;
  } else if (size == 1) {
    unsigned char large[8];
    if (file.read(position + 8, large, 8) < 8) fail();
    size = number(large, 8);
    b.headerLength = 16;
  }
  // A size smaller than its header, or larger than the space left, fails. A box at 100 in a
  // 120-byte file that claims 50 bytes fails, since only 20 remain. The size is always at least 8,
  // so the walk always advances.
  if (size < b.headerLength || size > limit - position) fail();
  b.size = size;
  return b;
}

// Walks the top-level boxes and the direct children of moov. It requires a moov holding a trak and
// an mdat with a payload.
std::string checkIso(MediaFileReader& file, std::string_view preferredExtension) {
  Counter counter(file, MediaFileValidator::boxLimit);
  const std::uint64_t size = file.size();
  bool movie = false, media = false, track = false;
  unsigned char brand[4];
  std::size_t brandLength = 0;
  std::uint64_t position = 0;
  while (position < size) {
    counter.next();
    Box b = box(file, position, size);
    if (b.is("ftyp") && b.size >= b.headerLength + 4) {
      // The major brand is the first four data bytes of ftyp. A later ftyp overwrites it, and a
      // short read leaves brandLength below 4.
      brandLength = file.read(position + b.headerLength, brand, 4);
    } else if (b.is("mdat")) {
      // A later mdat overrides the result of an earlier one.
      media = b.size > b.headerLength;
    } else if (b.is("moov")) {
      movie = true;
      // The sum cannot overflow, because box already limited b.size to size - position.
      const std::uint64_t moovEnd = position + b.size;
      std::uint64_t child = position + b.headerLength;
      while (child < moovEnd) {
        counter.next();
        Box c = box(file, child, moovEnd);
        if (c.is("trak")) track = true;
        child += c.size;
      }
    }
    position += b.size;
  }
  if (!(movie && media && track)) fail();
  // The QuickTime brand picks mov whatever the caller prefers; otherwise m4v is used only when
  // requested, and mp4 in every other case.
  if (brandLength == 4 && std::memcmp(brand, "qt  ", 4) == 0) return "mov";
  if (preferredExtension == "m4v") return "m4v";
  return "mp4";
}

// Only a sniffed type whose preferred extension is listed here is decoded as an image. Any other
// sniffed type goes on to the video checks.
constexpr std::string_view imageExtensions[] = {"jpg", "jpeg", "png", "gif", "webp", "avif", "heic", "heif"};

}  // namespace

std::string MediaFileValidator::inspect(int fd, std::optional<std::int64_t> expectedLength,
                                        std::string_view preferredExtension, GCancellable* cancellable,
                                        MediaCheckStats* stats) {
  // This reader has size 0 and exists only to test cancellation before fstat.
  MediaFileReader probe(fd, 0, cancellable, stats);
  probe.checkCancelled();
  struct stat st;
  if (::fstat(fd, &st) != 0) throw SystemError(classifyErrno(errno));
  // Only a regular file has a size to speak of.
  if (!S_ISREG(st.st_mode) || st.st_size < 1) fail();
  // When an expected length is given, any difference fails as empty; for example, 999 bytes on
  // disk against an expected 1000.
  if (expectedLength && *expectedLength != static_cast<std::int64_t>(st.st_size)) fail();
  MediaFileReader file(fd, static_cast<std::uint64_t>(st.st_size), cancellable, stats);

  unsigned char head[headSize];
  // A file shorter than headSize leaves headCount short, and the checks below test it before use.
  std::size_t headCount = file.read(0, head, sizeof head);

  if (std::optional<std::string_view> identifier = MediaImageCheck::sniff(head, headCount)) {
    std::optional<MediaType> type = MediaTypes::forIdentifier(*identifier);
    if (type && std::find(std::begin(imageExtensions), std::end(imageExtensions), type->preferredExtension) !=
                    std::end(imageExtensions)) {
      MediaImageCheck::verify(*identifier, file);
      return std::string(type->preferredExtension);
    }
  }

  static constexpr unsigned char ebmlMagic[] = {0x1A, 0x45, 0xDF, 0xA3};
  if (headCount >= 4 && std::memcmp(head, ebmlMagic, 4) == 0) return checkWebm(file, head, headCount);
  // Whatever is neither a listed image nor EBML is walked as ISO base media, which fails unless
  // its boxes hold together.
  return checkIso(file, preferredExtension);
}

std::string MediaFileValidator::inspect(const std::filesystem::path& path, std::optional<std::int64_t> expectedLength,
                                        std::string_view preferredExtension, GCancellable* cancellable,
                                        MediaCheckStats* stats) {
  // Tests cancellation before opening the file; this reader never reads.
  MediaFileReader(-1, 0, cancellable, nullptr).checkCancelled();
  int fd;
  do {
    // O_NONBLOCK keeps the open from blocking on a FIFO, and the fd overload then rejects anything
    // that is not a regular file.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw SystemError(classifyErrno(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }  // a failure to close is of no consequence to a reader
  } closer{fd};
  return inspect(fd, expectedLength, preferredExtension, cancellable, stats);
}

}  // namespace mrf
