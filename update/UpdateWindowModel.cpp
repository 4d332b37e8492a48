/*
 * Turns the staged progress, the source's state and the window's own failure into one
 * UpdateWindowView, and derives the window's content size and frame when it resizes.
 * renderUpdateWindow chooses heading, status, the three stage rows and the button titles from the
 * stage alone plus whether a source can schedule an install. The size and frame helpers only clamp
 * the height and hand placement to WindowState::fit.
 */
#include "update/UpdateWindowModel.h"

#include "store/WindowState.h"

#include <algorithm>
#include <cmath>

namespace mrf {

UpdateWindowView renderUpdateWindow(const UpdateWindowInput& in) {
  using Stage = UpdateProgress::Stage;
  const Stage s = in.progress.stage;
  UpdateWindowView view;
  const bool ready = s == Stage::ready;
  // A source's failure wins only when a source exists and reports one; otherwise the window's own
  // failure is used, which may be empty too.
  const std::optional<UpdateFailure>& failure =
      in.hasSource && in.sourceFailure ? in.sourceFailure : in.ownFailure;

  if (ready) {
    view.heading = "新版已准备好";
  } else if (s == Stage::failed) {
    view.heading = failure ? failure->title : "更新暂未完成";
  } else {
    view.heading = "软件更新";
  }
  view.diagnostic = failure ? failure->technical : "当前没有错误记录。正常退出后才会安装已验证的新版。";

  const bool canSchedule = ready && in.hasSource && in.sourceCanSchedule;
  const bool scheduled = canSchedule && in.sourceScheduled;
  // While downloading, the progress caption carries the status; while scheduling is offered but
  // not taken, the schedule button speaks for it.
  view.statusHidden = s == Stage::downloading || (canSchedule && !scheduled);
  if (ready) {
    view.statusText = scheduled ? "已安排退出后安装。" : in.hasSource ? in.sourceStatus : in.progress.caption();
  } else if (s == Stage::checking || s == Stage::verifying || s == Stage::preparing) {
    view.statusText = in.progress.caption();
  }

  // Index of the current row: verifying gives row 0 done with a checkmark, row 1 current with a
  // clock and row 2 pending; ready makes rows 0 and 1 done and row 2 current.
  const int done = (s == Stage::verifying || s == Stage::preparing) ? 1 : ready ? 2 : 0;
  view.stagesHidden = !(s == Stage::downloading || s == Stage::verifying || s == Stage::preparing || ready);
  static const char* titles[] = {"下载", "校验", "待安装"};
  for (int i = 0; i < 3; ++i) {
    UpdateStageRow& row = view.stages[i];
    row.title = titles[i];
    if (!view.stagesHidden && i == done) {
      row.state = UpdateStageState::current;
      row.symbol = "clock";
      row.accessibilityLabel = row.title + "，当前阶段";
    } else if (!view.stagesHidden && i < done) {
      row.state = UpdateStageState::done;
      row.symbol = "checkmark";
      row.accessibilityLabel = row.title + "，已完成";
    } else {
      row.state = UpdateStageState::pending;
      row.symbol = "circle";
      row.accessibilityLabel = row.title + "，未开始";
    }
  }

  view.scheduleHidden = !canSchedule;
  view.scheduleTitle = scheduled ? "取消安排" : "退出后安装";
  view.scheduleStyle = scheduled ? UpdateButtonStyle::outlined : UpdateButtonStyle::prominent;
  view.continueTitle = canSchedule && !scheduled ? "稍后" : "继续使用";
  // The check button gives way only to a visible schedule button.
  view.checkHidden = ready && !view.scheduleHidden;
  view.checkTitle = s == Stage::failed ? "重试更新" : "检查更新";
  // A total under 1 means no known size, so no bar is shown.
  view.progressHidden = !(s == Stage::downloading && in.progress.total >= 1);
  view.progressValue = in.progress.fraction();
  view.progressCaption = in.progress.caption();
  return view;
}

UpdateWindowSize updateWindowContentSize(bool small, double contentHeight) {
  // Example: a content height of 300.2 gives 345, one of 401.3 gives 402; width is 440 in small
  // mode, else 520.
  return UpdateWindowSize{small ? 440.0 : 520.0, std::max(345.0, std::ceil(contentHeight))};
}

Rect updateWindowFrame(const Rect& current, const Size& frameSize, const std::vector<Rect>& screens) {
  return WindowState::fit(current.resizedKeepingTopLeft(frameSize), screens);
}

}  // namespace mrf
