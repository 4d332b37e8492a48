/*
 * Decides which class of page sent a bridge message and runs it through a fixed operation table.
 * bridgeSender maps the view role and the committed URL to a sender class. handle then picks the
 * row whose name matches and whose sender mask holds that class, wraps the message in a Call and
 * runs the row's handler. Handlers reach the payload, store, workspace and folder through Call's
 * accessors, which throw BadPayload on anything missing or malformed; handle turns any throw into
 * the generic error. Handlers that answer later keep the reply and a weak copy of alive_, so their
 * callbacks can tell when the dispatcher has gone.
 */
#include "app/BridgeOperations.h"

#include "downloads/MediaDownloadError.h"
#include "downloads/MediaDownloadFolder.h"
#include "mrf/BuildConfig.h"
#include "platform/Url.h"
#include "store/LocalStore.h"
#include "store/WindowState.h"
#include "update/InstallationReporter.h"
#include "update/PublicInstallation.h"
#include "web/WorkspacePage.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>

namespace mrf {

namespace {

// The sender values are single bits (1, 2, 4), so a row's mask is an OR of them and kAny is 7.
constexpr std::uint8_t bit(BridgeSender s) { return static_cast<std::uint8_t>(s); }
constexpr std::uint8_t kService = bit(BridgeSender::service);
constexpr std::uint8_t kHome = bit(BridgeSender::home);
constexpr std::uint8_t kSettings = bit(BridgeSender::settings);
constexpr std::uint8_t kAny = kService | kHome | kSettings;

// A payload that fails its operation's check; answered with the generic error.
struct BadPayload {};

// Texts sent to the page: the shared-text error, the refusal of a second update check, the answer
// when the settings side has gone, and the message of a failed feed check.
const char* const kSharedTextTooLong = "分享文字太长，请只保留一条笔记链接。";
const char* const kCheckingUpdate = "正在检查更新";
const char* const kSettingsClosed = "设置窗口已关闭";
const char* const kUpdateCheckFailed = "暂时无法检查更新，请检查网络后重试。";

// Missing or non-text metadata yields an empty string, so an absent "version" still lets the
// reporter and update check run.
std::string metadataText(const Json& metadata, const char* key) {
  return json::stringAt(metadata, key).value_or("");
}

// For example, sharedResult("cancelled", true) gives {"handled": true, "cancelled": true}.
Json sharedResult(const char* key, Json value) { return Json{{"handled", true}, {key, std::move(value)}}; }

}  // namespace

std::optional<BridgeSender> bridgeSender(BridgeViewRole role, std::string_view uri) {
  // Other views and an empty URI never qualify. An unparsable URI also yields none.
  if (role == BridgeViewRole::other || uri.empty()) return std::nullopt;
  const std::optional<Url> url = Url::parse(uri);
  if (!url) return std::nullopt;
  if (role == BridgeViewRole::main) {
    // Only https on exactly the build's web host counts, and the path is not looked at. Any other
    // scheme or a different host string gives none.
    if (url->scheme() == "https" && url->host() == build::webHost) return BridgeSender::service;
    // Whole-URL equality with the local home page, unlike the service rule, which reads only
    // scheme and host.
    if (*url == WorkspacePage::localHome()) return BridgeSender::home;
    return std::nullopt;
  }
  // Reached only for the settings role. Query and fragment are not compared, so settings.html?x#y
  // still counts.
  if (url->scheme() == "marrowfinch" && url->host() == "app" && url->path() == "/settings.html")
    return BridgeSender::settings;
  return std::nullopt;
}

std::optional<BridgeSender> bridgeSender(BridgeViewRole role, const std::optional<BridgeFrame>& frame,
                                         std::string_view committedURL) {
  // The frame must be the top window and must report exactly the committed URL, or classification
  // never starts.
  if (!frame || !frame->top || committedURL.empty() || frame->url != committedURL) return std::nullopt;
  return bridgeSender(role, committedURL);
}

// Everything one message's handler works with.
struct BridgeDispatcher::Call {
  BridgeDispatcher& dispatcher;
  BridgeSender sender;
  // A reference into the message that lives only as long as handle runs. Callbacks therefore copy
  // what they need, such as the text and the reply.
  const Json& payload;
  bool payloadUnreadable;
  // Shared so that callbacks can answer after handle has returned.
  std::shared_ptr<BridgeReply> reply;
  std::shared_ptr<BridgeSurface> surface;

  BridgeHost& host() const { return dispatcher.host_; }
  // The payload when it is text, else a bad payload.
  const std::string& text() const {
    // Throwing lets each handler validate in one line. handle catches BadPayload with every other
    // exception and answers the generic error.
    if (payloadUnreadable || !payload.is_string()) throw BadPayload{};
    return payload.get_ref<const std::string&>();
  }
  const Json& dictionary() const {
    if (payloadUnreadable || !payload.is_object()) throw BadPayload{};
    return payload;
  }
  // Rows 4 and 6 pass the payload on; one that was not carried cannot be.
  const Json& passedOn() const {
    // Any readable JSON shape, null included, goes through. The store decides what it means.
    if (payloadUnreadable) throw BadPayload{};
    return payload;
  }
  LocalStore& store() const {
    // A null store, which happens before start-up finishes, becomes a bad payload and so the
    // generic error.
    LocalStore* s = host().store();
    if (!s) throw BadPayload{};
    return *s;
  }
  BridgeWorkspace& workspace() const {
    // Kept in workspaceRef so the workspace stays alive for the rest of the handler even if the
    // host drops it meanwhile. The field is mutable because the accessors are const.
    workspaceRef = host().workspace();
    if (!workspaceRef) throw BadPayload{};
    return *workspaceRef;
  }
  MediaDownloadFolder& folder() const {
    MediaDownloadFolder* f = host().mediaDownloadFolder();
    if (!f) throw BadPayload{};
    return *f;
  }
  mutable std::shared_ptr<BridgeWorkspace> workspaceRef;
};

struct BridgeOperationHandlers {
  using Call = BridgeDispatcher::Call;

  static void activateNoteTab(Call& c) {
    const std::string& tab = c.text();
    // Only the two tab names pass. A non-text payload has already thrown in text().
    if (tab != "home" && tab != "ai") throw BadPayload{};
    c.workspace().activateNoteTab(tab);
    c.reply->result(nullptr);
  }

  static void submitHomeSearch(Call& c) {
    const std::string& text = c.text();
    // The limit is in bytes of the text, not characters. The workspace is fetched before answering
    // so that a missing one still gets the generic error.
    if (text.size() > BridgeDispatcher::maximumSearchBytes) throw BadPayload{};
    BridgeWorkspace& workspace = c.workspace();
    c.reply->result(nullptr);
    workspace.submitHomeSearch(text);
  }

  static void openSharedNote(Call& c) {
    // Every failure here, not only length, answers the too-long text inside a result rather than
    // as an error.
    if (c.payloadUnreadable || !c.payload.is_string() ||
        c.payload.get_ref<const std::string&>().size() > BridgeDispatcher::maximumSharedTextBytes) {
      c.reply->result(sharedResult("error", kSharedTextTooLong));
      return;
    }
    const Json cancelled = sharedResult("cancelled", true);
    auto reply = c.reply;
    // If the reply is dropped unanswered, for example when the workspace is destroyed before it
    // calls back, the page gets cancelled.
    reply->setFallback(cancelled);
    const std::shared_ptr<BridgeWorkspace> workspace = c.host().workspace();
    if (!workspace) {
      reply->result(cancelled);
      return;
    }
    // Weak handles only, so the pending callback keeps neither the dispatcher nor the workspace
    // alive.
    std::weak_ptr<BridgeDispatcher*> alive = c.dispatcher.alive_;
    std::weak_ptr<BridgeWorkspace> weakWorkspace = workspace;
    workspace->openSharedText(
        c.payload.get<std::string>(), [alive, weakWorkspace, reply, cancelled](SharedTextOutcome outcome) {
          const auto dispatcher = alive.lock();
          const auto current = weakWorkspace.lock();
          // An answer for a workspace that an account switch replaced is stale.
          if (!dispatcher || !current || (*dispatcher)->host_.workspace() != current) {
            reply->result(cancelled);
            return;
          }
          switch (outcome.kind) {
            case SharedTextOutcome::Kind::opened: reply->result(Json{{"handled", true}}); break;
            case SharedTextOutcome::Kind::noLink: reply->result(Json{{"handled", false}}); break;
            case SharedTextOutcome::Kind::cancelled: reply->result(cancelled); break;
            case SharedTextOutcome::Kind::failed: reply->result(sharedResult("error", outcome.message)); break;
          }
        });
  }

  // foreground is false when no surface was given.
  static void get(Call& c) {
    Json values = c.store().get(c.passedOn());
    c.reply->result(Json{{"values", std::move(values)}, {"foreground", c.surface && c.surface->foreground()}});
  }

  static void set(Call& c) {
    // Unlike get and remove, set requires a dictionary. The change records go to the push channel
    // only after the page is answered.
    const Json records = c.store().set(c.dictionary());
    c.reply->result(nullptr);
    c.dispatcher.push_.applyStorageChanges(records);
  }

  static void remove(Call& c) {
    const Json records = c.store().remove(c.passedOn());
    c.reply->result(nullptr);
    c.dispatcher.push_.applyStorageChanges(records);
  }

  static void closeSettings(Call& c) {
    c.host().closeSettings();
    c.reply->result(nullptr);
  }

  static void windowPreferences(Call& c) {
    c.reply->result(BridgeDispatcher::windowPreferences(c.host().windowState(), c.host().pinned()));
  }

  // folder() throws, giving the generic error, when the media pipeline does not exist.
  static void downloadPreferences(Call& c) { c.reply->result(c.folder().snapshot()); }

  static void downloadAction(Call& c) {
    const std::string& action = c.text();
    MediaDownloadFolder& folder = c.folder();
    // default resets and answers the new snapshot at once, open answers later, choose hands off to
    // chooseFolder, and any other text is a bad payload.
    if (action == "default") {
      folder.useDefault();
      c.reply->result(folder.snapshot());
    } else if (action == "open") {
      // Answered once the file manager has taken the folder or refused it.
      auto reply = c.reply;
      std::weak_ptr<BridgeDispatcher*> alive = c.dispatcher.alive_;
      c.host().openMediaDownloadFolder([alive, reply](bool shown) {
        const auto dispatcher = alive.lock();
        // The folder is fetched again through the live dispatcher's host, not captured, since the
        // one seen at call time may be gone.
        MediaDownloadFolder* current = dispatcher ? (*dispatcher)->host_.mediaDownloadFolder() : nullptr;
        if (shown && current) {
          reply->result(current->snapshot());
        } else {
          reply->error(bridgeGenericError);
        }
      });
    } else if (action == "choose") {
      chooseFolder(c, folder);
    } else {
      throw BadPayload{};
    }
  }

  static void chooseFolder(Call& c, MediaDownloadFolder& folder) {
    // Without a surface there is no panel to show, so this fails before any fallback is set.
    if (!c.surface) throw BadPayload{};
    std::optional<std::filesystem::path> start;
    // A folder that cannot be resolved just opens the panel with no start location.
    try {
      start = folder.resolve();
    } catch (...) {
    }
    auto reply = c.reply;
    // done is never called if the window goes away first, so the fallback tells the page the
    // settings window closed.
    reply->setFallback(BridgeError{kSettingsClosed});
    std::weak_ptr<BridgeDispatcher*> alive = c.dispatcher.alive_;
    const bool shown = c.surface->chooseFolder(start, [alive, reply](std::optional<std::filesystem::path> chosen) {
      const auto dispatcher = alive.lock();
      if (!dispatcher) {
        reply->error(kSettingsClosed);
        return;
      }
      MediaDownloadFolder* current = (*dispatcher)->host_.mediaDownloadFolder();
      if (!current) {
        reply->error(kSettingsClosed);
        return;
      }
      // A cancelled panel leaves the selection as it was and still answers the current snapshot.
      if (chosen) {
        try {
          current->select(*chosen);
        } catch (...) {
          reply->error(MediaDownloadError::message(MediaDownloadError::Kind::folder));
          return;
        }
      }
      reply->result(current->snapshot());
    });
    // The fallback is switched to the generic error first. The throw then makes handle answer that
    // error.
    if (!shown) {
      reply->setFallback(BridgeError{bridgeGenericError});
      throw BadPayload{};
    }
  }

  static void installationPreferences(Call& c) {
    // The settings page asks each time it shows its software and privacy category.
    g_log_structured("Marrowfinch", G_LOG_LEVEL_DEBUG, "MESSAGE",
                     "Marrowfinch installation preferences read");
    // Uses the same helper that answers setInstallationPreferences.
    c.reply->result(BridgeDispatcher::installationPreferences(c.host()));
  }

  static void setInstallationPreferences(Call& c) {
    const Json& patch = c.dictionary();
    // An empty dictionary, an unknown key or a non-boolean value rejects the whole patch before
    // anything changes. For example, {"reporting": true, "x": 1} changes nothing.
    if (patch.empty()) throw BadPayload{};
    for (const auto& [key, value] : patch.items()) {
      if ((key != "reporting" && key != "automaticUpdates") || !value.is_boolean()) throw BadPayload{};
    }
    BridgeHost& host = c.host();
    if (const auto reporting = json::boolAt(patch, "reporting")) {
      // Without a reporter the reporting flag is skipped, but automaticUpdates still applies and
      // the answer shows what the defaults hold.
      if (InstallationReporter* reporter = host.installationReporter()) {
        reporter->setReporting(*reporting, metadataText(host.metadata(), "version"),
                               metadataText(host.metadata(), "build"));
      }
    }
    if (const auto automatic = json::boolAt(patch, "automaticUpdates")) host.setAutomaticUpdates(*automatic);
    c.reply->result(BridgeDispatcher::installationPreferences(host));
  }

  static void setWindowPreferences(Call& c) {
    // A rejected patch throws with nothing changed, so the answer is never built from a
    // half-applied patch.
    c.host().applyWindowPreferences(c.dictionary());
    c.reply->result(BridgeDispatcher::windowPreferences(c.host().windowState(), c.host().pinned()));
  }

  static void windowAction(Call& c) {
    // Only these seven words reach the host. A new window word must be added here as well.
    static constexpr std::array<std::string_view, 7> words{"toggle",        "small",
                                                           "standard",      "pin",
                                                           "compactSearch", "comfortableReading",
                                                           "defaultSize"};
    const std::string& word = c.text();
    if (std::find(words.begin(), words.end(), word) == words.end()) throw BadPayload{};
    c.host().windowAction(word);
    c.reply->result(nullptr);
  }

  static void openSettings(Call& c) {
    c.host().openSettings();
    c.reply->result(nullptr);
  }

  static void action(Call& c) {
    const std::string& name = c.text();
    // false means no such command, which becomes a bad payload. Exceptions from perform reach
    // handle too.
    if (!c.workspace().perform(name)) throw BadPayload{};
    c.reply->result(nullptr);
  }

  static void page(Call& c) {
    const Json& report = c.dictionary();
    BridgeWorkspace& workspace = c.workspace();
    workspace.report(report);
    // The page is answered before the pending-login check, so the rest only changes host state.
    c.reply->result(nullptr);
    BridgeHost& host = c.host();
    if (!host.pendingAccountLogin()) return;
    // A page that still needs a login ends the pending state without opening the account page.
    if (json::boolAt(report, "loginRequired") == true) {
      host.setPendingAccountLogin(false);
      return;
    }
    const Json* navigation = json::arrayAt(report, "navigation");
    if (!navigation) return;
    bool account = false;
    for (const Json& entry : *navigation) {
      // Any non-text entry abandons the check and leaves the login pending. For example, ["home",
      // 3, "account"] opens nothing.
      if (!entry.is_string()) return;  // not a list of texts
      if (entry == "account") account = true;
    }
    if (!account) return;
    // Cleared before opening, so a later report cannot open the account page a second time.
    host.setPendingAccountLogin(false);
    host.openCurrentAccount();
  }

  static void focusedSearch(Call& c) {
    // Anything but a readable true, a missing payload included, counts as unfocused. The payload
    // is never rejected here.
    const bool focused = !c.payloadUnreadable && c.payload.is_boolean() && c.payload.get<bool>();
    c.workspace().focusedSearch(focused);
    c.reply->result(nullptr);
  }

  static void downloadVideo(Call& c) {
    c.workspace().downloadVideo();
    c.reply->result(nullptr);
  }

  static void mediaContext(Call& c) {
    const Json& point = c.dictionary();
    // A missing "kind" also fails this comparison.
    if (json::stringAt(point, "kind") != "video") throw BadPayload{};
    const auto x = json::numberAt(point, "x");
    const auto y = json::numberAt(point, "y");
    // Both coordinates must be finite and within 0…1 inclusive. x 0.5 with y 1 passes; y 1.2 or
    // NaN is a bad payload.
    const auto inside = [](const std::optional<double>& v) { return v && std::isfinite(*v) && *v >= 0 && *v <= 1; };
    if (!inside(x) || !inside(y)) throw BadPayload{};
    BridgeWorkspace& workspace = c.workspace();
    c.reply->result(nullptr);
    workspace.showVideoContextMenu(*x, *y);
  }

  static void diagnostics(Call& c) {
    const std::optional<std::string> text = c.host().diagnostics();
    // When diagnostics cannot be built, handle answers the generic error.
    if (!text) throw BadPayload{};
    c.reply->result(*text);
  }

  static void copyDiagnostics(Call& c) {
    const std::optional<std::string> text = c.host().diagnostics();
    // No text, no surface or a refused clipboard each give the generic error.
    if (!text || !c.surface || !c.surface->copyText(*text)) throw BadPayload{};
    c.reply->result(nullptr);
  }

  static void checkUpdate(Call& c) {
    BridgeDispatcher& dispatcher = c.dispatcher;
    // One check at a time: a request while one is pending gets the checking error at once.
    if (dispatcher.checkingUpdate_) {
      c.reply->error(kCheckingUpdate);
      return;
    }
    dispatcher.checkingUpdate_ = true;
    auto reply = c.reply;
    reply->setFallback(BridgeError{kSettingsClosed});
    std::weak_ptr<BridgeDispatcher*> alive = dispatcher.alive_;
    // Read before the asynchronous call, so the callback compares against it without reaching the
    // host.
    const std::string version = metadataText(c.host().metadata(), "version");
    dispatcher.host_.checkForUpdate([alive, reply, version](std::optional<SignedRelease> release) {
      const auto self = alive.lock();
      // With the dispatcher gone there is no flag to clear. A new dispatcher starts with
      // checkingUpdate_ false.
      if (!self) {
        reply->error(kSettingsClosed);
        return;
      }
      if (release) {
        // Newer and current releases both answer the feed's version and the download page. Only a
        // missing release answers error.
        reply->result(Json{{"status", release->newer(version) ? "available" : "current"},
                           {"message", "官网下载版本 " + release->version},
                           {"url", BridgeDispatcher::downloadPageURL()}});
      } else {
        reply->result(Json{{"status", "error"}, {"message", kUpdateCheckFailed}});
      }
      (*self)->checkingUpdate_ = false;
    });
  }

  static void openAppSettings(Call& c) {
    c.host().openAppSettings();
    c.reply->result(nullptr);
  }

  static void openUpdates(Call& c) {
    c.host().openUpdates();
    c.reply->result(nullptr);
  }
};

namespace {
using H = BridgeOperationHandlers;
// Each name appears once, so a message matches at most one row. A known name sent by a class its
// mask lacks gets the generic error, not unauthorized.
constexpr std::array<BridgeDispatcher::Operation, 25> kOperations{{
    {"activateNoteTab", kService, &H::activateNoteTab},
    {"submitHomeSearch", kService | kHome, &H::submitHomeSearch},
    {"openSharedNote", kService | kHome, &H::openSharedNote},
    {"get", kAny, &H::get},
    {"set", kAny, &H::set},
    {"remove", kAny, &H::remove},
    {"closeSettings", kSettings, &H::closeSettings},
    {"windowPreferences", kSettings, &H::windowPreferences},
    {"downloadPreferences", kSettings, &H::downloadPreferences},
    {"downloadAction", kSettings, &H::downloadAction},
    {"installationPreferences", kSettings, &H::installationPreferences},
    {"setInstallationPreferences", kSettings, &H::setInstallationPreferences},
    {"setWindowPreferences", kSettings, &H::setWindowPreferences},
    {"windowAction", kAny, &H::windowAction},
    {"openSettings", kAny, &H::openSettings},
    {"action", kService, &H::action},
    {"page", kService, &H::page},
    {"focusedSearch", kService, &H::focusedSearch},
    {"downloadVideo", kService, &H::downloadVideo},
    {"mediaContext", kService, &H::mediaContext},
    {"diagnostics", kSettings, &H::diagnostics},
    {"copyDiagnostics", kSettings, &H::copyDiagnostics},
    {"checkUpdate", kSettings, &H::checkUpdate},
    {"openAppSettings", kSettings, &H::openAppSettings},
    {"openUpdates", kSettings, &H::openUpdates},
}};
}  // namespace

// alive_ points at this dispatcher and is destroyed with it, so every callback's weak copy then
// fails to lock.
BridgeDispatcher::BridgeDispatcher(BridgeHost& host, BridgePush& push)
    : host_(host), push_(push), alive_(std::make_shared<BridgeDispatcher*>(this)) {}

BridgeDispatcher::~BridgeDispatcher() = default;

std::span<const BridgeDispatcher::Operation> BridgeDispatcher::table() { return kOperations; }

void BridgeDispatcher::handle(std::optional<BridgeSender> sender, const BridgeMessage& message,
                              std::shared_ptr<BridgeReply> reply, std::shared_ptr<BridgeSurface> surface) {
  // A missing sender class, a body that is not a dictionary or an operation that is not text is
  // unauthorized. An unknown or disallowed operation gets the generic error instead.
  if (!sender || !message.dictionary || !message.operation) {
    reply->error(bridgeUnauthorized);
    return;
  }
  const Operation* row = nullptr;
  for (const Operation& candidate : kOperations) {
    if (candidate.name == *message.operation && (candidate.senders & bit(*sender))) {
      row = &candidate;
      break;
    }
  }
  if (!row) {
    reply->error(bridgeGenericError);
    return;
  }
  // reply is copied into the Call so handlers can share it with callbacks. surface is moved.
  Call call{*this, *sender, message.payload, message.payloadUnreadable, reply, std::move(surface)};
  try {
    row->handler(call);
  } catch (...) {
    // Nothing of a failure but the generic text reaches the page. A handler
    // that already answered keeps its answer.
    g_log_structured("Marrowfinch", G_LOG_LEVEL_DEBUG, "MESSAGE", "Marrowfinch bridge operation failed: %.*s",
                     static_cast<int>(row->name.size()), row->name.data());
    reply->error(bridgeGenericError);
  }
}

Json BridgeDispatcher::windowPreferences(const WindowState& state, bool pinned) {
  // Enum fields are sent as their raw values. pinned comes from the host, not the WindowState.
  return Json{{"mode", rawValue(state.mode)},
              {"pinned", pinned},
              {"startup", rawValue(state.startup)},
              {"rememberPosition", state.rememberPosition},
              {"pauseHiddenMedia", state.pauseHiddenMedia},
              {"readingText", rawValue(state.readingText)},
              {"readingTheme", rawValue(state.readingTheme)}};
}

Json BridgeDispatcher::installationPreferences(BridgeHost& host) {
  UserDefaults& defaults = host.userDefaults();
  std::string status;
  if (InstallationReporter* reporter = host.installationReporter()) status = reporter->status();
  // No reporter and an empty status both fall back to the fixed text.
  if (status.empty()) status = "统计未开启";
  return Json{{"reporting", PublicInstallation::reporting(defaults)},
              {"automaticUpdates", PublicInstallation::automatic(defaults)},
              {"installation", PublicInstallation::identity(defaults).substr(0, 12)},
              {"status", status}};
}

std::string BridgeDispatcher::downloadPageURL() { return SignedRelease::origin() + "/apps/marrowfinch/#download"; }

}  // namespace mrf
