#pragma once
// Whether a text field's input method holds uncommitted (pre-edit) text. GTK
// keeps the field's input-method context private to its text widget, but the
// key controller it feeds is public: we listen to that context's pre-edit
// signals. Main thread only; the field must outlive this object.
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

  GtkIMContext* context_ = nullptr;
  bool composing_ = false;
  gulong handlers_[3] = {0, 0, 0};
};

}  // namespace mrf
