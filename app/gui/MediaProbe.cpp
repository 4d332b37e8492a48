/*
 * Wraps a WebKitWebView as a MediaPage. The URL and the downloads come from the view's media
 * download source, made once at construction, and probes evaluate script in the view while it
 * still exists. The view is held through a GWeakRef, so once it is destroyed every probe answers
 * with no value.
 */
#include "app/gui/MediaProbe.h"

#include "downloads/gui/WebKitMediaDownloads.h"
#include "platform/gui/WebView.h"

#include <webkit/webkit.h>

namespace mrf::gui {

namespace {

class WebKitMediaPage final : public MediaPage {
 public:
  explicit WebKitMediaPage(WebKitWebView* view) : source_(WebKitMediaDownloads::source(view)) {
    g_weak_ref_init(&view_, view);
  }
  ~WebKitMediaPage() override { g_weak_ref_clear(&view_); }
  WebKitMediaPage(const WebKitMediaPage&) = delete;
  WebKitMediaPage& operator=(const WebKitMediaPage&) = delete;

  std::optional<Url> currentUrl() const override { return source_->currentUrl(); }

  void probe(const std::string& script, const std::string& world,
             std::function<void(std::optional<Json>)> done) override {
    // g_weak_ref_get returns a strong reference or null; the reference is released once the
    // evaluation has been started.
    auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&view_));
    if (!view) {
      // Posted to the main loop, so a missing view never calls `done` from inside probe itself.
      postToMain([done = std::move(done)] { done(std::nullopt); });
      return;
    }
    WebView::evaluate(view, script, world, nullptr, [done = std::move(done)](const JavascriptResult& result) {
      // Any script error becomes an absent result; otherwise the evaluated value is passed on as
      // it came.
      if (result.error) return done(std::nullopt);
      done(result.value);
    });
    g_object_unref(view);
  }

  MediaDownloadSource& downloadSource() override { return *source_; }

 private:
  GWeakRef view_;
  std::unique_ptr<MediaDownloadSource> source_;
};

}  // namespace

std::shared_ptr<MediaPage> mediaPage(WebKitWebView* view) { return std::make_shared<WebKitMediaPage>(view); }

}  // namespace mrf::gui
