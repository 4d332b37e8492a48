/*
 * Keeps one Record per widget, hung on its GObject under recordKey, made on first use by any
 * setter or announce and freed with the widget. Each setter stores its part in the record and then
 * re-derives the matching accessible property: label or fallback becomes the accessible label,
 * value or tooltip the description, and the on flag the pressed or checked state. The tooltip
 * handler connected when the record is made puts a set value back after GTK overwrites the
 * description. announce also forces a label change event and, for an unmapped widget, posts it
 * again from an idle callback after the first map.
 */
#include "kit/QuietAccessibility.h"

#include "kit/QuietKitInternal.h"

#include <gtk/gtk.h>

namespace mrf {

namespace {

// Every function here finds the widget's Record through this key, so reads and writes all share
// one record per widget.
constexpr const char* recordKey = "mrf-quiet-accessibility";

// Owned by the widget through g_object_set_data_full. A non-empty label hides the fallback; an
// empty value hands the description to the tooltip; an unset `on` means no state is written at
// all. announceOnMap marks an announcement waiting for a map, and mapHooked keeps the map handler
// to one connection.
struct Record {
  Glib::ustring label;
  Glib::ustring fallback;
  std::optional<Glib::ustring> value;
  QuietAccessibility::Toggle toggle = QuietAccessibility::Toggle::pressed;
  std::optional<bool> on;
  bool announceOnMap = false;
  bool mapHooked = false;
};

// A value that is set but empty still wins over the tooltip and gives an empty description; only
// an unset value lets a non-empty tooltip through, and with neither the property is reset.
void applyDescription(GtkWidget* widget, const Record& record) {
  auto* accessible = GTK_ACCESSIBLE(widget);
  if (record.value) {
    gtk_accessible_update_property(accessible, GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, record.value->c_str(), -1);
  } else if (const char* tip = gtk_widget_get_tooltip_text(widget); tip && *tip) {
    gtk_accessible_update_property(accessible, GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, tip, -1);
  } else {
    gtk_accessible_reset_property(accessible, GTK_ACCESSIBLE_PROPERTY_DESCRIPTION);
  }
}

// GTK sets the description from the tooltip before it notifies: the value
// goes back on top here.
void tooltipChanged(GObject* object, GParamSpec*, gpointer) {
  // With no value set, the description GTK took from the tooltip is left as it is.
  if (auto* record = static_cast<Record*>(g_object_get_data(object, recordKey))) {
    if (record->value) applyDescription(GTK_WIDGET(object), *record);
  }
}

// The first call for a widget allocates the record, hands its deletion to the widget's data
// destructor and connects the tooltip handler; later calls find the record, so the handler is
// connected only once.
Record& recordOf(Gtk::Widget& widget) {
  GObject* object = G_OBJECT(widget.gobj());
  if (auto* found = static_cast<Record*>(g_object_get_data(object, recordKey))) return *found;
  auto* made = new Record();
  g_object_set_data_full(object, recordKey, made, [](gpointer data) { delete static_cast<Record*>(data); });
  g_signal_connect(object, "notify::tooltip-text", G_CALLBACK(tooltipChanged), nullptr);
  return *made;
}

void applyName(Gtk::Widget& widget, const Record& record) {
  // When label and fallback are both empty the label property is reset rather than set to an empty
  // string.
  const Glib::ustring& name = record.label.empty() ? record.fallback : record.label;
  if (name.empty())
    gtk_accessible_reset_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL);
  else
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, name.c_str(), -1);
}

// Nothing is written until setOn has been called once, so setToggle alone changes no state. The
// other kind is reset first so only one is exposed: setToggle(checked) after setOn(true) clears
// pressed and sets checked to true.
void applyState(Gtk::Widget& widget, const Record& record) {
  if (!record.on) return;
  const auto value = *record.on ? GTK_ACCESSIBLE_TRISTATE_TRUE : GTK_ACCESSIBLE_TRISTATE_FALSE;
  auto* accessible = GTK_ACCESSIBLE(widget.gobj());
  if (record.toggle == QuietAccessibility::Toggle::checked) {
    gtk_accessible_reset_state(accessible, GTK_ACCESSIBLE_STATE_PRESSED);
    gtk_accessible_update_state(accessible, GTK_ACCESSIBLE_STATE_CHECKED, value, -1);
  } else {
    gtk_accessible_reset_state(accessible, GTK_ACCESSIBLE_STATE_CHECKED);
    gtk_accessible_update_state(accessible, GTK_ACCESSIBLE_STATE_PRESSED, value, -1);
  }
}

}  // namespace

// An empty label is stored too, which lets applyName fall back to the fallback name.
void QuietAccessibility::setLabel(Gtk::Widget& widget, const Glib::ustring& label) {
  kit_internal::checkMainThread("QuietAccessibility::setLabel");
  Record& record = recordOf(widget);
  record.label = label;
  applyName(widget, record);
}

// An unchanged name returns early; a new fallback is applied only while no label hides it,
// otherwise it waits in the record until the label is emptied.
void QuietAccessibility::setFallbackName(Gtk::Widget& widget, const Glib::ustring& name) {
  Record& record = recordOf(widget);
  if (record.fallback == name) return;
  record.fallback = name;
  if (record.label.empty()) applyName(widget, record);
}

// Looks up without creating a record, so a widget never configured here yields an empty string.
Glib::ustring QuietAccessibility::name(const Gtk::Widget& widget) {
  const auto* record = static_cast<const Record*>(g_object_get_data(G_OBJECT(widget.gobj()), recordKey));
  if (!record) return {};
  return record->label.empty() ? record->fallback : record->label;
}

// Clearing the value lets applyDescription fall back to the tooltip.
void QuietAccessibility::setValue(Gtk::Widget& widget, const std::optional<Glib::ustring>& value) {
  kit_internal::checkMainThread("QuietAccessibility::setValue");
  Record& record = recordOf(widget);
  record.value = value;
  applyDescription(widget.gobj(), record);
}

void QuietAccessibility::setToggle(Gtk::Widget& widget, Toggle kind) {
  Record& record = recordOf(widget);
  record.toggle = kind;
  applyState(widget, record);
}

void QuietAccessibility::setOn(Gtk::Widget& widget, bool on) {
  Record& record = recordOf(widget);
  record.on = on;
  applyState(widget, record);
}

// Writes the property directly; nothing is kept in the record.
void QuietAccessibility::setRole(Gtk::Widget& widget, GtkAccessibleRole role) {
  g_object_set(G_OBJECT(widget.gobj()), "accessible-role", role, nullptr);
}

void QuietAccessibility::announce(Gtk::Widget& widget, const Glib::ustring& text) {
  kit_internal::checkMainThread("QuietAccessibility::announce");
  Record& record = recordOf(widget);
  // GTK posts a name change only when the name differs.
  if (record.label == text && !text.empty())
    gtk_accessible_reset_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL);
  // The reset above makes this update a change even for repeated text, so announcing the same word
  // twice posts two name changes.
  record.label = text;
  applyName(widget, record);
  // A widget just shown is on the accessibility bus only once it is mapped:
  // the change is posted again then, or nobody would hear the first one.
  if (widget.get_mapped()) return;
  // Set on each announcement while unmapped and cleared by the map handler, so several
  // announcements before the map post one repeat, with the latest label.
  record.announceOnMap = true;
  // The map handler stays connected after it fires and does nothing while announceOnMap is clear.
  if (!record.mapHooked) {
    record.mapHooked = true;
    g_signal_connect(widget.gobj(), "map", G_CALLBACK(+[](GtkWidget* shown, gpointer) {
      auto* pending = static_cast<Record*>(g_object_get_data(G_OBJECT(shown), recordKey));
      if (!pending || !pending->announceOnMap) return;
      pending->announceOnMap = false;
      // The reference is dropped by g_object_unref as the idle source's destroy notify, so the
      // widget outlives the pending callback.
      g_object_ref(shown);
      g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, [](gpointer data) -> gboolean {
        auto* mapped = GTK_WIDGET(data);
        auto* again = static_cast<Record*>(g_object_get_data(G_OBJECT(data), recordKey));
        // By idle time the widget may be unmapped again or its label emptied; then nothing is
        // posted. Otherwise reset then update, so identical text still counts as a change.
        if (again && !again->label.empty() && gtk_widget_get_mapped(mapped)) {
          gtk_accessible_reset_property(GTK_ACCESSIBLE(mapped), GTK_ACCESSIBLE_PROPERTY_LABEL);
          gtk_accessible_update_property(GTK_ACCESSIBLE(mapped), GTK_ACCESSIBLE_PROPERTY_LABEL, again->label.c_str(), -1);
        }
        // Runs once per map that found an announcement pending.
        return G_SOURCE_REMOVE;
      }, shown, g_object_unref);
    }), nullptr);
  }
}

}  // namespace mrf
