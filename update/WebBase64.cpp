/*
 * Implements padded standard base64 in both directions and builds strict unpadded base64url on it.
 * encode rewrites the standard output into the URL alphabet without "="; decode translates back,
 * re-pads, decodes, then re-encodes and compares, so only the one canonical text of a byte
 * sequence is accepted.
 */
#include "update/WebBase64.h"

#include <cstdint>

namespace mrf {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps the standard alphabet to 0..63 and anything else, including "-" and "_", to -1.
int standardValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard base64 with padding, refusing anything foreign; false on failure.
bool base64Decode(std::string_view text, std::string& out) {
  // Expects padded input; an empty text passes with empty output, which decode refuses before it
  // gets here.
  if (text.size() % 4 != 0) return false;
  out.clear();
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=') {
        // Padding only at the end of the last group, and at most two.
        if (i + 4 != text.size() || k < 2) return false;
        v[k] = 0;
        ++padding;
      } else {
        // Data after a padding character, as in "ab=c", is refused.
        if (padding > 0) return false;
        v[k] = standardValue(c);
        if (v[k] < 0) return false;
      }
    }
    // Four 6-bit values fill 24 bits, padded places counting as 0; two padding characters keep one
    // byte, one keeps two.
    std::uint32_t triple = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) |
                           (std::uint32_t(v[2]) << 6) | std::uint32_t(v[3]);
    out.push_back(static_cast<char>((triple >> 16) & 0xFF));
    if (padding < 2) out.push_back(static_cast<char>((triple >> 8) & 0xFF));
    if (padding < 1) out.push_back(static_cast<char>(triple & 0xFF));
  }
  return true;
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Casting to uint8_t first keeps a negative char from sign-extending into the upper bits.
    std::uint32_t t = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                      (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) | std::uint8_t(bytes[i + 2]);
    out.push_back(alphabet[(t >> 18) & 63]);
    out.push_back(alphabet[(t >> 12) & 63]);
    out.push_back(alphabet[(t >> 6) & 63]);
    out.push_back(alphabet[t & 63]);
  }
  // One leftover byte gives two characters plus "==", two give three plus "=": "M" becomes "TQ==".
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t t = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    if (rest == 2) t |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
    out.push_back(alphabet[(t >> 18) & 63]);
    out.push_back(alphabet[(t >> 12) & 63]);
    out.push_back(rest == 2 ? alphabet[(t >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string WebBase64::encode(std::string_view bytes) {
  std::string text = base64Encode(bytes);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '=') continue;
    // Drops padding and swaps "+" for "-" and "/" for "_".
    out.push_back(c == '+' ? '-' : c == '/' ? '_' : c);
  }
  return out;
}

std::string WebBase64::decode(std::string_view text) {
  if (text.empty()) throw WebBase64Error();
  std::string standard;
  standard.reserve(text.size() + 3);
  for (char c : text) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) throw WebBase64Error();
    standard.push_back(c == '-' ? '+' : c == '_' ? '/' : c);
  }
  // Pads to a multiple of 4: six characters get "==", five get "===", which base64Decode refuses
  // as a one-character group.
  standard.append((4 - text.size() % 4) % 4, '=');
  std::string bytes;
  if (!base64Decode(standard, bytes)) throw WebBase64Error();
  // Round trip: refuses stray bits in the last character and one-character groups.
  if (encode(bytes) != text) throw WebBase64Error();
  return bytes;
}

}  // namespace mrf
