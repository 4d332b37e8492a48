#pragma once
// Strict unpadded base64url: one text for one byte sequence, nothing tolerated.
#include <exception>
#include <string>
#include <string_view>

namespace mrf {

struct WebBase64Error : std::exception {
  // The code support texts show for it.
  static constexpr long code = 1;
  const char* what() const noexcept override { return "invalid base64url text"; }
};

struct WebBase64 {
  // Throws WebBase64Error for an empty text, a byte outside [A-Za-z0-9_-], a
  // length that leaves one character in the last group, or stray low bits.
  static std::string decode(std::string_view text);
  // Unpadded base64url of the bytes.
  static std::string encode(std::string_view bytes);
};

// Standard base64 with "=" padding.
std::string base64Encode(std::string_view bytes);

}  // namespace mrf
