#pragma once
// The application's modal alerts: a message and an informative text, both
// plain text (never markup), and buttons that carry their own Chinese titles,
// never GTK's stock ones, whose labels follow the process locale.
#include <gtkmm.h>

#include <functional>
#include <string>
#include <vector>

namespace mrf {

// An alert over `parent` (none: a window of its own) with `buttons` from left
// to right, `defaultButton` answering Return. `done` gets the index of the
// button that closed it, or -1 when it was closed otherwise (Escape). The
// dialog deletes itself once answered; the caller presents it.
Gtk::MessageDialog* makeAlert(Gtk::Window* parent, Gtk::MessageType type, const std::string& message,
                              const std::string& detail, const std::vector<std::string>& buttons,
                              int defaultButton, std::function<void(int)> done);

}  // namespace mrf
