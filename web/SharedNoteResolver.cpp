/*
 * Implements resolve() by creating one shared Call per request. The Call first tries to reduce the
 * link to a canonical note offline, then requests the short link and follows its redirects one hop
 * at a time, over libsoup or an injected loader. An overall deadline timer, a per-hop timer, the
 * caller's cancellable and the hop result all race to finish(), which takes effect only once,
 * cancels what is outstanding and posts delivery to the call's main context. Timers, idle jobs,
 * the cancel handler and the in-flight soup request each hold a strong reference to the Call, so
 * it lives past the resolver until the last of them is released. hopId_ and finished_ let late hop
 * results be dropped.
 */
#include "web/SharedNoteResolver.h"

#include "web/SharedNoteLink.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <cmath>
#include <memory>
#include <set>

namespace mrf {
namespace {

using Error = SharedNoteLinkError;

// NaN or infinity gives the default of 20; anything else is clamped to [0.01, 60], so 0 becomes
// 0.01 and 120 becomes 60.
double clampTimeout(double t) {
  if (!std::isfinite(t)) return SharedNoteResolver::defaultTimeout;
  return std::min(60.0, std::max(0.01, t));
}

// For example, -3 becomes 0 and 15 becomes 10. With 0, the first redirect response already fails
// with tooManyRedirects.
int clampRedirects(int r) { return std::min(10, std::max(0, r)); }

guint milliseconds(double seconds) {
  double ms = std::ceil(seconds * 1000.0);
  return static_cast<guint>(std::max(1.0, ms));
}

// Only these five codes are followed; 300 and 304, for instance, fall through to
// unresolvedShortLink in onHop.
bool isRedirectStatus(int s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

// One resolve() call: owns its timers, its hop cancellable and, when the
// resolver has no session, its own session. Lives until it has delivered.
class Call : public std::enable_shared_from_this<Call> {
 public:
  using Box = std::shared_ptr<Call>;

  // The thread-default context is captured here, and every timer, idle job and final delivery of
  // this call is attached to it. A reference is taken to the caller's cancellable and to a given
  // session. With an injected loader no session is held at all; without one and without a shared
  // session, the call makes and owns a fresh session.
  Call(SoupSession* session, SharedNoteResolver::HopLoader loader, double timeout, int maximumRedirects,
       GCancellable* caller, SharedNoteResolver::Completion done)
      : loader_(std::move(loader)),
        timeout_(timeout),
        maximumRedirects_(maximumRedirects),
        done_(std::move(done)),
        context_(g_main_context_ref_thread_default()) {
    if (caller) caller_ = G_CANCELLABLE(g_object_ref(caller));
    if (!loader_) {
      if (session) {
        session_ = SOUP_SESSION(g_object_ref(session));
      } else {
        session_ = SharedNoteResolver::makeSession();
        ownsSession_ = true;
      }
    }
  }

  // Runs only after the last strong reference is gone, that is, after every timer, job, cancel
  // handler and soup request of the call has released it.
  ~Call() {
    if (hop_) g_object_unref(hop_);
    if (session_) g_object_unref(session_);
    if (caller_) g_object_unref(caller_);
    g_main_context_unref(context_);
  }

  // Errors from unwrap (wrapper problems) end the call. Errors from checked or canonicalNote are
  // swallowed, so a link that fails the strict note check still goes to the network as a short
  // link.
  void start(const Url& link) {
    // finish() only posts delivery, so `done` still never runs inside resolve().
    if (caller_ && g_cancellable_is_cancelled(caller_)) return finish(cancelledOutcome());
    Url current;
    try {
      current = SharedNoteLink::unwrap(link, 0);
      try {
        if (auto note = SharedNoteLink::canonicalNote(SharedNoteLink::checked(current)))
          return finish(SharedNoteResolution{*note, std::nullopt, false});
      } catch (const Error&) {
      }
    } catch (const Error& e) {
      return finish(errorOutcome(e));
    }
    if (caller_) {
      // The handler's data is a heap Box that keeps the call alive while connected; the destroy
      // notify deletes it when deliver() disconnects. Because the handler only posts, an immediate
      // run inside connect does not re-enter start().
      handler_ = g_cancellable_connect(caller_, G_CALLBACK(&Call::onCallerCancelled), new Box(shared_from_this()),
                                       [](gpointer box) { delete static_cast<Box*>(box); });
      // connect() runs the handler at once for an already cancelled token.
    }
    // This deadline spans all hops. Each hop also gets its own shorter timer in sendHop().
    deadline_ = addTimeout(timeout_, [](Call& self) {
      self.finish(errorOutcome(Error(Error::timedOut)));
    });
    current_ = current;
    // The starting URL is recorded as a string, so a redirect back to it counts as a loop.
    visited_.insert(current.toString());
    sendHop();
  }

 private:
  // Each outcome sets exactly one of url, error and cancelled.
  static SharedNoteResolution cancelledOutcome() { return SharedNoteResolution{std::nullopt, std::nullopt, true}; }
  static SharedNoteResolution errorOutcome(const Error& e) { return SharedNoteResolution{std::nullopt, e, false}; }

  bool callerCancelled() const { return caller_ && g_cancellable_is_cancelled(caller_); }

  // Runs `fire` once after `seconds` on the call's context.
  GSource* addTimeout(double seconds, void (*fire)(Call&)) {
    // Each Timer holds a Box, so the call stays alive until the source's destroy notify frees the
    // Timer. That happens after the source fires, or when dropSource destroys it.
    struct Timer {
      Box call;
      void (*fire)(Call&);
    };
    GSource* source = g_timeout_source_new(milliseconds(seconds));
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          auto* timer = static_cast<Timer*>(data);
          timer->fire(*timer->call);
          return G_SOURCE_REMOVE;
        },
        new Timer{shared_from_this(), fire}, [](gpointer data) { delete static_cast<Timer*>(data); });
    g_source_attach(source, context_);
    return source;  // we keep the reference until we destroy it
  }

  // Destroying the source keeps its callback from running and frees its Timer (and so its Box).
  // Nulling the pointer makes repeat calls no-ops, because onHop, sendHop and finish all drop
  // hopTimer_.
  static void dropSource(GSource*& source) {
    if (!source) return;
    g_source_destroy(source);
    g_source_unref(source);
    source = nullptr;
  }

  // Posts work to the call's context, never running it inline.
  void post(void (*work)(Call&)) {
    // The job runs on a later iteration of the call's context. This is what keeps delivery out of
    // resolve() and out of g_cancellable_cancel().
    struct Job {
      Box call;
      void (*work)(Call&);
    };
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          auto* job = static_cast<Job*>(data);
          job->work(*job->call);
          return G_SOURCE_REMOVE;
        },
        new Job{shared_from_this(), work}, [](gpointer data) { delete static_cast<Job*>(data); });
    g_source_attach(source, context_);
    // The attached context keeps its own reference to the source, and the source is never
    // destroyed early, so the local reference is not needed.
    g_source_unref(source);
  }

  // `box` is the Box passed at connect time. Posting moves the finish onto the call's context,
  // whatever thread cancelled.
  static void onCallerCancelled(GCancellable*, gpointer box) {
    // May run on any thread; the work itself happens on the call's context.
    (*static_cast<Box*>(box))->post([](Call& self) { self.finish(cancelledOutcome()); });
  }

  // Each hop bumps hopId_ so results of earlier hops are ignored, and gets a fresh cancellable
  // because the previous one may already be cancelled. When the hop timer fires, it sets
  // hopTimedOut_ and cancels the hop; onHop then reports the resulting cancellation as timedOut
  // rather than as a caller cancellation.
  void sendHop() {
    if (finished_) return;
    if (callerCancelled()) return finish(cancelledOutcome());
    ++hopId_;
    hopTimedOut_ = false;
    if (hop_) g_object_unref(hop_);
    hop_ = g_cancellable_new();
    SharedNoteResolver::HopRequest request;
    request.url = current_;
    // With a resolver timeout of 20 the hop gets 8 seconds; with 3 it gets 3.
    request.timeout = std::min(timeout_, SharedNoteResolver::requestTimeoutCap);
    dropSource(hopTimer_);
    hopTimer_ = addTimeout(request.timeout, [](Call& self) {
      self.hopTimedOut_ = true;
      if (self.hop_) g_cancellable_cancel(self.hop_);
    });

    const unsigned id = hopId_;
    std::weak_ptr<Call> weak = weak_from_this();
    // Only a weak reference is held here. A result arriving after the call is gone, after a newer
    // hop started, or after finish() is discarded.
    auto deliver = [weak, id](SharedNoteResolver::HopResult result) {
      if (auto self = weak.lock(); self && self->hopId_ == id && !self->finished_) self->onHop(std::move(result));
    };
    if (loader_) {
      // Keep the call alive while an injected loader holds the request.
      Box keep = shared_from_this();
      // The loader path has no other holder, so the done closure carries `keep` to keep the call
      // alive until the loader answers.
      loader_(request, hop_, [keep, deliver](SharedNoteResolver::HopResult r) { deliver(std::move(r)); });
    } else {
      sendWithSoup(request, std::move(deliver));
    }
  }

  // Heap state of one soup request, owned by onSoupSent once the request completes. The call's Box
  // inside keeps the call alive meanwhile.
  struct SoupHop {
    Box call;
    std::function<void(SharedNoteResolver::HopResult)> deliver;
    SoupMessage* message;
    std::string requested;  // the message URI as sent
    Url url;
  };

  void sendWithSoup(const SharedNoteResolver::HopRequest& request,
                    std::function<void(SharedNoteResolver::HopResult)> deliver) {
    GError* error = nullptr;
    // A URL that GUri cannot parse under soup's HTTP flags ends the whole call as invalidRedirect.
    GUri* uri = g_uri_parse(request.url.toString().c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), &error);
    if (!uri) {
      g_clear_error(&error);
      return finish(errorOutcome(Error(Error::invalidRedirect)));
    }
    SoupMessage* message = soup_message_new_from_uri(request.method.c_str(), uri);
    g_uri_unref(uri);
    // NO_REDIRECT lets onHop inspect every redirect itself. The features are also disabled per
    // message, because a shared session passed in may still have them.
    soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
    soup_message_disable_feature(message, SOUP_TYPE_COOKIE_JAR);
    soup_message_disable_feature(message, SOUP_TYPE_CACHE);
    soup_message_disable_feature(message, SOUP_TYPE_AUTH_MANAGER);
    soup_message_disable_feature(message, SOUP_TYPE_CONTENT_SNIFFER);
    soup_message_headers_replace(soup_message_get_request_headers(message), "Accept", request.accept.c_str());
    // Never answer a password or client-certificate challenge; server trust
    // keeps the platform's normal certificate check (no accept-certificate handler).
    g_signal_connect(message, "authenticate", G_CALLBACK(+[](SoupMessage*, SoupAuth*, gboolean, gpointer) -> gboolean {
                       return FALSE;
                     }),
                     nullptr);
    g_signal_connect(message, "request-certificate",
                     G_CALLBACK(+[](SoupMessage* m, GTlsClientConnection*, gpointer) -> gboolean {
                       // Clearing the certificate and returning TRUE lets the handshake go on with
                       // no client certificate.
                       soup_message_set_tls_client_certificate(m, nullptr);
                       return TRUE;
                     }),
                     nullptr);
    // The URI is kept as soup holds it, so onSoupSent can tell whether the answering URI is
    // unchanged.
    char* requested = g_uri_to_string(soup_message_get_uri(message));
    auto* hop = new SoupHop{shared_from_this(), std::move(deliver), message, requested, request.url};
    g_free(requested);
    // hop_ is the cancellable, so finish() or the hop timer can abort this request.
    soup_session_send_async(session_, message, G_PRIORITY_DEFAULT, hop_, &Call::onSoupSent, hop);
  }

  // Soup's cancellation and timeout errors are turned into the url-domain codes that onHop checks.
  // Every other failure goes through classifyGError.
  static void onSoupSent(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<SoupHop> hop(static_cast<SoupHop*>(data));
    GError* error = nullptr;
    GInputStream* body = soup_session_send_finish(SOUP_SESSION(source), result, &error);
    SharedNoteResolver::HopResult outcome;
    if (!body) {
      if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        outcome.error = PortableError{errordomain::url, urlerror::cancelled, error->message};
      else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
        outcome.error = PortableError{errordomain::url, urlerror::timedOut, error->message};
      else
        outcome.error = classifyGError(error);
      g_clear_error(&error);
    } else {
      // Only the head is needed: drop the body without reading it.
      g_input_stream_close_async(body, G_PRIORITY_DEFAULT, nullptr,
                                 [](GObject* stream, GAsyncResult* res, gpointer) {
                                   g_input_stream_close_finish(G_INPUT_STREAM(stream), res, nullptr);
                                 },
                                 nullptr);
      g_object_unref(body);
      SharedNoteResolver::HopResponse response;
      char* answered = g_uri_to_string(soup_message_get_uri(hop->message));
      // If the answering URI string equals the one sent, the original Url object is reused, so
      // onHop's comparison with current_ holds. A differing URI is parsed and will likely fail
      // that comparison. A null URI leaves url empty, and onHop treats that as invalidRedirect.
      if (answered && hop->requested == answered) response.url = hop->url;
      else if (answered) response.url = Url::parse(answered);
      g_free(answered);
      response.status = static_cast<int>(soup_message_get_status(hop->message));
      if (const char* location =
              soup_message_headers_get_one(soup_message_get_response_headers(hop->message), "Location"))
        response.location = std::string(location);
      outcome.response = std::move(response);
    }
    // The message is released here; reading the status and headers needed it until now.
    g_object_unref(hop->message);
    hop->deliver(std::move(outcome));
  }

  // A cancelled caller wins over any result. A timeout, or a cancellation caused by the hop timer,
  // becomes timedOut. A non-HTTP answer, or one from a URL other than current_, becomes
  // invalidRedirect.
  void onHop(SharedNoteResolver::HopResult result) {
    dropSource(hopTimer_);
    if (callerCancelled()) return finish(cancelledOutcome());
    if (result.error) {
      const PortableError& e = *result.error;
      if (e.is(errordomain::url, urlerror::timedOut) || (hopTimedOut_ && e.is(errordomain::url, urlerror::cancelled)))
        return finish(errorOutcome(Error(Error::timedOut)));
      if (e.is(errordomain::url, urlerror::cancelled)) return finish(cancelledOutcome());
      return finish(errorOutcome(Error(Error::network)));
    }
    if (!result.response || !result.response->isHttp) return finish(errorOutcome(Error(Error::invalidRedirect)));
    const SharedNoteResolver::HopResponse& response = *result.response;
    if (!response.url || !(*response.url == current_)) return finish(errorOutcome(Error(Error::invalidRedirect)));

    const int status = response.status;
    if (isRedirectStatus(status)) {
      // hops_ counts redirects already followed. With a limit of 5, after five have been followed
      // (hops_ = 5), the sixth redirect response fails.
      if (hops_ >= maximumRedirects_) return finish(errorOutcome(Error(Error::tooManyRedirects)));
      if (!response.location || response.location->empty())
        return finish(errorOutcome(Error(Error::invalidRedirect)));
      Url next;
      try {
        next = SharedNoteLink::redirectTarget(*response.location, current_);
        // If the target is already a canonical note, the call succeeds without requesting it.
        // Check failures are swallowed, so the target is requested as the next hop.
        try {
          if (auto note = SharedNoteLink::canonicalNote(SharedNoteLink::checked(next)))
            return finish(SharedNoteResolution{*note, std::nullopt, false});
        } catch (const Error&) {
        }
      } catch (const Error& e) {
        return finish(errorOutcome(e));
      }
      // The visited set is compared by string form; a target already requested ends the call as
      // redirectLoop.
      if (!visited_.insert(next.toString()).second) return finish(errorOutcome(Error(Error::redirectLoop)));
      if (callerCancelled()) return finish(cancelledOutcome());
      ++hops_;
      current_ = std::move(next);
      return sendHop();
    }
    // Any non-redirect status below 400 (for example 200) means the chain ended without a note.
    // Statuses of 400 and above other than 401 and 403 keep their code in httpStatus.
    if (status == 401 || status == 403) return finish(errorOutcome(Error(Error::loginRequired)));
    if (status < 400) return finish(errorOutcome(Error(Error::unresolvedShortLink)));
    return finish(errorOutcome(Error::httpStatusCode(status)));
  }

  // Later calls are ignored. Dropping both timers releases their Boxes. Cancelling hop_ makes an
  // in-flight request return cancelled, and that result is then dropped by the finished_ check.
  // Only a session the call made is aborted, since abort cancels every message on the session.
  void finish(SharedNoteResolution outcome) {
    if (finished_) return;
    finished_ = true;
    outcome_ = std::move(outcome);
    dropSource(deadline_);
    dropSource(hopTimer_);
    if (hop_) g_cancellable_cancel(hop_);
    if (ownsSession_ && session_) soup_session_abort(session_);
    post([](Call& self) { self.deliver(); });
  }

  // Disconnecting frees the handler's Box. Cancellation is checked again, so a cancel that arrives
  // after finish() still yields cancelled. Moving done_ out ensures it runs at most once.
  void deliver() {
    if (caller_ && handler_) {
      g_cancellable_disconnect(caller_, handler_);
      handler_ = 0;
    }
    SharedNoteResolution outcome = std::move(outcome_);
    // A cancelled caller never receives a result, even one found in time.
    if (callerCancelled()) outcome = cancelledOutcome();
    auto done = std::move(done_);
    done_ = nullptr;
    if (done) done(std::move(outcome));
  }

  SharedNoteResolver::HopLoader loader_;
  double timeout_;
  int maximumRedirects_;
  SharedNoteResolver::Completion done_;
  GMainContext* context_;
  SoupSession* session_ = nullptr;
  bool ownsSession_ = false;
  GCancellable* caller_ = nullptr;
  gulong handler_ = 0;
  GCancellable* hop_ = nullptr;
  GSource* deadline_ = nullptr;
  GSource* hopTimer_ = nullptr;
  // Incremented per hop; deliver closures compare against it.
  unsigned hopId_ = 0;
  // Set only by the current hop's timer; reset at each sendHop.
  bool hopTimedOut_ = false;
  bool finished_ = false;
  int hops_ = 0;
  Url current_;
  // String forms of every URL requested, including the start.
  std::set<std::string> visited_;
  SharedNoteResolution outcome_;
};

}  // namespace

// A null session stays null, and each Call then makes its own with makeSession().
SharedNoteResolver::SharedNoteResolver(SoupSession* session, double timeout, int maximumRedirects)
    : session_(session ? SOUP_SESSION(g_object_ref(session)) : nullptr),
      timeout_(clampTimeout(timeout)),
      maximumRedirects_(clampRedirects(maximumRedirects)) {}

SharedNoteResolver::SharedNoteResolver(HopLoader loadResponse, double timeout, int maximumRedirects)
    : loadResponse_(std::move(loadResponse)),
      timeout_(clampTimeout(timeout)),
      maximumRedirects_(clampRedirects(maximumRedirects)) {}

SharedNoteResolver::~SharedNoteResolver() {
  if (session_) g_object_unref(session_);
}

SoupSession* SharedNoteResolver::makeSession() {
  // The numbers are seconds: an 8 s I/O timeout and a 20 s idle timeout.
  SoupSession* session = soup_session_new_with_options("timeout", 8u, "idle-timeout", 20u, nullptr);
  soup_session_remove_feature_by_type(session, SOUP_TYPE_COOKIE_JAR);
  soup_session_remove_feature_by_type(session, SOUP_TYPE_CACHE);
  soup_session_remove_feature_by_type(session, SOUP_TYPE_AUTH_MANAGER);
  soup_session_remove_feature_by_type(session, SOUP_TYPE_CONTENT_SNIFFER);
  return session;
}

// make_shared is required because start() uses shared_from_this(). The local pointer goes away on
// return; the call then lives on through the Boxes held by its timers, jobs, handler or request,
// including the posted delivery job.
void SharedNoteResolver::resolve(const Url& link, GCancellable* cancellable, Completion done) const {
  auto call = std::make_shared<Call>(session_, loadResponse_, timeout_, maximumRedirects_, cancellable,
                                     std::move(done));
  call->start(link);
}

}  // namespace mrf
