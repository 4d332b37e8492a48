// The delegate's software-update window: made once on first opening, over the
// running version, and told the main window's mode on every opening and mode change.
#include "app/gui/AppDelegate.h"
#include "tests/support/MainLoop.h"
#include "update/gui/UpdateController.h"

#include <gtest/gtest.h>

#include <gtkmm.h>

namespace mrf {
namespace {

using namespace std::chrono_literals;

TEST(AppDelegateUpdates, OpenUpdatesMakesOneWindowAndFollowsTheMode) {
  auto application = Gtk::Application::create("org.marrowfinch.tests.updates", Gio::Application::Flags::NON_UNIQUE);
  ASSERT_TRUE(application->register_application());
  auto delegate = AppDelegate::create(application);
  EXPECT_EQ(delegate->updateController(), nullptr);
  delegate->updateWindowSmall(true);  // no window yet: nothing to tell

  delegate->openUpdates();
  UpdateController* controller = delegate->updateController();
  ASSERT_NE(controller, nullptr);
  EXPECT_TRUE(test::runUntil([&] { return controller->window().get_visible(); }, 5000ms));
  EXPECT_EQ(controller->window().get_title(), "软件更新");
  EXPECT_FALSE(controller->small());  // the main window opens in standard mode
  EXPECT_EQ(controller->window().get_application(), application);

  delegate->updateWindowSmall(true);
  EXPECT_TRUE(controller->small());

  // Closing hides it; opening again brings the same window back in the current mode.
  controller->window().close();
  EXPECT_TRUE(test::runUntil([&] { return !controller->window().get_visible(); }, 5000ms));
  delegate->openUpdates();
  EXPECT_EQ(delegate->updateController(), controller);
  EXPECT_TRUE(test::runUntil([&] { return controller->window().get_visible(); }, 5000ms));
  EXPECT_FALSE(controller->small());
  controller->window().set_visible(false);
}

}  // namespace
}  // namespace mrf
