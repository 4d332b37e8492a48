// The delegate's software-update services: the installation preference, the
// "软件更新" window over the automatic updater and the maker's download page.
#include "app/BridgeOperations.h"
#include "app/gui/AppDelegate.h"
#include "platform/FileManager.h"
#include "update/AutomaticUpdater.h"
#include "update/gui/UpdateController.h"
#include "workspace/WorkspaceController.h"

namespace mrf {

// Passes the installation preference to the automatic updater and builds the update window once,
// on its first opening. openUpdates creates UpdateController with the version from the metadata, a
// weak link to the updater as its source, and actions that reveal files, route URLs and give the
// main frame. On every opening it then re-applies small-window mode and appearance.
// updateWindowSmall keeps the size in step later, and openDownloadPage routes the bridge's
// download URL when it parses.
void AppDelegate::setAutomaticUpdates(bool enabled) {
  if (automaticUpdater_) automaticUpdater_->setEnabled(enabled);
}

void AppDelegate::openUpdates() {
  if (workspace_) workspace_->closePopovers(false);
  if (!updateController_) {
    auto weakSelf = weak();
    UpdateController::Actions actions;
    actions.reveal = [](const std::filesystem::path& file) { filemanager::showItem(file); };
    actions.openURL = [weakSelf](const Url& url) {
      if (auto self = weakSelf.lock()) self->route(url);
    };
    actions.mainFrame = mainFrameSource();
    // The source stays an empty weak pointer when there is no updater; otherwise it refers to the
    // updater without owning it.
    std::weak_ptr<UpdateWindowSource> source;
    if (automaticUpdater_) source = automaticUpdater_;
    updateController_ = std::make_unique<UpdateController>(json::stringAt(state_.metadata, "version").value_or(""),
                                                           source, std::move(actions));
    application_->add_window(updateController_->window());
  }
  // Size and appearance are set on every opening, not only at creation, so a reopened window
  // follows the current mode.
  updateController_->setSmallWindow(windowState_.mode == WindowMode::small);
  applyAppearance(&updateController_->window());
  updateController_->window().present();
}

void AppDelegate::updateWindowSmall(bool small) {
  if (updateController_) updateController_->setSmallWindow(small);
}

void AppDelegate::openDownloadPage() {
  if (auto url = Url::parse(BridgeDispatcher::downloadPageURL())) route(*url);
}

}  // namespace mrf
