#include "platform/MainDispatch.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>

int main(int argc, char** argv) {
  mrf::markMainThread();
  ::testing::InitGoogleTest(&argc, argv);
  gtk_init();
  // gtkmm's type wrappers must exist before any C++ widget is made.
  Gtk::init_gtkmm_internals();
  return RUN_ALL_TESTS();
}
