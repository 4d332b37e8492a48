// Benchmark build only: reports the local home page's first painted frame and quits.
#include "app/gui/AppDelegate.h"
#include "bench/startup/ShownReport.h"
#include "web/WorkspacePage.h"

#include <webkit/webkit.h>

namespace mrf {

void installStartupProbe(const Glib::RefPtr<Gtk::Application>& application, AppDelegate& delegate) {
  // Connected after the delegate's own handler: start-up has run when this one does.
  application->signal_activate().connect([application, &delegate] {
    WebKitWebView* view = delegate.mainWebView();
    if (!view) return;
    static bool armed = false;
    if (armed) return;
    armed = true;
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* web, WebKitLoadEvent event, gpointer app) {
                       const char* uri = webkit_web_view_get_uri(web);
                       if (event != WEBKIT_LOAD_FINISHED || !uri || WorkspacePage::localHome().toString() != uri) return;
                       bench::reportWhenPainted(GTK_WIDGET(web), [app] { static_cast<Gtk::Application*>(app)->quit(); });
                     }),
                     application.get());
  });
}

}  // namespace mrf
