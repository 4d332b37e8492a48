#pragma once
// The "软件更新" window: heading, status line, three stage rows with a bar while
// an archive downloads, the action bar and a details section with the last
// error, a manual download of the verified archive and the maker's download
// page. A view over the automatic updater when there is one (held weakly);
// without one it checks and downloads by itself. Main thread only.
#include <gtkmm.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "kit/QuietControls.h"
#include "platform/Url.h"
#include "platform/gui/WindowHints.h"
#include "update/SignedRelease.h"
#include "update/UpdateFailure.h"
#include "update/UpdateProgress.h"
#include "update/UpdateTransfer.h"
#include "update/UpdateWindowModel.h"
#include "update/UpdateWindowSource.h"

namespace mrf {

class UpdateController : public sigc::trackable {
 public:
  struct Actions {
    // Shows a file in the file manager.
    std::function<void(const std::filesystem::path&)> reveal;
    // Opens a URL in the default browser.
    std::function<void(const Url&)> openURL;
    // The main window's frame: the window first opens centred on its screen.
    std::function<std::optional<Rect>()> mainFrame;
  };

  UpdateController(std::string version, std::weak_ptr<UpdateWindowSource> updater, Actions actions);
  ~UpdateController();
  UpdateController(const UpdateController&) = delete;
  UpdateController& operator=(const UpdateController&) = delete;

  Gtk::Window& window() { return window_; }
  void setSmallWindow(bool small);
  void render(const UpdateProgress& progress);
  void busy(bool flag);
  // The window's own check or download failed.
  void showFailure(UpdateFailure failure);

  void checkAction();
  void downloadAction();
  void toggleSchedule();
  void continueUsing();
  void openWebsite();
  void toggleDetails();
  void resize();
  // The size resize() gives the content: the mode's width and the height the
  // content takes at it (the details, when shown, 28 below the top and above the foot).
  Size contentSize();

  // What the window shows now (tests and screenshots).
  const Glib::ustring& statusText() const { return statusText_; }
  bool statusShown() const { return status_.get_visible(); }
  QuietButton& checkButton() { return *check_; }
  QuietButton& downloadButton() { return *download_; }
  QuietButton& scheduleButton() { return *schedule_; }
  QuietButton& continueButton() { return *continue_; }
  Gtk::Label& heading() { return heading_; }
  Gtk::Label& note() { return note_; }
  bool detailsShown() const { return details_.get_visible(); }
  bool stagesShown() const { return stages_.get_visible(); }
  bool small() const { return small_; }

 private:
  void setStatus(const Glib::ustring& text);
  void refreshFromSource();
  std::shared_ptr<UpdateWindowSource> source() const { return updater_.lock(); }

  Gtk::Window window_;
  WindowHints hints_{window_};
  std::string current_;
  QuietSurface surface_;
  Gtk::Box content_{Gtk::Orientation::VERTICAL, 12};
  QuietLabel version_;
  QuietLabel heading_;
  QuietLabel status_;
  Glib::ustring statusText_;
  Gtk::Box stages_{Gtk::Orientation::HORIZONTAL, 8};
  std::vector<Gtk::DrawingArea*> stageMarks_;
  std::vector<QuietLabel*> stageLabels_;
  std::vector<Gtk::Image*> stageIcons_;
  std::vector<UpdateStageState> stageStates_;
  Gtk::ProgressBar progress_;
  QuietLabel progressText_;
  Gtk::CenterBox actionBar_;
  Gtk::Box actionButtons_{Gtk::Orientation::HORIZONTAL, 8};
  QuietButton* check_ = nullptr;
  QuietButton* continue_ = nullptr;
  QuietButton* schedule_ = nullptr;
  QuietButton* disclosure_ = nullptr;
  Gtk::Box details_{Gtk::Orientation::VERTICAL, 12};
  QuietLabel diagnostic_;
  QuietButton* download_ = nullptr;
  QuietButton* website_ = nullptr;
  QuietLabel note_;
  std::optional<UpdateFailure> failure_;
  bool small_ = true;
  std::optional<Size> sized_;  // what the last resize() asked for
  std::optional<SignedRelease> release_;
  std::shared_ptr<UpdateCancellation> task_;
  std::weak_ptr<UpdateWindowSource> updater_;
  bool hadSource_ = false;
  Actions actions_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace mrf
