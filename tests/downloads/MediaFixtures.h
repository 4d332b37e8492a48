/*
 * Builds test media in memory from big-endian helpers. ISO base media boxes are nested strings,
 * each prefixed by its size and four-letter type, and `mp4()` joins an ftyp, an mdat and a moov
 * into a small complete file. WebM elements are EBML IDs and variable-length sizes wrapped around
 * payloads, and `webm()` puts an info, a tracks and a one-block cluster inside a segment. Every
 * builder returns raw bytes, so tests can cut, pad or splice the results freely.
 */
#pragma once
// Builders for ISO base media and WebM files, made byte by byte in the tests.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace mrf::test::media {

// Writes the low `bytes` bytes of `value`, most significant first; for example be(512, 4) gives 00
// 00 02 00, and higher bits are dropped.
inline std::string be(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

inline std::string cat(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& p : parts) out += p;
  return out;
}

// ---- ISO base media ----
inline std::string box(std::string_view type, const std::string& payload) {
  // The 32-bit size counts the 8 header bytes, so an empty payload gives a size of 8.
  return be(8 + payload.size(), 4) + std::string(type) + payload;
}
inline std::string largeBox(std::string_view type, const std::string& payload) {
  // A size field of 1 means a 64-bit size follows the type, and that size counts the 16-byte
  // header.
  return be(1, 4) + std::string(type) + be(16 + payload.size(), 8) + payload;
}
// A box of size 0: it runs to the end of its container.
inline std::string openBox(std::string_view type, const std::string& payload) {
  return be(0, 4) + std::string(type) + payload;
}
inline std::string ftyp(std::string_view brand = "isom") {
  // The payload is the major brand, a minor version of 512, then the compatible brands: the same
  // brand and "mp41".
  return box("ftyp", std::string(brand) + be(512, 4) + std::string(brand) + "mp41");
}
inline std::string moov(bool withTrack = true) {
  std::string children = box("mvhd", std::string(100, '\0'));
  // With withTrack false, the moov holds only mvhd, giving a movie with no track.
  if (withTrack) children += box("trak", box("tkhd", std::string(84, '\0')) + box("mdia", std::string(32, 'm')));
  return box("moov", children);
}
// The payload is `bytes` copies of 0x5A, so a caller picks the media size; the box adds 8 header
// bytes.
inline std::string mdat(std::size_t bytes = 64) { return box("mdat", std::string(bytes, '\x5A')); }
// The mdat comes before the moov here, so a reader must reach the end of the file to find the
// movie header.
inline std::string mp4(std::string_view brand = "isom") { return ftyp(brand) + mdat() + moov(); }

// ---- EBML / WebM ----
inline std::string ebmlId(std::uint32_t id) {
  // Uses the fewest bytes that hold the ID, so a 4-byte ID such as Segment keeps all four bytes
  // and 0xE7 keeps one.
  int bytes = id > 0xFFFFFF ? 4 : id > 0xFFFF ? 3 : id > 0xFF ? 2 : 1;
  return be(id, bytes);
}
// A size as an EBML variable-length integer of `length` bytes (shortest when 0).
inline std::string ebmlSize(std::uint64_t size, int length = 0) {
  if (length == 0) {
    length = 1;
    while (length < 8 && size >= (std::uint64_t{1} << (7 * length)) - 1) ++length;
  }
  // The marker bit sits just above the 7·length value bits and tells a reader the field's length.
  std::uint64_t marker = std::uint64_t{1} << (7 * length);
  return be(marker | size, length);
}
// All value bits set: with the default of 8 bytes this is 01 FF FF FF FF FF FF FF.
inline std::string unknownSize(int length = 8) { return ebmlSize((std::uint64_t{1} << (7 * length)) - 1, length); }
inline std::string el(std::uint32_t id, const std::string& payload) {
  return ebmlId(id) + ebmlSize(payload.size()) + payload;
}
// An element whose size is unknown runs on until something else ends it, which is how
// `clusterUnknown` builds its cluster.
inline std::string elUnknown(std::uint32_t id, const std::string& payload) { return ebmlId(id) + unknownSize() + payload; }

constexpr std::uint32_t EBML = 0x1A45DFA3, DocType = 0x4282, Segment = 0x18538067, Info = 0x1549A966,
                        TimecodeScale = 0x2AD7B1, Tracks = 0x1654AE6B, TrackEntry = 0xAE, Cluster = 0x1F43B675,
                        Timecode = 0xE7, SimpleBlock = 0xA3, BlockGroup = 0xA0, Block = 0xA1, Cues = 0x1C53BB6B,
                        Void = 0xEC, Tags = 0x1254C367;

inline std::string ebmlHeader(std::string_view docType = "webm") {
  return el(EBML, el(0x4286, be(1, 1)) + el(DocType, std::string(docType)));
}
inline std::string info() { return el(Info, el(TimecodeScale, be(1000000, 3))); }
inline std::string tracks() { return el(Tracks, el(TrackEntry, el(0xD7, be(1, 1)) + el(0x83, be(1, 1)))); }
inline std::string simpleBlock(std::size_t bytes = 16) { return el(SimpleBlock, std::string(bytes, '\x11')); }
inline std::string cluster(const std::string& blocks) { return el(Cluster, el(Timecode, be(0, 1)) + blocks); }
inline std::string clusterUnknown(const std::string& blocks) {
  return elUnknown(Cluster, el(Timecode, be(0, 1)) + blocks);
}
inline std::string webm(const std::string& segmentChildren) { return ebmlHeader() + el(Segment, segmentChildren); }
// The default file is the smallest layout the tests count as complete: header, info, one track,
// and one cluster holding a 16-byte block.
inline std::string webm() { return webm(info() + tracks() + cluster(simpleBlock())); }

}  // namespace mrf::test::media
