// Core of the workspace controller: construction, the shell's read-only
// questions, resize bracketing, the header's small actions and shut-down.
#include "workspace/WorkspaceController.h"

#include <gio/gio.h>

#include "mrf/BuildConfig.h"
#include "platform/FileManager.h"
#include "platform/Files.h"
#include "store/LocalStore.h"
#include "web/SharedNoteResolver.h"

namespace mrf {
namespace {

std::optional<std::filesystem::path> defaultResourceFolder() {
  auto bundle = files::bundleOfExecutable();
  if (bundle.empty()) return std::nullopt;
  return files::bundleResources(bundle);
}

Url homeFeed() {
  // Fixed text: the service's web origin with the path "/explore".
  std::string text = "https://";
  text.append(build::webHost).append("/explore");
  return Url::parse(text).value();
}

void openInDefaultBrowser(const Url& url) { filemanager::launchDefault(url.toString()); }

}  // namespace

WorkspaceController::WorkspaceController(std::shared_ptr<WebViewPort> browserPort, std::shared_ptr<LocalStore> settingsStore,
                                         SendCallback sendCallback, SettingsCallback settingsCallback,
                                         WindowActionCallback windowActionCallback,
                                         ReadingPreferencesCallback readingPreferencesCallback,
                                         UpdateReadingPreferencesCallback updateReadingPreferencesCallback,
                                         ThemeCallback themeCallback, Environment environment)
    : browser(std::move(browserPort)),
      store(std::move(settingsStore)),
      send(std::move(sendCallback)),
      settings(std::move(settingsCallback)),
      windowAction(std::move(windowActionCallback)),
      readingPreferences(std::move(readingPreferencesCallback)),
      updateReadingPreferences(std::move(updateReadingPreferencesCallback)),
      theme(std::move(themeCallback)),
      home(homeFeed()),
      footerRequest(makeUUID()),
      clock_(environment.clock ? environment.clock : &Clock::system()),
      openExternal_(environment.openExternal ? std::move(environment.openExternal) : openInDefaultBrowser),
      resourceFolder_(environment.resourceFolder ? environment.resourceFolder : defaultResourceFolder()),
      revealFile_(std::move(environment.revealFile)) {
  g_return_if_fail(isMainThread());
  // A folder given as an empty path counts as none, so resourceFolder() is either unset or
  // non-empty.
  if (resourceFolder_ && resourceFolder_->empty()) resourceFolder_.reset();
  downloadTitle.set_text("");
  downloadDetail.set_wrap(true);
  searchFeedback.set_wrap(true);
  errorQuery.set_wrap(true);
  errorGuidance.set_wrap(true);
  errorDetails.set_wrap(true);

  buildLayout();
  makeResolver_ = std::move(environment.makeResolver);
  installSearchField();
  refresh();

  // Because these popovers never hide themselves, outside clicks reach them only through the
  // capture-phase mouse monitor installed next.
  for (Gtk::Popover* popover : {&focusPopover, &readingPopover}) {
    // Closed only by the workspace itself, without animation.
    popover->set_autohide(false);
    popover->set_has_arrow(true);
  }
  installPopoverMouseMonitor();
}

namespace {

void clearBox(Gtk::Box& box) {
  while (auto* child = box.get_first_child()) box.remove(*child);
}

}  // namespace

WorkspaceController::~WorkspaceController() {
  // GTK parents hold their children; take every view out of its parent before
  // the C++ objects go, so nothing is finalised with children left and the
  // shell's web view leaves the tree intact.
  for (Gtk::Popover* popover : {&focusPopover, &readingPopover}) {
    // Only a popover that was parented is unparented, so a popover never shown is left alone.
    if (popover->get_parent()) popover->unparent();
  }
  // After shutdown() this pointer has been reset, so the monitor is not removed a second time.
  if (popoverMouseMonitor) root.remove_controller(popoverMouseMonitor);
  header.setLeading(nullptr);
  header.setTrailing(nullptr);
  header.setCentre(nullptr);
  // Boxes kept through the shared pointers are emptied before those pointers release them.
  for (const auto& views : {&headerViews_, &ownedViews_}) {
    for (const auto& view : *views) {
      if (auto* box = dynamic_cast<Gtk::Box*>(view.get())) clearBox(*box);
    }
  }
  for (Gtk::Box* box : {&headerLeading, &headerTrailing, &contextTrail, &errorActions,
                        static_cast<Gtk::Box*>(&contextDock), static_cast<Gtk::Box*>(&footerItems),
                        static_cast<Gtk::Box*>(&downloadBanner), &findBar.stack(), &errorBar.stack(),
                        &searchBar.stack(), &footer.stack()}) {
    clearBox(*box);
  }
  footerBin_.setChild(nullptr);
  searchColumnBin_.setChild(nullptr);
  searchLogoBin_.setChild(nullptr);
  while (auto* child = searchPage.get_first_child()) searchPage.remove(*child);
  // The first child is read again on each pass, so the loop ends when the overlay is empty. The
  // main child has to be unset, while every other child is removed as an overlay.
  while (auto* child = browserHost.get_first_child()) {
    if (child == browserHost.get_child()) {
      browserHost.unset_child();
    } else {
      browserHost.remove_overlay(*child);
    }
  }
  clearBox(stack);
  // The banner sits in root as an overlay, so it is removed before root's own child is unset.
  root.remove_overlay(downloadBanner);
  root.unset_child();
}

void WorkspaceController::MainThreadDelete::operator()(WorkspaceController* controller) const {
  // A null pointer does nothing. Off the main thread, the lambda holds the pointer until the main
  // loop deletes it.
  if (!controller) return;
  if (isMainThread()) {
    delete controller;
  } else {
    postToMain([controller] { delete controller; });
  }
}

std::string WorkspaceController::makeUUID() {
  // GLib allocates the returned string, so it is copied into the std::string and then freed with
  // g_free.
  gchar* text = g_uuid_string_random();
  std::string uuid(text);
  g_free(text);
  return uuid;
}

std::function<void()> WorkspaceController::weakly(void (WorkspaceController::*action)()) {
  // The raw `this` is used only after the weak watch still locks, so the action is skipped once
  // the controller is gone.
  return [alive = watch(), this, action] {
    if (alive.lock()) (this->*action)();
  };
}

// --- Read-only state ---

bool WorkspaceController::sessionActive() const { return session.active && !session.ended; }

// While the search page shows, going back is offered whatever the web view's history holds, and
// going forward is never offered.
bool WorkspaceController::canGoBack() const { return searchPage.get_visible() || browser->canGoBack(); }

bool WorkspaceController::canGoForward() const { return !searchPage.get_visible() && browser->canGoForward(); }

bool WorkspaceController::canFindInNote() const {
  // Find is only offered on a note page whose in-page login is hidden and while the search page is
  // not shown.
  return session.page == WorkspacePage::note && !searchPage.get_visible() && !pageLoginVisible;
}

std::string WorkspaceController::returnToSearchLabel() const {
  // The label depends only on whether the result requires a login.
  return session.resultRequiresLogin ? "登录后查看结果" : "返回搜索结果";
}

std::string WorkspaceController::diagnosticFailure() const {
  // The failure's diagnostic name, or "none" when no failure is shown.
  return currentFailure ? std::string(workspacefailure::diagnosticName(*currentFailure)) : "none";
}

// --- Shell operations ---

void WorkspaceController::shutdown() {
  g_return_if_fail(isMainThread());
  // Any pending shared-link open is cancelled first, and the popovers are closed without restoring
  // focus.
  cancelSharedOpen();
  closePopovers(false);
  for (const auto& timer : {findTimer, feedbackTimer, pauseTimer, downloadFeedbackTimer}) {
    if (timer) timer->invalidate();
  }
  if (popoverMouseMonitor) {
    // Resetting the pointer also stops the monitor's handlers, because each of them returns early
    // when it is empty.
    root.remove_controller(popoverMouseMonitor);
    popoverMouseMonitor.reset();
  }
  // The window must not keep focus on one of our views once they go.
  if (auto* window = dynamic_cast<Gtk::Window*>(root.get_root())) {
    if (auto* focus = window->get_focus(); focus && (focus == &root || focus->is_ancestor(root))) window->unset_focus();
  }
  // shutDown_ marks the controller as shut down after the timers and the monitor are stopped.
  shutDown_ = true;
}

void WorkspaceController::prepareResize(std::function<void()> then) {
  g_return_if_fail(isMainThread());
  // The resize goes on whatever the page answers.
  browser->evaluate("window.__mrfMacWorkspace?.({name:'capturePosition'});",
                    [then = std::move(then)](const ScriptResult&) {
                      // `then` runs once the page answers, whether the script succeeded or not. An
                      // empty `then` leaves the resize to the caller.
                      if (then) then();
                    });
}

void WorkspaceController::beginLiveResize() {
  g_return_if_fail(isMainThread());
  // The popovers are closed before the shell is told, so none stays open during the live resize.
  closePopovers(false);
  // The payload is {"command": {"name": "beginResize"}}, and nothing is sent when there is no send
  // callback.
  if (send) send(Json{{"command", {{"name", "beginResize"}}}});
}

void WorkspaceController::endLiveResize() {
  g_return_if_fail(isMainThread());
  if (send) send(Json{{"command", {{"name", "endResize"}}}});
}

void WorkspaceController::alignWindowControls() {
  g_return_if_fail(isMainThread());
  // GTK lays out on the next frame; the header re-aligns itself there too.
  header.queue_allocate();
  // The immediate call aligns the buttons with the current allocation, and the queued allocation
  // aligns them again after layout.
  header.alignWindowControls();
}

// --- Header actions ---

void WorkspaceController::goHome() {
  g_return_if_fail(isMainThread());
  // leaveNoteIfSafe may run the action later, so it checks that the controller is still alive
  // before opening home.
  leaveNoteIfSafe([alive = watch(), this] {
    if (alive.lock()) openHome(false);
  });
}

void WorkspaceController::openSettings() {
  g_return_if_fail(isMainThread());
  closePopovers(false);
  if (settings) settings();
}

void WorkspaceController::toggleWindow() {
  g_return_if_fail(isMainThread());
  if (windowAction) windowAction("toggle");
}

void WorkspaceController::togglePin() {
  g_return_if_fail(isMainThread());
  if (windowAction) windowAction("pin");
}

// --- Popover mouse monitor ---

void WorkspaceController::installPopoverMouseMonitor() {
  // A capture-phase click gesture on the root sees every press and release in
  // the window before any control does, popovers included.
  popoverMouseMonitor = Gtk::GestureClick::create();
  // Button 0 makes the gesture report every mouse button. The handlers then keep only the primary
  // and secondary buttons on press, and only the primary on release.
  popoverMouseMonitor->set_button(0);
  popoverMouseMonitor->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  auto alive = watch();
  popoverMouseMonitor->signal_pressed().connect([alive, this](int, double x, double y) {
    if (!alive.lock() || !popoverMouseMonitor) return;
    const guint pressed = popoverMouseMonitor->get_current_button();
    if (pressed == GDK_BUTTON_PRIMARY) {
      // Claiming the sequence when popoverMouseEvent swallows the event keeps the press from
      // reaching the controls beneath.
      if (popoverMouseEvent(MouseEvent::leftDown, x, y)) popoverMouseMonitor->set_state(Gtk::EventSequenceState::CLAIMED);
    } else if (pressed == GDK_BUTTON_SECONDARY) {
      if (popoverMouseEvent(MouseEvent::rightDown, x, y)) popoverMouseMonitor->set_state(Gtk::EventSequenceState::CLAIMED);
    }
  });
  // Right-button releases are not passed on; only a primary release becomes leftUp.
  popoverMouseMonitor->signal_released().connect([alive, this](int, double x, double y) {
    if (!alive.lock() || !popoverMouseMonitor) return;
    if (popoverMouseMonitor->get_current_button() == GDK_BUTTON_PRIMARY) {
      if (popoverMouseEvent(MouseEvent::leftUp, x, y)) popoverMouseMonitor->set_state(Gtk::EventSequenceState::CLAIMED);
    }
  });
  root.add_controller(popoverMouseMonitor);
}

}  // namespace mrf
