#include "workspace/WebKitViewPort.h"

#include <cmath>

#include "platform/gui/WebView.h"

namespace mrf {
namespace {

gui::WebView::Completion adapt(WebViewPort::Completion done) {
  return [done = std::move(done)](const gui::JavascriptResult& result) {
    if (done) done(ScriptResult{result.value, result.error});
  };
}

}  // namespace

WebKitViewPort::WebKitViewPort(std::shared_ptr<gui::WebView> view) : view_(std::move(view)) {}

Gtk::Widget& WebKitViewPort::widget() { return view_->widget(); }

std::optional<Url> WebKitViewPort::url() const {
  auto uri = view_->uri();
  if (!uri) return std::nullopt;
  if (auto parsed = Url::parse(*uri)) return parsed;
  return Url::parseEncodingInvalid(*uri);
}

bool WebKitViewPort::canGoBack() const { return view_->canGoBack(); }
bool WebKitViewPort::canGoForward() const { return view_->canGoForward(); }
bool WebKitViewPort::isLoading() const { return view_->isLoading(); }
void WebKitViewPort::goBack() { view_->goBack(); }
void WebKitViewPort::goForward() { view_->goForward(); }
void WebKitViewPort::reload() { view_->reload(); }
void WebKitViewPort::stopLoading() { view_->stopLoading(); }

void WebKitViewPort::load(const Url& url, double timeout) { view_->load(url.toString(), timeout); }

void WebKitViewPort::evaluate(const std::string& script, Completion done) {
  view_->evaluate(script, focusWorldName, adapt(std::move(done)));
}

void WebKitViewPort::callAsyncFunction(const std::string& body, const Json& arguments, Completion done) {
  view_->callAsyncFunction(body, arguments, focusWorldName, adapt(std::move(done)));
}

void WebKitViewPort::scrollBy(double dx, double dy) {
  if (!std::isfinite(dx) || !std::isfinite(dy)) return;
  view_->callAsyncFunction("window.scrollBy(dx, dy); return null;", Json{{"dx", dx}, {"dy", dy}}, focusWorldName,
                           nullptr);
}

}  // namespace mrf
