/*
 * Builds the account-name window and delivers one answer. ask() creates it on the heap, shows it
 * and focuses the entry. The Continue button, Return in the entry, Cancel, Escape and closing the
 * window all end in finish(), which hides the window, schedules its deletion and calls the answer.
 */
#include "app/gui/AccountNamePrompt.h"

#include "kit/QuietAccessibility.h"

namespace mrf {

AccountNamePrompt* AccountNamePrompt::ask(Gtk::Window* parent, const std::string& title, const std::string& initial,
                                          Answer answer) {
  // No one else owns it: finish() deletes it, so it lives until it has answered.
  auto* prompt = new AccountNamePrompt(parent, title, initial, std::move(answer));
  prompt->present();
  prompt->entry_.grab_focus();
  return prompt;
}

AccountNamePrompt::AccountNamePrompt(Gtk::Window* parent, const std::string& title, const std::string& initial,
                                     Answer answer)
    : answer_(std::move(answer)) {
  set_modal(true);
  set_resizable(false);
  set_hide_on_close(false);
  if (parent) set_transient_for(*parent);
  set_title(title);
  // User text is shown as typed, never as markup.
  message_.set_text(title);
  message_.add_css_class("heading");
  message_.set_xalign(0);
  informative_.set_text("名称仅用于在这台电脑上区分账号。");
  informative_.set_xalign(0);
  informative_.set_wrap(true);
  entry_.set_text(initial);
  entry_.set_placeholder_text("账号名称");
  QuietAccessibility::setLabel(entry_, "账号名称");
  entry_.set_size_request(250, 24);
  entry_.set_activates_default(true);
  continue_.add_css_class("suggested-action");
  buttons_.set_halign(Gtk::Align::END);
  buttons_.append(cancel_);
  buttons_.append(continue_);
  box_.set_margin(18);
  box_.append(message_);
  box_.append(informative_);
  box_.append(entry_);
  box_.append(buttons_);
  set_child(box_);
  set_default_widget(continue_);
  continue_.signal_clicked().connect([this] { accept(); });
  cancel_.signal_clicked().connect([this] { cancel(); });
  // Connected before the default handler and returning true, so closing never destroys the window
  // by itself; cancel() handles it once.
  signal_close_request().connect(
      [this] {
        cancel();
        return true;
      },
      false);
  auto keys = Gtk::EventControllerKey::create();
  keys->signal_key_pressed().connect(
      [this](guint key, guint, Gdk::ModifierType) {
        // Other keys go on to the entry.
        if (key != GDK_KEY_Escape) return false;
        cancel();
        return true;
      },
      false);
  add_controller(keys);
}

void AccountNamePrompt::accept() { finish(std::string(entry_.get_text())); }

void AccountNamePrompt::cancel() { finish(std::nullopt); }

void AccountNamePrompt::finish(std::optional<std::string> value) {
  // Later calls, such as a close after accepting, do nothing.
  if (answered_) return;
  answered_ = true;
  // Taken out of the member, so a second call finds nothing while this call still runs the answer
  // from the local copy.
  auto answer = std::move(answer_);
  hide();
  // The window goes once the current event is over.
  Glib::signal_idle().connect_once([this] { delete this; });
  if (answer) answer(std::move(value));
}

}  // namespace mrf
