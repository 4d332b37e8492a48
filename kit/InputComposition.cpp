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

InputComposition::InputComposition(Gtk::Editable& field) : text_(textOf(field)), keys_(keysOf(text_)) {
  if (!keys_) return;
  g_object_ref(keys_);
  context_ =
      GTK_IM_CONTEXT(g_object_ref(gtk_event_controller_key_get_im_context(GTK_EVENT_CONTROLLER_KEY(keys_))));
  // The text widget's own pre-edit start handler (connected with the widget
  // as its data) is the deletion that resets; onStart replaces it.
  replacedStart_ = g_signal_lookup("preedit-start", GTK_TYPE_IM_CONTEXT);
  if (!g_signal_handlers_block_matched(context_, GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
                                       replacedStart_, 0, nullptr, nullptr, text_)) {
    replacedStart_ = 0;
  }
  handlers_[0] = g_signal_connect(context_, "preedit-start", G_CALLBACK(&InputComposition::onStart), this);
  handlers_[1] = g_signal_connect(context_, "preedit-end", G_CALLBACK(&InputComposition::onEnd), this);
  handlers_[2] =
      g_signal_connect(context_, "preedit-changed", G_CALLBACK(&InputComposition::onChanged), this);
}

InputComposition::~InputComposition() {
  if (!keys_) return;
  for (gulong handler : handlers_) g_signal_handler_disconnect(context_, handler);
  for (gulong connection : keyConnections_) g_signal_handler_disconnect(keys_, connection);
  if (replacedStart_) {
    g_signal_handlers_unblock_matched(context_, GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
                                      replacedStart_, 0, nullptr, nullptr, text_);
  }
  g_object_unref(context_);
  g_object_unref(keys_);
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

void InputComposition::onStart(GtkIMContext* context, gpointer self) {
  auto* composition = static_cast<InputComposition*>(self);
  composition->composing_ = true;
  if (!composition->replacedStart_ || !gtk_editable_get_editable(composition->text_) ||
      !gtk_editable_get_selection_bounds(composition->text_, nullptr, nullptr)) {
    return;
  }
  // An empty commit: the text widget deletes the selection as it does for
  // committed text, with its pending input-method reset cleared first.
  g_signal_emit_by_name(context, "commit", "");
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
