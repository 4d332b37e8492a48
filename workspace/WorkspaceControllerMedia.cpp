// Media-download feedback: the status bubble and the requests for media.
#include "workspace/WorkspaceController.h"

namespace mrf {

void WorkspaceController::downloadVideo() {
  g_return_if_fail(isMainThread());
  if (session.page != WorkspacePage::note || pageMediaKind != std::optional<std::string>("video") ||
      searchPage.get_visible() || pageLoginVisible || downloadBusy) {
    return;
  }
  if (mediaAction) mediaAction("video");
}

void WorkspaceController::revealDownload() {
  g_return_if_fail(isMainThread());
  // Showing the saved file arrives with the media feedback behaviour.
}

void WorkspaceController::dismissDownload() {
  g_return_if_fail(isMainThread());
  if (downloadBusy) {
    if (downloadCancellable && mediaAction) mediaAction("cancel");
    return;
  }
  if (downloadFeedbackTimer) downloadFeedbackTimer->invalidate();
  downloadBanner.set_visible(false);
  if (send) send(Json{{"command", {{"name", "mediaFeedback"}, {"visible", false}}}});
  refresh();
}

void WorkspaceController::scheduleDownloadFeedbackDismissal() {
  // The hide countdown arrives with the media feedback behaviour.
}

void WorkspaceController::closePopovers(bool restoreFocus) {
  g_return_if_fail(isMainThread());
  restoringPopoverFocus = restoreFocus;
  bool closed = false;
  for (Gtk::Popover* popover : {&focusPopover, &readingPopover}) {
    if (popover->get_visible()) {
      popover->popdown();
      closed = true;
    }
  }
  if (closed) {
    menuEscape.end(clock_->uptime());
    if (restoreFocus && popoverAnchor) popoverAnchor->grab_focus();
  }
  popoverAnchor = nullptr;
}

}  // namespace mrf
