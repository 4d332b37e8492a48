/*
 * Turns the queued ZipEntryFields into ZIP bytes. Each entry gets a local header, its data and, if
 * asked, a data descriptor. Each entry not marked hidden then gets a central directory record, and
 * an end record closes the archive. The offsets of these records are saved so tests can patch
 * fields afterwards with put16, put32 and get32. No field depends on the clock, so repeated calls
 * on the same entries give the same bytes.
 */
#include "tests/update/ZipWriter.h"

#include <zlib.h>

#include <stdexcept>

namespace mrf::test {

namespace {

// Append in little-endian order, which is how every ZIP field is stored.
void add16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void add32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Negative window bits make zlib write raw deflate with no zlib header or checksum, the form ZIP
// method 8 expects. The buffer is deflateBound plus some slack, so a single Z_FINISH call must
// finish the stream. Any other result throws.
std::string deflateRaw(const std::string& data) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string out(deflateBound(&stream, data.size()) + 16, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace

// Overwrites bytes in place, little-endian. The offset plus the field width must lie within the
// string, since no bounds are checked.
void put16(std::string& bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<char>(value & 0xFF);
  bytes[offset + 1] = static_cast<char>(value >> 8);
}
void put32(std::string& bytes, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}
std::uint32_t get32(const std::string& bytes, std::size_t offset) {
  std::uint32_t v = 0;
  // Each byte is cast to unsigned char first, so bytes of 0x80 and above do not sign-extend into
  // the high bits.
  for (int i = 0; i < 4; ++i) v |= std::uint32_t(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
  return v;
}

ZipWriter& ZipWriter::add(ZipEntryFields entry) {
  entries_.push_back(std::move(entry));
  return *this;
}

ZipWriter& ZipWriter::file(std::string name, std::string data, std::uint32_t mode) {
  return add({.name = std::move(name), .data = std::move(data), .unixMode = mode});
}

// Folders are stored uncompressed, with a Unix directory mode and the DOS directory attribute.
ZipWriter& ZipWriter::folder(std::string name) {
  return add({.name = std::move(name), .method = 0, .unixMode = 040755, .dosAttributes = 0x10});
}

std::string ZipWriter::bytes() {
  struct Written {
    const ZipEntryFields* entry;
    std::uint32_t crc, compressed, size;
    std::uint16_t flags, method;
    std::size_t offset;
  };
  std::string out;
  std::vector<Written> listed;
  // Cleared here, so the offsets always describe the latest call.
  localOffsets.clear();
  centralOffsets.clear();
  for (const auto& e : entries_) {
    // Only method 8 is compressed. Any other method keeps the raw data, while the header still
    // records that method number.
    std::string data = e.method == 8 ? deflateRaw(e.data) : e.data;
    // The CRC always covers the uncompressed data.
    std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    // Bit 3 is added for a data descriptor, on top of any flags the caller set.
    std::uint16_t flags = static_cast<std::uint16_t>(e.flags | (e.dataDescriptor ? 0x0008 : 0));
    std::size_t offset = out.size();
    add32(out, 0x04034b50);
    add16(out, 20);
    add16(out, flags);
    add16(out, e.method);
    add16(out, 0);
    add16(out, 0x21);
    // With a descriptor, the local CRC and sizes are written as zero and the real values follow
    // the data.
    add32(out, e.dataDescriptor ? 0 : crc);
    add32(out, e.dataDescriptor ? 0 : static_cast<std::uint32_t>(data.size()));
    add32(out, e.dataDescriptor ? 0 : static_cast<std::uint32_t>(e.data.size()));
    add16(out, static_cast<std::uint16_t>(e.name.size()));
    add16(out, 0);
    out += e.name;
    out += data;
    if (e.dataDescriptor) {
      add32(out, 0x08074b50);
      add32(out, crc);
      add32(out, static_cast<std::uint32_t>(data.size()));
      add32(out, static_cast<std::uint32_t>(e.data.size()));
    }
    // Hidden entries take space in the file but get no central record and no offset, so the listed
    // offsets skip them.
    if (!e.hidden) {
      localOffsets.push_back(offset);
      listed.push_back({&e, crc, static_cast<std::uint32_t>(data.size()), static_cast<std::uint32_t>(e.data.size()),
                        flags, e.method, offset});
    }
  }
  std::size_t central = out.size();
  for (const auto& w : listed) {
    centralOffsets.push_back(out.size());
    add32(out, 0x02014b50);
    add16(out, 0x031E);  // made by Unix
    add16(out, 20);
    add16(out, w.flags);
    add16(out, w.method);
    add16(out, 0);
    add16(out, 0x21);
    add32(out, w.crc);
    add32(out, w.compressed);
    add32(out, w.size);
    add16(out, static_cast<std::uint16_t>(w.entry->name.size()));
    add16(out, 0);
    add16(out, 0);
    add16(out, 0);
    add16(out, 0);
    // The Unix mode goes in the high 16 bits and the DOS attributes in the low 16. For example,
    // 0100644 and 0 give 0x81A40000.
    add32(out, (w.entry->unixMode << 16) | w.entry->dosAttributes);
    add32(out, static_cast<std::uint32_t>(w.offset));
    out += w.entry->name;
  }
  endOffset = out.size();
  add32(out, 0x06054b50);
  add16(out, 0);
  add16(out, 0);
  // The entry count for this disk and the total count are both the number of listed entries.
  add16(out, static_cast<std::uint16_t>(listed.size()));
  add16(out, static_cast<std::uint16_t>(listed.size()));
  // The central directory size is the span from its first record to the end record, followed by
  // the offset where it starts.
  add32(out, static_cast<std::uint32_t>(endOffset - central));
  add32(out, static_cast<std::uint32_t>(central));
  add16(out, static_cast<std::uint16_t>(comment.size()));
  out += comment;
  return out;
}

}  // namespace mrf::test
