#pragma once
// The one place where a control's accessibility label, value and on/off state
// become GTK's accessible name, description and states, so that a screen
// reader hears them whatever else changes on the widget. GTK writes a
// widget's tooltip into its description: the value is put back after every
// tooltip change, and the tooltip comes back when the value goes.
// Main thread only.
#include <gtkmm.h>

#include <optional>

namespace mrf {

struct QuietAccessibility {
  QuietAccessibility() = delete;

  // How an on/off state reaches a screen reader: as pressed or not (a toggle
  // button), or as checked or not (one choice among several).
  enum class Toggle { pressed, checked };

  // The name. An empty label falls back to the widget's fallback name (a
  // button's title), so no widget is named by its type.
  static void setLabel(Gtk::Widget& widget, const Glib::ustring& label);
  static void setFallbackName(Gtk::Widget& widget, const Glib::ustring& name);
  static Glib::ustring name(const Gtk::Widget& widget);
  // The value, read after the name; none hands the description back to the tooltip.
  static void setValue(Gtk::Widget& widget, const std::optional<Glib::ustring>& value);
  static void setToggle(Gtk::Widget& widget, Toggle kind);
  static void setOn(Gtk::Widget& widget, bool on);
  // A role other than the widget's; only before the widget is first shown.
  static void setRole(Gtk::Widget& widget, GtkAccessibleRole role);

  // Text that changed for the user to hear: becomes the widget's name, and
  // reaches AT-SPI as a name-change event even when the text is the same.
  static void announce(Gtk::Widget& widget, const Glib::ustring& text);
};

}  // namespace mrf
