// The search editor over the web view and shared-link opening.
#include "web/SharedNoteResolver.h"
#include "workspace/WorkspaceController.h"

namespace mrf {

void WorkspaceController::focusSearch() {
  g_return_if_fail(isMainThread());
  closePopovers(false);
  searchPage.set_visible(true);
  searchBar.set_visible(true);
  searchField.grab_focus();
  refresh();
}

void WorkspaceController::openShareEditor() { focusSearch(); }

void WorkspaceController::closeSearch() {
  g_return_if_fail(isMainThread());
  if (!searchPage.get_visible()) return;
  cancelSharedOpen();
  searchPage.set_visible(false);
  searchBar.set_visible(false);
  searchBar.setEditing(false);
  refresh();
}

void WorkspaceController::submitSearch() {
  g_return_if_fail(isMainThread());
  // Searching from the editor arrives with the search behaviour.
}

void WorkspaceController::returnToSearch() {
  g_return_if_fail(isMainThread());
  // Returning to the stored results arrives with the search behaviour.
}

void WorkspaceController::cancelSharedOpen() {
  sharedOpen.cancel();
  sharedTask.reset();  // dropping the resolver cancels its requests
  refreshSearchProgress();
}

void WorkspaceController::refreshSearchProgress() {
  const bool resolving = sharedTask != nullptr;
  searchProgress.set_visible(resolving);
  if (resolving) {
    searchProgress.start();
  } else {
    searchProgress.stop();
  }
}

}  // namespace mrf
