#pragma once
// Every rendering decision of the software-update window as one pure function
// of the staged progress and what the window knows, so the window's rules run
// without a display.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/Rect.h"

#include "update/UpdateFailure.h"
#include "update/UpdateProgress.h"

namespace mrf {

struct UpdateWindowInput {
  UpdateProgress progress;
  bool hasSource = false;
  std::string sourceStatus;
  std::optional<UpdateFailure> sourceFailure;
  bool sourceCanSchedule = false;
  bool sourceScheduled = false;
  // The window's own check or download failure.
  std::optional<UpdateFailure> ownFailure;
};

enum class UpdateStageState { pending, current, done };

struct UpdateStageRow {
  UpdateStageState state = UpdateStageState::pending;
  std::string title;
  std::string symbol;  // "clock", "checkmark" or "circle"
  std::string accessibilityLabel;
  bool operator==(const UpdateStageRow&) const = default;
};

enum class UpdateButtonStyle { outlined, prominent };

struct UpdateWindowView {
  std::string heading;
  std::string diagnostic;
  bool statusHidden = false;
  std::optional<std::string> statusText;  // none: the text stays as it is
  bool stagesHidden = true;
  std::array<UpdateStageRow, 3> stages;
  bool scheduleHidden = true;
  std::string scheduleTitle;
  UpdateButtonStyle scheduleStyle = UpdateButtonStyle::prominent;
  std::string continueTitle;
  bool checkHidden = false;
  std::string checkTitle;
  bool progressHidden = true;
  double progressValue = 0;
  std::string progressCaption;
};

UpdateWindowView renderUpdateWindow(const UpdateWindowInput& input);

struct UpdateWindowSize {
  double width;
  double height;
  bool operator==(const UpdateWindowSize&) const = default;
};
// The window's content size for the mode, given the height its content takes
// at that width: never under 345, so the closed window keeps its size.
UpdateWindowSize updateWindowContentSize(bool small, double contentHeight);

// Where a resize puts the window: the frame of the new size keeps the top-left
// corner of `current` and is fitted to the screens' usable areas.
Rect updateWindowFrame(const Rect& current, const Size& frameSize, const std::vector<Rect>& screens);

}  // namespace mrf
