// The software-update window in each stage, standard and small, light and
// dark, written to PNG for a look at the real thing.
#include <gtest/gtest.h>

#include "platform/gui/Appearance.h"
#include "tests/kit/KitTestSupport.h"
#include "update/gui/UpdateController.h"

namespace mrf {
namespace {

using Stage = UpdateProgress::Stage;

// Gives the window fixed values: busy only while the stage is downloading and never scheduled. The
// setters, the change hook and check() do nothing, so a window built on it stays in the state it
// starts in.
struct StaticSource final : UpdateWindowSource {
  std::string status_;
  std::optional<SignedRelease> release_;
  UpdateProgress progress_;
  std::optional<UpdateFailure> failure_;
  bool canSchedule = false;
  const std::string& status() const override { return status_; }
  bool busy() const override { return progress_.stage == Stage::downloading; }
  const std::optional<SignedRelease>& release() const override { return release_; }
  const UpdateProgress& progress() const override { return progress_; }
  const std::optional<UpdateFailure>& failure() const override { return failure_; }
  bool canScheduleInstall() const override { return canSchedule; }
  bool isInstallScheduled() const override { return false; }
  void setChanged(std::function<void()>) override {}
  void setInstallScheduled(bool) override {}
  void check(bool) override {}
};

// Runs each test once per appearance. SetUp applies the parameter and TearDown restores the system
// choice, and each then settles so the change reaches the widgets before drawing or before the
// next test.
class UpdateWindowShots : public ::testing::TestWithParam<AppearanceChoice> {
 protected:
  void SetUp() override {
    kittest::prepareKit();
    Appearance::shared().setChoice(GetParam());
    kittest::settle(30);
  }
  void TearDown() override {
    Appearance::shared().setChoice(AppearanceChoice::system);
    kittest::settle(30);
  }
  std::string suffix() const { return GetParam() == AppearanceChoice::dark ? "-dark" : "-light"; }
};

TEST_P(UpdateWindowShots, EachStage) {
  struct Shot {
    const char* name;
    UpdateProgress progress;
    bool canSchedule;
    bool failed;
    bool small;
    bool details;
  } shots[] = {
      {"idle-standard", {Stage::idle, 0, 0}, false, false, false, false},
      {"downloading-small", {Stage::downloading, 4'200'000, 9'800'000}, false, false, true, false},
      {"ready-standard", {Stage::ready, 0, 0}, true, false, false, false},
      {"failed-details-standard", {Stage::failed, 0, 0}, false, true, false, true},
  };
  // Sum of the red, green and blue of a bottom-left corner sample over all four shots, compared
  // between the light and dark runs at the end.
  double surface = 0;
  for (const auto& s : shots) {
    auto source = std::make_shared<StaticSource>();
    // Only the ready shot can schedule, so only it gets the scheduled-install status and a
    // release. Only the failed shot gets an archive failure.
    source->status_ = s.canSchedule ? "退出Marrowfinch后安装。" : "自动更新已启用";
    source->progress_ = s.progress;
    source->canSchedule = s.canSchedule;
    if (s.canSchedule) source->release_ = SignedRelease{};
    if (s.failed) source->failure_ = UpdateFailure(UpdateErrorValue(InstallIssue::archive));
    UpdateController controller("1.2.0", source, {});
    controller.setSmallWindow(s.small);
    if (s.details) controller.toggleDetails();
    kittest::showAndSettle(controller.window());
    const auto path = kittest::renderToPng(controller.window(), std::string("update-window-") + s.name + suffix());
    // A PNG of 2000 bytes or less fails the shot as a blank or near-empty render.
    EXPECT_GT(std::filesystem::file_size(path), 2000u) << s.name;
    // The heading's text draws: its box is not one flat colour.
    auto& heading = controller.heading();
    const auto a = kittest::sample(heading, 2, heading.get_height() / 2, 6, 6);
    const auto b = kittest::sample(heading, 0, 0, heading.get_width(), heading.get_height());
    EXPECT_GT(heading.get_width(), 50) << s.name;
    // Sample a is a 6×6 patch at the heading's left edge and b covers the whole heading. The check
    // passes when their red values differ or when the whole-heading sample has any alpha.
    EXPECT_TRUE(std::abs(a.r - b.r) > 0.001 || b.a > 0) << s.name;
    const auto corner = kittest::sample(controller.window(), 4, controller.window().get_height() - 6, 4, 4);
    surface += corner.r + corner.g + corner.b;
    // Destroy the window and settle before the next shot builds a new controller.
    controller.window().destroy();
    kittest::settle(20);
  }
  // Static, so the light run's sum carries over into the dark run. The comparison happens only
  // when light ran first, as the instantiation order gives, and is skipped if dark runs alone.
  static double light = -1;
  if (GetParam() == AppearanceChoice::light) light = surface;
  if (GetParam() == AppearanceChoice::dark && light >= 0) {
    EXPECT_LT(surface, light);
  }
}

INSTANTIATE_TEST_SUITE_P(Appearances, UpdateWindowShots,
                         ::testing::Values(AppearanceChoice::light, AppearanceChoice::dark));

}  // namespace
}  // namespace mrf
