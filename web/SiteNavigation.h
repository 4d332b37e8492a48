#pragma once
// Static rules on the service's URLs: what the main view may load, which load
// errors are mere cancellations, and which link to share, copy or open in the
// default browser.
#include "platform/Error.h"
#include "platform/Url.h"

#include <optional>

namespace mrf {

struct SiteNavigation {
  SiteNavigation() = delete;

  // The https form of a URL on the service's domain (or a subdomain) without
  // user information: https unchanged, http upgraded with port 80 dropped.
  static std::optional<Url> secureURL(const Url& url);
  // NSURLErrorDomain -999, or WebKitErrorDomain 102.
  static bool isCancellation(const PortableError& error);
  // A note page of the web origin with only "xsec_token"/"xsec_source" kept
  // (in their order, values as encoded) and no fragment.
  static std::optional<Url> shareableNoteURL(const Url& url);
  // The note link to copy for page `url`, preferring `original` when the page's
  // own link lacks the token and `original` names the same note.
  static std::optional<Url> noteURL(const Url& url, const std::optional<Url>& original);
  // What "open in browser" opens.
  static std::optional<Url> externalURL(const std::optional<Url>& current,
                                        const std::optional<Url>& lastAttempt,
                                        bool failureVisible,
                                        const std::optional<Url>& original);
};

}  // namespace mrf
