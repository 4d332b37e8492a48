/*
 * Shows a WebKitWebView in a GTK window whose network session routes through the ServiceProxy
 * member. The load-changed and load-failed handlers set `finished_` or `failed_`, and load() turns
 * the main loop until one of them is set.
 */
#include "tests/support/gui/ProxiedWebView.h"

#include "tests/support/MainLoop.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace mrf::test {

using namespace std::chrono_literals;

ProxiedWebView::ProxiedWebView() {
  // The ephemeral session keeps no data on disk between tests.
  session_ = webkit_network_session_new_ephemeral();
  proxy_.configure(session_);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session_, nullptr));
  window_ = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window_), 480, 360);
  gtk_window_set_child(GTK_WINDOW(window_), GTK_WIDGET(view_));
  gtk_window_present(GTK_WINDOW(window_));
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
                     auto* me = static_cast<ProxiedWebView*>(self);
                     const char* uri = webkit_web_view_get_uri(view);
                     // Only a finished load of exactly the requested URI counts, so an older load
                     // finishing late is ignored.
                     if (event == WEBKIT_LOAD_FINISHED && uri && me->expected_ == uri) me->finished_ = true;
                   }),
                   this);
  g_signal_connect(view_, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError* error, gpointer self) -> gboolean {
                     // Cancelled loads are not failures; returning FALSE leaves them to other
                     // handlers.
                     if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return FALSE;
                     static_cast<ProxiedWebView*>(self)->failed_ = true;
                     return TRUE;
                   }),
                   this);
}

ProxiedWebView::~ProxiedWebView() {
  gtk_window_destroy(GTK_WINDOW(window_));
  g_object_unref(session_);
  // Lets teardown work queued by the destroyed window run before the next test.
  runFor(50ms);
}

bool ProxiedWebView::load(const std::string& uri) {
  finished_ = false;
  failed_ = false;
  expected_ = uri;
  webkit_web_view_load_uri(view_, uri.c_str());
  // Times out after 20 s.
  return runUntil([&] { return finished_ || failed_; }, 20s) && finished_;
}

}  // namespace mrf::test
