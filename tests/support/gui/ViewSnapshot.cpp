/*
 * Takes WebKit's snapshot of a view's visible region and spins the test main loop until it arrives
 * or the limit passes. The callback owns a heap-held shared pointer to the result, so an answer
 * that arrives late still writes into live state.
 */
#include "tests/support/gui/ViewSnapshot.h"

#include "tests/support/MainLoop.h"

#include <webkit/webkit.h>

#include <memory>

namespace mrf::test {

GdkTexture* snapshotView(WebKitWebView* view, std::chrono::milliseconds limit) {
  struct Shot {
    bool done = false;
    GdkTexture* texture = nullptr;
    ~Shot() {
      if (texture) g_object_unref(texture);
    }
  };
  auto shot = std::make_shared<Shot>();
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        // Taking the boxed pointer back into a unique_ptr frees it when the callback ends, whether
        // or not the wait is still running.
        std::unique_ptr<std::shared_ptr<Shot>> held(static_cast<std::shared_ptr<Shot>*>(data));
        (*held)->texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        (*held)->done = true;
      },
      new std::shared_ptr<Shot>(shot));
  runUntil([&] { return shot->done; }, limit);
  // The caller gets its own reference, because Shot's destructor drops the one the callback
  // stored.
  return shot->texture ? GDK_TEXTURE(g_object_ref(shot->texture)) : nullptr;
}

}  // namespace mrf::test
