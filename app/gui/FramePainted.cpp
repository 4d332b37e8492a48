#include "app/gui/FramePainted.h"

#include <gtk/gtk.h>

namespace mrf {

namespace {

using Work = std::function<void()>;

struct Waiting {
  Work then;
  gulong painted = 0;
};

void painted(GdkFrameClock* clock, gpointer data) {
  auto* waiting = static_cast<Waiting*>(data);
  Work then = std::move(waiting->then);
  g_signal_handler_disconnect(clock, waiting->painted);  // frees `waiting`
  then();
}

}  // namespace

void afterNextPaint(GtkWidget* widget, Work then) {
  // The tick comes in the frame's update phase; its paint follows in the same frame.
  gtk_widget_add_tick_callback(
      widget,
      +[](GtkWidget*, GdkFrameClock* clock, gpointer data) -> gboolean {
        auto* waiting = new Waiting{std::move(*static_cast<Work*>(data))};
        waiting->painted = g_signal_connect_data(
            clock, "after-paint", G_CALLBACK(painted), waiting,
            +[](gpointer done, GClosure*) { delete static_cast<Waiting*>(done); }, GConnectFlags(0));
        return G_SOURCE_REMOVE;
      },
      new Work(std::move(then)), +[](gpointer data) { delete static_cast<Work*>(data); });
}

}  // namespace mrf
