#pragma once
// Share-text parsing, canonical note links, the application's own share links
// and the redirect rule of one short-link hop. No network, no state: every
// function is pure and may run on any thread. Failures throw SharedNoteLinkError.
#include "platform/Url.h"
#include "web/SharedNoteLinkError.h"

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace mrf {

struct SharedNoteLink {
  SharedNoteLink() = delete;

  static constexpr std::size_t maximumTextBytes = 32768;
  static constexpr std::size_t maximumURLBytes = 8192;
  static constexpr int maximumWrapperDepth = 2;

  // The web origin host and the service's domain (lower case).
  static const std::set<std::string>& pageHosts();
  // The two short-link domains, bare and with "www." (lower case).
  static const std::set<std::string>& shortHosts();

  // ---- Public face ----
  // The one note link in `text`, unwrapped (a canonical note URL or a short
  // link), or nullopt when the text holds no link at all. A link on the
  // service's own hosts written with "http" (no port, or 80) counts as https;
  // a dotted word counts as a bare host only when its last label is a public
  // suffix ("example.org" is a link, "node.js" a search).
  static std::optional<Url> extract(std::string_view text);
  // The canonical note URL when it can be had offline; never throws.
  static std::optional<Url> destination(const Url& url) noexcept;
  // The application's share link (the maker's open page with the canonical URL
  // in its fragment), or nullopt; never throws.
  static std::optional<Url> shareURL(const Url& url) noexcept;

  // ---- Shared with SharedNoteResolver ----
  struct QueryItem {
    std::string name;                  // percent-decoded
    std::optional<std::string> value;  // as encoded; absent without "="
    bool operator==(const QueryItem&) const = default;
  };

  static Url unwrap(const Url& url, int depth);
  // The strict check; returns the URL (its components) unchanged.
  static Url checked(const Url& url);
  static std::optional<Url> canonicalNote(const Url& components);
  static bool isShort(const Url& components);
  static Url redirectTarget(std::string_view location, const Url& base);
  static Url parse(std::string_view text);
  static void validateRaw(std::string_view text);
  static std::vector<QueryItem> queryItems(const Url& components);
  static std::vector<QueryItem> queryItems(const std::optional<std::string>& encodedQuery);
};

}  // namespace mrf
