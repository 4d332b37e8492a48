#pragma once
// The main window's two modes, its size presets, the pin, and the remembered
// frames: every decision about the window's geometry, kept apart from GTK so it
// runs against a fake window in tests. Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/Clock.h"
#include "platform/Rect.h"
#include "store/WindowState.h"

namespace mrf {

class UserDefaults;

// What the controller asks of the real window. Frames are in screen
// coordinates with the origin at the top-left (y grows downwards).
class MainWindowPort {
 public:
  virtual ~MainWindowPort() = default;
  virtual Rect frame() const = 0;
  // Moves and resizes the window and redraws it.
  virtual void setFrame(const Rect& frame) = 0;
  // The frame size that holds a content area of this size.
  virtual Size frameSize(const Size& contentSize) const = 0;
  // Width of the content area; nullopt when the window has no content view.
  virtual std::optional<double> contentWidth() const = 0;
  virtual void setMinimumSize(const Size& contentSize) = 0;
  virtual bool fullScreen() const = 0;
  virtual void setFloating(bool floating) = 0;
  // Lays the content out at once.
  virtual void layoutNow() = 0;
  // The usable area of each screen, in the system's screen order.
  virtual std::vector<Rect> visibleScreens() const = 0;
};

// What the controller asks of the rest of the application.
class WindowModeHost {
 public:
  virtual ~WindowModeHost() = default;
  // Workspace calls; each does nothing when there is no workspace, except
  // prepareResize, which then calls `then` at once.
  virtual void prepareResize(std::function<void()> then) = 0;
  virtual void workspaceWindow(bool small, double width, bool pinned) = 0;
  virtual void beginLiveResize() = 0;
  virtual void endLiveResize() = 0;
  virtual void alignWindowControls() = 0;
  // The title bar for the current mode.
  virtual void installToolbar() = 0;
  // Pushes the window preferences to the pages and lets the settings and
  // software-update windows follow the mode.
  virtual void syncSettingsWindow() = 0;
  virtual void updateWindowSmall(bool small) = 0;
  virtual void pushWindowPreferences() = 0;
  // The "账号" menu at the pointer.
  virtual void popUpAccountMenu() = 0;
};

// One window action word, from the workspace, the bridge or a menu.
struct WindowActionPreset {
  WindowPreset preset;
  bool operator==(const WindowActionPreset&) const = default;
};
enum class WindowActionWord { toggle, small, standard, pin, accounts };
using WindowAction = std::variant<WindowActionPreset, WindowActionWord>;
// Preset names first, then the other words; nullopt for any other text.
std::optional<WindowAction> parseWindowAction(std::string_view word);

class WindowModes {
 public:
  static constexpr Size smallMinimum{400, 480};
  static constexpr Size standardMinimum{760, 600};
  static constexpr Size smallDefault{480, 640};
  static constexpr Size standardDefault{1380, 860};
  static constexpr double frameSaveDelay = 0.35;
  // Size changes closer together than this count as one live resize.
  static constexpr double liveResizeSettle = 0.3;

  WindowModes(WindowState& state, WindowModeHost& host, UserDefaults& defaults, Clock& clock);
  ~WindowModes();
  WindowModes(const WindowModes&) = delete;
  WindowModes& operator=(const WindowModes&) = delete;

  // The main window, or none (before it exists and after it closed).
  void attach(MainWindowPort* window) { window_ = window; }
  MainWindowPort* window() const { return window_; }

  WindowMode mode() const { return state_.mode; }
  bool pinned() const { return pinned_; }
  bool changingFrame() const { return changingFrame_; }

  void windowAction(std::string_view word);
  void setWindowMode(WindowMode target);
  void togglePin();
  void configureWindowMode(bool restoring);
  void syncWindowState();
  void saveWindowState();
  void queueFrameSave();
  // Drops the pending save (shut-down).
  void invalidateFrameTimer();

  // The main window's handlers.
  void windowDidResize();
  void windowWillStartLiveResize();
  void windowDidEndLiveResize();
  void windowDidMove();
  void windowDidExitFullScreen();
  void windowDidUpdate();
  void windowWillClose();
  // A size change of the window: a resize, and the start or continuation of a
  // live resize that ends once the size has settled.
  void windowSizeChanged();
  // The screens changed: refit and save.
  void screensChanged();

 private:
  static Size minimumSize(WindowMode mode);
  double currentWidth() const;
  Rect keepTopLeft(const Rect& frame, const Size& contentSize) const;
  void applyPreset(WindowPreset preset);
  void finishModeSwitch(WindowMode target);
  std::function<void()> weakly(std::function<void(WindowModes&)> action);

  WindowState& state_;
  WindowModeHost& host_;
  UserDefaults& defaults_;
  Clock& clock_;
  MainWindowPort* window_ = nullptr;
  bool pinned_ = false;
  bool changingFrame_ = false;
  bool liveResizing_ = false;
  std::shared_ptr<Timer> frameTimer_;
  std::shared_ptr<Timer> liveResizeTimer_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace mrf
