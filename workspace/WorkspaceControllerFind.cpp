// Find in note.
#include "workspace/WorkspaceController.h"

namespace mrf {

void WorkspaceController::findNext() {
  g_return_if_fail(isMainThread());
  // Finding arrives with the find behaviour.
}

void WorkspaceController::findPrevious() {
  g_return_if_fail(isMainThread());
  // Finding arrives with the find behaviour.
}

void WorkspaceController::closeFind() {
  g_return_if_fail(isMainThread());
  findBar.set_visible(false);
}

}  // namespace mrf
