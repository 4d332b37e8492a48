/*
 * FakeWindowHost logs each call by name in calls and keeps workspaceWindow's arguments in told.
 * prepareResize runs its continuation at once or, with deferResize set, parks it in pendingResize,
 * so a test can run the second phase later or after the controller is gone.
 */
#pragma once
// The rest of the application as the window-mode controller sees it, recording
// what it is asked.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/WindowModes.h"

namespace mrf::test {

struct FakeWindowHost final : WindowModeHost {
  std::vector<std::string> calls;
  bool deferResize = false;
  std::function<void()> pendingResize;
  struct Told {
    bool small;
    double width;
    bool pinned;
  };
  std::vector<Told> told;

  void prepareResize(std::function<void()> then) override {
    calls.push_back("prepareResize");
    if (deferResize) {
      pendingResize = std::move(then);
    } else {
      then();
    }
  }
  void workspaceWindow(bool small, double width, bool pinned) override { told.push_back({small, width, pinned}); }
  void beginLiveResize() override { calls.push_back("beginLiveResize"); }
  void endLiveResize() override { calls.push_back("endLiveResize"); }
  void alignWindowControls() override { calls.push_back("alignWindowControls"); }
  void installToolbar() override { calls.push_back("installToolbar"); }
  void syncSettingsWindow() override { calls.push_back("syncSettingsWindow"); }
  // Not recorded, so it never shows in calls.
  void updateWindowSmall(bool) override {}
  void pushWindowPreferences() override { calls.push_back("push"); }
  void popUpAccountMenu() override { calls.push_back("accounts"); }
  // Counts exact matches; note that pushWindowPreferences is logged as "push" and popUpAccountMenu
  // as "accounts".
  int count(const std::string& name) const { return static_cast<int>(std::count(calls.begin(), calls.end(), name)); }
};

}  // namespace mrf::test
