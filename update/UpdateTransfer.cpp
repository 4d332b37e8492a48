/*
 * Runs one HTTP exchange through libsoup on the calling thread's main context, passing the body to
 * handlers in chunks under an idle timer and a total timer. start builds a self-owning
 * UpdateTransfer, links the caller's UpdateCancellation to the exchange's own cancellable, and
 * sends. onSent reads the headers, then readNext and onRead loop until end of body, an error, a
 * cancellation or a timer. Every ending goes through finish, which acts once, removes the timers
 * and the cancel link, and calls the complete handler. postToContext is the shared way to run work
 * later on a chosen context.
 */
#include "update/UpdateTransfer.h"

#include <libsoup/soup.h>

namespace mrf {

UpdateCancellation::UpdateCancellation() : cancellable_(g_cancellable_new()) {}
UpdateCancellation::~UpdateCancellation() { g_object_unref(cancellable_); }
void UpdateCancellation::cancel() { g_cancellable_cancel(cancellable_); }
bool UpdateCancellation::isCancelled() const { return g_cancellable_is_cancelled(cancellable_); }

SoupSession* makeUpdateSession(unsigned ioTimeoutSeconds) {
  // The session removes the cookie jar, cache and auth manager, so no cookies, cached responses or
  // stored credentials take part in update requests.
  SoupSession* session = soup_session_new_with_options("timeout", ioTimeoutSeconds, nullptr);
  // A plain session has neither a cookie jar nor a cache; drop the stored
  // credentials (auth manager) as well.
  soup_session_remove_feature_by_type(session, SOUP_TYPE_COOKIE_JAR);
  soup_session_remove_feature_by_type(session, SOUP_TYPE_CACHE);
  soup_session_remove_feature_by_type(session, SOUP_TYPE_AUTH_MANAGER);
  return session;
}

PortableError transferCancelledError() {
  return PortableError{errordomain::url, urlerror::cancelled, "cancelled"};
}

namespace {
struct Posted {
  // The callable lives on the heap. runPosted returns G_SOURCE_REMOVE, so it runs once, and
  // freePosted deletes it when the source is destroyed.
  std::function<void()> work;
};
gboolean runPosted(gpointer data) {
  static_cast<Posted*>(data)->work();
  return G_SOURCE_REMOVE;
}
void freePosted(gpointer data) { delete static_cast<Posted*>(data); }
}  // namespace

// Uses the calling thread's default context; GLib returns NULL for the global default context, and
// attaching to NULL attaches there.
void postToContext(std::function<void()> work) { postToContext(g_main_context_get_thread_default(), std::move(work)); }

void postToContext(GMainContext* context, std::function<void()> work) {
  GSource* source = g_idle_source_new();
  g_source_set_callback(source, runPosted, new Posted{std::move(work)}, freePosted);
  g_source_attach(source, context);
  // The context holds its own reference to the attached source, so releasing this one leaves the
  // source alive until it runs.
  g_source_unref(source);
}

namespace {
// The caller may cancel from any thread, even from inside its own handlers;
// the exchange's own cancellable is cancelled at the next iteration of the
// exchange's context, where libsoup runs it, so the exchange never ends inside
// the caller's cancellation.
struct CancelLink {
  GCancellable* own;
  GMainContext* context;
};
void freeCancelLink(gpointer data) {
  auto* link = static_cast<CancelLink*>(data);
  // Releases the references taken when the link was made in start.
  g_object_unref(link->own);
  g_main_context_unref(link->context);
  delete link;
}
gboolean cancelOwn(gpointer own) {
  g_cancellable_cancel(static_cast<GCancellable*>(own));
  return G_SOURCE_REMOVE;
}
}  // namespace

// GCancellable calls this on whichever thread cancelled. It schedules cancelOwn on the exchange's
// context with its own reference to the cancellable, so the link may be freed before the idle
// source runs.
void UpdateTransfer::onCallerCancelled(GCancellable*, gpointer data) {
  auto* link = static_cast<CancelLink*>(data);
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, cancelOwn, g_object_ref(link->own), g_object_unref);
  g_source_attach(source, link->context);
  g_source_unref(source);
}

std::string UpdateTransfer::uriText(SoupMessage* message) {
  GUri* uri = soup_message_get_uri(message);
  if (!uri) return {};
  char* text = g_uri_to_string(uri);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

UpdateTransfer::~UpdateTransfer() {
  if (idleTimer_) {
    g_source_destroy(idleTimer_);
    g_source_unref(idleTimer_);
  }
  if (totalTimer_) {
    g_source_destroy(totalTimer_);
    g_source_unref(totalTimer_);
  }
  if (stream_) g_object_unref(stream_);
  if (message_) g_object_unref(message_);
  if (link_) g_cancellable_disconnect(cancellation_->cancellable(), link_);
  if (cancellable_) g_object_unref(cancellable_);
  if (session_) g_object_unref(session_);
  if (context_) g_main_context_unref(context_);
}

void UpdateTransfer::start(SoupSession* session, SoupMessage* message, TransferLimits limits,
                           std::shared_ptr<UpdateCancellation> cancellation, Handlers handlers,
                           std::size_t chunkSize) {
  // self_ keeps the transfer alive until finish moves it out; each pending callback also carries
  // its own shared_ptr copy.
  std::shared_ptr<UpdateTransfer> t(new UpdateTransfer());
  t->session_ = static_cast<SoupSession*>(g_object_ref(session));
  // The caller's reference to the message is taken without adding one, and the destructor releases
  // it.
  t->message_ = message;
  t->context_ = g_main_context_ref_thread_default();
  t->cancellation_ = cancellation ? std::move(cancellation) : std::make_shared<UpdateCancellation>();
  t->handlers_ = std::move(handlers);
  t->limits_ = limits;
  // A chunk size of 0 falls back to 65,536 bytes.
  t->buffer_.resize(chunkSize == 0 ? 65536 : chunkSize);
  t->self_ = t;

  // Redirects are not followed, and the cookie jar, cache and auth features are disabled for this
  // message as well.
  soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
  soup_message_disable_feature(message, SOUP_TYPE_COOKIE_JAR);
  soup_message_disable_feature(message, SOUP_TYPE_CACHE);
  soup_message_disable_feature(message, SOUP_TYPE_AUTH_MANAGER);

  // The exchange has its own cancellable, cancelled by the caller's handle
  // and by the exchange itself when it stops early.
  t->cancellable_ = g_cancellable_new();
  t->link_ = g_cancellable_connect(t->cancellation_->cancellable(), G_CALLBACK(onCallerCancelled),
                                   new CancelLink{static_cast<GCancellable*>(g_object_ref(t->cancellable_)),
                                                  g_main_context_ref(t->context_)},
                                   freeCancelLink);
  // An already cancelled handle makes finish run on a later iteration of the calling context, so
  // complete never runs inside start.
  if (t->cancellation_->isCancelled()) {
    postToContext([t] { t->finish(std::make_exception_ptr(SystemError(transferCancelledError()))); });
    return;
  }
  // limits.total and limits.idle are in seconds and converted to milliseconds, e.g. 300 becomes
  // 300,000.
  t->totalTimer_ = g_timeout_source_new(static_cast<guint>(limits.total * 1000));
  g_source_set_callback(t->totalTimer_, onTotalTimeout, t.get(), nullptr);
  g_source_attach(t->totalTimer_, t->context_);
  t->touch();
  // The heap shared_ptr passed as user data keeps the transfer alive until onSent takes and
  // deletes it.
  soup_session_send_async(session, message, G_PRIORITY_DEFAULT, t->cancellable_, onSent,
                          new std::shared_ptr<UpdateTransfer>(t));
}

// Each call replaces the idle timer, so it fires only after limits_.idle seconds with no response
// or data; after finish no new timer is made.
void UpdateTransfer::touch() {
  if (done_) return;
  if (idleTimer_) {
    g_source_destroy(idleTimer_);
    g_source_unref(idleTimer_);
  }
  idleTimer_ = g_timeout_source_new(static_cast<guint>(limits_.idle * 1000));
  g_source_set_callback(idleTimer_, onIdleTimeout, this, nullptr);
  g_source_attach(idleTimer_, context_);
}

// Both timers mark timedOut_ and cancel the exchange's cancellable. The pending operation then
// fails with G_IO_ERROR_CANCELLED, which errorFrom reports as timed out.
gboolean UpdateTransfer::onIdleTimeout(gpointer data) {
  auto* t = static_cast<UpdateTransfer*>(data);
  t->timedOut_ = true;
  g_cancellable_cancel(t->cancellable_);
  return G_SOURCE_REMOVE;
}

gboolean UpdateTransfer::onTotalTimeout(gpointer data) { return onIdleTimeout(data); }

std::exception_ptr UpdateTransfer::errorFrom(GError* error) {
  PortableError portable;
  // A cancellation is reported as timed out when a timer caused it, otherwise as the caller's
  // cancellation; other errors are classified by classifyGError.
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    portable = timedOut_ ? PortableError{errordomain::url, urlerror::timedOut, "timed out"} : transferCancelledError();
  } else {
    portable = classifyGError(error);
  }
  return std::make_exception_ptr(SystemError(std::move(portable)));
}

void UpdateTransfer::onSent(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<UpdateTransfer>> holder(static_cast<std::shared_ptr<UpdateTransfer>*>(data));
  auto& t = *holder;
  GError* error = nullptr;
  GInputStream* stream = soup_session_send_finish(SOUP_SESSION(source), result, &error);
  // After finish, a late completion is drained: its stream and error are freed and nothing else
  // happens.
  if (t->done_) {
    if (stream) g_object_unref(stream);
    g_clear_error(&error);
    return;
  }
  if (!stream) {
    auto e = t->errorFrom(error);
    g_error_free(error);
    t->finish(e);
    return;
  }
  t->stream_ = stream;
  t->touch();
  SoupMessageHeaders* headers = soup_message_get_response_headers(t->message_);
  // Only a plain Content-Length body with no Content-Encoding sets announced_. Otherwise it is
  // left as it was, and the short-body check in onRead runs only when it is not negative.
  if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
      !soup_message_headers_get_one(headers, "Content-Encoding")) {
    t->announced_ = soup_message_headers_get_content_length(headers);
  }
  try {
    // A response handler that throws ends the exchange with its exception.
    if (t->handlers_.response) t->handlers_.response(t->message_);
  } catch (...) {
    t->finish(std::current_exception());
    return;
  }
  t->readNext();
}

void UpdateTransfer::readNext() {
  // Each read carries its own shared_ptr copy, so the transfer outlives the read even after finish
  // drops self_.
  g_input_stream_read_async(stream_, buffer_.data(), buffer_.size(), G_PRIORITY_DEFAULT,
                            cancellable_, onRead, new std::shared_ptr<UpdateTransfer>(self_));
}

void UpdateTransfer::onRead(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<UpdateTransfer>> holder(static_cast<std::shared_ptr<UpdateTransfer>*>(data));
  auto& t = *holder;
  GError* error = nullptr;
  gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
  if (t->done_) {
    g_clear_error(&error);
    return;
  }
  if (n < 0) {
    auto e = t->errorFrom(error);
    g_error_free(error);
    t->finish(e);
    return;
  }
  if (n == 0) {
    // A body that ends before its announced length is a lost connection,
    // whatever the TLS layer made of the close.
    if (t->announced_ >= 0 && t->received_ < t->announced_) {
      t->finish(std::make_exception_ptr(
          SystemError(PortableError{errordomain::url, urlerror::networkConnectionLost, "connection lost"})));
      return;
    }
    t->finish(nullptr);
    return;
  }
  t->received_ += n;
  t->touch();
  try {
    if (t->handlers_.data) t->handlers_.data(t->buffer_.data(), static_cast<std::size_t>(n));
  } catch (...) {
    t->finish(std::current_exception());
    return;
  }
  // Cancellation is checked after each chunk, so one requested inside the data handler stops the
  // loop here instead of waiting for the next read to fail.
  if (g_cancellable_is_cancelled(t->cancellable_) || t->cancellation_->isCancelled()) {
    t->finish(std::make_exception_ptr(SystemError(transferCancelledError())));
    return;
  }
  t->readNext();
}

void UpdateTransfer::finish(std::exception_ptr error) {
  // Only the first call acts; later ones return at once.
  if (done_) return;
  done_ = true;
  // keep holds the last self reference until finish returns, so the object is not destroyed during
  // teardown even when no callback copy remains.
  auto keep = std::move(self_);
  if (idleTimer_) {
    g_source_destroy(idleTimer_);
    g_source_unref(idleTimer_);
    idleTimer_ = nullptr;
  }
  if (totalTimer_) {
    g_source_destroy(totalTimer_);
    g_source_unref(totalTimer_);
    totalTimer_ = nullptr;
  }
  // Nothing of this exchange may go on once it has an outcome.
  if (link_) {
    g_cancellable_disconnect(cancellation_->cancellable(), link_);
    link_ = 0;
  }
  // On error the exchange's cancellable is cancelled so any pending operation ends; on success the
  // stream is closed synchronously first.
  if (error) g_cancellable_cancel(cancellable_);
  if (stream_) {
    if (!error) g_input_stream_close(stream_, nullptr, nullptr);
    g_object_unref(stream_);
    stream_ = nullptr;
  }
  // complete is moved out and all handlers cleared before it is called, so what they captured is
  // released and none of them can be called again.
  auto complete = std::move(handlers_.complete);
  handlers_ = {};
  if (complete) complete(error);
}

}  // namespace mrf
