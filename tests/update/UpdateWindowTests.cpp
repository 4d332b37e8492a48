#include "update/gui/UpdateController.h"

#include <gtest/gtest.h>

#include "tests/support/MainLoop.h"
#include "tests/support/SourceTree.h"
#include "tests/support/TempDir.h"

namespace mrf {
namespace {

using Stage = UpdateProgress::Stage;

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
  UpdateController window("1.2.0", {}, {});
  const std::string note = window.note().get_text();
  const std::string opening = "“设置 · ";
  const auto at = note.find(opening);
  ASSERT_NE(at, std::string::npos) << note;
  const auto end = note.find("”", at);
  ASSERT_NE(end, std::string::npos) << note;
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
  EXPECT_FALSE(window.statusShown());
  EXPECT_FALSE(window.checkButton().get_visible());
  EXPECT_TRUE(window.scheduleButton().get_visible());
  EXPECT_EQ(window.scheduleButton().title(), "退出后安装");
  EXPECT_EQ(window.continueButton().title(), "稍后");
  window.toggleSchedule();
  EXPECT_EQ(window.statusText(), "已安排退出后安装。");
  EXPECT_EQ(window.scheduleButton().title(), "取消安排");
  EXPECT_EQ(window.continueButton().title(), "继续使用");

  source->progress_ = UpdateProgress{Stage::checking, 0, 0};
  source->busy_ = true;
  source->changed();
  EXPECT_FALSE(window.checkButton().isEnabled());
  window.checkAction();
  EXPECT_EQ(source->checks, 1);  // the window only asks the source
}

TEST(UpdateWindow, DetailsAndModeChooseTheSize) {
  UpdateController window("1.2.0", {}, {});
  int width = 0, height = 0;
  window.setSmallWindow(false);
  window.window().get_default_size(width, height);
  EXPECT_EQ(width, 520);
  EXPECT_EQ(height, 345);
  window.toggleDetails();
  window.window().get_default_size(width, height);
  EXPECT_EQ(height, 625);
  EXPECT_TRUE(window.detailsShown());
  window.toggleDetails();
  window.window().get_default_size(width, height);
  EXPECT_EQ(height, 345);
  window.window().set_default_size(300, 300);
  window.setSmallWindow(false);  // unchanged: no resize
  window.window().get_default_size(width, height);
  EXPECT_EQ(width, 300);
}

}  // namespace
}  // namespace mrf
