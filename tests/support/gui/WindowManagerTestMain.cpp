// The main of GUI suites that need a window manager of their own (window
// activation, focus): an X server and openbox that no other suite shares.
#include "platform/MainDispatch.h"
#include "tests/support/gui/PrivateDisplay.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>

#include <cstdio>

int main(int argc, char** argv) {
  mrf::markMainThread();
  ::testing::InitGoogleTest(&argc, argv);
  if (!mrf::test::startPrivateDisplay(true)) {
    std::fprintf(stderr, "no private X display with a window manager\n");
    return 1;
  }
  gtk_init();
  Gtk::init_gtkmm_internals();
  return RUN_ALL_TESTS();
}
