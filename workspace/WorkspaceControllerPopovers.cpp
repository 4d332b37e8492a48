// The focus and reading popovers, the More menu and the popover mouse monitor.
#include "workspace/WorkspaceController.h"

#include "store/LocalStore.h"

namespace mrf {

void WorkspaceController::perform(FocusAction action) {
  g_return_if_fail(isMainThread());
  switch (action) {
    case FocusAction::focusMenu:
      showFocusMenu();
      return;
    case FocusAction::returnSearch:
      leaveNoteIfSafe([alive = watch(), this] {
        if (alive.lock()) returnToSearch();
      });
      return;
    case FocusAction::finish:
      leaveNoteIfSafe([alive = watch(), this] {
        if (!alive.lock()) return;
        session.finish();
        openHome(false);
      });
      return;
    default:
      break;
  }
  if (auto patch = focusaction::patch(action, clock_->now() * 1000)) {
    Json changes = store->set(*patch);
    if (send) send(Json{{"changes", changes}});
    preferencesChanged();
  }
}

bool WorkspaceController::dismissNativePanel() {
  g_return_val_if_fail(isMainThread(), false);
  if (focusPopover.get_visible() || readingPopover.get_visible()) {
    closePopovers(true);
    return true;
  }
  if (searchPage.get_visible()) {
    closeSearch();
    return true;
  }
  if (findBar.get_visible()) {
    closeFind();
    return true;
  }
  return false;
}

void WorkspaceController::syncPopoverAppearance() {
  g_return_if_fail(isMainThread());
  for (QuietSurfaceStack* bar : {&searchBar, &findBar, &errorBar, &footer}) bar->refreshSurface();
  searchPage.viewDidChangeEffectiveAppearance();
  downloadBanner.refreshSurface();
  QuietUI::propagateAppearance(root);
  for (Gtk::Popover* popover : {&focusPopover, &readingPopover}) {
    if (auto* child = popover->get_child()) QuietUI::propagateAppearance(*child);
  }
}

void WorkspaceController::showFocusMenu() {
  g_return_if_fail(isMainThread());
  // The focus popover arrives with the popover behaviour.
}

void WorkspaceController::showMoreMenu() {
  g_return_if_fail(isMainThread());
  // The More menu arrives with the popover behaviour.
}

bool WorkspaceController::popoverMouseEvent(MouseEvent event, double, double) {
  ++monitoredMouseEvents_;
  if (event == MouseEvent::leftUp && suppressMouseUp) {
    suppressMouseUp = false;
    return true;
  }
  return false;
}

}  // namespace mrf
