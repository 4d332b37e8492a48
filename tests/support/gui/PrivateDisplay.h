#pragma once
// An X server of the test's own, optionally with a window manager, so a suite
// that needs stacking, moves or focus never disturbs the suites that share the
// display of xvfb-run. Call before gtk_init(); it sets DISPLAY.
namespace mrf::test {

// Starts Xvfb (and openbox when asked) and points DISPLAY at it; both end with
// the process. Returns false when either could not be started.
bool startPrivateDisplay(bool withWindowManager);

}  // namespace mrf::test
