// The failure bar's recovery actions.
#include "workspace/WorkspaceController.h"

namespace mrf {

void WorkspaceController::recoverPage() {
  g_return_if_fail(isMainThread());
  // Recovery arrives with the failure bar behaviour.
}

void WorkspaceController::openInBrowser() {
  g_return_if_fail(isMainThread());
  // Opening the page in the browser arrives with the failure bar behaviour.
}

void WorkspaceController::showErrorMenu() {
  g_return_if_fail(isMainThread());
  // The recovery menu arrives with the failure bar behaviour.
}

void WorkspaceController::dismissFailure() {
  g_return_if_fail(isMainThread());
  errorBar.set_visible(false);
  refresh();
}

}  // namespace mrf
