// Media-download feedback: the status bubble, its hide countdown, revealing the
// saved file, cancelling, and the requests for a note's video.
#include <cmath>

#include "platform/FileManager.h"
#include "workspace/WorkspaceController.h"
#include "workspace/WorkspaceMenus.h"

namespace mrf {
namespace {

// Drives the media-download status bubble and the video context menu for the workspace controller.
// showDownload rewrites the bubble's title, detail, reveal and dismiss buttons and spinner from
// one call. It then shows the bubble and arms a hide countdown through
// scheduleDownloadFeedbackDismissal. When the countdown fires, downloadFeedbackFired re-arms it
// while the pointer or keyboard focus is on the bubble, and otherwise calls hideDownloadFeedback.
// Showing and hiding are reported through send as a mediaFeedback command, and downloads and
// cancels go through mediaAction.
bool beginsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

void WorkspaceController::showDownload(const std::string& title, const std::string& detail,
                                       const std::optional<std::filesystem::path>& file, bool busy,
                                       const std::optional<std::string>& progress, bool cancellable) {
  g_return_if_fail(isMainThread());
  // 1.
  if (downloadFeedbackTimer) downloadFeedbackTimer->invalidate();
  // Any pending countdown is dropped first, and step 13 arms a fresh one once the bubble reflects
  // the new state.
  downloadFeedbackTimer.reset();
  // 2.
  const bool wasHidden = !downloadBanner.get_visible();
  const bool wasBusy = downloadBusy;
  // This is compared against the old fields before step 6 overwrites them, so repeated progress
  // updates with the same state skip the refresh and the accessibility announcement.
  const bool changed =
      wasHidden || busy != downloadBusy || file != downloadedFile || cancellable != downloadCancellable;
  // 3.
  if (busy) {
    // While busy, the caller's title only chooses between saving and downloading wording by its
    // prefix; a saved file shows its folder's display name instead.
    downloadTitle.set_text(beginsWith(title, "正在检查") || beginsWith(title, "正在保存") ? "正在保存…" : "正在下载…");
  } else if (file) {
    downloadTitle.set_text("已保存到「" + filemanager::displayName(file->parent_path()) + "」");
  } else {
    downloadTitle.set_text(title);
  }
  // 4.
  const std::string tip = title + "\n" + detail;
  downloadTitle.set_tooltip_text(tip);
  downloadBanner.set_tooltip_text(tip);
  // 5.
  downloadDetail.set_text(progress ? *progress : detail);
  downloadDetail.set_tooltip_text(detail);
  if (busy) {
    // A busy bubble shows the detail line only when a progress string is given.
    downloadDetail.set_visible(progress.has_value());
  } else {
    // A finished bubble shows the detail only when there is no file and the detail is non-empty.
    downloadDetail.set_visible(!file && !detail.empty());
  }
  // 6.
  downloadedFile = file;
  downloadBusy = busy;
  downloadCancellable = cancellable;
  // latestDownloadedFile survives later calls that pass no file, so revealDownload can still fall
  // back to it.
  if (file) latestDownloadedFile = file;
  // 7.
  downloadReveal.set_visible(file.has_value());
  // 8.
  downloadDismiss.setEnabled(!busy || cancellable);
  // The button is disabled only while busy and not cancellable, and one text serves as both
  // tooltip and accessibility label.
  const char* dismissText = !busy ? "关闭下载提示" : cancellable ? "取消下载" : "正在保存文件";
  downloadDismiss.setToolTip(dismissText);
  downloadDismiss.setAccessibilityLabel(dismissText);
  // 9.
  downloadSpinner.set_visible(busy);
  if (!busy) {
    downloadSpinner.stop();
  } else if (wasHidden || !wasBusy) {
    // The spinner restarts only on entering the busy state, so progress updates do not reset its
    // animation.
    downloadSpinner.start();
  }
  // 10.
  downloadBanner.refreshSurface();
  downloadBanner.set_visible(true);
  // 11.
  if (wasHidden && send) send(Json{{"command", {{"name", "mediaFeedback"}, {"visible", true}}}});
  // 12.
  if (changed) {
    refresh();
    QuietAccessibility::setValue(downloadTitle, downloadDetail.get_text());
    QuietAccessibility::announce(downloadTitle, downloadTitle.get_text());
  }
  // 13.
  scheduleDownloadFeedbackDismissal();
}

void WorkspaceController::scheduleDownloadFeedbackDismissal() {
  g_return_if_fail(isMainThread());
  if (downloadFeedbackTimer) downloadFeedbackTimer->invalidate();
  downloadFeedbackTimer.reset();
  // No countdown runs during shutdown, while busy, while the bubble is hidden or while the pointer
  // is over it.
  if (shutDown_ || downloadBusy || !downloadBanner.get_visible() || downloadBanner.pointerInside()) return;
  // A bubble naming a saved file gets a delay of 7 instead of 9.
  downloadFeedbackTimer = clock_->schedule(downloadedFile ? 7 : 9, [alive = watch(), this] {
    // The watch guard keeps a late timer from calling into a destroyed controller.
    if (alive.lock()) downloadFeedbackFired();
  });
}

void WorkspaceController::downloadFeedbackFired() {
  // A pointer over the bubble re-arms the countdown instead of hiding it.
  if (downloadBanner.pointerInside()) {
    scheduleDownloadFeedbackDismissal();
    return;
  }
  // Keyboard focus on one of the bubble's buttons holds it, with a fresh delay.
  if (auto* window = dynamic_cast<Gtk::Window*>(root.get_root())) {
    if (auto* focus = window->get_focus(); focus && (focus == &downloadBanner || focus->is_ancestor(downloadBanner))) {
      scheduleDownloadFeedbackDismissal();
      return;
    }
  }
  hideDownloadFeedback();
}

void WorkspaceController::hideDownloadFeedback() {
  g_return_if_fail(isMainThread());
  if (downloadFeedbackTimer) downloadFeedbackTimer->invalidate();
  downloadFeedbackTimer.reset();
  // The focus must not stay on a button that goes out of sight.
  if (auto* window = dynamic_cast<Gtk::Window*>(root.get_root())) {
    // Focus inside the bubble moves to the web view before the bubble is hidden.
    if (auto* focus = window->get_focus(); focus && focus->is_ancestor(downloadBanner)) browser->widget().grab_focus();
  }
  downloadBanner.set_visible(false);
  if (send) send(Json{{"command", {{"name", "mediaFeedback"}, {"visible", false}}}});
  refresh();
}

void WorkspaceController::downloadVideo() {
  g_return_if_fail(isMainThread());
  // A download starts only on a note page whose media is a video, with no search page or login
  // showing and no download already running.
  if (session.page != WorkspacePage::note || pageMediaKind != std::optional<std::string>("video") ||
      searchPage.get_visible() || pageLoginVisible || downloadBusy) {
    return;
  }
  if (mediaAction) mediaAction("video");
}

void WorkspaceController::revealDownload() {
  g_return_if_fail(isMainThread());
  // The current file is preferred, and the last saved one is used when the bubble names none.
  const auto target = downloadedFile ? downloadedFile : latestDownloadedFile;
  if (!target) return;
  std::error_code error;
  if (std::filesystem::exists(*target, error)) {
    if (revealFile_) {
      revealFile_(*target);
    } else {
      filemanager::showItem(*target);
    }
    return;
  }
  // If the file no longer exists, the bubble switches to an idle message with no file, so the
  // reveal button is hidden.
  showDownload("文件已被移动", "可通过更多菜单打开下载文件夹。", std::nullopt, false, std::nullopt, true);
}

void WorkspaceController::dismissDownload() {
  g_return_if_fail(isMainThread());
  // When idle the button closes the bubble; while busy it cancels only if cancellable, and
  // otherwise does nothing.
  if (!downloadBusy) {
    hideDownloadFeedback();
  } else if (downloadCancellable && mediaAction) {
    mediaAction("cancel");
  }
}

void WorkspaceController::showVideoContextMenu(double x, double y) {
  g_return_if_fail(isMainThread());
  // 1.
  if (session.page != WorkspacePage::note || searchPage.get_visible()) return;
  // x and y must be fractions of the web view size in [0, 1].
  if (!std::isfinite(x) || !std::isfinite(y) || x < 0 || x > 1 || y < 0 || y > 1) return;
  // 2.
  closePopovers(false);
  // 3.
  if (!menus_) menus_ = std::make_shared<WorkspaceMenuHost>(root);
  std::vector<WorkspaceMenuItem> items = {
      {.title = "下载视频", .identifier = "download", .enabled = !downloadBusy},
      {.title = "复制笔记链接", .identifier = "copyLink", .place = WorkspaceMenuItem::Place::bottom},
  };
  // The same guard drops menu choices that arrive after the controller is gone.
  menus_->video.setItems("视频", items, [alive = watch(), this](const std::string& id) {
    if (!alive.lock()) return;
    if (id == "download") downloadVideo();
    if (id == "copyLink") copyNoteLink();
  });
  // 4. The fractions count from the web view's top-left corner.
  Gtk::Widget& page = browser->widget();
  // For example, x = 0.5 on an 800-pixel-wide view gives px = 400 before translation into root
  // coordinates.
  double px = x * page.get_width(), py = y * page.get_height(), rx = px, ry = py;
  // If the point cannot be translated into root coordinates, no menu appears.
  if (!page.translate_coordinates(root, px, py, rx, ry)) return;
  menus_->video.popup(Gdk::Rectangle(static_cast<int>(std::lround(rx)), static_cast<int>(std::lround(ry)), 1, 1));
}

void WorkspaceController::closePopovers(bool restoreFocus) {
  g_return_if_fail(isMainThread());
  // The flag is stored before either popover closes; only visible popovers are popped down.
  restoringPopoverFocus = restoreFocus;
  for (Gtk::Popover* popover : {&focusPopover, &readingPopover}) {
    if (popover->get_visible()) popover->popdown();
  }
}

}  // namespace mrf
