/*
 * A QuietButton whose action always routes to invoke, which runs a copy of the stored handler so a
 * handler that replaces itself still finishes.
 */
#include "kit/QuietActionButton.h"

#include "kit/QuietKitInternal.h"

namespace mrf {

using kit_internal::checkMainThread;

QuietActionButton::QuietActionButton() { setAction([this] { invoke(); }); }

QuietActionButton* QuietActionButton::withTitle(const Glib::ustring& title) {
  auto* button = Gtk::make_managed<QuietActionButton>();
  button->setTitle(title);
  return button;
}

void QuietActionButton::setHandler(std::function<void()> handler) {
  handler_ = std::move(handler);
  // The routing action is set again in case setAction replaced it since construction.
  setAction([this] { invoke(); });
}

void QuietActionButton::invoke() {
  checkMainThread("QuietActionButton::invoke");
  if (handler_) {
    auto handler = handler_;  // the handler may replace itself
    handler();
  }
}

}  // namespace mrf
