/*
 * Forwards each bridge request to the WorkspaceController it holds by reference, adding no state
 * of its own. Only two calls do more than pass through: shared-text outcomes are translated into
 * the bridge's own outcome kinds, and action words are parsed before they reach the controller.
 */
#include "app/gui/WorkspaceBridge.h"

#include "workspace/WorkspaceController.h"
#include "workspace/WorkspaceState.h"

namespace mrf {

void WorkspaceBridge::activateNoteTab(const std::string& tab) { controller_.activateNoteTab(tab); }

void WorkspaceBridge::submitHomeSearch(const std::string& text) { controller_.submitHomeSearch(text); }

void WorkspaceBridge::openSharedText(const std::string& text, std::function<void(SharedTextOutcome)> done) {
  // The controller's "handled" outcome becomes "opened". A "failed" outcome carries the
  // controller's error description, or a fixed retry message when no error came with it.
  controller_.openSharedText(text, [done = std::move(done)](const WorkspaceController::SharedTextOutcome& outcome) {
    using Kind = WorkspaceController::SharedTextOutcome::Kind;
    switch (outcome.kind) {
      case Kind::handled:
        return done(SharedTextOutcome{SharedTextOutcome::Kind::opened, {}});
      case Kind::noLink:
        return done(SharedTextOutcome{SharedTextOutcome::Kind::noLink, {}});
      case Kind::cancelled:
        return done(SharedTextOutcome{SharedTextOutcome::Kind::cancelled, {}});
      case Kind::failed:
        return done(SharedTextOutcome{SharedTextOutcome::Kind::failed,
                                      outcome.error ? std::string(outcome.error->errorDescription())
                                                    : std::string("暂时无法打开分享的笔记，请稍后重试。")});
    }
  });
}

// An action word that fromRawValue cannot parse returns false and never reaches the controller.
// Any word that parses is performed and returns true.
bool WorkspaceBridge::perform(const std::string& action) {
  const std::optional<FocusAction> parsed = focusaction::fromRawValue(action);
  if (!parsed) return false;
  controller_.perform(*parsed);
  return true;
}

void WorkspaceBridge::report(const Json& state) { controller_.report(state); }
void WorkspaceBridge::focusedSearch(bool focused) { controller_.focusedSearch(focused); }

void WorkspaceBridge::downloadVideo() { controller_.downloadVideo(); }

void WorkspaceBridge::showVideoContextMenu(double x, double y) { controller_.showVideoContextMenu(x, y); }

std::string WorkspaceBridge::diagnosticFailure() const { return controller_.diagnosticFailure(); }
bool WorkspaceBridge::sessionActive() const { return controller_.sessionActive(); }
void WorkspaceBridge::preferencesChanged() { controller_.preferencesChanged(); }
// Always passes false to the controller's closePopovers.
void WorkspaceBridge::closePopovers() { controller_.closePopovers(false); }

}  // namespace mrf
