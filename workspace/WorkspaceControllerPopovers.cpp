// The focus and reading popovers, the More menu and the popover mouse monitor.
#include "workspace/WorkspaceController.h"

namespace mrf {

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
