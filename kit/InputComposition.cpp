#include "kit/InputComposition.h"

namespace mrf {
namespace {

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

GtkIMContext* contextOf(GtkEditable* editable) {
  GListModel* controllers = gtk_widget_observe_controllers(GTK_WIDGET(editable));
  GtkIMContext* found = nullptr;
  const guint count = g_list_model_get_n_items(controllers);
  for (guint i = 0; i < count && !found; ++i) {
    auto* controller = static_cast<GtkEventController*>(g_list_model_get_item(controllers, i));
    if (GTK_IS_EVENT_CONTROLLER_KEY(controller)) {
      found = gtk_event_controller_key_get_im_context(GTK_EVENT_CONTROLLER_KEY(controller));
    }
    g_object_unref(controller);
  }
  g_object_unref(controllers);
  return found;
}

}  // namespace

InputComposition::InputComposition(Gtk::Editable& field) : text_(textOf(field)), context_(contextOf(text_)) {
  if (!context_) return;
  g_object_ref(context_);
  keys_ = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys_, GTK_PHASE_CAPTURE);
  g_signal_connect(keys_, "key-pressed", G_CALLBACK(&InputComposition::onKey), this);
  gtk_widget_add_controller(GTK_WIDGET(text_), keys_);
  handlers_[0] = g_signal_connect(context_, "preedit-start", G_CALLBACK(&InputComposition::onStart), this);
  handlers_[1] = g_signal_connect(context_, "preedit-end", G_CALLBACK(&InputComposition::onEnd), this);
  handlers_[2] = g_signal_connect(context_, "preedit-changed", G_CALLBACK(&InputComposition::onChanged), this);
}

InputComposition::~InputComposition() {
  if (!context_) return;
  for (gulong handler : handlers_) {
    if (handler) g_signal_handler_disconnect(context_, handler);
  }
  g_object_unref(context_);
  gtk_widget_remove_controller(GTK_WIDGET(text_), keys_);
}

gboolean InputComposition::onKey(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state,
                                 gpointer self) {
  auto* composition = static_cast<InputComposition*>(self);
  constexpr auto shortcuts = GdkModifierType(GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK | GDK_META_MASK);
  if (composition->composing_ || (state & shortcuts) || !gtk_editable_get_editable(composition->text_)) return false;
  const gunichar typed = gdk_keyval_to_unicode(keyval);
  if (typed && g_unichar_isprint(typed) &&
      gtk_editable_get_selection_bounds(composition->text_, nullptr, nullptr)) {
    gtk_editable_delete_selection(composition->text_);
  }
  // The key itself still goes on to the field and its input method.
  return false;
}

void InputComposition::onStart(GtkIMContext*, gpointer self) { static_cast<InputComposition*>(self)->composing_ = true; }

void InputComposition::onEnd(GtkIMContext*, gpointer self) { static_cast<InputComposition*>(self)->composing_ = false; }

void InputComposition::onChanged(GtkIMContext* context, gpointer self) {
  char* text = nullptr;
  gtk_im_context_get_preedit_string(context, &text, nullptr, nullptr);
  // Some input methods report changes without a start; an empty pre-edit is none.
  static_cast<InputComposition*>(self)->composing_ = text && *text;
  g_free(text);
}

}  // namespace mrf
