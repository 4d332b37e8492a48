/*
 * Builds and drives the GTK software-update window. While an updater source is alive, the window
 * mirrors it through refreshFromSource and forwards checks and install scheduling to it; without
 * one it runs its own SignedUpdates check and download over a fresh update session. Every visual
 * decision goes through render, which feeds renderUpdateWindow, copies the view onto the widgets
 * and resizes when the measured content height has changed. Callbacks lock a weak pointer to
 * alive_ first, so they do nothing once that is gone.
 */
#include "update/gui/UpdateController.h"

#include <libsoup/soup.h>

#include <chrono>

#include "kit/QuietPalette.h"
#include "platform/MainDispatch.h"
#include "update/SignedUpdates.h"

namespace mrf {

namespace {

// Sets font and colour and left-aligns; returns the label's address for inline use.
QuietLabel* styled(QuietLabel& label, double size, const QuietDynamicColor& color,
                   Pango::Weight weight = Pango::Weight::NORMAL) {
  label.setFont(QuietUI::systemFont(size, weight));
  label.setTextColor(color);
  label.set_xalign(0);
  return &label;
}

}  // namespace

UpdateController::UpdateController(std::string version, std::weak_ptr<UpdateWindowSource> updater, Actions actions)
    : current_(std::move(version)), updater_(std::move(updater)), actions_(std::move(actions)) {
  window_.set_title("软件更新");
  window_.set_resizable(false);
  hints_.setCloseOnly();
  // Closing hides the window instead of destroying it, so continueUsing only hides it.
  window_.set_hide_on_close(true);
  // 440 by 345 matches the small-mode width and the minimum height of updateWindowContentSize.
  window_.set_default_size(440, 345);
  window_.set_child(surface_);
  hints_.centreOnFirstShow(actions_.mainFrame);

  version_.set_text("Marrowfinch " + current_);
  styled(version_, 12, QuietPalette::secondaryLabel());
  heading_.set_text("软件更新");
  styled(heading_, 24, QuietPalette::label(), Pango::Weight::SEMIBOLD);
  styled(status_, 13, QuietPalette::secondaryLabel());
  status_.set_wrap(true);
  setStatus("从官网下载最新公开版");
  note_.set_text(
      "自动安装可在“设置 · 软件与隐私”关闭。原版保留为恢复备份，登录与设置不变。没有写入权限时可手动下载；"
      "不会请求管理员密码。安装包须先通过本应用自带的签名校验。");
  styled(note_, 12, QuietPalette::secondaryLabel());
  note_.set_wrap(true);

  // Every button and source callback holds this weak pointer and checks it before touching members
  // through the captured this.
  auto weak = std::weak_ptr<int>(alive_);
  // Wraps a member function into a button callback that runs it only while alive_ still exists.
  auto act = [this, weak](void (UpdateController::*method)()) {
    return [this, weak, method] {
      if (weak.lock()) (this->*method)();
    };
  };
  check_ = QuietButton::withTitle("检查更新", act(&UpdateController::checkAction));
  QuietUI::configure(*check_, "arrow.clockwise");
  check_->setQuietStyle(QuietButtonStyle::outlined);
  check_->setFont(QuietUI::systemFont(13));
  download_ = QuietButton::withTitle("下载并校验安装包", act(&UpdateController::downloadAction));
  QuietUI::configure(*download_, "arrow.down");
  download_->setQuietStyle(QuietButtonStyle::outlined);
  download_->setEnabled(false);
  continue_ = QuietButton::withTitle("继续使用", act(&UpdateController::continueUsing));
  QuietUI::configure(*continue_, std::nullopt);
  continue_->setQuietStyle(QuietButtonStyle::text);
  schedule_ = QuietButton::withTitle("退出后安装", act(&UpdateController::toggleSchedule));
  QuietUI::configure(*schedule_, std::nullopt);
  schedule_->setQuietStyle(QuietButtonStyle::prominent);
  schedule_->set_visible(false);
  website_ = QuietButton::withTitle("在官网下载", act(&UpdateController::openWebsite));
  QuietUI::configure(*website_, "arrow.up.right");
  disclosure_ = QuietButton::withTitle("更新详情", act(&UpdateController::toggleDetails));
  disclosure_->setImage(QuietUI::symbol("chevron.right", 15));

  progress_.set_visible(false);
  progress_.set_fraction(0);
  styled(progressText_, 12, QuietPalette::secondaryLabel());
  progressText_.setFont(QuietUI::monospacedFont(12));
  progressText_.set_visible(false);

  stages_.set_homogeneous(true);
  stages_.set_visible(false);
  QuietAccessibility::setLabel(stages_, "更新进度");
  for (const char* title : {"下载", "校验", "待安装"}) {
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 7);
    auto* bar = Gtk::make_managed<Gtk::DrawingArea>();
    bar->set_content_height(3);
    bar->set_hexpand(true);
    // The column's index, taken before the push_back below, ties each draw function to its own
    // entry of stageStates_.
    const std::size_t index = stageMarks_.size();
    bar->set_draw_func([this, index, bar](const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
      // Drawn before its state is pushed, a bar falls back to pending.
      const UpdateStageState state = index < stageStates_.size() ? stageStates_[index] : UpdateStageState::pending;
      // Current stage in red, done stages in secondary grey, pending ones fainter.
      const QuietDynamicColor& color = state == UpdateStageState::current ? QuietUI::red()
                                       : state == UpdateStageState::done   ? QuietPalette::secondaryLabel()
                                                                           : QuietPalette::quaternaryLabel();
      const Gdk::RGBA rgba = QuietUI::resolve(color, *bar);
      cr->set_source_rgba(rgba.get_red(), rgba.get_green(), rgba.get_blue(), rgba.get_alpha());
      cr->rectangle(0, 0, width, height);
      cr->fill();
    });
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_pixel_size(12);
    auto* label = Gtk::make_managed<QuietLabel>(title);
    styled(*label, 12, QuietPalette::secondaryLabel());
    row->append(*icon);
    row->append(*label);
    column->append(*bar);
    column->append(*row);
    stages_.append(*column);
    stageMarks_.push_back(bar);
    stageLabels_.push_back(label);
    stageIcons_.push_back(icon);
    stageStates_.push_back(UpdateStageState::pending);
  }

  actionButtons_.append(*check_);
  actionButtons_.append(*continue_);
  actionButtons_.append(*schedule_);
  actionBar_.set_start_widget(*disclosure_);
  actionBar_.set_end_widget(actionButtons_);
  actionBar_.set_size_request(-1, 36);

  styled(diagnostic_, 11, QuietPalette::secondaryLabel());
  diagnostic_.setFont(QuietUI::monospacedFont(11));
  diagnostic_.set_selectable(true);
  diagnostic_.set_wrap(true);
  diagnostic_.set_text("当前没有错误记录。");
  details_.append(diagnostic_);
  details_.append(*download_);
  details_.append(*website_);
  details_.append(note_);
  details_.set_visible(false);
  download_->set_halign(Gtk::Align::START);
  website_->set_halign(Gtk::Align::START);

  auto* top = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 5);  // 5 pt after the version line
  top->append(version_);
  top->append(heading_);
  content_.append(*top);
  content_.append(status_);
  content_.append(stages_);
  content_.append(progress_);
  content_.append(progressText_);
  content_.append(actionBar_);
  content_.append(details_);
  content_.set_margin_start(28);
  content_.set_margin_end(28);
  content_.set_valign(Gtk::Align::CENTER);
  content_.set_vexpand(true);
  surface_.append(content_);

  // Only a source alive now gets the observer; one that appears later is read by render but never
  // observed.
  if (auto source = this->source()) {
    hadSource_ = true;
    // setChanged replaces any earlier observer, so this window becomes the source's only one.
    source->setChanged([this, weak] {
      if (weak.lock()) refreshFromSource();
    });
    refreshFromSource();
  }
}

UpdateController::~UpdateController() {
  // Removes the observer so the source no longer holds a callback into this controller.
  if (auto source = this->source()) source->setChanged(nullptr);
}

void UpdateController::setStatus(const Glib::ustring& text) {
  statusText_ = text;
  status_.set_text(text);
}

void UpdateController::refreshFromSource() {
  auto source = this->source();
  if (!source) return;
  setStatus(source->status());
  release_ = source->release();
  // Counts the window's own task as busy as well as the source's work.
  busy(task_ != nullptr);
  render(source->progress());
}

void UpdateController::setSmallWindow(bool small) {
  // Unchanged mode does nothing, avoiding a needless measure and resize.
  if (small == small_) return;
  small_ = small;
  resize();
}

void UpdateController::render(const UpdateProgress& progress) {
  UpdateWindowInput input;
  input.progress = progress;
  // The own failure is always passed; renderUpdateWindow prefers a source's failure.
  input.ownFailure = failure_;
  if (auto source = this->source()) {
    input.hasSource = true;
    input.sourceStatus = source->status();
    input.sourceFailure = source->failure();
    input.sourceCanSchedule = source->canScheduleInstall();
    input.sourceScheduled = source->isInstallScheduled();
  }
  const UpdateWindowView view = renderUpdateWindow(input);
  heading_.set_text(view.heading);
  diagnostic_.set_text(view.diagnostic);
  status_.set_visible(!view.statusHidden);
  // An empty statusText leaves the label's current text.
  if (view.statusText) setStatus(*view.statusText);
  stages_.set_visible(!view.stagesHidden);
  // stageMarks_ has three entries, matching the three rows of view.stages.
  for (std::size_t i = 0; i < stageMarks_.size(); ++i) {
    const UpdateStageRow& row = view.stages[i];
    stageStates_[i] = row.state;
    // The draw function reads stageStates_, so the bar must be redrawn after the state changes.
    stageMarks_[i]->queue_draw();
    stageLabels_[i]->setTextColor(row.state == UpdateStageState::current ? QuietPalette::label()
                                                                         : QuietPalette::secondaryLabel());
    QuietAccessibility::setLabel(*stageLabels_[i], row.accessibilityLabel);
    stageIcons_[i]->set(QuietUI::symbol(row.symbol, 11));
  }
  schedule_->set_visible(!view.scheduleHidden);
  schedule_->setTitle(view.scheduleTitle);
  schedule_->setAccessibilityLabel(view.scheduleTitle);
  schedule_->setQuietStyle(view.scheduleStyle == UpdateButtonStyle::outlined ? QuietButtonStyle::outlined
                                                                             : QuietButtonStyle::prominent);
  schedule_->queue_draw();
  continue_->setTitle(view.continueTitle);
  continue_->setAccessibilityLabel(view.continueTitle);
  check_->set_visible(!view.checkHidden);
  check_->setTitle(view.checkTitle);
  check_->setFont(QuietUI::systemFont(13));
  progress_.set_visible(!view.progressHidden);
  progress_.set_fraction(view.progressValue);
  QuietAccessibility::setLabel(progress_, view.progressCaption);
  progressText_.set_visible(!view.progressHidden);
  progressText_.set_text(view.progressCaption);
  // A longer technical text in the open details, or a stage row that comes
  // or goes, changes the height the content takes.
  if (sized_ && contentSize().height != sized_->height) resize();
}

void UpdateController::busy(bool flag) {
  auto source = this->source();
  // Download additionally needs a release from a successful check.
  const bool isBusy = flag || (source && source->busy());
  check_->setEnabled(!isBusy);
  download_->setEnabled(!isBusy && release_.has_value());
}

void UpdateController::checkAction() {
  // With a source, the check is forced there and the window runs none of its own.
  if (auto source = this->source()) {
    source->check(true);
    return;
  }
  // Only one own check or download runs at a time.
  if (task_) return;
  busy(true);
  failure_.reset();
  render(UpdateProgress{UpdateProgress::Stage::checking, 0, 0});
  SoupSession* session = makeUpdateSession();
  std::weak_ptr<int> weak = alive_;
  // Set by the completion; if that ran before check returned, task_ was already reset inside it
  // and the finished task is not stored.
  auto finished = std::make_shared<bool>(false);
  auto task = SignedUpdates::check(
      session, SignedRelease::publicFeed(), [this, weak, session, finished](UpdateResult<SignedRelease> result) {
        *finished = true;
        // The session is released in the completion even when the controller is gone.
        g_object_unref(session);
        if (!weak.lock()) return;
        if (result.ok()) {
          const SignedRelease& r = result.get();
          const bool newer = r.newer(current_);
          // A release of the same or a newer version is kept for download; an older one is
          // dropped, so download stays disabled.
          if (r.version == current_ || newer) {
            release_ = r;
            render(UpdateProgress{UpdateProgress::Stage::current, 0, 0});
            setStatus(newer ? "可更新至 " + r.version : "当前已是最新公开版 " + r.version);
          } else {
            release_.reset();
            render(UpdateProgress{UpdateProgress::Stage::current, 0, 0});
            setStatus("官网版本早于当前版本，不提供降级安装。");
          }
        } else {
          release_.reset();
          showFailure(UpdateFailure(result.error()));
        }
        task_.reset();
        busy(false);
      });
  if (!*finished) task_ = task;
}

void UpdateController::downloadAction() {
  if (task_ || !release_) return;
  busy(true);
  setStatus("正在下载并校验安装包…");
  SoupSession* session = makeUpdateSession();
  std::weak_ptr<int> weak = alive_;
  auto finished = std::make_shared<bool>(false);
  // Progress reports are posted to the main thread and rendered only while the controller lives
  // and a task is stored, so a report arriving after completion cannot overwrite the final view.
  ProgressCallback progress = [this, weak](const UpdateProgress& reported) {
    postToMain([this, weak, reported] {
      if (weak.lock() && task_) render(reported);
    });
  };
  auto task = SignedUpdates::download(
      session, *release_, std::nullopt, std::move(progress),
      [this, weak, session, finished](UpdateResult<std::filesystem::path> result) {
        *finished = true;
        g_object_unref(session);
        if (!weak.lock()) return;
        if (result.ok()) {
          // The download completion mirrors the check completion's ordering: session released
          // first, and task_ cleared before busy(false) re-enables the buttons.
          render(UpdateProgress{UpdateProgress::Stage::current, 0, 0});
          setStatus("签名与文件校验通过，安装包已在文件管理器中显示。");
          if (actions_.reveal) actions_.reveal(result.get());
        } else {
          showFailure(UpdateFailure(result.error()));
        }
        task_.reset();
        busy(false);
      });
  if (!*finished) task_ = task;
}

void UpdateController::showFailure(UpdateFailure failure) {
  failure_ = std::move(failure);
  // The guidance goes to the status line; render puts the failure's title into the heading and its
  // technical text into the details.
  setStatus(failure_->guidance);
  render(UpdateProgress{UpdateProgress::Stage::failed, 0, 0});
}

void UpdateController::toggleSchedule() {
  // Without a source nothing happens; the schedule button is hidden then, since scheduling needs a
  // source.
  if (auto source = this->source()) source->setInstallScheduled(!source->isInstallScheduled());
}

void UpdateController::continueUsing() { window_.close(); }

void UpdateController::openWebsite() {
  auto url = Url::parse(SignedRelease::origin() + "/apps/marrowfinch/#download");
  // Opens nothing when the URL fails to parse or no openURL action was given.
  if (url && actions_.openURL) actions_.openURL(*url);
}

void UpdateController::toggleDetails() {
  const bool show = !details_.get_visible();
  details_.set_visible(show);
  // Open details pin the content to the top with 28 pt margins above and below; closed, it is
  // centred without them.
  content_.set_valign(show ? Gtk::Align::START : Gtk::Align::CENTER);
  content_.set_margin_top(show ? 28 : 0);
  content_.set_margin_bottom(show ? 28 : 0);
  disclosure_->setImage(QuietUI::symbol(show ? "chevron.down" : "chevron.right", 15));
  resize();
}

Size UpdateController::contentSize() {
  // Same widths as updateWindowContentSize uses, so the measured height fits the final width.
  const int width = small_ ? 440 : 520;
  int minimum = 0, natural = 0, minimumBaseline = 0, naturalBaseline = 0;
  // Natural height at that width; the size helper raises it to at least 345 and rounds up.
  surface_.measure(Gtk::Orientation::VERTICAL, width, minimum, natural, minimumBaseline, naturalBaseline);
  const UpdateWindowSize content = updateWindowContentSize(small_, natural);
  return Size{content.width, content.height};
}

void UpdateController::resize() {
  const Size size = contentSize();
  // Kept so render can tell when the content height has changed and resize again.
  sized_ = size;
  // Before it is on the screen, and where the compositor owns placement
  // (Wayland), the size is all the window sets.
  const std::optional<Rect> now = hints_.positionable() ? hints_.frame() : std::nullopt;
  if (!now) {
    window_.set_default_size(static_cast<int>(size.width), static_cast<int>(size.height));
    return;
  }
  // hints_.frameSize turns the content size into a frame size; the frame keeps its top-left corner
  // and is fitted to the screens' work areas.
  hints_.setFrame(updateWindowFrame(*now, hints_.frameSize(size), hints_.workAreas()));
}

}  // namespace mrf
