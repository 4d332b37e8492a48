#pragma once
// The bridge's view of a WorkspaceController. The shell makes one per
// controller and drops it before the controller goes (an account switch), so
// work that the bridge started for the old workspace sees it gone.
#include "app/BridgeHost.h"

namespace mrf {

class WorkspaceController;

class WorkspaceBridge final : public BridgeWorkspace {
 public:
  explicit WorkspaceBridge(WorkspaceController& controller) : controller_(controller) {}

  void activateNoteTab(const std::string& tab) override;
  void submitHomeSearch(const std::string& text) override;
  void openSharedText(const std::string& text, std::function<void(SharedTextOutcome)> done) override;
  bool perform(const std::string& action) override;
  void report(const Json& state) override;
  void focusedSearch(bool focused) override;
  void downloadVideo() override;
  void showVideoContextMenu(double x, double y) override;
  std::string diagnosticFailure() const override;
  bool sessionActive() const override;
  void preferencesChanged() override;
  void closePopovers() override;

  WorkspaceController& controller() const { return controller_; }

 private:
  WorkspaceController& controller_;
};

}  // namespace mrf
