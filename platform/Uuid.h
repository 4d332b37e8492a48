#pragma once
// A 128-bit universally unique identifier in its canonical 36-character text form.
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace mrf {

class Uuid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  Uuid() = default;  // the all-zero identifier
  explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

  // A fresh random (version 4) identifier from the system's secure random source.
  static Uuid random();
  // Accepts exactly 8-4-4-4-12 hexadecimal digits with hyphens, digits in either case.
  static std::optional<Uuid> parse(std::string_view text);

  // Canonical text with upper-case digits, e.g. "00000000-0000-0000-0000-000000000000".
  std::string string() const;
  const Bytes& bytes() const { return bytes_; }
  bool isNil() const;

  auto operator<=>(const Uuid&) const = default;

 private:
  Bytes bytes_{};
};

}  // namespace mrf

template <>
struct std::hash<mrf::Uuid> {
  std::size_t operator()(const mrf::Uuid& id) const noexcept {
    std::size_t h = 1469598103934665603ull;
    for (auto b : id.bytes()) h = (h ^ b) * 1099511628211ull;
    return h;
  }
};
