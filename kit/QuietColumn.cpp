/*
 * A vertical Gtk::Box that passes its spacing straight through.
 */
#include "kit/QuietColumn.h"

namespace mrf {

QuietColumn::QuietColumn(int spacing) : Gtk::Box(Gtk::Orientation::VERTICAL, spacing) {}

}  // namespace mrf
