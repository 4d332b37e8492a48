#pragma once
// Turns a share link into the canonical note URL. Links that reduce offline are
// answered without network; a short link is requested and its redirects are
// followed here, one hop at a time, each checked by SharedNoteLink's redirect
// rule, within a redirect limit and an overall deadline. The networking layer
// never follows a redirect, sends no cookies or credentials, uses no cache and
// reads no response body.
#include "platform/Error.h"
#include "platform/Url.h"
#include "web/SharedNoteLinkError.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

typedef struct _SoupSession SoupSession;
typedef struct _GCancellable GCancellable;

namespace mrf {

// The outcome of one resolve(): exactly one of `url`, `error`, `cancelled`.
struct SharedNoteResolution {
  std::optional<Url> url;
  std::optional<SharedNoteLinkError> error;
  bool cancelled = false;  // the platform's cancellation (the caller cancelled)

  bool ok() const { return url.has_value(); }
};

class SharedNoteResolver {
 public:
  // One prepared hop request.
  struct HopRequest {
    Url url;
    double timeout = 8;            // seconds: min(resolver timeout, 8)
    std::string method = "GET";
    std::string accept = "text/html";
  };
  // The head of one answer (no redirect followed).
  struct HopResponse {
    std::optional<Url> url;               // the URL that answered
    int status = 0;
    std::optional<std::string> location;  // the "Location" header
    bool isHttp = true;
  };
  // Outcome of one hop: a response or a transport error (PortableError kinds:
  // NSURLErrorDomain -1001 times out, -999 cancels, anything else is `network`).
  struct HopResult {
    std::optional<HopResponse> response;
    std::optional<PortableError> error;
  };
  // Carries every hop instead of the resolver's own session when set. It must
  // call `done` exactly once on the caller's main context, and stop (with any
  // error) once `cancellable` is cancelled.
  using HopLoader = std::function<void(const HopRequest& request, GCancellable* cancellable,
                                       std::function<void(HopResult)> done)>;
  using Completion = std::function<void(SharedNoteResolution)>;

  static constexpr double defaultTimeout = 20;
  static constexpr int defaultMaximumRedirects = 5;

  // `session` carries the hops (a reference is taken). Pass the result of
  // makeSession() in production; nullptr makes a fresh one per call. Timeout
  // and redirect limit are clamped (non-finite -> 20, [0.01, 60]; [0, 10]).
  explicit SharedNoteResolver(SoupSession* session = nullptr, double timeout = defaultTimeout,
                              int maximumRedirects = defaultMaximumRedirects);
  SharedNoteResolver(HopLoader loadResponse, double timeout = defaultTimeout,
                     int maximumRedirects = defaultMaximumRedirects);
  ~SharedNoteResolver();
  SharedNoteResolver(const SharedNoteResolver&) = delete;
  SharedNoteResolver& operator=(const SharedNoteResolver&) = delete;

  double timeout() const { return timeout_; }
  int maximumRedirects() const { return maximumRedirects_; }

  // Resolves `link` (what SharedNoteLink::extract returned). `done` runs
  // exactly once, on the thread-default main context of this call, never from
  // inside resolve() or from inside g_cancellable_cancel(). Once `cancellable`
  // is cancelled the outcome is `cancelled`, never a URL, and every request of
  // the call is cancelled. The resolver may be destroyed while calls run.
  void resolve(const Url& link, GCancellable* cancellable, Completion done) const;

  // A new session as the resolver wants it: no cookie jar, no cache, no
  // credentials, no content sniffing, 8 s I/O timeout. Caller owns the reference.
  static SoupSession* makeSession();
  // Each hop's own time limit is min(timeout(), requestTimeoutCap).
  static constexpr double requestTimeoutCap = 8;

 private:
  SoupSession* session_ = nullptr;  // owned reference, may be null
  HopLoader loadResponse_;
  double timeout_;
  int maximumRedirects_;
};

}  // namespace mrf
