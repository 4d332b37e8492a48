#pragma once
// Runs work once a widget's window has painted its next frame: the moment a
// person can first see what start-up put on the screen.
#include <functional>

typedef struct _GtkWidget GtkWidget;

namespace mrf {

// `then` runs once, after the paint of the next frame in which `widget` is
// drawn; never when the widget goes before that frame.
void afterNextPaint(GtkWidget* widget, std::function<void()> then);

}  // namespace mrf
