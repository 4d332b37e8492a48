#include "app/gui/WorkspaceBridge.h"

#include "workspace/WorkspaceController.h"
#include "workspace/WorkspaceState.h"

namespace mrf {

void WorkspaceBridge::activateNoteTab(const std::string& tab) { controller_.activateNoteTab(tab); }

// WorkspaceController offers no search from typed text (a seam for its
// search behaviour).
void WorkspaceBridge::submitHomeSearch(const std::string&) {}

// WorkspaceController cannot open shared text: say so rather than claim the
// text held no link.
void WorkspaceBridge::openSharedText(const std::string&, std::function<void(SharedTextOutcome)> done) {
  done(SharedTextOutcome{SharedTextOutcome::Kind::failed, "暂时无法打开分享的笔记，请稍后重试。"});
}

bool WorkspaceBridge::perform(const std::string& action) {
  const std::optional<FocusAction> parsed = focusaction::fromRawValue(action);
  if (!parsed) return false;
  controller_.perform(*parsed);
  return true;
}

// WorkspaceController takes no page reports or search-focus answers.
void WorkspaceBridge::report(const Json&) {}
void WorkspaceBridge::focusedSearch(bool) {}

void WorkspaceBridge::downloadVideo() { controller_.downloadVideo(); }

// WorkspaceController has no video context menu.
void WorkspaceBridge::showVideoContextMenu(double, double) {}

std::string WorkspaceBridge::diagnosticFailure() const { return controller_.diagnosticFailure(); }
bool WorkspaceBridge::sessionActive() const { return controller_.sessionActive(); }
void WorkspaceBridge::preferencesChanged() { controller_.preferencesChanged(); }
void WorkspaceBridge::closePopovers() { controller_.closePopovers(false); }

}  // namespace mrf
