#pragma once
// Builds ZIP archives in memory for tests, including the malformed and
// hostile shapes the archive reader must refuse.
#include <cstdint>
#include <string>
#include <vector>

namespace mrf::test {

struct ZipEntryFields {
  std::string name;
  std::string data;
  std::uint16_t method = 8;            // 0 stored, 8 deflate (others are written stored)
  std::uint32_t unixMode = 0100644;    // high half of the external attributes
  std::uint32_t dosAttributes = 0;     // low half
  std::uint16_t flags = 0;
  bool dataDescriptor = false;         // sets bit 3, zero local CRC and sizes, appends a descriptor
  bool hidden = false;                 // written as a local entry only, absent from the central directory
};

class ZipWriter {
 public:
  ZipWriter& add(ZipEntryFields entry);
  ZipWriter& file(std::string name, std::string data, std::uint32_t mode = 0100644);
  ZipWriter& folder(std::string name);  // name should end with "/"
  std::string comment;

  // The archive, and where each listed entry's records went.
  std::string bytes();
  std::vector<std::size_t> localOffsets;    // of listed entries, in order
  std::vector<std::size_t> centralOffsets;  // of listed entries, in order
  std::size_t endOffset = 0;

 private:
  std::vector<ZipEntryFields> entries_;
};

// Little-endian patching of an archive built above.
void put16(std::string& bytes, std::size_t offset, std::uint16_t value);
void put32(std::string& bytes, std::size_t offset, std::uint32_t value);
std::uint32_t get32(const std::string& bytes, std::size_t offset);

}  // namespace mrf::test
