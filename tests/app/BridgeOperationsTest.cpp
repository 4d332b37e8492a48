// The bridge's decisions without a display: sender classes, the operation
// table, payload checks, the asynchronous operations and their stale answers.
#include "app/BridgeOperations.h"
#include "app/PagePush.h"

#include "mrf/BuildConfig.h"
#include "tests/app/FakeBridgeHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace mrf {
namespace {

using test::FakeBridgeHost;

// Web host from the build configuration, used to build service URLs in the cases below.
const std::string kHost = build::webHost;

// Reply sink that appends every delivered answer to a vector owned by the test, so the test can
// count answers and compare them.
struct Recorder final : BridgeReply::Sink {
  explicit Recorder(std::vector<BridgeAnswer>& out) : answers(out) {}
  void deliver(const BridgeAnswer& answer) override { answers.push_back(answer); }
  std::vector<BridgeAnswer>& answers;
};

struct FakeSurface final : BridgeSurface {
  bool foreground() const override { return isForeground; }
  bool copyText(const std::string& text) override {
    copied.push_back(text);
    return copyAccepted;
  }
  bool chooseFolder(const std::optional<std::filesystem::path>& start,
                    std::function<void(std::optional<std::filesystem::path>)> done) override {
    // Without a window the panel cannot open, so the request is refused synchronously. Otherwise
    // the completion is held until the test calls `pendingChoice`.
    if (!hasWindow) return false;
    panelStart = start;
    pendingChoice = std::move(done);
    return true;
  }
  bool isForeground = true;
  bool copyAccepted = true;
  bool hasWindow = true;
  std::vector<std::string> copied;
  std::optional<std::filesystem::path> panelStart;
  std::function<void(std::optional<std::filesystem::path>)> pendingChoice;
};

// Records every batch of storage change records the dispatcher hands to the page push, including
// empty batches.
struct RecordingPush final : BridgePush {
  void applyStorageChanges(const Json& records) override { pushed.push_back(records); }
  std::vector<Json> pushed;
};

class BridgeTest : public ::testing::Test {
 protected:
  // Sends one message and returns the answers it got (normally exactly one).
  std::vector<BridgeAnswer> send(std::optional<BridgeSender> sender, const std::string& operation,
                                 Json payload = nullptr) {
    BridgeMessage message;
    message.dictionary = true;
    message.operation = operation;
    message.payload = std::move(payload);
    return send(sender, message);
  }
  // A fresh reply per message means `answers` holds only what this message produced. Answers that
  // arrive after this returns are lost to the caller; use `sendLater` for those.
  std::vector<BridgeAnswer> send(std::optional<BridgeSender> sender, const BridgeMessage& message) {
    std::vector<BridgeAnswer> answers;
    dispatcher.handle(sender, message, std::make_shared<BridgeReply>(std::make_unique<Recorder>(answers)), surface);
    return answers;
  }
  // For operations that answer later: keeps the reply's answers in `later`.
  void sendLater(std::optional<BridgeSender> sender, const std::string& operation, Json payload = nullptr) {
    // A dictionary body with a readable payload. The final `false` is the field that
    // `UnreadablePayloads` sets to true.
    BridgeMessage message{true, operation, std::move(payload), false};
    dispatcher.handle(sender, message, std::make_shared<BridgeReply>(std::make_unique<Recorder>(later)), surface);
  }

  FakeBridgeHost host;
  RecordingPush push;
  BridgeDispatcher dispatcher{host, push};
  // Held in a `shared_ptr` because the dispatcher may keep the surface for completions that run
  // later, as in the lifetime test.
  std::shared_ptr<FakeSurface> surface = std::make_shared<FakeSurface>();
  std::vector<BridgeAnswer> later;
};

BridgeAnswer error(const std::string& text) { return BridgeError{text}; }
// Canonical expected answers: the generic refusal, the unauthorized refusal, and a JSON null
// meaning success with no value.
const BridgeAnswer kGeneric = BridgeError{bridgeGenericError};
const BridgeAnswer kUnauthorized = BridgeError{bridgeUnauthorized};
const BridgeAnswer kNull = Json(nullptr);

// Renders answers as "error <text>; " or canonical JSON so that failure messages show what
// actually came back.
std::string show(const std::vector<BridgeAnswer>& answers) {
  std::string out;
  for (const auto& a : answers) {
    out += std::holds_alternative<BridgeError>(a) ? "error " + std::get<BridgeError>(a).text
                                                  : json::canonical(std::get<Json>(a));
    out += "; ";
  }
  return out;
}

// Only an https URL on exactly the web host counts as the service; http, other subdomains and the
// bare service domain do not. The main view accepts `home.html` only without a query or fragment,
// while the settings view accepts `settings.html` with either. The "other" role, an empty URI and
// about:blank never map to a sender.
TEST(BridgeSenderTest, ClassesFromTheViewAndItsCurrentURI) {
  using R = BridgeViewRole;
  using S = BridgeSender;
  struct Case {
    R role;
    std::string uri;
    std::optional<S> expected;
  } cases[] = {
      {R::main, "https://" + kHost + "/explore", S::service},
      {R::main, "https://" + kHost + "/", S::service},
      {R::main, "http://" + kHost + "/explore", std::nullopt},
      {R::main, "https://edith." + std::string(build::serviceDomain) + "/", std::nullopt},
      {R::main, "https://" + std::string(build::serviceDomain) + "/", std::nullopt},
      {R::main, "https://example.com/", std::nullopt},
      {R::main, "marrowfinch://app/home.html", S::home},
      {R::main, "marrowfinch://app/home.html?x=1", std::nullopt},
      {R::main, "marrowfinch://app/home.html#top", std::nullopt},
      {R::main, "marrowfinch://app/settings.html", std::nullopt},
      {R::settings, "marrowfinch://app/settings.html", S::settings},
      {R::settings, "marrowfinch://app/settings.html?category=app#x", S::settings},
      {R::settings, "marrowfinch://app/home.html", std::nullopt},
      {R::settings, "marrowfinch://app/privacy.html", std::nullopt},
      {R::settings, "https://" + kHost + "/", std::nullopt},
      {R::other, "marrowfinch://app/settings.html", std::nullopt},
      {R::other, "https://" + kHost + "/", std::nullopt},
      {R::main, "", std::nullopt},
      {R::main, "about:blank", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bridgeSender(c.role, c.uri), c.expected) << c.uri << " role " << static_cast<int>(c.role);
  }
}

// The sending document's word against the committed page: only the top window
// of exactly that page speaks, and with that page's class.
TEST(BridgeSenderTest, ClassesFromTheSendingDocumentAndTheCommittedPage) {
  using R = BridgeViewRole;
  using S = BridgeSender;
  // Here the sender comes from the sending frame's reported URL and top-level flag, checked
  // against the committed URI. A trailing NUL or an extra path segment is enough to make it
  // differ.
  const std::string service = "https://" + kHost + "/explore";
  const std::string home = "marrowfinch://app/home.html";
  struct Case {
    R role;
    std::optional<BridgeFrame> frame;
    std::string committed;
    std::optional<S> expected;
  } cases[] = {
      {R::main, BridgeFrame{service, true}, service, S::service},
      {R::main, BridgeFrame{home, true}, home, S::home},
      {R::settings, BridgeFrame{"marrowfinch://app/settings.html", true}, "marrowfinch://app/settings.html",
       S::settings},
      // A sub-frame, even of the same page.
      {R::main, BridgeFrame{service, false}, service, std::nullopt},
      {R::settings, BridgeFrame{"about:blank", false}, "marrowfinch://app/settings.html", std::nullopt},
      // A foreign page stays no sender, whatever loads over it.
      {R::main, BridgeFrame{"https://example.com/", true}, "https://example.com/", std::nullopt},
      // A document that is not the committed one: an old page after the new one committed.
      {R::main, BridgeFrame{home, true}, service, std::nullopt},
      {R::main, BridgeFrame{service, true}, home, std::nullopt},
      {R::main, BridgeFrame{service + "/other", true}, service, std::nullopt},
      {R::main, BridgeFrame{std::string(home) + '\0', true}, home, std::nullopt},
      // No word, or no page committed yet.
      {R::main, std::nullopt, service, std::nullopt},
      {R::main, BridgeFrame{"", true}, "", std::nullopt},
      {R::other, BridgeFrame{service, true}, service, std::nullopt},
  };
  // The failure message prints the frame URL, the top flag and the committed URI, or "(none)" when
  // there is no frame.
  for (const Case& c : cases) {
    EXPECT_EQ(bridgeSender(c.role, c.frame, c.committed), c.expected)
        << (c.frame ? c.frame->url : "(none)") << " top " << (c.frame && c.frame->top) << " committed " << c.committed;
  }
}

// Pins the row count and three positions, so adding, removing or reordering rows must update this
// test.
TEST(BridgeTableTest, TwentyFiveRowsInDispatchOrder) {
  const auto table = BridgeDispatcher::table();
  ASSERT_EQ(table.size(), 25u);
  EXPECT_EQ(table.front().name, "activateNoteTab");
  EXPECT_EQ(table[3].name, "get");
  EXPECT_EQ(table.back().name, "openUpdates");
}

// A missing sender or a malformed body is unauthorized. A known sender naming an unknown operation
// gets the generic error instead.
TEST_F(BridgeTest, BodiesThatAreNotOperationsAreUnauthorized) {
  BridgeMessage notDictionary;  // a text, number or list body
  EXPECT_EQ(send(BridgeSender::settings, notDictionary), std::vector{kUnauthorized});
  BridgeMessage noOperation;
  noOperation.dictionary = true;  // "operation" missing or a number
  EXPECT_EQ(send(BridgeSender::settings, noOperation), std::vector{kUnauthorized});
  EXPECT_EQ(send(std::nullopt, "get"), std::vector{kUnauthorized});
  EXPECT_EQ(send(BridgeSender::settings, "noSuchOperation"), std::vector{kGeneric});
}

// Every operation outside its sender's set gets the generic error and has no effect.
TEST_F(BridgeTest, OperationsOutsideTheirSendersSetAreRefused) {
  // `senders` is a bitmask of sender values. For every sender a row excludes, the call must be
  // refused with no call reaching the host or the workspace.
  for (const auto& row : BridgeDispatcher::table()) {
    for (BridgeSender sender : {BridgeSender::service, BridgeSender::home, BridgeSender::settings}) {
      if (row.senders & static_cast<std::uint8_t>(sender)) continue;
      host.calls.clear();
      host.fakeWorkspace().calls.clear();
      EXPECT_EQ(send(sender, std::string(row.name)), std::vector{kGeneric})
          << row.name << " from " << static_cast<int>(sender);
      EXPECT_TRUE(host.calls.empty()) << row.name;
      EXPECT_TRUE(host.fakeWorkspace().calls.empty()) << row.name;
    }
  }
  // The shared rows answer every kind of page.
  for (BridgeSender sender : {BridgeSender::service, BridgeSender::home, BridgeSender::settings}) {
    EXPECT_EQ(send(sender, "openSettings"), std::vector{kNull});
    EXPECT_EQ(send(sender, "windowAction", "pin"), std::vector{kNull});
    EXPECT_EQ(send(sender, "set", Json::object()), std::vector{kNull});
    EXPECT_EQ(send(sender, "remove", "currentIntent"), std::vector{kNull});
    // Only the answer count is checked for "get", since its content depends on the foreground flag
    // and the stored values.
    ASSERT_EQ(send(sender, "get", "enabled").size(), 1u);
  }
}

TEST_F(BridgeTest, PayloadChecksAtTheirLimits) {
  using S = BridgeSender;
  // Each of these characters is 3 bytes in UTF-8: 666 × 3 = 1998 bytes fits the 2000-byte search
  // limit, and 667 × 3 = 2001 exceeds it. The limit therefore counts bytes, not characters.
  const std::string chinese666 = [] {
    std::string s;
    for (int i = 0; i < 666; ++i) s += "搜";
    return s;
  }();
  struct Case {
    const char* label;
    S sender;
    std::string operation;
    Json payload;
    BridgeAnswer expected;
  } cases[] = {
      {"2000 bytes", S::home, "submitHomeSearch", std::string(2000, 'a'), kNull},
      {"2001 bytes", S::home, "submitHomeSearch", std::string(2001, 'a'), kGeneric},
      {"666 Chinese", S::home, "submitHomeSearch", chinese666, kNull},
      {"667 Chinese", S::home, "submitHomeSearch", chinese666 + "搜", kGeneric},
      {"search number", S::service, "submitHomeSearch", 5, kGeneric},
      {"search absent", S::service, "submitHomeSearch", nullptr, kGeneric},
      {"tab home", S::service, "activateNoteTab", "home", kNull},
      {"tab other", S::service, "activateNoteTab", "note", kGeneric},
      {"window words only", S::settings, "windowAction", "accounts", kGeneric},
      {"window word", S::settings, "windowAction", "comfortableReading", kNull},
      {"window number", S::settings, "windowAction", 1, kGeneric},
      {"focus action", S::service, "action", "pause", kNull},
      {"unknown focus action", S::service, "action", "sleep", kGeneric},
      {"page list", S::service, "page", Json::array(), kGeneric},
      {"set text", S::settings, "set", "enabled", kGeneric},
      {"set absent", S::settings, "set", nullptr, kGeneric},
      {"set unknown key", S::settings, "set", Json{{"nonsense", 1}}, kGeneric},
      {"set wrong kind", S::settings, "set", Json{{"enabled", "yes"}}, kGeneric},
      {"get nested", S::settings, "get", Json{{"a", {{"b", {{"c", 1}}}}}}, kGeneric},
      {"media 0,1", S::service, "mediaContext", Json{{"kind", "video"}, {"x", 0}, {"y", 1}}, kNull},
      {"media x over 1", S::service, "mediaContext", Json{{"kind", "video"}, {"x", 1.0000001}, {"y", 0.5}},
       kGeneric},
      {"media negative y", S::service, "mediaContext", Json{{"kind", "video"}, {"x", 0.5}, {"y", -0.01}}, kGeneric},
      {"media no kind", S::service, "mediaContext", Json{{"x", 0.5}, {"y", 0.5}}, kGeneric},
      {"media image", S::service, "mediaContext", Json{{"kind", "image"}, {"x", 0.5}, {"y", 0.5}}, kGeneric},
      {"media text x", S::service, "mediaContext", Json{{"kind", "video"}, {"x", "0.5"}, {"y", 0.5}}, kGeneric},
      {"install empty", S::settings, "setInstallationPreferences", Json::object(), kGeneric},
      {"install number", S::settings, "setInstallationPreferences", Json{{"reporting", 1}}, kGeneric},
      {"install third key", S::settings, "setInstallationPreferences",
       Json{{"reporting", true}, {"extra", true}}, kGeneric},
      {"window prefs mode", S::settings, "setWindowPreferences", Json{{"mode", "small"}}, kGeneric},
      {"window prefs list", S::settings, "setWindowPreferences", Json::array(), kGeneric},
      {"download other", S::settings, "downloadAction", "delete", kGeneric},
  };
  // Host calls are cleared per case. Workspace calls accumulate, which lets the final check read
  // the last accepted one.
  for (const Case& c : cases) {
    host.calls.clear();
    const auto answers = send(c.sender, c.operation, c.payload);
    EXPECT_EQ(answers, std::vector{c.expected}) << c.label << ": " << show(answers);
  }
  // Every later case is refused, so the last workspace call comes from "media 0,1". That shows the
  // bounds 0 and 1 are inclusive and reach the workspace as [0,1].
  EXPECT_EQ(host.fakeWorkspace().calls.back(), "videoMenu:[0,1]");
}

// Each payload mixes an acceptable key with a bad one. The whole message must be refused with no
// partial write, no push, no window state change and no host call.
TEST_F(BridgeTest, RefusedMessagesChangeNothing) {
  const Json before = host.store()->get();
  EXPECT_EQ(send(BridgeSender::settings, "set", Json{{"enabled", false}, {"nonsense", 1}}), std::vector{kGeneric});
  EXPECT_EQ(host.store()->get(), before);
  EXPECT_TRUE(push.pushed.empty());

  const WindowState state = host.windowState();
  EXPECT_EQ(send(BridgeSender::settings, "setWindowPreferences", Json{{"startup", "small"}, {"pinned", true}}),
            std::vector{kGeneric});
  EXPECT_EQ(host.windowState(), state);

  EXPECT_EQ(send(BridgeSender::settings, "setInstallationPreferences",
                 Json{{"automaticUpdates", false}, {"extra", false}}),
            std::vector{kGeneric});
  EXPECT_TRUE(host.calls.empty());
}

// An unreadable payload (a cycle, a lone surrogate) fails every check that
// looks at it, and the too-long answer of shared text.
TEST_F(BridgeTest, UnreadablePayloads) {
  // The trailing `true` marks the payload as unreadable. Every checked operation refuses it,
  // except `openSharedNote`, which answers with its own too-long result.
  auto unreadable = [&](const std::string& operation) {
    BridgeMessage message{true, operation, nullptr, true};
    return send(BridgeSender::home, message);
  };
  EXPECT_EQ(unreadable("get"), std::vector{kGeneric});
  EXPECT_EQ(unreadable("set"), std::vector{kGeneric});
  EXPECT_EQ(unreadable("submitHomeSearch"), std::vector{kGeneric});
  EXPECT_EQ(unreadable("windowAction"), std::vector{kGeneric});
  const BridgeAnswer tooLong = Json{{"handled", true}, {"error", "分享文字太长，请只保留一条笔记链接。"}};
  EXPECT_EQ(unreadable("openSharedNote"), std::vector{tooLong});
  EXPECT_TRUE(host.fakeWorkspace().calls.empty());
}

// Requested keys with no stored value are left out of "values"; here "enabled" is requested but
// absent. "foreground" follows the surface each time.
TEST_F(BridgeTest, GetAnswersValuesAndForeground) {
  host.store()->set(Json{{"currentIntent", "周末咖啡"}});
  surface->isForeground = false;
  const BridgeAnswer expected =
      Json{{"values", {{"currentIntent", "周末咖啡"}}}, {"foreground", false}};  // stored values only
  EXPECT_EQ(send(BridgeSender::home, "get", Json::array({"currentIntent", "enabled"})), std::vector{expected});
  surface->isForeground = true;
  const auto answers = send(BridgeSender::service, "get");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(std::get<Json>(answers[0])["foreground"], true);
}

// Four accepted changes produce four pushes, including the empty first one. The third, for the
// stored intent, is not inspected.
TEST_F(BridgeTest, SetAndRemovePushTheirChangeRecords) {
  EXPECT_EQ(send(BridgeSender::settings, "set", Json::object()), std::vector{kNull});
  EXPECT_EQ(send(BridgeSender::settings, "set", Json{{"hideHomeFeed", false}}), std::vector{kNull});
  EXPECT_EQ(send(BridgeSender::home, "set", Json{{"currentIntent", "露营"}}), std::vector{kNull});
  EXPECT_EQ(send(BridgeSender::home, "remove", "currentIntent"), std::vector{kNull});
  // The dispatcher hands every result on; the push channel skips empty ones.
  ASSERT_EQ(push.pushed.size(), 4u);
  EXPECT_TRUE(push.pushed[0].empty());
  EXPECT_TRUE(push.pushed[1].contains("hideHomeFeed"));
  EXPECT_TRUE(push.pushed[3].contains("currentIntent"));
  // "remove" only accepts search keys, so removing "enabled" is refused.
  EXPECT_EQ(send(BridgeSender::home, "remove", "enabled"), std::vector{kGeneric});  // not a search key
}

// 65537 bytes, or a non-text payload, is answered at once as too long. 65536 bytes is accepted and
// answers only when the workspace completes.
TEST_F(BridgeTest, SharedTextOpensInTheBackground) {
  const Json tooLong{{"handled", true}, {"error", "分享文字太长，请只保留一条笔记链接。"}};
  EXPECT_EQ(send(BridgeSender::home, "openSharedNote", std::string(65537, 'a')), std::vector<BridgeAnswer>{tooLong});
  EXPECT_EQ(send(BridgeSender::home, "openSharedNote", 3), std::vector<BridgeAnswer>{tooLong});

  sendLater(BridgeSender::home, "openSharedNote", std::string(65536, 'a'));
  EXPECT_TRUE(later.empty());
  ASSERT_TRUE(host.fakeWorkspace().pendingShared);
  // Completing with `opened` delivers `handled: true` through the held reply.
  host.fakeWorkspace().pendingShared({SharedTextOutcome::Kind::opened, {}});
  const BridgeAnswer handled = Json{{"handled", true}};
  EXPECT_EQ(later, std::vector{handled});

  struct Case {
    SharedTextOutcome outcome;
    Json expected;
  } cases[] = {
      {{SharedTextOutcome::Kind::noLink, {}}, Json{{"handled", false}}},
      {{SharedTextOutcome::Kind::cancelled, {}}, Json{{"handled", true}, {"cancelled", true}}},
      {{SharedTextOutcome::Kind::failed, "短链接无法打开"}, Json{{"handled", true}, {"error", "短链接无法打开"}}},
  };
  // Each outcome kind maps to its own answer shape. `noLink` is the only one that reports
  // `handled: false`.
  for (const Case& c : cases) {
    later.clear();
    sendLater(BridgeSender::service, "openSharedNote", "看看 https://" + kHost + "/explore/1");
    host.fakeWorkspace().pendingShared(c.outcome);
    EXPECT_EQ(later, std::vector<BridgeAnswer>{c.expected}) << c.expected;
  }
}

// The completion is taken out before the workspace is replaced. Running it afterwards must answer
// "cancelled" rather than report success for the old workspace.
TEST_F(BridgeTest, SharedTextForAReplacedWorkspaceIsCancelled) {
  const Json cancelled{{"handled", true}, {"cancelled", true}};
  sendLater(BridgeSender::home, "openSharedNote", "note");
  auto done = std::move(host.fakeWorkspace().pendingShared);
  host.replaceWorkspace();  // the account switch; the old workspace is gone
  done({SharedTextOutcome::Kind::opened, {}});
  EXPECT_EQ(later, std::vector<BridgeAnswer>{cancelled});

  // A workspace dropped with its completion still answers, once.
  later.clear();
  sendLater(BridgeSender::home, "openSharedNote", "note");
  // Destroying the held completion without calling it triggers the cancelled answer.
  host.fakeWorkspace().pendingShared = nullptr;
  EXPECT_EQ(later, std::vector<BridgeAnswer>{cancelled});
}

// While a check is pending, a second request is refused immediately with an error, and the first
// stays outstanding.
TEST_F(BridgeTest, UpdateCheckOneAtATime) {
  sendLater(BridgeSender::settings, "checkUpdate");
  EXPECT_TRUE(later.empty());
  EXPECT_EQ(send(BridgeSender::settings, "checkUpdate"), std::vector{error("正在检查更新")});
  ASSERT_TRUE(host.pendingUpdate);

  SignedRelease release;
  release.version = "99.0.0";
  // `std::exchange` empties `pendingUpdate` before the call, so the next `sendLater` can install a
  // new completion. Once answered, `checkingUpdate()` is false again.
  std::exchange(host.pendingUpdate, nullptr)(release);
  const Json available{{"status", "available"},
                       {"message", "官网下载版本 99.0.0"},
                       {"url", "https://" + std::string(build::makerHost) + "/apps/marrowfinch/#download"}};
  EXPECT_EQ(later, std::vector<BridgeAnswer>{available});
  EXPECT_FALSE(dispatcher.checkingUpdate());

  later.clear();
  sendLater(BridgeSender::settings, "checkUpdate");
  // A release whose version equals the app's own metadata version reports "current".
  release.version = host.metadata()["version"].get<std::string>();
  std::exchange(host.pendingUpdate, nullptr)(release);
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(std::get<Json>(later[0])["status"], "current");

  later.clear();
  sendLater(BridgeSender::settings, "checkUpdate");
  // A missing release, `std::nullopt`, reports the network error status rather than a refusal.
  std::exchange(host.pendingUpdate, nullptr)(std::nullopt);
  const BridgeAnswer failed = Json{{"status", "error"}, {"message", "暂时无法检查更新，请检查网络后重试。"}};
  EXPECT_EQ(later, std::vector{failed});
}

// The dispatcher is destroyed while an update check and a folder choice are still pending. Both
// completions must still answer, each with the settings-closed error, instead of being dropped.
TEST(BridgeLifetimeTest, WorkThatOutlivesTheBridgeAnswersSettingsClosed) {
  FakeBridgeHost host;
  RecordingPush push;
  std::vector<BridgeAnswer> answers;
  auto surface = std::make_shared<FakeSurface>();
  {
    BridgeDispatcher dispatcher(host, push);
    dispatcher.handle(BridgeSender::settings, BridgeMessage{true, "checkUpdate", nullptr, false},
                      std::make_shared<BridgeReply>(std::make_unique<Recorder>(answers)), surface);
    dispatcher.handle(BridgeSender::settings, BridgeMessage{true, "downloadAction", "choose", false},
                      std::make_shared<BridgeReply>(std::make_unique<Recorder>(answers)), surface);
  }
  std::exchange(host.pendingUpdate, nullptr)(std::nullopt);
  std::exchange(surface->pendingChoice, nullptr)(host.downloads());
  EXPECT_EQ(answers, (std::vector{error("设置窗口已关闭"), error("设置窗口已关闭")}));
}

TEST_F(BridgeTest, FolderActions) {
  // Recomputed on each call because the download folder changes during the test.
  const auto snapshot = [&] { return BridgeAnswer{host.mediaDownloadFolder()->snapshot()}; };
  EXPECT_EQ(send(BridgeSender::settings, "downloadPreferences"), std::vector{snapshot()});
  EXPECT_EQ(send(BridgeSender::settings, "downloadAction", "open"), std::vector{snapshot()});
  // "open" answers with the folder snapshot when the host does not hold the request.
  EXPECT_EQ(host.calls.back(), "openMediaDownloadFolder");
  // The file manager answers later: "open" waits for it; a refusal is the generic error.
  host.holdFolder = true;
  sendLater(BridgeSender::settings, "downloadAction", "open");
  EXPECT_TRUE(later.empty());
  // With `holdFolder` set, "open" waits for the file manager: `false` gives the generic error,
  // `true` gives the snapshot.
  std::exchange(host.heldFolder, nullptr)(false);
  EXPECT_EQ(later, std::vector{kGeneric});
  later.clear();
  sendLater(BridgeSender::settings, "downloadAction", "open");
  std::exchange(host.heldFolder, nullptr)(true);
  EXPECT_EQ(later, std::vector{snapshot()});
  later.clear();
  host.holdFolder = false;

  sendLater(BridgeSender::settings, "downloadAction", "choose");
  // The folder panel is asked to start at the current downloads folder.
  EXPECT_EQ(surface->panelStart, host.downloads());
  const auto chosen = host.folder_.path() / "Chosen";
  std::filesystem::create_directories(chosen);
  std::exchange(surface->pendingChoice, nullptr)(chosen);
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(std::get<Json>(later[0])["path"], chosen.string());
  EXPECT_EQ(std::get<Json>(later[0])["isDefault"], false);

  later.clear();
  sendLater(BridgeSender::settings, "downloadAction", "choose");
  // A chosen folder that does not exist is rejected with the unwritable-folder error.
  std::exchange(surface->pendingChoice, nullptr)(host.folder_.path() / "missing");
  EXPECT_EQ(later, std::vector{error("下载文件夹不可写或已被移动，请在设置中重新选择。")});

  later.clear();
  sendLater(BridgeSender::settings, "downloadAction", "choose");
  // Cancelling the panel answers with the unchanged snapshot, not an error.
  std::exchange(surface->pendingChoice, nullptr)(std::nullopt);  // cancelled
  EXPECT_EQ(later, std::vector{snapshot()});

  // The chosen folder disappears: "open" fails, "default" goes back.
  std::filesystem::remove(chosen);
  EXPECT_EQ(send(BridgeSender::settings, "downloadAction", "open"), std::vector{kGeneric});
  const auto back = send(BridgeSender::settings, "downloadAction", "default");
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(std::get<Json>(back[0])["isDefault"], true);

  // With no window, `chooseFolder` returns false and the request is refused at once.
  surface->hasWindow = false;
  EXPECT_EQ(send(BridgeSender::settings, "downloadAction", "choose"), std::vector{kGeneric});
}

TEST_F(BridgeTest, InstallationAndWindowPreferences) {
  const auto fresh = send(BridgeSender::settings, "installationPreferences");
  ASSERT_EQ(fresh.size(), 1u);
  const Json& prefs = std::get<Json>(fresh[0]);
  EXPECT_EQ(prefs["reporting"], true);
  EXPECT_EQ(prefs["automaticUpdates"], true);
  // The installation identifier is exactly 12 characters long.
  EXPECT_EQ(prefs["installation"].get<std::string>().size(), 12u);
  EXPECT_EQ(prefs["status"], "统计未开启");
  // The answer equals the fresh preferences because the fake host stores nothing; only the call
  // record shows the change was passed on.
  EXPECT_EQ(send(BridgeSender::settings, "setInstallationPreferences", Json{{"automaticUpdates", false}}),
            fresh);  // the fake host stores nothing itself
  EXPECT_EQ(host.calls, std::vector<std::string>{"automatic:false"});

  // The answer is the full preference set, with only `readingText` changed.
  EXPECT_EQ(send(BridgeSender::settings, "setWindowPreferences", Json{{"readingText", "large"}}),
            (std::vector<BridgeAnswer>{Json{{"mode", "standard"},
                                            {"pinned", false},
                                            {"startup", "last"},
                                            {"rememberPosition", true},
                                            {"pauseHiddenMedia", true},
                                            {"readingText", "large"},
                                            {"readingTheme", "system"}}}));
  // An empty dictionary changes no preference and still answers them.
  host.calls.clear();
  EXPECT_EQ(std::get<Json>(send(BridgeSender::settings, "setWindowPreferences", Json::object()).at(0))["readingText"],
            "large");
  EXPECT_EQ(host.calls, std::vector<std::string>{"applyWindowPreferences"});
}

TEST_F(BridgeTest, PageReportFollowUp) {
  // A navigation list containing "account" does nothing unless a login is pending.
  EXPECT_EQ(send(BridgeSender::service, "page", Json{{"navigation", {"account"}}}), std::vector{kNull});
  EXPECT_TRUE(host.calls.empty());  // no switch pending

  host.pendingLogin = true;
  // A list with a non-text entry, or a plain text instead of a list, is ignored and leaves
  // `pendingLogin` set.
  send(BridgeSender::service, "page", Json{{"navigation", {"home", 3}}});  // not a list of texts
  send(BridgeSender::service, "page", Json{{"navigation", "account"}});
  EXPECT_TRUE(host.pendingLogin);
  send(BridgeSender::service, "page", Json{{"navigation", {"home", "account"}}});
  send(BridgeSender::service, "page", Json{{"navigation", {"account"}}});
  // Of the two valid reports, only one opens the current account; after that `pendingLogin` is
  // false.
  EXPECT_EQ(host.calls, std::vector<std::string>{"openCurrentAccount"});
  EXPECT_FALSE(host.pendingLogin);

  host.pendingLogin = true;
  // `loginRequired` clears the pending login without opening the account again, so the call count
  // stays at 1.
  send(BridgeSender::service, "page", Json{{"loginRequired", true}, {"navigation", {"account"}}});
  EXPECT_FALSE(host.pendingLogin);
  EXPECT_EQ(host.calls.size(), 1u);
}

TEST_F(BridgeTest, FocusedSearchCountsOnlyTheBooleanTrue) {
  // Only the JSON boolean `true` counts. The text "true", the number 1, null and false are each
  // recorded as false.
  for (const Json& payload : {Json(true), Json("true"), Json(1), Json(nullptr), Json(false)}) {
    send(BridgeSender::service, "focusedSearch", payload);
  }
  EXPECT_EQ(host.fakeWorkspace().calls,
            (std::vector<std::string>{"focusedSearch:true", "focusedSearch:false", "focusedSearch:false",
                                      "focusedSearch:false", "focusedSearch:false"}));
}

TEST_F(BridgeTest, CalleeFailuresAndDiagnostics) {
  // A failing workspace action becomes the generic error.
  host.fakeWorkspace().performFails = true;
  EXPECT_EQ(send(BridgeSender::service, "action", "pause"), std::vector{kGeneric});
  EXPECT_EQ(send(BridgeSender::settings, "diagnostics"), std::vector<BridgeAnswer>{Json("Marrowfinch 诊断")});
  EXPECT_EQ(send(BridgeSender::settings, "copyDiagnostics"), std::vector{kNull});
  EXPECT_EQ(surface->copied, std::vector<std::string>{"Marrowfinch 诊断"});
  surface->copyAccepted = false;
  // A refused clipboard copy is the generic error. Clearing the diagnostics text makes
  // "diagnostics" fail the same way.
  EXPECT_EQ(send(BridgeSender::settings, "copyDiagnostics"), std::vector{kGeneric});
  host.diagnosticsText.reset();
  EXPECT_EQ(send(BridgeSender::settings, "diagnostics"), std::vector{kGeneric});
}

TEST(PagePushTest, ChannelKeysAndScript) {
  const Json prefs{{"mode", "small"}, {"pinned", true}};
  // The caller's "dark" value is replaced by the final boolean argument. The second argument
  // becomes "foreground", and the optional third is "sessionActive", which is omitted when
  // `std::nullopt`. The script output lists keys in sorted order.
  const Json main = PagePush::payload(Json{{"dark", "mine"}, {"command", {{"name", "x"}}}}, false, true, prefs, true);
  EXPECT_EQ(PagePush::script(main),
            "window.__mrfMacReceive?.({\"command\":{\"name\":\"x\"},\"dark\":true,\"foreground\":false,"
            "\"sessionActive\":true,\"windowPreferences\":{\"mode\":\"small\",\"pinned\":true}});");
  EXPECT_EQ(PagePush::script(PagePush::payload(Json::object(), true, std::nullopt, prefs, false)),
            "window.__mrfMacReceive?.({\"dark\":false,\"foreground\":true,"
            "\"windowPreferences\":{\"mode\":\"small\",\"pinned\":true}});");
  // A value JSON cannot carry drops the push.
  EXPECT_EQ(PagePush::script(Json{{"x", std::numeric_limits<double>::quiet_NaN()}}), std::nullopt);
  EXPECT_EQ(PagePush::script(Json{{"x", std::string("\xff\xfe")}}), std::nullopt);

  // Of these two keys, only "hideHomeFeed" concerns the workspace; "currentIntent" does not.
  EXPECT_TRUE(PagePush::concernsWorkspace(Json{{"hideHomeFeed", Json::object()}}));
  EXPECT_FALSE(PagePush::concernsWorkspace(Json{{"currentIntent", Json::object()}}));
}

}  // namespace
}  // namespace mrf
