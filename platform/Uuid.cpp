/*
 * Makes random version-4 identifiers from OpenSSL's RAND_bytes and throws when that source fails.
 * Parses the hyphenated 8-4-4-4-12 hexadecimal text into sixteen bytes, and prints the bytes back
 * as upper-case text.
 */
#include "platform/Uuid.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace mrf {

namespace {
// Maps one hexadecimal digit of either case to 0–15. Anything else gives -1, which parse treats as
// a rejection.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

Uuid Uuid::random() {
  Bytes b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    throw std::runtime_error("secure random source unavailable");
  }
  // Keeps the low nibble and sets the high nibble to 4, e.g. 0xA7 becomes 0x47. Byte 8 keeps its
  // low six bits and gets top bits 10.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return Uuid(b);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  Bytes b{};
  std::size_t byte = 0;
  for (std::size_t i = 0; i < 36;) {
    // Every position but these hyphens starts a digit pair, so sixteen pairs fill all sixteen
    // bytes, e.g. "3f" gives 3*16+15 = 63.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    int hi = hexValue(text[i]);
    int lo = i + 1 < 36 ? hexValue(text[i + 1]) : -1;
    if (hi < 0 || lo < 0) return std::nullopt;
    b[byte++] = static_cast<std::uint8_t>(hi * 16 + lo);
    i += 2;
  }
  return Uuid(b);
}

std::string Uuid::string() const {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(digits[bytes_[i] >> 4]);
    out.push_back(digits[bytes_[i] & 0x0F]);
  }
  return out;
}

bool Uuid::isNil() const {
  for (auto v : bytes_) {
    if (v != 0) return false;
  }
  return true;
}

}  // namespace mrf
