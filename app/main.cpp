// Marrowfinch: one Gtk::Application (a second launch hands its links to the
// first), one delegate that lives for the whole run of the loop.
#include "app/StartupTimeline.h"
#include "app/gui/AppDelegate.h"
#include "mrf/BuildConfig.h"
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
  auto application = Gtk::Application::create(mrf::build::bundleIdentifier, Gio::Application::Flags::HANDLES_OPEN);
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
