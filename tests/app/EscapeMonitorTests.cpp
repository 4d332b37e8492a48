// The main window's Escape monitor with real key events, on a display of the
// suite's own with a window manager: the release of a press a text field
// used reaches that field while it keeps the keys, and stays out of what has
// them once the press closed it; the window's own presses and releases are
// its own.
#include "app/gui/EscapeMonitor.h"
#include "kit/InputComposition.h"
#include "platform/MainDispatch.h"
#include "tests/app/AppProcess.h"

#include <gtest/gtest.h>
#include <gtkmm/init.h>

#include <cstdlib>

namespace mrf::apptest {
namespace {

using namespace std::chrono_literals;

enum class Start { inTheField, elsewhere };
enum class Press { keepsTheField, closesTheField };

struct Case {
  const char* name;
  Start start;
  Press press;
  // Who heard the release.
  bool fieldHeardIt;
  bool buttonHeardIt;
  std::vector<bool> windowSaw;  // the window's escape(down) calls, in order
};
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const Case cases[] = {
    {"AFieldThatKeepsTheKeysHearsTheRelease", Start::inTheField, Press::keepsTheField, true, false, {true}},
    {"AFieldThePressClosedLeavesTheReleaseToNoOne", Start::inTheField, Press::closesTheField, false, false,
     {true, false}},
    {"TheWindowHasItsOwnPressAndRelease", Start::elsewhere, Press::keepsTheField, false, false, {true, false}},
};

class EscapeMonitorTest : public ::testing::TestWithParam<Case> {};

TEST_P(EscapeMonitorTest, TheReleaseGoesWhereItsPressWent) {
  const Case& c = GetParam();
  Gtk::Window window;
  window.set_title("escape-monitor");
  window.set_default_size(300, 120);
  Gtk::Box box(Gtk::Orientation::VERTICAL, 0);
  Gtk::Entry field;
  Gtk::Button button("按钮");
  box.append(field);
  box.append(button);
  window.set_child(box);

  std::vector<bool> windowSaw;
  bool consumed = false;
  EscapeHooks hooks;
  hooks.fieldHasKeys = [&] {
    Gtk::Widget* focus = window.get_focus();
    return focus && (focus == &field || focus->is_ancestor(field));
  };
  hooks.escape = [&](bool down) {
    windowSaw.push_back(down);
    if (down) {
      consumed = true;
      if (c.press == Press::closesTheField) {
        field.set_visible(false);
        button.grab_focus();
      }
      return true;
    }
    return std::exchange(consumed, false);
  };
  hooks.releasedInField = [&] { consumed = false; };
  installEscapeMonitor(window, hooks);
  InputComposition composition(field);
  composition.onDeclinedKey([&](guint keyval, Gdk::ModifierType) {
    return keyval == GDK_KEY_Escape && hooks.escape(true);
  });

  int fieldReleases = 0, buttonReleases = 0;
  auto count = [](GtkEventController* keys, int* heard) {
    g_signal_connect(keys, "key-released",
                     G_CALLBACK(+[](GtkEventControllerKey*, guint keyval, guint, GdkModifierType, gpointer data) {
                       if (keyval == GDK_KEY_Escape) ++*static_cast<int*>(data);
                     }),
                     heard);
  };
  ASSERT_TRUE(InputComposition::keyController(field));
  count(InputComposition::keyController(field), &fieldReleases);
  auto buttonKeys = Gtk::EventControllerKey::create();
  button.add_controller(buttonKeys);
  count(GTK_EVENT_CONTROLLER(buttonKeys->gobj()), &buttonReleases);

  window.present();
  ASSERT_TRUE(waitFor([&] { return window.is_active() && !windowsNamed("escape-monitor").empty(); }, 10s));
  if (c.start == Start::inTheField) {
    field.grab_focus();
  } else {
    button.grab_focus();
  }
  pause(100ms);
  keys({"Escape"});
  ASSERT_TRUE(waitFor([&] { return !windowSaw.empty(); }, 5s)) << "the press never came";
  pause(300ms);
  EXPECT_EQ(fieldReleases, c.fieldHeardIt ? 1 : 0);
  EXPECT_EQ(buttonReleases, c.buttonHeardIt ? 1 : 0);
  EXPECT_EQ(windowSaw, c.windowSaw);
  window.unset_child();
}

INSTANTIATE_TEST_SUITE_P(Escapes, EscapeMonitorTest, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace mrf::apptest

int main(int argc, char** argv) {
  mrf::markMainThread();
  ::testing::InitGoogleTest(&argc, argv);
  // Real key events need a window manager's focus, on a display no other suite types into.
  if (!mrf::apptest::startDisplay()) {
    fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  setenv("DISPLAY", mrf::apptest::display().c_str(), 1);
  setenv("GDK_BACKEND", "x11", 1);
  setenv("GTK_IM_MODULE", "gtk-im-context-simple", 1);
  gtk_init();
  Gtk::init_gtkmm_internals();
  const int status = RUN_ALL_TESTS();
  // GDK ends the process when its server goes while it is connected.
  gdk_display_close(gdk_display_get_default());
  mrf::apptest::stopDisplay();
  return status;
}
