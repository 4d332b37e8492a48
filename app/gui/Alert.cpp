/*
 * Builds a modal message dialog whose buttons each answer with their own index, and wraps the
 * response so the dialog deletes itself.
 */
#include "app/gui/Alert.h"

namespace mrf {

Gtk::MessageDialog* makeAlert(Gtk::Window* parent, Gtk::MessageType type, const std::string& message,
                              const std::string& detail, const std::vector<std::string>& buttons,
                              int defaultButton, std::function<void(int)> done) {
  auto* dialog = new Gtk::MessageDialog(message, false, type, Gtk::ButtonsType::NONE, true);
  if (parent) dialog->set_transient_for(*parent);
  if (!detail.empty()) dialog->set_secondary_text(detail, false);
  const int count = static_cast<int>(buttons.size());
  for (int index = 0; index < count; ++index) dialog->add_button(buttons[index], index);
  dialog->set_default_response(defaultButton);
  dialog->signal_response().connect([dialog, count, done = std::move(done)](int response) {
    dialog->hide();
    Glib::signal_idle().connect_once([dialog] { delete dialog; });
    // Any response outside the button indices, such as the negative one from Escape or closing, is
    // reported as -1.
    if (done) done(response >= 0 && response < count ? response : -1);
  });
  return dialog;
}

}  // namespace mrf
