#pragma once
// The small modal window that asks for an account name: one entry, "继续" as
// the default button and "取消". It answers once, with the text exactly as
// typed or with nothing when cancelled or closed.
#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>

#include "kit/InputComposition.h"

namespace mrf {

class AccountNamePrompt : public Gtk::Window {
 public:
  using Answer = std::function<void(std::optional<std::string>)>;
  // Shows the prompt over `parent` and deletes itself after answering.
  static AccountNamePrompt* ask(Gtk::Window* parent, const std::string& title, const std::string& initial,
                                Answer answer);

  Gtk::Entry& entry() { return entry_; }
  void accept();
  void cancel();

 private:
  AccountNamePrompt(Gtk::Window* parent, const std::string& title, const std::string& initial, Answer answer);
  void finish(std::optional<std::string> value);

  Answer answer_;
  Gtk::Box box_{Gtk::Orientation::VERTICAL, 10};
  Gtk::Label message_;
  Gtk::Label informative_;
  Gtk::Entry entry_;
  // Typing a name over the offered one keeps its first composed key.
  InputComposition composition_{entry_};
  Gtk::Box buttons_{Gtk::Orientation::HORIZONTAL, 8};
  Gtk::Button cancel_{"取消"};
  Gtk::Button continue_{"继续"};
  bool answered_ = false;
};

}  // namespace mrf
