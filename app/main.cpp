// Marrowfinch: one Gtk::Application (a second launch hands its links to the
// first), one delegate that lives for the whole run of the loop.
#include "app/StartupTimeline.h"
#include "app/gui/AppDelegate.h"
#include "kit/QuietUI.h"
#include "mrf/BuildConfig.h"
#include "platform/InputMethodMode.h"
#include "platform/MainDispatch.h"

#include <glib-unix.h>
#include <gtkmm.h>

#include <csignal>

#ifdef MRF_STARTUP_PROBE
namespace mrf {
void installStartupProbe(const Glib::RefPtr<Gtk::Application>& application, AppDelegate& delegate);
}
#endif

int main(int argc, char** argv) {
  mrf::startuptime::begin();
  mrf::markMainThread();
  mrf::inputmethod::preferSynchronousIbus();
  auto application = Gtk::Application::create(mrf::build::bundleIdentifier, Gio::Application::Flags::HANDLES_OPEN);
  // The display's icon theme is read once, on a GTK worker thread queued when
  // the theme is first asked for. A search path added after that read threw it
  // away, and the window's icon read the whole theme again on this thread while
  // the window was realized; so the bundle's icon folder joins first. We ship no
  // GResource, and GTK's own resource icon path, added at registration, would
  // throw the read away the same way.
  application->unset_resource_base_path();
  mrf::QuietUI::symbolFolder();
  auto delegate = mrf::AppDelegate::create(application);
  delegate->connect();
#ifdef MRF_STARTUP_PROBE
  mrf::installStartupProbe(application, *delegate);
#endif
  // A session ending (SIGTERM) or Ctrl+C in a terminal quits through the shut-down sequence.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        signal,
        +[](gpointer app) -> gboolean {
          static_cast<Gtk::Application*>(app)->quit();
          return G_SOURCE_CONTINUE;
        },
        application.get());
  }
  application->signal_startup().connect([] { mrf::startuptime::mark("application registered"); });
  mrf::startuptime::mark("GTK initialised, application created");
  return application->run(argc, argv);
}
