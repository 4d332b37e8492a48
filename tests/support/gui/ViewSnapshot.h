#pragma once
// What a real WebKitWebView shows, as WebKit's own snapshot of its visible
// region. The callback holds its own state, so a snapshot that comes after
// the wait gave up writes nowhere.
#include <chrono>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GdkTexture GdkTexture;

namespace mrf::test {

// A new reference to the view's visible region; null when none came in time.
GdkTexture* snapshotView(WebKitWebView* view, std::chrono::milliseconds limit = std::chrono::milliseconds(10000));

}  // namespace mrf::test
