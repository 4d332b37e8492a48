/*
 * Tests the pure update-window model. renderUpdateWindow turns an UpdateWindowInput into headings,
 * texts, hidden flags, button titles and styles, and three stage rows. updateWindowContentSize and
 * updateWindowFrame size the window and place it on the screens. Each test builds the input by
 * hand and compares single view fields.
 */
#include "update/UpdateWindowModel.h"

#include <gtest/gtest.h>

#include "platform/Error.h"

namespace mrf {
namespace {

using Stage = UpdateProgress::Stage;
using S = UpdateStageState;

// Input as if an install source reports a status, with zero progress counts and the given
// scheduling flags.
UpdateWindowInput source(Stage stage, bool canSchedule = false, bool scheduled = false) {
  UpdateWindowInput in;
  in.progress = UpdateProgress{stage, 0, 0};
  in.hasSource = true;
  in.sourceStatus = "来源状态";
  in.sourceCanSchedule = canSchedule;
  in.sourceScheduled = scheduled;
  return in;
}

TEST(UpdateWindowModel, ReadyWithScheduling) {
  // When the source can schedule, the schedule button replaces the check button. Unscheduled, it
  // is prominent and the status is hidden; once scheduled, it turns outlined with a cancel title
  // and the status shows.
  auto notScheduled = renderUpdateWindow(source(Stage::ready, true, false));
  EXPECT_EQ(notScheduled.heading, "新版已准备好");
  EXPECT_TRUE(notScheduled.statusHidden);
  EXPECT_TRUE(notScheduled.checkHidden);
  EXPECT_FALSE(notScheduled.scheduleHidden);
  EXPECT_EQ(notScheduled.scheduleTitle, "退出后安装");
  EXPECT_EQ(notScheduled.scheduleStyle, UpdateButtonStyle::prominent);
  EXPECT_EQ(notScheduled.continueTitle, "稍后");

  auto scheduled = renderUpdateWindow(source(Stage::ready, true, true));
  EXPECT_FALSE(scheduled.statusHidden);
  EXPECT_EQ(scheduled.statusText, "已安排退出后安装。");
  EXPECT_EQ(scheduled.scheduleTitle, "取消安排");
  EXPECT_EQ(scheduled.scheduleStyle, UpdateButtonStyle::outlined);
  EXPECT_EQ(scheduled.continueTitle, "继续使用");
  EXPECT_TRUE(scheduled.checkHidden);

  // A source that cannot schedule shows its own status text and the check button instead.
  auto cannot = renderUpdateWindow(source(Stage::ready, false, false));
  EXPECT_EQ(cannot.statusText, "来源状态");
  EXPECT_FALSE(cannot.checkHidden);
  EXPECT_TRUE(cannot.scheduleHidden);
  EXPECT_EQ(cannot.continueTitle, "继续使用");
}

TEST(UpdateWindowModel, StageRows) {
  struct Case {
    Stage stage;
    std::int64_t total;
    bool stagesHidden;
    std::array<S, 3> rows;
    bool statusHidden;
    bool progressHidden;
    // Whether the view sets a status text at all.
    bool statusChanges;
  } cases[] = {
      {Stage::downloading, 0, false, {S::current, S::pending, S::pending}, true, true, false},
      {Stage::downloading, 1000, false, {S::current, S::pending, S::pending}, true, false, false},
      {Stage::verifying, 0, false, {S::done, S::current, S::pending}, false, true, true},
      {Stage::preparing, 0, false, {S::done, S::current, S::pending}, false, true, true},
      {Stage::ready, 0, false, {S::done, S::done, S::current}, false, true, true},
      {Stage::idle, 0, true, {S::pending, S::pending, S::pending}, false, true, false},
      {Stage::current, 0, true, {S::pending, S::pending, S::pending}, false, true, false},
      {Stage::failed, 0, true, {S::pending, S::pending, S::pending}, false, true, false},
      {Stage::checking, 0, true, {S::pending, S::pending, S::pending}, false, true, true},
  };
  for (const auto& c : cases) {
    UpdateWindowInput in;
    in.progress = UpdateProgress{c.stage, 0, c.total};
    auto view = renderUpdateWindow(in);
    // Used only to label failing rows.
    const int raw = UpdateProgress::rawValue(c.stage);
    EXPECT_EQ(view.stagesHidden, c.stagesHidden) << raw;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(view.stages[i].state, c.rows[i]) << raw << " row " << i;
    EXPECT_EQ(view.statusHidden, c.statusHidden) << raw;
    EXPECT_EQ(view.progressHidden, c.progressHidden) << raw;
    EXPECT_EQ(view.statusText.has_value(), c.statusChanges) << raw;
  }
  UpdateWindowInput verifying;
  verifying.progress = UpdateProgress{Stage::verifying, 0, 0};
  auto view = renderUpdateWindow(verifying);
  EXPECT_EQ(view.stages[0].accessibilityLabel, "下载，已完成");
  EXPECT_EQ(view.stages[1].accessibilityLabel, "校验，当前阶段");
  EXPECT_EQ(view.stages[2].accessibilityLabel, "待安装，未开始");
  EXPECT_EQ(view.stages[1].symbol, "clock");
  // While verifying, the status is the progress caption.
  EXPECT_EQ(view.statusText, verifying.progress.caption());
}

TEST(UpdateWindowModel, FailuresAndTheSourcesTakePrecedence) {
  UpdateFailure own(UpdateErrorValue(InstallIssue::archive));
  UpdateFailure theirs(UpdateErrorValue(InstallIssue::permission));
  UpdateWindowInput in;
  in.progress = UpdateProgress{Stage::failed, 0, 0};
  in.ownFailure = own;
  auto view = renderUpdateWindow(in);
  EXPECT_EQ(view.heading, own.title);
  EXPECT_EQ(view.diagnostic, own.technical);
  EXPECT_EQ(view.checkTitle, "重试更新");
  // Once a source is present, its failure's title replaces the window's own.
  in.hasSource = true;
  in.sourceFailure = theirs;
  EXPECT_EQ(renderUpdateWindow(in).heading, theirs.title);
  UpdateWindowInput none;
  none.progress = UpdateProgress{Stage::failed, 0, 0};
  // Defaults when no failure is recorded.
  EXPECT_EQ(renderUpdateWindow(none).heading, "更新暂未完成");
  none.progress.stage = Stage::idle;
  EXPECT_EQ(renderUpdateWindow(none).diagnostic, "当前没有错误记录。正常退出后才会安装已验证的新版。");
  EXPECT_EQ(renderUpdateWindow(none).checkTitle, "检查更新");
}

TEST(UpdateWindowModel, ContentSizes) {
  // A short content keeps the closed window's height; a taller one is taken whole.
  EXPECT_EQ(updateWindowContentSize(true, 250), (UpdateWindowSize{440, 345}));
  EXPECT_EQ(updateWindowContentSize(false, 345), (UpdateWindowSize{520, 345}));
  EXPECT_EQ(updateWindowContentSize(false, 402.3), (UpdateWindowSize{520, 403}));
  EXPECT_EQ(updateWindowContentSize(true, 431), (UpdateWindowSize{440, 431}));
}

TEST(UpdateWindowModel, AResizeKeepsTheTopLeftCornerOnTheScreens) {
  struct Case {
    const char* name;
    Rect current;
    Size frame;
    std::vector<Rect> screens;
    Rect expected;
  };
  const Rect screen{0, 0, 1600, 1000};
  // Expected frames from the top-left rule. Too low: 500 + 660 exceeds 1000, so y = 340. Too far
  // right: 1300 + 520 exceeds 1600, so x = 1080. The panel case clamps y to 30. The second screen
  // overlaps most, so y = 800 - 660 = 140. A 600-high screen caps the height at 600. A zero-sized
  // screen leaves the corner unchanged.
  const std::vector<Case> cases = {
      {"room below", {100, 80, 440, 380}, {520, 660}, {screen}, {100, 80, 520, 660}},
      {"too low: pushed up", {900, 500, 520, 380}, {520, 660}, {screen}, {900, 340, 520, 660}},
      {"too far right: pushed left", {1300, 100, 440, 380}, {520, 380}, {screen}, {1080, 100, 520, 380}},
      {"under a top panel", {50, 10, 520, 380}, {520, 380}, {{0, 30, 1600, 970}}, {50, 30, 520, 380}},
      {"on the screen it overlaps most",
       {1700, 400, 520, 380},
       {520, 660},
       {screen, {1600, 0, 1280, 800}},
       {1700, 140, 520, 660}},
      {"screen lower than the window", {0, 100, 520, 380}, {520, 660}, {{0, 0, 800, 600}}, {0, 0, 520, 600}},
      {"no usable screen", {10, 20, 440, 380}, {520, 660}, {{0, 0, 0, 0}}, {10, 20, 520, 660}},
  };
  for (const Case& c : cases) {
    const Rect got = updateWindowFrame(c.current, c.frame, c.screens);
    EXPECT_EQ(got, c.expected) << c.name << ": " << got.x << "," << got.y << " " << got.width << "x" << got.height;
  }
}

}  // namespace
}  // namespace mrf
