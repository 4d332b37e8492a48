/*
 * Owns one WebKitWebView, whose load signals are routed to static callbacks with this object as
 * user data. load() arms a Clock timer; a commit or finish cancels it. If the timer fires first,
 * timedOut() reports a time-out and stops the load, setting swallowCancellation_ so that WebKit's
 * resulting cancellation is not reported a second time. Each script call heap-allocates a
 * PendingScript holding its completion. The async callback adopts it, converts the JSCValue
 * through JSON text, and calls the completion.
 */
#include "platform/gui/WebView.h"

#include <gtkmm/widget.h>
#include <webkit/webkit.h>

#include <cmath>

namespace mrf::gui {
namespace {

// Passed to WebKit as user data. Freed exactly once by evaluated or called, which adopt it into a
// unique_ptr.
struct PendingScript {
  WebView::Completion done;
};

// Takes ownership of both value and error; an error wins. undefined, null and unparsable JSON
// leave value as null Json, because Json::parse is run without exceptions and its discarded result
// is skipped.
JavascriptResult resultOf(JSCValue* value, GError* error) {
  JavascriptResult result;
  if (error) {
    result.error = classifyGError(error);
    g_error_free(error);
    return result;
  }
  if (!value) return result;
  if (!jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
    if (char* json = jsc_value_to_json(value, 0)) {
      if (auto parsed = Json::parse(json, nullptr, false); !parsed.is_discarded()) result.value = std::move(parsed);
      g_free(json);
    }
  }
  g_object_unref(value);
  return result;
}

void evaluated(GObject* source, GAsyncResult* async, gpointer data) {
  // Adopted first, so the PendingScript is freed even when done is empty.
  std::unique_ptr<PendingScript> pending(static_cast<PendingScript*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), async, &error);
  auto result = resultOf(value, error);
  if (pending->done) pending->done(result);
}

void called(GObject* source, GAsyncResult* async, gpointer data) {
  std::unique_ptr<PendingScript> pending(static_cast<PendingScript*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), async, &error);
  auto result = resultOf(value, error);
  if (pending->done) pending->done(result);
}

// Checks integers before general numbers, so 3 becomes int64 and 3.5 becomes double. Arrays become
// "av" with null items dropped, and objects recurse through argumentsVariant.
GVariant* variantOf(const Json& value) {
  if (value.is_boolean()) return g_variant_new_boolean(value.get<bool>());
  if (value.is_number_integer()) return g_variant_new_int64(value.get<std::int64_t>());
  if (value.is_number()) return g_variant_new_double(value.get<double>());
  if (value.is_string()) return g_variant_new_string(value.get_ref<const std::string&>().c_str());
  if (value.is_array()) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("av"));
    for (const auto& item : value) {
      if (GVariant* v = variantOf(item)) g_variant_builder_add(&builder, "v", v);
    }
    return g_variant_builder_end(&builder);
  }
  if (value.is_object()) return WebView::argumentsVariant(value);
  return nullptr;  // null has no variant form; the member is left out
}

}  // namespace

// A non-object gives an empty a{sv}. The builder's result is a floating reference.
GVariant* WebView::argumentsVariant(const Json& arguments) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  if (arguments.is_object()) {
    for (const auto& [key, item] : arguments.items()) {
      if (GVariant* v = variantOf(item)) g_variant_builder_add(&builder, "{sv}", key.c_str(), v);
    }
  }
  return g_variant_builder_end(&builder);
}

WebView::WebView(WebKitWebView* view, Clock& clock) : view_(view), clock_(clock) {
  // Sinks a floating reference or adds one; the destructor's unref releases it.
  g_object_ref_sink(view_);
  cancellable_ = g_cancellable_new();
  // The handlers get this as user data and are disconnected in the destructor before the view is
  // released.
  changedHandler_ = g_signal_connect(view_, "load-changed", G_CALLBACK(&WebView::onLoadChanged), this);
  failedHandler_ = g_signal_connect(view_, "load-failed", G_CALLBACK(&WebView::onLoadFailed), this);
  tlsHandler_ = g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(&WebView::onTlsFailed), this);
}

WebView::~WebView() {
  // Stops the timer first so timedOut never runs on a destroyed object. Cancelled script calls
  // still complete, but their callbacks touch only their PendingScript.
  cancelTimeout();
  g_signal_handler_disconnect(view_, changedHandler_);
  g_signal_handler_disconnect(view_, failedHandler_);
  g_signal_handler_disconnect(view_, tlsHandler_);
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  g_object_unref(view_);
}

Gtk::Widget& WebView::widget() { return *Glib::wrap(GTK_WIDGET(view_)); }

std::optional<std::string> WebView::uri() const {
  const char* text = webkit_web_view_get_uri(view_);
  // An empty URI also gives nullopt.
  if (!text || !*text) return std::nullopt;
  return std::string(text);
}

bool WebView::canGoBack() const { return webkit_web_view_can_go_back(view_); }
bool WebView::canGoForward() const { return webkit_web_view_can_go_forward(view_); }
bool WebView::isLoading() const { return webkit_web_view_is_loading(view_); }
void WebView::goBack() { webkit_web_view_go_back(view_); }
void WebView::goForward() { webkit_web_view_go_forward(view_); }
void WebView::reload() { webkit_web_view_reload(view_); }
void WebView::stopLoading() { webkit_web_view_stop_loading(view_); }

void WebView::load(const std::string& uri, double timeoutSeconds) {
  cancelTimeout();
  swallowCancellation_ = false;
  // Counted so that timedOut can tell whether its failure handler started a new load.
  ++loads_;
  webkit_web_view_load_uri(view_, uri.c_str());
  // A non-finite or non-positive timeout, e.g. 0 or NaN, loads without a timer.
  if (!std::isfinite(timeoutSeconds) || timeoutSeconds <= 0) return;
  timeoutUri_ = uri;
  timeout_ = clock_.schedule(timeoutSeconds, [this] { timedOut(); });
}

void WebView::cancelTimeout() {
  // Leaves timeout_ empty, which onLoadChanged reads as no time-out of ours pending.
  if (timeout_) timeout_->invalidate();
  timeout_.reset();
}

void WebView::timedOut() {
  // Emptied before the handler runs, so a load it starts arms a fresh timer.
  timeout_.reset();
  // Told before stopping, so what stopping brings (WebKit's cancellation,
  // which is swallowed, and the end of the load) follows a known failure.
  const unsigned long load = loads_;
  report(PortableError{errordomain::url, urlerror::timedOut, "请求超时。"}, timeoutUri_);
  if (load != loads_) return;  // the handler started another load
  // Set only for the load that timed out. onLoadFailed swallows the cancellation this stop brings,
  // once.
  swallowCancellation_ = true;
  webkit_web_view_stop_loading(view_);
}

void WebView::report(const PortableError& error, const std::string& uri) {
  if (loadFailed_) loadFailed_(error, uri);
}

void WebView::onLoadChanged(WebKitWebView*, int event, void* self) {
  // The time-out covers the wait for the response, as a request's time-out does.
  auto* web = static_cast<WebView*>(self);
  if (event == WEBKIT_LOAD_STARTED) {
    // A load the page or the user started replaces ours.
    if (!web->timeout_) web->swallowCancellation_ = false;
  }
  // For example, a load with a 10 s timeout that commits at 3 s can take any time to finish
  // without timing out.
  if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) web->cancelTimeout();
}

int WebView::onLoadFailed(WebKitWebView*, int, const char* uri, GError* error, void* self) {
  auto* web = static_cast<WebView*>(self);
  // Only WebKit's own network cancellation is swallowed, and only while the flag is set.
  const bool cancelled = g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
  if (web->swallowCancellation_ && cancelled) {
    web->swallowCancellation_ = false;
    return TRUE;  // already reported as a time-out
  }
  // Any reported failure ends the pending time-out.
  web->cancelTimeout();
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    // WebKit cancels its own network task when it refuses a certificate, and
    // now and then that cancellation arrives here in place of the certificate
    // error. Loads that the user or the application stop end in
    // WEBKIT_NETWORK_ERROR_CANCELLED instead.
    web->report(PortableError{errordomain::url, urlerror::secureConnectionFailed, error->message}, uri ? uri : "");
  } else {
    web->report(classifyGError(error), uri ? uri : "");
  }
  // TRUE keeps WebKit's error page away: it would be a load of its own (a
  // provisional start, a commit) showing an English message in the page.
  return TRUE;
}

int WebView::onTlsFailed(WebKitWebView*, const char* uri, void*, unsigned flags, void* self) {
  // Handled here, so no "load-failed" follows; the load still finishes.
  auto* web = static_cast<WebView*>(self);
  // Cancelled so a late timer does not add a time-out report for the same load.
  web->cancelTimeout();
  web->report(classifyCertificateErrors(flags), uri ? uri : "");
  return TRUE;
}

void WebView::evaluate(const std::string& script, const std::string& world, Completion done) {
  evaluate(view_, script, world, cancellable_, std::move(done));
}

void WebView::evaluate(WebKitWebView* view, const std::string& script, const std::string& world,
                       GCancellable* cancellable, Completion done) {
  auto* pending = new PendingScript{std::move(done)};
  // The script length is passed explicitly, and an empty world selects the page's own world.
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      world.empty() ? nullptr : world.c_str(), nullptr, cancellable, &evaluated,
                                      pending);
}

void WebView::callAsyncFunction(const std::string& body, const Json& arguments, const std::string& world,
                                Completion done) {
  // Freed in called, whether the call succeeds, fails or is cancelled.
  auto* pending = new PendingScript{std::move(done)};
  webkit_web_view_call_async_javascript_function(view_, body.c_str(), static_cast<gssize>(body.size()),
                                                 argumentsVariant(arguments), world.empty() ? nullptr : world.c_str(),
                                                 nullptr, cancellable_, &called, pending);
}

}  // namespace mrf::gui
