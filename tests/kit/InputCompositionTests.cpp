// A text field's composition over a selection, watched by the kit: the
// selection goes before any handler of the pre-edit start runs (the text
// widget's own deletion there resets the input method and loses the
// composition's first key), and a field that goes first leaves its watcher
// inert.
#include <gtest/gtest.h>

#include <memory>

#include "kit/InputComposition.h"
#include "tests/kit/KitTestSupport.h"

namespace mrf {
namespace {

// What the field holds when the pre-edit start reaches its handlers: an
// emission hook added after the kit's own runs after it and before them.
struct AtHandlers {
  std::string text;
  bool selected = false;
  bool reached = false;
};

struct Case {
  const char* name;
  bool selected;
  // Another watcher of the same field, gone before the composition starts.
  bool secondWatcherGone;
  const char* textAtHandlers;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class Composition : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override { kittest::prepareKit(); }
};

TEST_P(Composition, TheSelectionGoesBeforeTheFieldsOwnStart) {
  const Case& c = GetParam();
  Gtk::Window window;
  Gtk::Entry field;
  window.set_child(field);
  kittest::showAndSettle(window);
  field.set_text("旧的名字");
  field.grab_focus();
  field.select_region(c.selected ? 0 : 2, c.selected ? -1 : 2);
  InputComposition composition(field);
  ASSERT_TRUE(composition.context());
  if (c.secondWatcherGone) {
    InputComposition gone(field);
  }

  AtHandlers seen;
  const guint signal = g_signal_lookup("preedit-start", GTK_TYPE_IM_CONTEXT);
  struct Probe {
    Gtk::Entry* field;
    AtHandlers* seen;
  } probe{&field, &seen};
  const gulong hook = g_signal_add_emission_hook(
      signal, 0,
      [](GSignalInvocationHint*, guint, const GValue*, gpointer data) -> gboolean {
        auto* p = static_cast<Probe*>(data);
        p->seen->text = p->field->get_text();
        p->seen->selected =
            gtk_editable_get_selection_bounds(GTK_EDITABLE(p->field->gobj()), nullptr, nullptr);
        p->seen->reached = true;
        return TRUE;
      },
      &probe, nullptr);
  g_signal_emit_by_name(composition.context(), "preedit-start");
  g_signal_remove_emission_hook(signal, hook);

  ASSERT_TRUE(seen.reached);
  EXPECT_EQ(seen.text, c.textAtHandlers);
  EXPECT_FALSE(seen.selected);
  EXPECT_TRUE(composition.composing());
  g_signal_emit_by_name(composition.context(), "preedit-end");
  EXPECT_FALSE(composition.composing());
}

const Case cases[] = {
    {"OverASelection", true, false, ""},
    {"WithAnotherWatcherGone", true, true, ""},
    {"WithoutASelection", false, false, "旧的名字"},
};

INSTANTIATE_TEST_SUITE_P(Fields, Composition, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& param) {
                           return std::string(param.param.name);
                         });

TEST(CompositionOfAFieldGone, LetsItsContextGoWithIt) {
  kittest::prepareKit();
  Gtk::Window window;
  auto field = std::make_unique<Gtk::Entry>();
  window.set_child(*field);
  kittest::showAndSettle(window);
  auto composition = std::make_unique<InputComposition>(*field);
  ASSERT_TRUE(composition->context());
  GObject* context = G_OBJECT(composition->context());
  g_object_add_weak_pointer(context, reinterpret_cast<gpointer*>(&context));
  window.unset_child();
  field.reset();
  kittest::settle(20);
  // Kept alive, the context would still call the gone field's own handlers.
  EXPECT_FALSE(context);
  EXPECT_FALSE(composition->context());
  composition.reset();
  if (context) g_object_remove_weak_pointer(context, reinterpret_cast<gpointer*>(&context));
}

}  // namespace
}  // namespace mrf
