/*
 * Adapts WebKitGTK downloads to the MediaDownloadSource and MediaTransfer interfaces. WebKitSource
 * starts a download from a weakly held web view, records it in a process-wide set until WebKit
 * finalises it, wraps it in a WebKitTransfer and hands that over through the main loop.
 * WebKitTransfer turns the download's signals into delegate calls: destination choice (held back
 * until a delegate is set), progress, and one failure or finish. It also enforces an idle time-out
 * and declines authentication for the download's own host. The cancelled_ and done_ flags let the
 * first terminal event win and silence later ones. Handlers call shared_from_this, so a transfer
 * must be owned by a shared_ptr, as both factories here ensure.
 */
#include "downloads/gui/WebKitMediaDownloads.h"

#include <libsoup/soup.h>
#include <sys/statvfs.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <cerrno>
#include <set>

namespace mrf::gui {

namespace {

// Downloads started by a source, until WebKit finalises them.
std::set<WebKitDownload*>& started() {
  // Holds raw pointers only, no references, so it never keeps a download alive.
  static std::set<WebKitDownload*> downloads;
  return downloads;
}

// Runs as the GObject weak-ref notify when a download is finalised, so a later object at the same
// address is not taken for ours.
void forget(gpointer, GObject* download) { started().erase(reinterpret_cast<WebKitDownload*>(download)); }

// Null or empty URIs yield none without calling the parser.
std::optional<Url> parseUri(const char* uri) {
  if (!uri || !*uri) return std::nullopt;
  return Url::parse(uri);
}

// A null response yields a default MediaResponse.
MediaResponse responseOf(WebKitURIResponse* response) {
  MediaResponse result;
  if (!response) return result;
  result.url = parseUri(webkit_uri_response_get_uri(response));
  if (const char* mime = webkit_uri_response_get_mime_type(response)) result.mimeType = mime;
  if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response)) {
    // Status code and headers are filled only when WebKit exposes HTTP headers for the response.
    result.statusCode = static_cast<int>(webkit_uri_response_get_status_code(response));
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) result.headers.emplace_back(name, value);
  }
  const guint64 length = webkit_uri_response_get_content_length(response);
  // Lengths beyond the signed range become -1, e.g. G_MAXUINT64 maps to -1.
  result.expectedContentLength = length > static_cast<guint64>(INT64_MAX) ? -1 : static_cast<std::int64_t>(length);
  return result;
}

class WebKitTransfer final : public MediaTransfer, public std::enable_shared_from_this<WebKitTransfer> {
 public:
  // Takes its own reference to the download, released in the destructor. Signals get raw this as
  // data and are all disconnected by that data on destruction. The view is held weakly so a
  // transfer never keeps the page alive.
  WebKitTransfer(WebKitDownload* download, double timeoutSeconds)
      : download_(WEBKIT_DOWNLOAD(g_object_ref(download))), timeout_(timeoutSeconds) {
    if (WebKitURIRequest* request = webkit_download_get_request(download_)) {
      originalUrl_ = parseUri(webkit_uri_request_get_uri(request));
    }
    g_signal_connect(download_, "decide-destination", G_CALLBACK(&WebKitTransfer::onDecideDestination), this);
    g_signal_connect(download_, "received-data", G_CALLBACK(&WebKitTransfer::onReceivedData), this);
    g_signal_connect(download_, "failed", G_CALLBACK(&WebKitTransfer::onFailed), this);
    g_signal_connect(download_, "finished", G_CALLBACK(&WebKitTransfer::onFinished), this);
    if (WebKitWebView* view = webkit_download_get_web_view(download_)) {
      g_weak_ref_init(&view_, view);
      authenticateHandler_ = g_signal_connect(view, "authenticate", G_CALLBACK(&WebKitTransfer::onAuthenticate), this);
    } else {
      g_weak_ref_init(&view_, nullptr);
    }
    // Armed at once so a download that never responds still times out.
    armTimeout();
  }

  // Invalidating the timer first stops its callback, which captures this, from running later.
  // Dropping a live transfer cancels the WebKit download.
  ~WebKitTransfer() override {
    if (timer_) timer_->invalidate();
    g_signal_handlers_disconnect_by_data(download_, this);
    if (!done_ && !cancelled_) webkit_download_cancel(download_);
    if (auto* view = static_cast<GObject*>(g_weak_ref_get(&view_))) {
      if (authenticateHandler_) g_signal_handler_disconnect(view, authenticateHandler_);
      g_object_unref(view);
    }
    g_weak_ref_clear(&view_);
    g_object_unref(download_);
  }
  WebKitTransfer(const WebKitTransfer&) = delete;
  WebKitTransfer& operator=(const WebKitTransfer&) = delete;

  std::optional<Url> originalUrl() const override { return originalUrl_; }

  void setDelegate(MediaTransferDelegate* delegate) override {
    delegate_ = delegate;
    // The response may have come before anyone listened; WebKit waits for us.
    if (delegate_ && destinationPending_) {
      // decide() may make the delegate drop its last reference.
      auto keep = shared_from_this();
      decide();
    }
  }

  // Flags are set before WebKit is told, so the failed/finished signals that follow are swallowed
  // in ended().
  void cancel() override {
    if (cancelled_ || done_) return;
    cancelled_ = true;
    if (timer_) timer_->invalidate();
    // WebKit may report the cancellation at once or later; either way it is ours.
    webkit_download_cancel(download_);
  }

 private:
  // Activity moves the deadline; the timer itself is re-armed only when it
  // fires early, so a fast download does not churn timers per chunk.
  void armTimeout() {
    lastActivity_ = Clock::system().uptime();
    // Example: with a 30 s time-out and activity at 10 s, the timer still fires at 30 s, finds 20
    // s idle and reschedules for the remaining 10 s.
    if (!timer_ || !timer_->isValid()) schedule(timeout_);
  }

  void schedule(double delay) {
    if (done_ || cancelled_) return;
    timer_ = Clock::system().schedule(delay, [this] {
      auto keep = shared_from_this();
      timedOut();
    });
  }

  // Fires the time-out error once. cancel() sets cancelled_, and done_ makes any later ended()
  // return early.
  void timedOut() {
    if (done_ || cancelled_) return;
    const double idle = Clock::system().uptime() - lastActivity_;
    if (idle < timeout_) return schedule(timeout_ - idle);
    cancel();
    done_ = true;
    if (delegate_) {
      delegate_->failed(*this, PortableError{errordomain::url, urlerror::timedOut, "The request timed out."});
    }
  }

  // Clearing the pending flag first stops setDelegate from deciding twice. The transfer is
  // cancelled if the redirect is refused, no file is given, or a delegate call cancelled it
  // meanwhile.
  void decide() {
    destinationPending_ = false;
    MediaResponse response = responseOf(webkit_download_get_response(download_));
    if (response.url && originalUrl_ && !(*response.url == *originalUrl_)) {
      // WebKit followed redirects without telling; the final address is judged here.
      if (!delegate_->willRedirect(*this, response.url)) return cancel();
      if (!delegate_ || cancelled_) return cancel();
    }
    auto file = delegate_->decideDestination(*this, response, suggested_);
    if (!file || cancelled_) return cancel();
    destination_ = *file;
    // With overwriting off, WebKit will not replace a file already at the chosen path.
    webkit_download_set_allow_overwrite(download_, FALSE);
    webkit_download_set_destination(download_, file->c_str());
  }

  // A destination write error carries no errno; a disk that cannot even hold
  // what had arrived is full.
  PortableError classify(const GError* error) const {
    // Only destination errors with a known destination are reconsidered. Need is the larger of
    // bytes received and declared length, plus a 1 MiB margin. Example: 5 MiB free and 4.5 MiB
    // declared gives 5 < 5.5, so ENOSPC. A failing statvfs keeps the original error.
    PortableError portable = classifyGError(error);
    if (!g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_DESTINATION) || destination_.empty()) {
      return portable;
    }
    struct statvfs fs {};
    if (statvfs(destination_.parent_path().c_str(), &fs) != 0) return portable;
    const double available = static_cast<double>(fs.f_bavail) * static_cast<double>(fs.f_frsize);
    double needed = static_cast<double>(webkit_download_get_received_data_length(download_));
    if (WebKitURIResponse* response = webkit_download_get_response(download_)) {
      needed = std::max(needed, static_cast<double>(webkit_uri_response_get_content_length(response)));
    }
    if (available < needed + (1 << 20)) return PortableError{errordomain::posix, ENOSPC, portable.description};
    return portable;
  }

  // Each handler keeps the transfer alive: the delegate may drop it meanwhile.
  static gboolean onDecideDestination(WebKitDownload*, char* suggested, gpointer data) {
    auto keep = static_cast<WebKitTransfer*>(data)->shared_from_this();
    auto* self = keep.get();
    // Keeps the last non-empty suggestion; an empty one does not erase it.
    if (suggested && *suggested) self->suggested_ = suggested;
    self->armTimeout();
    if (self->cancelled_) return TRUE;
    // Decided now, or once the pipeline takes the transfer; never WebKit's default folder.
    self->destinationPending_ = true;
    if (self->delegate_) self->decide();
    return TRUE;
  }

  // Total stays -1 when the declared length is zero, missing or beyond int64 range.
  static void onReceivedData(WebKitDownload* download, guint64, gpointer data) {
    auto keep = static_cast<WebKitTransfer*>(data)->shared_from_this();
    auto* self = keep.get();
    if (self->cancelled_ || self->done_) return;
    self->armTimeout();
    if (!self->delegate_) return;
    const guint64 received = webkit_download_get_received_data_length(download);
    std::int64_t total = -1;
    if (WebKitURIResponse* response = webkit_download_get_response(download)) {
      const guint64 length = webkit_uri_response_get_content_length(response);
      if (length > 0 && length <= static_cast<guint64>(INT64_MAX)) total = static_cast<std::int64_t>(length);
    }
    self->delegate_->receivedData(*self, static_cast<std::int64_t>(received), total);
  }

  static void onFailed(WebKitDownload*, GError* error, gpointer data) { ended(data, error); }
  // Also emitted after "failed".
  static void onFinished(WebKitDownload*, gpointer data) { ended(data, nullptr); }

  // The timer is stopped on every call. Only the first of failed/finished passes done_, and
  // cancelled or delegate-less transfers report nothing.
  static void ended(gpointer data, const GError* error) {
    auto keep = static_cast<WebKitTransfer*>(data)->shared_from_this();
    auto* self = keep.get();
    if (self->timer_) self->timer_->invalidate();
    if (self->done_) return;
    self->done_ = true;
    if (self->cancelled_ || !self->delegate_) return;
    if (error) {
      self->delegate_->failed(*self, self->classify(error));
    } else {
      self->delegate_->finished(*self);
    }
  }

  // No credential is ever given for a download: the server's own refusal then
  // reaches the policy ("login"), and WebKit shows no dialog.
  static gboolean onAuthenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer data) {
    // Proxy challenges, other hosts and finished transfers return FALSE, leaving them to other
    // handlers. The host is compared case-insensitively with the original URL's.
    auto* self = static_cast<WebKitTransfer*>(data);
    if (self->done_ || !self->originalUrl_ || webkit_authentication_request_is_for_proxy(request)) return FALSE;
    const char* host = webkit_authentication_request_get_host(request);
    if (!host || g_ascii_strcasecmp(host, self->originalUrl_->hostLower().c_str()) != 0) return FALSE;
    webkit_authentication_request_authenticate(request, nullptr);
    return TRUE;
  }

  WebKitDownload* download_;
  double timeout_;
  GWeakRef view_;
  // Zero means no handler was connected, as when the download had no view.
  unsigned long authenticateHandler_ = 0;
  std::optional<Url> originalUrl_;
  std::optional<std::string> suggested_;
  std::filesystem::path destination_;
  MediaTransferDelegate* delegate_ = nullptr;
  std::shared_ptr<Timer> timer_;
  double lastActivity_ = 0;
  // True between WebKit asking for a destination and decide() running.
  bool destinationPending_ = false;
  bool cancelled_ = false;
  bool done_ = false;
};

class WebKitSource final : public MediaDownloadSource {
 public:
  // Weak, so the source never keeps the view alive.
  explicit WebKitSource(WebKitWebView* view) { g_weak_ref_init(&view_, view); }
  ~WebKitSource() override { g_weak_ref_clear(&view_); }
  WebKitSource(const WebKitSource&) = delete;
  WebKitSource& operator=(const WebKitSource&) = delete;

  std::optional<Url> currentUrl() const override {
    // g_weak_ref_get takes a non-const pointer and returns a strong reference, released below.
    auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(const_cast<GWeakRef*>(&view_)));
    if (!view) return std::nullopt;
    auto url = parseUri(webkit_web_view_get_uri(view));
    g_object_unref(view);
    return url;
  }

  // WebKitGTK takes a URI, not a request: the Referer cannot be set and the
  // time-out is ours.
  void download(const Request& request, std::function<void(std::shared_ptr<MediaTransfer>)> delivered) override {
    auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&view_));
    if (!view) {
      // Both branches deliver through the main loop, so the callback never runs inside download().
      postToMain([delivered = std::move(delivered)] { delivered(nullptr); });
      return;
    }
    WebKitDownload* download = webkit_web_view_download_uri(view, request.url.toString().c_str());
    g_object_unref(view);
    // Recorded before the weak ref so finalisation removes exactly this entry.
    started().insert(download);
    g_object_weak_ref(G_OBJECT(download), &forget, nullptr);
    std::shared_ptr<MediaTransfer> transfer = std::make_shared<WebKitTransfer>(download, request.timeoutSeconds);
    // The transfer holds its own reference, so the one from webkit_web_view_download_uri is
    // dropped.
    g_object_unref(download);
    postToMain([transfer, delivered = std::move(delivered)] { delivered(transfer); });
  }

 private:
  GWeakRef view_;
};

}  // namespace

std::unique_ptr<MediaDownloadSource> WebKitMediaDownloads::source(WebKitWebView* view) {
  return std::make_unique<WebKitSource>(view);
}

// Wraps a download not started by a source, with the default request time-out. It is not recorded
// in the set, so owns() is false for it.
std::shared_ptr<MediaTransfer> WebKitMediaDownloads::transfer(WebKitDownload* download) {
  return std::make_shared<WebKitTransfer>(download, MediaDownloadsEnvironment{}.requestTimeout);
}

// True only from start until WebKit finalises the download.
bool WebKitMediaDownloads::owns(WebKitDownload* download) { return started().count(download) != 0; }

}  // namespace mrf::gui
