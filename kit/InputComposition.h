#pragma once
// Whether a text field's input method holds uncommitted (pre-edit) text. GTK
// keeps the field's input-method context private to its text widget, but the
// key controller it feeds is public: we listen to that context's pre-edit
// signals. Main thread only; the field must outlive this object.
//
// It also replaces a selection as the key that starts a composition arrives.
// GTK 4.8's text widget deletes the selection only when the composition has
// started; that clears the primary selection, whose handler resets the input
// method, and ibus (answering each key before its pre-edit arrives) then
// drops the composition's first key: "nihao" typed over a selected name left
// the field empty. Deleted before the key reaches the input method, the
// selection leaves nothing to reset mid-composition.
#include <gtkmm.h>

namespace mrf {

class InputComposition {
 public:
  explicit InputComposition(Gtk::Editable& field);
  ~InputComposition();
  InputComposition(const InputComposition&) = delete;
  InputComposition& operator=(const InputComposition&) = delete;

  bool composing() const { return composing_; }
  // The context watched (none when the field has no input method).
  GtkIMContext* context() const { return context_; }

 private:
  static void onStart(GtkIMContext*, gpointer self);
  static void onEnd(GtkIMContext*, gpointer self);
  static void onChanged(GtkIMContext* context, gpointer self);
  static gboolean onKey(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state, gpointer self);

  GtkEditable* text_ = nullptr;
  GtkIMContext* context_ = nullptr;
  GtkEventController* keys_ = nullptr;
  bool composing_ = false;
  gulong handlers_[3] = {0, 0, 0};
};

}  // namespace mrf
