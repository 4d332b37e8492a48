#pragma once
// Escape in the main window, seen before any of its widgets: the window's
// own uses of the key (closing a popover, a panel, an element's full
// screen) run on the press, and the release of a press the window used
// stays out of what has the keys. A press while a text field has the keys
// goes to the field first, whose input method may take it; the field hands
// a key it declined back through `escape`, and the release of such a press
// is the field's own while it still has the keys. Main thread only.
#include <gtkmm.h>

#include <functional>

namespace mrf {

struct EscapeHooks {
  // A text field has the keys, and the press is first its input method's.
  std::function<bool()> fieldHasKeys;
  // The window's use of a press (`down`) or release; true when it used it.
  std::function<bool(bool down)> escape;
  // A release went to the field: whatever the window kept of its press goes.
  std::function<void()> releasedInField;
};

void installEscapeMonitor(Gtk::Window& window, EscapeHooks hooks);

}  // namespace mrf
