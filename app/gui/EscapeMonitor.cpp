#include "app/gui/EscapeMonitor.h"

#include <gtkmm/eventcontrollerlegacy.h>

#include <memory>
#include <utility>

namespace mrf {

void installEscapeMonitor(Gtk::Window& window, EscapeHooks hooks) {
  // Events, not a key controller: the release that follows a press some
  // field consumed for us must be swallowed too, and a key controller only
  // swallows releases of the presses it handled itself.
  auto controller = Gtk::EventControllerLegacy::create();
  controller->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  auto leftToField = std::make_shared<bool>(false);
  controller->signal_event().connect(
      [hooks = std::move(hooks), leftToField](const std::shared_ptr<const Gdk::Event>& event) -> bool {
        const auto type = event->get_event_type();
        if ((type != Gdk::Event::Type::KEY_PRESS && type != Gdk::Event::Type::KEY_RELEASE) ||
            event->get_keyval() != GDK_KEY_Escape) {
          return false;
        }
        if (type == Gdk::Event::Type::KEY_RELEASE) {
          // The field's key controller saw the press and waits for its
          // release; once the press has closed the field, the release stays
          // out of what has the keys now.
          if (std::exchange(*leftToField, false) && hooks.fieldHasKeys()) {
            hooks.releasedInField();
            return false;
          }
          return hooks.escape(false);
        }
        *leftToField = hooks.fieldHasKeys();
        return !*leftToField && hooks.escape(true);
      },
      false);
  window.add_controller(controller);
}

}  // namespace mrf
