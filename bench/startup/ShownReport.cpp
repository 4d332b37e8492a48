/*
 * Prints one report after a view's first frame is painted, then quits. A tick callback runs once
 * on the next frame and connects afterPaint to that frame clock's after-paint signal. The handler
 * disconnects itself, prints and flushes the figures, frees the heap-held Pending and calls quit.
 */
#include "bench/startup/ShownReport.h"

#include "bench/startup/ProcessMemory.h"

#include <gtk/gtk.h>

#include <unistd.h>

#include <cstdio>

namespace mrf::bench {
namespace {

struct Pending {
  std::function<void()> quit;
  gulong handler = 0;
  GdkFrameClock* clock = nullptr;
};

void afterPaint(GdkFrameClock* clock, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  g_signal_handler_disconnect(clock, pending->handler);
  std::printf("MRF_SHOWN %ld %ld\n", residentTreeKiB(), residentKiB(getpid()));
  std::fflush(stdout);
  // Moved out first, because Pending is deleted before the call.
  auto quit = std::move(pending->quit);
  delete pending;
  quit();
}

}  // namespace

long residentTreeKiB() { return residentTreeKiB(getpid()); }

void reportWhenPainted(GtkWidget* view, std::function<void()> quit) {
  auto* pending = new Pending{std::move(quit)};
  gtk_widget_add_tick_callback(
      view,
      +[](GtkWidget*, GdkFrameClock* clock, gpointer data) -> gboolean {
        auto* p = static_cast<Pending*>(data);
        p->handler = g_signal_connect(clock, "after-paint", G_CALLBACK(afterPaint), p);
        return G_SOURCE_REMOVE;
      },
      pending, nullptr);
}

}  // namespace mrf::bench
