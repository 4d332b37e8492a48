#pragma once
#include <gtkmm.h>

namespace mrf {

// Top-down column of panel rows.
class QuietColumn : public Gtk::Box {
 public:
  explicit QuietColumn(int spacing = 0);
};

}  // namespace mrf
