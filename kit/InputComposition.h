#pragma once
// A text field's input method, watched from the field's side. GTK keeps the
// field's input-method context private to its text widget, but the key
// controller it feeds is public. Main thread only; a field that goes first
// leaves this object inert.
//
// Keys: the input method sees every key first. The controller emits
// key-pressed only for a key its input method declined (ibus's nested and
// synchronous modes answer at once; fcitx5's asynchronous mode declines by
// putting the same event back, which then passes through unfiltered), so a
// handler given to onDeclinedKey never hears a key the input method took,
// whether it composes in the field, in its own window or nothing at all.
//
// Selection: a composition that starts over a selection replaces it the way
// committed text does. GTK 4.8's text widget deletes the selection in its
// own pre-edit start handler, after the key that started the composition
// has scheduled an input-method reset; the deletion clears the primary
// selection, whose handler runs that reset, and ibus drops the composition's
// first key ("nihao" over a selected name left "ihao"). The commit path
// cancels the pending reset before it deletes, so the selection is deleted
// through it, from an emission hook that runs before every handler of the
// pre-edit start. Nothing is deleted before the input method has answered,
// so a key it takes as a command (fcitx5 pinyin's ";" quick phrase) leaves
// the selection alone.
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <vector>

namespace mrf {

class InputComposition {
 public:
  explicit InputComposition(Gtk::Editable& field);
  ~InputComposition();
  InputComposition(const InputComposition&) = delete;
  InputComposition& operator=(const InputComposition&) = delete;

  // A pre-edit shows in the field. A composition the input method shows in
  // its own window is not seen here; key decisions never rest on this.
  bool composing() const { return composing_; }
  // The context watched (none when the field has no input method, or is gone).
  GtkIMContext* context() const { return context_; }

  // `handler` hears each key press the input method declined, before the
  // field's own key bindings (activate, stop-search); true when it used the
  // key, which then goes no further.
  using KeyHandler = std::function<bool(guint keyval, Gdk::ModifierType state)>;
  void onDeclinedKey(KeyHandler handler);

  // The key controller of `field`'s text widget that asks its input method
  // (not a new reference); null when it has none.
  static GtkEventController* keyController(Gtk::Editable& field);

 private:
  static gboolean beforeStart(GSignalInvocationHint*, guint count, const GValue* values, gpointer);
  static void onStart(GtkIMContext*, gpointer self);
  static void onEnd(GtkIMContext*, gpointer self);
  static void onChanged(GtkIMContext* context, gpointer self);
  static gboolean onKey(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state, gpointer handler);

  GtkIMContext* context_ = nullptr;
  GtkEventController* keys_ = nullptr;
  bool composing_ = false;
  gulong handlers_[3] = {0, 0, 0};
  std::vector<std::unique_ptr<KeyHandler>> keyHandlers_;
  std::vector<gulong> keyConnections_;
};

}  // namespace mrf
