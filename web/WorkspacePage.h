#pragma once
// The kind of page a URL shows, the local home page, and the home page the
// service returns to after a login that a search required.
#include "platform/Url.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace mrf {

class WorkspacePage {
 public:
  // Cases in their fixed order; rawValue() gives their texts.
  enum Value { home, results, note, ai, account, other };

  constexpr WorkspacePage(Value v) : value_(v) {}  // NOLINT: implicit like an enum case
  constexpr operator Value() const { return value_; }
  constexpr Value value() const { return value_; }

  // "home", "results", "note", "ai", "account", "other".
  std::string_view rawValue() const;
  // Exactly those six texts (case-sensitive); nullopt for anything else.
  static std::optional<WorkspacePage> fromRawValue(std::string_view raw);

  // "marrowfinch://app/home.html", built once.
  static const Url& localHome();
  static WorkspacePage detect(const Url& url);
  static bool isSearchLoginReturn(const Url& url);

 private:
  Value value_;
};

}  // namespace mrf

template <>
struct std::hash<mrf::WorkspacePage> {
  std::size_t operator()(const mrf::WorkspacePage& p) const noexcept {
    return std::hash<int>()(static_cast<int>(p.value()));
  }
};
