// The delegate's account menu, name prompt and account switch.
#include "app/AccountMenu.h"
#include "app/gui/AccountNamePrompt.h"
#include "app/gui/Alert.h"
#include "app/gui/AppDelegate.h"
#include "app/gui/ScriptBridge.h"
#include "app/gui/SettingsWindows.h"
#include "app/gui/WorkspaceBridge.h"
#include "platform/gui/WebView.h"
#include "store/AccountDataStore.h"
#include "store/LocalStore.h"
#include "workspace/WorkspaceController.h"

#include <webkit/webkit.h>

namespace mrf {
namespace {

// Turns the account menu's add, rename and select commands into changes of the account registry,
// and turns add and select into a full switch of the main view. addAccount and selectAccount go
// through switchAccount. It stops on the refusals switchRefusal reports, and it asks before
// leaving unsubmitted content. It then runs performSwitch, and any throw reaches accountAlert
// through the caller's failed callback. performSwitch builds the new store and session and saves
// the activated registry, then tears down the old web view and workspace and builds new ones. Each
// deferred callback holds only a weak reference to the delegate and returns once that is gone;
// describe turns a caught exception into the alert's detail text.
std::string describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "未知错误";
  }
}

}  // namespace

// Rebuilds the items from the registry, with the current account marked by its id, so the menu
// matches state_ after a rename or a switch; it does nothing before menus_ exists.
void AppDelegate::refillAccountMenu() {
  if (menus_) menus_->setAccounts(accountMenuItems(state_.accountProfiles, state_.currentAccount.id));
}

void AppDelegate::openCurrentAccount() {
  // The same command goes to the main view and, when one exists, to the settings view; only the
  // third argument of send differs between the two.
  const Json payload{{"command", Json{{"name", "account"}}}};
  if (browserView_) bridge_->send(payload, browserView_, false);
  if (settings_ && settings_->settingsView()) bridge_->send(payload, settings_->settingsView(), true);
}

void AppDelegate::accountAlert(const std::string& message, const std::string& detail) {
  // Plain text: the registry's messages may quote what the user typed.
  auto* dialog = makeAlert(mainWindow_.get(), Gtk::MessageType::WARNING, message, detail, {"好"}, 0, nullptr);
  // The dialog is added to the application before it is presented, so it counts among the
  // application's windows.
  application_->add_window(*dialog);
  dialog->present();
}

void AppDelegate::addAccount() {
  // Before launch there is no registry state to change; the prompt starts with a name suggested
  // from the existing profiles.
  if (!launched_) return;
  auto weakSelf = weak();
  AccountNamePrompt::ask(mainWindow_.get(), "添加账号", suggestedAccountName(state_.accountProfiles),
                         [weakSelf](std::optional<std::string> name) {
                           auto self = weakSelf.lock();
                           // The prompt answers later: an empty optional is a cancelled prompt,
                           // and a destroyed delegate leaves nothing to update.
                           if (!self || !name) return;
                           // failed is used both here and later inside switchAccount, so it locks
                           // the weak pointer itself instead of capturing self.
                           auto failed = [weakSelf](std::exception_ptr error) {
                             if (auto me = weakSelf.lock()) me->accountAlert("无法添加账号", describe(error));
                           };
                           try {
                             // Works on a copy: add may throw, and state_.accountProfiles stays
                             // untouched until performSwitch saves and adopts the new registry.
                             AccountProfiles copy = self->state_.accountProfiles;
                             const AccountProfile profile = copy.add(*name);
                             // true asks the new workspace to open its home with the login shown.
                             self->switchAccount(profile, copy, true, failed);
                           } catch (...) {
                             failed(std::current_exception());
                           }
                         });
}

void AppDelegate::renameAccount() {
  if (!launched_) return;
  auto weakSelf = weak();
  AccountNamePrompt::ask(mainWindow_.get(), "重命名当前账号", state_.currentAccount.name,
                         [weakSelf](std::optional<std::string> name) {
                           auto self = weakSelf.lock();
                           if (!self || !name) return;
                           try {
                             // Copy, rename and save all happen before state_ is touched, so a
                             // throw at any of the three leaves the registry and the current
                             // account as they were.
                             AccountProfiles copy = self->state_.accountProfiles;
                             copy.rename(self->state_.currentAccount.id, *name);
                             copy.save(self->state_.accountRoot / "account-profiles.json");
                             // The current account is taken again from the saved copy, so its name
                             // follows the rename.
                             self->state_.currentAccount = copy.startupProfile();
                             self->state_.accountProfiles = std::move(copy);
                             self->refillAccountMenu();
                           } catch (...) {
                             self->accountAlert("无法重命名账号", describe(std::current_exception()));
                           }
                         });
}

void AppDelegate::selectAccount(const std::string& identity) {
  // identity comes from a menu item; an unparsable id, an unknown profile or the account already
  // current is ignored without a message.
  auto id = Uuid::parse(identity);
  if (!id) return;
  const AccountProfile* profile = state_.accountProfiles.profile(*id);
  if (!profile || profile->id == state_.currentAccount.id) return;
  auto weakSelf = weak();
  // The live registry is passed as is; performSwitch copies it before activating the chosen
  // profile, and false opens home without the login.
  switchAccount(*profile, state_.accountProfiles, false, [weakSelf](std::exception_ptr error) {
    if (auto self = weakSelf.lock()) self->accountAlert("账号未切换", describe(error));
  });
}

void AppDelegate::switchAccount(const AccountProfile& profile, const AccountProfiles& registry, bool showLogin,
                                std::function<void(std::exception_ptr)> failed) {
  // Without a workspace there is no view to replace.
  if (!workspace_) return;
  // The refusals that need no decision; checked again after the confirmation,
  // since a download may have started or a video gone full screen meanwhile.
  auto refused = [this] {
    // Passing false for unsubmitted content leaves only the download and full-screen refusals;
    // when one applies, its notice is shown and the switch stops.
    const SwitchRefusal refusal = switchRefusal(mediaDownloadBusy(), elementFullscreen_, false);
    if (auto notice = switchRefusalNotice(refusal)) {
      showNotice(*notice);
      return true;
    }
    return false;
  };
  if (refused()) return;
  // run wraps performSwitch so that a throw, even from inside the dialog's callback, reaches
  // failed instead of escaping into GTK.
  auto run = [this, failed](const AccountProfile& target, const AccountProfiles& from, bool login) {
    try {
      performSwitch(target, from, login);
    } catch (...) {
      failed(std::current_exception());
    }
  };
  // Only the unsubmitted-content refusal asks the user. With nothing unsubmitted, the switch runs
  // at once and returns before any dialog is made.
  if (switchRefusal(false, false, workspace_->hasUnsubmittedContent()) != SwitchRefusal::unsentContent) {
    run(profile, registry, showLogin);
    return;
  }
  auto weakSelf = weak();
  // An answer that arrives after another switch already replaced the workspace is dropped.
  auto token = accountSwitch_.watch();
  // profile and registry are copied into the callback because the references passed in may not
  // outlive the dialog.
  auto* dialog = makeAlert(mainWindow_.get(), Gtk::MessageType::QUESTION, "当前页面还有未提交的内容",
                           "切换账号会离开当前页面。", {"留在这里", "切换账号"}, 0,
                           [weakSelf, token, profile, registry, showLogin, refused, run](int button) {
                             auto self = weakSelf.lock();
                             // Only button index 1, the second label, goes on; closing the dialog,
                             // choosing to stay, a gone delegate or an expired token keeps the
                             // current account.
                             if (!self || token.expired() || button != 1) return;
                             if (refused()) return;
                             run(profile, registry, showLogin);
                           });
  application_->add_window(*dialog);
  dialog->present();
}

void AppDelegate::performSwitch(const AccountProfile& profile, const AccountProfiles& registry, bool showLogin) {
  // 1-3 may throw; nothing has changed until the registry is saved. The session
  // is made before the save: it is the part of the new view that can fail.
  auto store = std::make_shared<LocalStore>(profile.settingsFile(state_.accountRoot), state_.metadata);
  AccountDataStore::session(profile, state_.accountRoot);
  // The activated copy is saved to disk but reaches state_ only at step 7, so a failed save leaves
  // the running account as it was.
  AccountProfiles saved = registry;
  saved.activate(profile.id);
  saved.save(state_.accountRoot / "account-profiles.json");

  // Expires tokens handed out earlier, so a pending switch confirmation tied to the old workspace
  // does nothing when it answers.
  accountSwitch_.invalidate();
  sharedOpen_.invalidate();
  // 4. The old workspace and the observations of the old view.
  dropBrowserObservations();
  // Shut down only after the observations are dropped, so no loading or history signal reaches a
  // workspace that is closing.
  workspace_->shutdown();
  // 5. The old view, fully detached.
  WebKitWebView* old = browserView_;
  detachWebViewDelegate(old);
  g_signal_handlers_disconnect_by_data(old, this);
  bridge_->detach(old);
  webkit_web_view_stop_loading(old);
  webkit_web_view_evaluate_javascript(old, "document.querySelectorAll('video,audio').forEach(m=>{try{m.pause()}catch(e){}});",
                                      -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  // A full-screen element leaves with the old view, so the refusal flag must not carry over to the
  // new account.
  elementFullscreen_ = false;
  // 6. The settings window is rebuilt on its next opening.
  if (settings_) settings_->discardSettings();
  // 7.
  state_.currentAccount = profile;
  state_.accountProfiles = std::move(saved);
  state_.store = store;
  store_ = store;
  // 8. The new view and its workspace; a pop-up account menu leaves the old one first.
  if (accountPopover_) {
    accountPopover_->unparent();
    accountPopover_ = nullptr;
  }
  mainWindow_->unset_child();
  workspace_.reset();
  workspaceBridge_.reset();
  browserWeb_.reset();
  g_object_unref(old);
  // The new view is assigned to browserView_ before makeWorkspace runs.
  browserView_ = makeMainWebView();
  makeWorkspace();
  // 9.
  pageDark_.reset();
  clearLastNavigation();
  applyAppearance(mainWindow_.get());
  // 10.
  pendingAccountLogin_ = showLogin;
  // 11, 12.
  mainWindow_->set_child(workspace_->root);
  installToolbar();
  modes_->syncWindowState();
  observeBrowser();
  refillAccountMenu();
  gtk_widget_grab_focus(GTK_WIDGET(browserView_));
  validateMenus();
  // 13.
  workspace_->openHome(showLogin);
}

}  // namespace mrf
