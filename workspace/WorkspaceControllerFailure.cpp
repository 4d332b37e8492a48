// The failure bar's recovery actions.
#include "platform/Text.h"
#include "web/SiteNavigation.h"
#include "workspace/WorkspaceController.h"

namespace mrf {

void WorkspaceController::failure(const PortableError& error) {
  g_return_if_fail(isMainThread());
  if (SiteNavigation::isCancellation(error)) return;
  showFailure(workspacefailure::classify(error), error.description);
}

void WorkspaceController::httpFailure(int status) {
  g_return_if_fail(isMainThread());
  if (auto kind = workspacefailure::http(status)) showFailure(*kind, "HTTP " + std::to_string(status));
}

void WorkspaceController::processTerminated() {
  g_return_if_fail(isMainThread());
  if (processRecovery.canReload(clock_->now(), pageHasDraft)) {
    reload();
    return;
  }
  showFailure(WorkspaceFailure::page, "");
}

void WorkspaceController::showFailure(WorkspaceFailure kind, const std::string& details) {
  g_return_if_fail(isMainThread());
  currentFailure = kind;
  errorTitle.set_text(Glib::ustring(std::string(workspacefailure::title(kind))));
  errorGuidance.set_text(Glib::ustring(std::string(workspacefailure::guidance(kind))));
  errorDetails.set_text(details);
  errorDetails.set_visible(!details.empty());
  for (QuietButton* action : {&errorPrimary, openInBrowserButton_, &errorMore}) {
    if (action) action->set_visible(true);
  }
  errorBar.set_visible(true);
  refresh();
}

void WorkspaceController::showNotice(const std::string& text) {
  g_return_if_fail(isMainThread());
  if (currentFailure) return;
  errorTitle.set_text("页面提示");
  errorGuidance.set_text(text::graphemePrefix(text, 240));
  errorDetails.set_visible(false);
  errorQuery.set_visible(false);
  // A notice offers only the last action: putting it away.
  for (QuietButton* action : {&errorPrimary, openInBrowserButton_, &errorMore}) {
    if (action) action->set_visible(false);
  }
  if (dismissFailureButton_) dismissFailureButton_->set_visible(true);
  errorBar.set_visible(true);
  refresh();
}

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
  currentFailure.reset();
  errorBar.set_visible(false);
  refresh();
}

}  // namespace mrf
