#include "kit/InputComposition.h"

namespace mrf {
namespace {

// The field of a context some composition watches, for the emission hook;
// counted, as a field can have several watchers.
struct Watched {
  GtkEditable* text = nullptr;
  int watchers = 0;
  ~Watched() {
    if (text) g_object_remove_weak_pointer(G_OBJECT(text), reinterpret_cast<gpointer*>(&text));
  }
};
constexpr const char* watchedKey = "mrf-input-composition";

void watch(GtkIMContext* context, GtkEditable* text) {
  auto* watched = static_cast<Watched*>(g_object_get_data(G_OBJECT(context), watchedKey));
  if (!watched) {
    watched = new Watched;
    watched->text = text;
    g_object_add_weak_pointer(G_OBJECT(text), reinterpret_cast<gpointer*>(&watched->text));
    g_object_set_data_full(G_OBJECT(context), watchedKey, watched,
                           [](gpointer data) { delete static_cast<Watched*>(data); });
  }
  ++watched->watchers;
}

void unwatch(GtkIMContext* context) {
  auto* watched = static_cast<Watched*>(g_object_get_data(G_OBJECT(context), watchedKey));
  if (watched && --watched->watchers == 0) g_object_set_data(G_OBJECT(context), watchedKey, nullptr);
}

// An entry delegates editing to its GtkText, whose key controller carries
// the input-method context.
GtkEditable* textOf(Gtk::Editable& field) {
  GtkEditable* editable = GTK_EDITABLE(field.gobj());
  for (GtkEditable* delegate = gtk_editable_get_delegate(editable); delegate;
       delegate = gtk_editable_get_delegate(editable)) {
    if (delegate == editable) break;
    editable = delegate;
  }
  return editable;
}

GtkEventController* keysOf(GtkEditable* editable) {
  GListModel* controllers = gtk_widget_observe_controllers(GTK_WIDGET(editable));
  GtkEventController* found = nullptr;
  const guint count = g_list_model_get_n_items(controllers);
  for (guint i = 0; i < count && !found; ++i) {
    auto* controller = static_cast<GtkEventController*>(g_list_model_get_item(controllers, i));
    if (GTK_IS_EVENT_CONTROLLER_KEY(controller) &&
        gtk_event_controller_key_get_im_context(GTK_EVENT_CONTROLLER_KEY(controller))) {
      found = controller;
    }
    g_object_unref(controller);
  }
  g_object_unref(controllers);
  return found;
}

}  // namespace

GtkEventController* InputComposition::keyController(Gtk::Editable& field) { return keysOf(textOf(field)); }

InputComposition::InputComposition(Gtk::Editable& field) {
  GtkEditable* text = textOf(field);
  keys_ = keysOf(text);
  if (!keys_) return;
  context_ = gtk_event_controller_key_get_im_context(GTK_EVENT_CONTROLLER_KEY(keys_));
  // Weak: the field's text widget owns its controller and context, and an
  // input method that answers after the field went must find nothing here.
  for (gpointer* part : {reinterpret_cast<gpointer*>(&keys_), reinterpret_cast<gpointer*>(&context_)}) {
    g_object_add_weak_pointer(G_OBJECT(*part), part);
  }
  // Emission hooks run before every handler of a signal, so the selection
  // goes before the text widget's own pre-edit start handler, whatever way
  // it was connected, finds it.
  static const gulong replacing = [] {
    return g_signal_add_emission_hook(g_signal_lookup("preedit-start", GTK_TYPE_IM_CONTEXT), 0,
                                      &InputComposition::beforeStart, nullptr, nullptr);
  }();
  (void)replacing;
  watch(context_, text);
  handlers_[0] = g_signal_connect(context_, "preedit-start", G_CALLBACK(&InputComposition::onStart), this);
  handlers_[1] = g_signal_connect(context_, "preedit-end", G_CALLBACK(&InputComposition::onEnd), this);
  handlers_[2] =
      g_signal_connect(context_, "preedit-changed", G_CALLBACK(&InputComposition::onChanged), this);
}

InputComposition::~InputComposition() {
  if (context_) {
    unwatch(context_);
    for (gulong handler : handlers_) g_signal_handler_disconnect(context_, handler);
  }
  if (keys_) {
    for (gulong connection : keyConnections_) g_signal_handler_disconnect(keys_, connection);
  }
  for (gpointer* part : {reinterpret_cast<gpointer*>(&keys_), reinterpret_cast<gpointer*>(&context_)}) {
    if (*part) g_object_remove_weak_pointer(G_OBJECT(*part), part);
  }
}

void InputComposition::onDeclinedKey(KeyHandler handler) {
  if (!keys_) return;
  keyHandlers_.push_back(std::make_unique<KeyHandler>(std::move(handler)));
  // After the text widget's own handler, which only tidies up and never
  // takes the key.
  keyConnections_.push_back(g_signal_connect(keys_, "key-pressed", G_CALLBACK(&InputComposition::onKey),
                                             keyHandlers_.back().get()));
}

gboolean InputComposition::onKey(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state,
                                 gpointer handler) {
  return (*static_cast<KeyHandler*>(handler))(keyval, static_cast<Gdk::ModifierType>(state));
}

gboolean InputComposition::beforeStart(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  if (count < 1) return TRUE;
  auto* context = GTK_IM_CONTEXT(g_value_get_object(&values[0]));
  auto* watched = static_cast<Watched*>(g_object_get_data(G_OBJECT(context), watchedKey));
  GtkEditable* text = watched ? watched->text : nullptr;
  if (!text || !gtk_editable_get_editable(text) ||
      !gtk_editable_get_selection_bounds(text, nullptr, nullptr)) {
    return TRUE;
  }
  // An empty commit: the text widget deletes the selection as it does for
  // committed text, with its pending input-method reset cleared first.
  g_signal_emit_by_name(context, "commit", "");
  return TRUE;
}

void InputComposition::onStart(GtkIMContext*, gpointer self) {
  static_cast<InputComposition*>(self)->composing_ = true;
}

void InputComposition::onEnd(GtkIMContext*, gpointer self) {
  static_cast<InputComposition*>(self)->composing_ = false;
}

void InputComposition::onChanged(GtkIMContext* context, gpointer self) {
  char* text = nullptr;
  gtk_im_context_get_preedit_string(context, &text, nullptr, nullptr);
  // Some input methods report changes without a start; an empty pre-edit is none.
  static_cast<InputComposition*>(self)->composing_ = text && *text;
  g_free(text);
}

}  // namespace mrf
