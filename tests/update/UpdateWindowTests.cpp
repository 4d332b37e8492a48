/*
 * Drives UpdateController directly. Without a source it shows its own download-from-the-site
 * state. With a FakeSource it reads status, stage, release and schedule from the source and sends
 * scheduling and checks back to it. The source's change hook is how the window learns of new
 * state, so tests change the fake's fields and then fire the stored hook. The sizing test presents
 * the real window and polls the main loop until the size matches, because the window only reaches
 * a new size after the loop has run.
 */
#include "update/gui/UpdateController.h"

#include <gtest/gtest.h>

#include "tests/support/MainLoop.h"
#include "tests/support/SourceTree.h"
#include "tests/support/TempDir.h"

namespace mrf {
namespace {

using Stage = UpdateProgress::Stage;

// setInstallScheduled rewrites the status and fires the hook, as a live source would. check()
// counts only forced checks.
struct FakeSource final : UpdateWindowSource {
  std::string status_ = "自动更新已启用";
  bool busy_ = false;
  std::optional<SignedRelease> release_;
  UpdateProgress progress_;
  std::optional<UpdateFailure> failure_;
  bool canSchedule = false;
  bool scheduled = false;
  std::function<void()> changed;
  int checks = 0;
  const std::string& status() const override { return status_; }
  bool busy() const override { return busy_; }
  const std::optional<SignedRelease>& release() const override { return release_; }
  const UpdateProgress& progress() const override { return progress_; }
  const std::optional<UpdateFailure>& failure() const override { return failure_; }
  bool canScheduleInstall() const override { return canSchedule; }
  bool isInstallScheduled() const override { return scheduled; }
  // The controller registers its hook here. The tests later call changed() directly, which needs a
  // hook to have been registered, or the empty std::function throws.
  void setChanged(std::function<void()> c) override { changed = std::move(c); }
  void setInstallScheduled(bool s) override {
    scheduled = s;
    status_ = s ? "退出Marrowfinch后安装。" : "新版已就绪。";
    if (changed) changed();
  }
  void check(bool force) override {
    if (force) ++checks;
  }
};

TEST(UpdateWindow, WithoutASourceItStartsOnItsOwn) {
  UpdateController window("1.2.0", {}, {});
  EXPECT_EQ(window.statusText(), "从官网下载最新公开版");
  EXPECT_FALSE(window.downloadButton().isEnabled());
  EXPECT_TRUE(window.checkButton().isEnabled());
  EXPECT_EQ(window.heading().get_text(), "软件更新");
}

// The note sends the user to the settings category that holds the automatic
// install switch, by the name the settings page shows.
TEST(UpdateWindow, NoteNamesACategoryOfTheSettingsPage) {
  // Takes the category between “设置 · and the closing quote. The settings page must then contain it
  // as a whole element text, between > and <.
  UpdateController window("1.2.0", {}, {});
  const std::string note = window.note().get_text();
  const std::string opening = "“设置 · ";
  const auto at = note.find(opening);
  ASSERT_NE(at, std::string::npos) << note;
  const auto end = note.find("”", at);
  ASSERT_NE(end, std::string::npos) << note;
  // The substring starts after the opening mark and runs to the closing quote. For example, with
  // the mark at 10, a 13-byte mark and the quote at 30, this is substr(23, 7).
  const std::string category = note.substr(at + opening.size(), end - at - opening.size());
  EXPECT_EQ(category, "软件与隐私");
  const std::string page = test::readFile(test::resourcePath("Web/settings.html"));
  EXPECT_NE(page.find(">" + category + "<"), std::string::npos) << "no category " << category << " on the settings page";
}

TEST(UpdateWindow, FollowsTheSourceAndSchedulesThroughIt) {
  auto source = std::make_shared<FakeSource>();
  source->progress_ = UpdateProgress{Stage::ready, 0, 0};
  source->release_ = SignedRelease{};
  source->canSchedule = true;
  UpdateController window("1.2.0", source, {});
  // Ready, with a release and scheduling allowed: the status line and the check button are hidden
  // and the schedule button is shown.
  EXPECT_FALSE(window.statusShown());
  EXPECT_FALSE(window.checkButton().get_visible());
  EXPECT_TRUE(window.scheduleButton().get_visible());
  EXPECT_EQ(window.scheduleButton().title(), "退出后安装");
  EXPECT_EQ(window.continueButton().title(), "稍后");
  window.toggleSchedule();
  // The expected text is not the fake's own status string, so after scheduling the window shows a
  // message of its own rather than the source's status.
  EXPECT_EQ(window.statusText(), "已安排退出后安装。");
  EXPECT_EQ(window.scheduleButton().title(), "取消安排");
  EXPECT_EQ(window.continueButton().title(), "继续使用");

  source->progress_ = UpdateProgress{Stage::checking, 0, 0};
  source->busy_ = true;
  // Fire the hook by hand so the window re-reads the busy checking state.
  source->changed();
  EXPECT_FALSE(window.checkButton().isEnabled());
  // The check button is disabled, yet checkAction still forwards a forced check to the source.
  window.checkAction();
  EXPECT_EQ(source->checks, 1);  // the window only asks the source
}

TEST(UpdateWindow, TheWindowTakesTheHeightOfItsContentAsTheDetailsOpenAndClose) {
  UpdateController window("1.2.0", {}, {});
  window.setSmallWindow(false);
  window.window().present();
  // Polls the main loop for up to five seconds until the window reaches exactly this size.
  const auto settled = [&](int width, int height) {
    return test::runUntil(
        [&] { return window.window().get_width() == width && window.window().get_height() == height; },
        std::chrono::seconds(5));
  };
  // Standard windows start at 520 × 345. Small ones are 440 wide with the same closed height.
  ASSERT_TRUE(settled(520, 345)) << window.window().get_width() << " x " << window.window().get_height();
  for (bool small : {false, true}) {
    SCOPED_TRACE(small ? "small" : "standard");
    const int width = small ? 440 : 520;
    window.setSmallWindow(small);
    ASSERT_TRUE(settled(width, 345));
    window.toggleDetails();
    ASSERT_TRUE(window.detailsShown());
    const Size open = window.contentSize();
    EXPECT_GT(open.height, 345);
    // With details open, the window grows to the content height the controller reports.
    EXPECT_TRUE(settled(width, static_cast<int>(open.height)))
        << window.window().get_width() << " x " << window.window().get_height();
    // Let the layout finish before measuring the note's bounds.
    test::runFor(std::chrono::milliseconds(100));
    // The note ends the details: 28 above the window's foot, as they start 28 below its top.
    graphene_rect_t note;
    ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(window.note().gobj()),
                                          GTK_WIDGET(window.window().gobj()), &note));
    EXPECT_NEAR(window.window().get_height() - (note.origin.y + note.size.height), 28, 2);
    window.toggleDetails();
    EXPECT_TRUE(settled(width, 345)) << window.window().get_height();
  }
  // This default size was not set by the controller. Calling setSmallWindow(true) while the window
  // is already small must leave it as it is.
  window.window().set_default_size(300, 300);
  window.setSmallWindow(true);  // unchanged: no resize
  int width = 0, height = 0;
  window.window().get_default_size(width, height);
  EXPECT_EQ(width, 300);
}

}  // namespace
}  // namespace mrf
