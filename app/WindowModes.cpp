/*
 * Makes every change to the main window's geometry. Window actions, mode switches and presets go
 * through host_.prepareResize and finish in its callback. Window events keep the host in sync and
 * save the frame to the user defaults, either at once or after a short delay. state_ holds the
 * mode and a remembered frame for each mode. changingFrame_ marks frames set here, so the resize
 * and move handlers ignore them. Callbacks handed to the host or the clock go through weakly(), so
 * none acts on a destroyed controller.
 */
#include "app/WindowModes.h"

#include "platform/UserDefaults.h"

namespace mrf {

std::optional<WindowAction> parseWindowAction(std::string_view word) {
  // Preset names are tried first, so a preset name equal to one of these words would win.
  if (auto preset = fromRawValue<WindowPreset>(word)) return WindowActionPreset{*preset};
  static constexpr std::pair<std::string_view, WindowActionWord> words[] = {
      {"toggle", WindowActionWord::toggle}, {"small", WindowActionWord::small},
      {"standard", WindowActionWord::standard}, {"pin", WindowActionWord::pin},
      {"accounts", WindowActionWord::accounts},
  };
  for (const auto& [text, action] : words) {
    if (text == word) return action;
  }
  return std::nullopt;
}

WindowModes::WindowModes(WindowState& state, WindowModeHost& host, UserDefaults& defaults, Clock& clock)
    : state_(state), host_(host), defaults_(defaults), clock_(clock) {}

WindowModes::~WindowModes() {
  invalidateFrameTimer();
  if (liveResizeTimer_) liveResizeTimer_->invalidate();
}

Size WindowModes::minimumSize(WindowMode mode) { return mode == WindowMode::small ? smallMinimum : standardMinimum; }

double WindowModes::currentWidth() const {
  // Falls back to 480, the width this file gives the workspace in small mode.
  if (!window_) return 480;
  return window_->contentWidth().value_or(480);
}

std::function<void()> WindowModes::weakly(std::function<void(WindowModes&)> action) {
  // alive_ dies with the controller, so the lock fails afterwards and the action is skipped; the
  // captured this is used only while the lock holds.
  std::weak_ptr<int> alive = alive_;
  return [this, alive, action = std::move(action)] {
    if (alive.lock()) action(*this);
  };
}

// Resizes to hold `contentSize` with the top-left corner where it is.
Rect WindowModes::keepTopLeft(const Rect& frame, const Size& contentSize) const {
  return frame.resizedKeepingTopLeft(window_->frameSize(contentSize));
}

void WindowModes::windowAction(std::string_view word) {
  auto action = parseWindowAction(word);
  if (!action) return;
  if (const auto* preset = std::get_if<WindowActionPreset>(&*action)) {
    applyPreset(preset->preset);
    return;
  }
  switch (std::get<WindowActionWord>(*action)) {
    case WindowActionWord::toggle:
      setWindowMode(state_.mode == WindowMode::small ? WindowMode::standard : WindowMode::small);
      break;
    case WindowActionWord::small:
      setWindowMode(WindowMode::small);
      break;
    case WindowActionWord::standard:
      setWindowMode(WindowMode::standard);
      break;
    case WindowActionWord::pin:
      togglePin();
      break;
    case WindowActionWord::accounts:
      host_.popUpAccountMenu();
      break;
  }
}

void WindowModes::setWindowMode(WindowMode target) {
  // Does nothing in full screen or for the current mode. The outgoing mode's frame is remembered
  // first, so switching back can restore it.
  if (target == state_.mode || !window_ || window_->fullScreen()) return;
  state_.remember(window_->frame(), state_.mode);
  host_.prepareResize(weakly([target](WindowModes& self) { self.finishModeSwitch(target); }));
}

void WindowModes::finishModeSwitch(WindowMode target) {
  // The mode changes only once the host is ready. The toolbar and minimum size then follow it, and
  // the new frame is saved last.
  state_.mode = target;
  host_.workspaceWindow(target == WindowMode::small, currentWidth(), pinned_);
  host_.installToolbar();
  if (window_) {
    configureWindowMode(false);
    window_->layoutNow();
  }
  syncWindowState();
  host_.endLiveResize();
  saveWindowState();
}

void WindowModes::configureWindowMode(bool restoring) {
  if (!window_) return;
  const bool small = state_.mode == WindowMode::small;
  // Set while this method moves the window, so windowDidResize and windowDidMove ignore the
  // change.
  changingFrame_ = true;
  window_->setMinimumSize(minimumSize(state_.mode));
  // The workspace gets the mode's nominal width first; the real width is sent again once the frame
  // is set.
  host_.workspaceWindow(small, small ? 480 : 1380, pinned_);
  std::optional<Rect> target = state_.frame(state_.mode);
  // When no frame is remembered, small mode takes its default size keeping the top-left corner.
  // Standard mode takes its default keeping the bottom-left corner, except when restoring, when
  // the frame stays as it is.
  if (!target) {
    const Rect now = window_->frame();
    if (small) {
      target = keepTopLeft(now, smallDefault);
    } else if (!restoring) {
      // A content-size change keeps the bottom-left corner.
      const Size size = window_->frameSize(standardDefault);
      // Example: with y at 100 and a height of 700 (maxY 800), a frame height of 900 gives y -100,
      // which is then passed through WindowState::fit.
      target = Rect{now.minX(), now.maxY() - size.height, size.width, size.height};
    }
  }
  if (target) window_->setFrame(WindowState::fit(*target, window_->visibleScreens()));
  changingFrame_ = false;
  // Not suppressed: a change here is handled like the user's own resize.
  const Rect now = window_->frame();
  const Rect fitted = WindowState::fit(now, window_->visibleScreens());
  if (!(fitted == now)) window_->setFrame(fitted);
  host_.workspaceWindow(small, currentWidth(), pinned_);
  syncWindowState();
}

void WindowModes::applyPreset(WindowPreset preset) {
  if (!window_ || window_->fullScreen()) return;
  host_.prepareResize(weakly([preset](WindowModes& self) {
    MainWindowPort* window = self.window_;
    if (!window) return;
    self.state_.remember(window->frame(), self.state_.mode);
    // Any preset other than defaultSize first switches a standard window to small, so its size is
    // looked up for small mode.
    if (preset != WindowPreset::defaultSize && self.state_.mode == WindowMode::standard) {
      self.state_.mode = WindowMode::small;
      self.host_.workspaceWindow(true, 480, self.pinned_);
      self.host_.installToolbar();
    }
    self.changingFrame_ = true;
    window->setMinimumSize(minimumSize(self.state_.mode));
    const Rect target = self.keepTopLeft(window->frame(), contentSize(preset, self.state_.mode));
    window->setFrame(WindowState::fit(target, window->visibleScreens()));
    self.changingFrame_ = false;
    self.syncWindowState();
    self.host_.endLiveResize();
    self.saveWindowState();
  }));
}

void WindowModes::togglePin() {
  if (!window_) return;
  pinned_ = !pinned_;
  window_->setFloating(pinned_);
  syncWindowState();
}

void WindowModes::syncWindowState() {
  const bool small = state_.mode == WindowMode::small;
  host_.workspaceWindow(small, currentWidth(), pinned_);
  host_.syncSettingsWindow();
  host_.updateWindowSmall(small);
  host_.pushWindowPreferences();
}

void WindowModes::saveWindowState() {
  if (!window_ || window_->fullScreen()) return;
  state_.remember(window_->frame(), state_.mode);
  try {
    state_.save(defaults_);
  } catch (...) {
    // The previous stored value stays; the next save tries again.
  }
}

void WindowModes::queueFrameSave() {
  // Each call restarts the delay, so a run of moves or resizes ends in one save frameSaveDelay
  // (0.35) after the last one.
  invalidateFrameTimer();
  frameTimer_ = clock_.schedule(frameSaveDelay, weakly([](WindowModes& self) {
                                  // Reset before saving, so invalidateFrameTimer no longer touches
                                  // this timer once it has fired.
                                  self.frameTimer_.reset();
                                  self.saveWindowState();
                                }));
}

void WindowModes::invalidateFrameTimer() {
  if (frameTimer_) frameTimer_->invalidate();
  frameTimer_.reset();
}

void WindowModes::windowDidResize() {
  if (changingFrame_) return;
  syncWindowState();
  queueFrameSave();
}

void WindowModes::windowWillStartLiveResize() { host_.beginLiveResize(); }

void WindowModes::windowDidEndLiveResize() {
  host_.endLiveResize();
  syncWindowState();
  saveWindowState();
}

void WindowModes::windowDidMove() {
  if (changingFrame_) return;
  queueFrameSave();
}

void WindowModes::windowDidExitFullScreen() { host_.alignWindowControls(); }

void WindowModes::windowDidUpdate() { host_.alignWindowControls(); }

void WindowModes::windowWillClose() {
  invalidateFrameTimer();
  saveWindowState();
}

void WindowModes::windowSizeChanged() {
  if (changingFrame_) return;
  // In full screen, a size change is a plain resize, with no live-resize start or end.
  if (window_ && window_->fullScreen()) {
    windowDidResize();
    return;
  }
  if (!liveResizing_) {
    liveResizing_ = true;
    windowWillStartLiveResize();
  }
  windowDidResize();
  // Each change pushes the settle timer back. 0.3 after the last change the live resize ends, and
  // the state is synced and saved once.
  if (liveResizeTimer_) liveResizeTimer_->invalidate();
  liveResizeTimer_ = clock_.schedule(liveResizeSettle, weakly([](WindowModes& self) {
                                       self.liveResizing_ = false;
                                       self.liveResizeTimer_.reset();
                                       self.windowDidEndLiveResize();
                                     }));
}

void WindowModes::screensChanged() {
  if (!window_ || window_->fullScreen()) return;
  const Rect now = window_->frame();
  const Rect fitted = WindowState::fit(now, window_->visibleScreens());
  if (!(fitted == now)) window_->setFrame(fitted);
  saveWindowState();
}

}  // namespace mrf
