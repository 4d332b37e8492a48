// Typing Chinese as readers do: the real application in the private network
// with a real input method (ibus with libpinyin, fcitx5 with its pinyin), each
// started on the suite's display and session bus and first checked on a plain
// GTK 4 entry. Each runs in the modes a user may choose: ibus in the mode the
// application asks for, in its synchronous mode and in its nested main loop;
// fcitx5 in its synchronous mode and in its asynchronous one (which puts a
// declined key back as the same event); and both with the composition shown
// outside the field. Keys come from xdotool; what happened is read from the
// fixture server, the screen and the stored files, and the application's log
// holds no critical or warning.
#include <gio/gio.h>
#include <signal.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "tests/app/AtspiTree.h"
#include "tests/app/PrivateNetworkSuite.h"

namespace mrf::apptest {
namespace {

using namespace std::chrono_literals;

const std::string web = "https://www.xiaohongshu.com";
const std::string note = "/explore/1a2b3c4d5e6f708192a3b4c5";
const std::string nihaoEncoded = "%E4%BD%A0%E5%A5%BD";   // 你好
const std::string shijieEncoded = "%E4%B8%96%E7%95%8C";  // 世界

// Every page of the service here reports each Escape release it sees.
const std::string reportsEscapeReleases = R"(<script>
addEventListener('keyup', (event) => {
  if (event.key === 'Escape') fetch('/keyup', {cache: 'no-store'});
});
</script>)";

// One set-up of an input method: the framework, the mode its GTK 4 module
// runs in (IBUS_ENABLE_SYNC_MODE, which fcitx5's module reads too; the
// application sets "1" when it is unset) and where the composition shows.
struct InputMethodSetUp {
  std::string name;
  bool fcitx5 = false;
  std::optional<std::string> syncMode;
  bool preeditInField = true;
};

void PrintTo(const InputMethodSetUp& setUp, std::ostream* out) { *out << setUp.name; }

const std::vector<InputMethodSetUp>& setUps() {
  static const std::vector<InputMethodSetUp> all = {
      {.name = "ibus"},
      {.name = "ibusSynchronous", .syncMode = "1"},
      {.name = "ibusNested", .syncMode = "2"},
      {.name = "ibusOutside", .preeditInField = false},
      {.name = "fcitx5", .fcitx5 = true},
      {.name = "fcitx5Outside", .fcitx5 = true, .preeditInField = false},
      {.name = "fcitx5Asynchronous", .fcitx5 = true, .syncMode = "0"},
  };
  return all;
}

// A page of the service, bright green, so the screen tells whether the web
// view shows (the search editor covers it).
test::HttpResponse greenPage(const std::string& body) {
  return test::HttpResponse::html(
             "<!doctype html><meta charset=utf-8><title>笔记</title>"
             "<body style='background:#00c800;margin:0'>" +
             body + reportsEscapeReleases)
      .withHeader("Cache-Control", "no-store");
}

// One input-method daemon of the test's own, on the suite's display and bus.
class InputMethod {
 public:
  InputMethod(const InputMethodSetUp& setUp, const fs::path& folder) : setUp_(setUp), folder_(folder) {}
  ~InputMethod() { stop(); }
  InputMethod(const InputMethod&) = delete;
  InputMethod& operator=(const InputMethod&) = delete;

  // Empty when the daemon runs with its pinyin engine; otherwise why not.
  std::string start() {
    fs::create_directories(folder_);
    return setUp_.fcitx5 ? startFcitx() : startIbus();
  }

  // What the application (or the probe) needs in its environment.
  std::map<std::string, std::string> clientEnv() const {
    std::map<std::string, std::string> env{{"GTK_IM_MODULE", setUp_.fcitx5 ? "fcitx" : "ibus"}};
    if (!setUp_.fcitx5) env["IBUS_ADDRESS"] = address_;
    if (setUp_.syncMode) env["IBUS_ENABLE_SYNC_MODE"] = *setUp_.syncMode;
    return env;
  }

  void stop() {
    if (daemon_ <= 0) return;
    kill(daemon_, SIGTERM);
    if (waitExit(daemon_, 5s) < 0) kill(daemon_, SIGKILL);
    daemon_ = -1;
    // Engines and helpers the daemon started are its children; they follow it.
    pause(200ms);
  }

 private:
  std::string startIbus() {
    address_ = "unix:path=" + (folder_ / "bus").string();
    setenv("IBUS_ADDRESS", address_.c_str(), 1);
    daemon_ = spawn({"/usr/bin/ibus-daemon", "--panel=disable", "--emoji-extension=disable",
                     "--config=/usr/libexec/ibus-memconf", "--cache=none", "--address=" + address_},
                    {{"GSETTINGS_BACKEND", "memory"}}, folder_ / "daemon.log");
    if (daemon_ < 0) return "ibus-daemon did not start";
    const bool engine = waitFor(
        [] {
          run({"/usr/bin/ibus", "engine", "libpinyin"});
          return run({"/usr/bin/ibus", "engine"}) == "libpinyin\n";
        },
        20s);
    if (!engine) return "ibus never took the libpinyin engine: " + contents(folder_ / "daemon.log");
    return setUp_.preeditInField ? "" : embedIbusPreedit(false);
  }

  // ibus's "embed pre-edit text" choice, which its panel would set from the
  // user's settings: the daemon's own property, on its bus.
  std::string embedIbusPreedit(bool embed) {
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    GVariant* reply = nullptr;
    if (bus) {
      reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.IBus", "/org/freedesktop/IBus", "org.freedesktop.DBus.Properties", "Set",
          g_variant_new("(ssv)", "org.freedesktop.IBus", "EmbedPreeditText", g_variant_new_boolean(embed)),
          nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
      g_object_unref(bus);
    }
    std::string why;
    if (error) why = std::string("ibus refused EmbedPreeditText: ") + error->message;
    if (reply) g_variant_unref(reply);
    if (error) g_error_free(error);
    return why;
  }

  std::string startFcitx() {
    const fs::path config = folder_ / "config";
    fs::create_directories(config / "fcitx5");
    std::ofstream(config / "fcitx5/profile")
        << "[Groups/0]\nName=Default\nDefault Layout=us\nDefaultIM=pinyin\n\n"
           "[Groups/0/Items/0]\nName=keyboard-us\nLayout=\n\n"
           "[Groups/0/Items/1]\nName=pinyin\nLayout=\n\n"
           "[GroupOrder]\n0=Default\n";
    // "Show pre-edit in application" off puts the composition in fcitx5's
    // own candidate window.
    std::ofstream(config / "fcitx5/config")
        << "[Behavior]\nActiveByDefault=True\n"
        << (setUp_.preeditInField ? "" : "PreeditEnabledByDefault=False\n");
    daemon_ = spawn({"/usr/bin/fcitx5", "--disable=wayland"},
                    {{"XDG_CONFIG_HOME", config.string()},
                     {"XDG_DATA_HOME", (folder_ / "data").string()},
                     {"XDG_CACHE_HOME", (folder_ / "cache").string()}},
                    folder_ / "daemon.log");
    if (daemon_ < 0) return "fcitx5 did not start";
    const bool up = waitFor(
        [] {
          run({"/usr/bin/fcitx5-remote", "-o"});
          return !run({"/usr/bin/fcitx5-remote"}).empty();
        },
        20s);
    // It answers before its pinyin engine has loaded; keys typed meanwhile
    // stay plain letters.
    const bool pinyin =
        up &&
        waitFor(
            [&] { return contents(folder_ / "daemon.log").find("Loaded addon pinyin") != std::string::npos; },
            20s);
    return pinyin ? "" : "fcitx5 never answered with its pinyin engine: " + contents(folder_ / "daemon.log");
  }

  InputMethodSetUp setUp_;
  fs::path folder_;
  std::string address_;
  pid_t daemon_ = -1;
};

// Types pinyin letters for the input method to compose, and gives its
// candidate window time to follow.
void compose(const std::string& letters) {
  run({"/usr/bin/xdotool", "type", "--delay", "120", letters});
  pause(600ms);
}

// Space takes the first candidate.
void commit() {
  keys({"space"});
  pause(600ms);
}

class TypingChinese : public PrivateNetworkTest, public ::testing::WithParamInterface<InputMethodSetUp> {
 protected:
  void SetUp() override {
    PrivateNetworkTest::SetUp();
    if (IsSkipped()) return;
    method_ = std::make_unique<InputMethod>(GetParam(), folder_.path() / "im");
    const std::string why = method_->start();
    ASSERT_TRUE(why.empty()) << why;
    for (const auto& [name, value] : method_->clientEnv()) setenv(name.c_str(), value.c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(checkOnAPlainEntry());
    server().serve("www.xiaohongshu.com", "/scrolled", test::HttpResponse::empty(204));
    server().serve("www.xiaohongshu.com", "/typed", test::HttpResponse::empty(204));
    server().serve("www.xiaohongshu.com", "/keyup", test::HttpResponse::empty(204));
    server().routePrefix("/search_result", [](const test::HttpRequest&) { return greenPage("结果"); });
  }

  void TearDown() override {
    if (app_) end();
    app_.reset();
    for (const char* name : {"GTK_IM_MODULE", "IBUS_ADDRESS", "IBUS_ENABLE_SYNC_MODE"}) unsetenv(name);
    method_.reset();
    PrivateNetworkTest::TearDown();
  }

  // "nihao" and Space commit 你好 into a plain GTK 4 entry, the composition
  // showing in the field or not as the set-up says: the set-up works.
  void checkOnAPlainEntry() {
    const fs::path log = folder_.path() / "probe.log";
    const pid_t probe = spawn({MRF_IM_PROBE}, {}, log);
    ASSERT_GT(probe, 0);
    const bool shown = waitFor([] { return windowsNamed("mrf-im-probe").size() == 1; }, 10s);
    if (shown) {
      run({"/usr/bin/xdotool", "windowactivate", "--sync", windowsNamed("mrf-im-probe").front()});
      pause(500ms);
      compose("nihao");
      commit();
    }
    const bool committed =
        waitFor([&] { return contents(log).find("text:你好\n") != std::string::npos; }, 5s);
    kill(probe, SIGTERM);
    waitExit(probe, 5s);
    ASSERT_TRUE(shown) << "the probe's window never showed";
    ASSERT_TRUE(committed) << GetParam().name << " did not commit 你好 into a plain GTK 4 entry:\n"
                           << contents(log) << contents(folder_.path() / "im/daemon.log");
    const bool preeditShown = contents(log).find("preedit:n") != std::string::npos ||
                              contents(log).find("preedit:你") != std::string::npos;
    ASSERT_EQ(preeditShown, GetParam().preeditInField) << contents(log);
  }

  // Ends the application, which must exit cleanly having logged no critical
  // and no warning.
  void end() {
    if (app_->pid() > 0) {
      kill(app_->pid(), SIGTERM);
      EXPECT_EQ(app_->waitExit(20s), 0) << app_->log();
    }
    EXPECT_EQ(problems(), "") << app_->log();
  }

  // The log's criticals and warnings. ibus's nested main loop re-enters
  // WebKitGTK's key handler, which then reads an event already cleared: two
  // criticals of the toolkit's for a key the page's input method is asked
  // about (a bare WebKitGTK window logs them too). Only those are let
  // through, and only in that mode.
  std::string problems() const {
    std::string found;
    std::istringstream lines(app_->log());
    for (std::string line; std::getline(lines, line);) {
      if (line.find("CRITICAL") == std::string::npos && line.find("WARNING") == std::string::npos) continue;
      const bool webKitsOwn = line.find("assertion 'GDK_IS_EVENT (event)' failed") != std::string::npos &&
                              (line.find("gdk_key_event_get_keyval:") != std::string::npos ||
                               line.find("gdk_event_get_modifier_state:") != std::string::npos);
      if (GetParam().syncMode == "2" && webKitsOwn) continue;
      found += line + "\n";
    }
    return found;
  }

  void start(const std::string& body) {
    server().serve("www.xiaohongshu.com", note, greenPage(body));
    app_ = std::make_unique<AppProcess>();
    ASSERT_TRUE(app_->showPage(web + note)) << app_->log();
    pause(1000ms);
  }

  // The local home page, whose own search field has the focus.
  void startAtHome() {
    app_ = std::make_unique<AppProcess>();
    ASSERT_TRUE(app_->showHome()) << app_->log();
    pause(1000ms);
  }

  // Whether the web view shows (its page is green) at the main window's centre.
  bool pageShows() {
    const Geometry window = geometryOf(app_->window());
    const Image screen = capture();
    if (screen.empty()) return false;
    const unsigned char* pixel = screen.at(window.x + window.width / 2, window.y + window.height * 2 / 3);
    return pixel[0] < 60 && pixel[1] > 150 && pixel[2] < 60;
  }

  std::vector<std::string> queries(const std::string& path) {
    std::vector<std::string> found;
    for (const auto& request : server().requests())
      if (request.path == path) found.push_back(request.query);
    return found;
  }

  std::size_t searches() { return queries("/search_result").size(); }
  bool searched(const std::string& keyword) {
    for (const auto& query : queries("/search_result"))
      if (query.find("keyword=" + keyword + "&") != std::string::npos) return true;
    return false;
  }

  test::TempDir folder_{"mrf-im-"};
  std::unique_ptr<InputMethod> method_;
  std::unique_ptr<AppProcess> app_;
};

TEST_P(TypingChinese, TheSearchEditorSearchesForTheCommittedWord) {
  // From the home page, as a reader starts: Ctrl+L leaves the page's own field.
  ASSERT_NO_FATAL_FAILURE(startAtHome());
  keys({"ctrl+l"});
  pause(500ms);
  compose("nihao");
  commit();
  keys({"Return"});
  ASSERT_TRUE(waitFor([&] { return searched(nihaoEncoded); }, 20s)) << app_->log();
  // On the results the editor opens with that word selected; a new one typed
  // over it replaces it from its first letter on.
  ASSERT_TRUE(waitFor([&] { return pageShows(); }, 20s));
  keys({"ctrl+l"});
  pause(500ms);
  compose("shijie");
  commit();
  keys({"Return"});
  EXPECT_TRUE(waitFor([&] { return searched(shijieEncoded); }, 20s)) << app_->log();
}

TEST_P(TypingChinese, ReturnWhileComposingSendsNothingAndKeepsTheEditor) {
  ASSERT_NO_FATAL_FAILURE(start("笔记"));
  keys({"ctrl+l"});
  pause(500ms);
  compose("nihao");
  keys({"Return"});
  pause(1500ms);
  EXPECT_EQ(searches(), 0u);
  EXPECT_FALSE(pageShows());
  // What the input method made of it (the letters or the word) is still there.
  keys({"Return"});
  EXPECT_TRUE(waitFor([&] { return searched("nihao") || searched(nihaoEncoded); }, 20s)) << app_->log();
}

TEST_P(TypingChinese, EscapeWhileComposingEndsOnlyTheCompositionTheNextClosesTheEditor) {
  ASSERT_NO_FATAL_FAILURE(start("笔记"));
  keys({"ctrl+l"});
  pause(500ms);
  compose("nihao");
  commit();
  compose("hao");
  keys({"Escape"});
  pause(800ms);
  EXPECT_FALSE(pageShows());
  // The editor kept its committed text and nothing of the cancelled composition.
  keys({"Return"});
  ASSERT_TRUE(waitFor([&] { return searched(nihaoEncoded); }, 20s)) << app_->log();
  ASSERT_TRUE(waitFor([&] { return pageShows(); }, 20s));
  // Again on the results, with the editor closed by the next Escape.
  keys({"ctrl+l"});
  pause(500ms);
  compose("hao");
  keys({"Escape"});
  pause(800ms);
  EXPECT_FALSE(pageShows());
  keys({"Escape"});
  EXPECT_TRUE(waitFor([&] { return pageShows(); }, 5s));
  // An input method's late answer would come now.
  pause(1500ms);
  EXPECT_EQ(problems(), "") << app_->log();
  // The release of the Escape that closed the editor stays out of the page;
  // with nothing left to close, the next one reaches it.
  EXPECT_TRUE(queries("/keyup").empty());
  keys({"Escape"});
  EXPECT_TRUE(waitFor([&] { return queries("/keyup").size() == 1; }, 5s));
}

TEST_P(TypingChinese, TheFindBarFindsOnlyCommittedWords) {
  // Three matches a screen apart; the page reports where it scrolled to.
  ASSERT_NO_FATAL_FAILURE(start(R"(<div style='height:1500px'></div><p>你好</p>
<div style='height:1500px'></div><p>你好</p><div style='height:1500px'></div><p>你好</p>
<div style='height:1500px'></div><script>
let timer;
addEventListener('scroll', () => {
  clearTimeout(timer);
  timer = setTimeout(() => fetch('/scrolled?y=' + Math.round(scrollY), {cache: 'no-store'}), 150);
});
</script>)"));
  keys({"ctrl+f"});
  pause(500ms);
  compose("nihao");
  keys({"Return"});
  pause(1500ms);
  // Nothing was found while the word was composing.
  EXPECT_TRUE(queries("/scrolled").empty());
  // Typed over the selected letters, as a reader corrects a search.
  keys({"ctrl+a"});
  compose("nihao");
  commit();
  ASSERT_TRUE(waitFor([&] { return !queries("/scrolled").empty(); }, 10s)) << app_->log();
  const std::string first = queries("/scrolled").back();
  keys({"Return"});
  EXPECT_TRUE(waitFor([&] { return queries("/scrolled").back() != first; }, 10s)) << first;
}

TEST_P(TypingChinese, ThePagesOwnFieldReceivesTheCommittedText) {
  ASSERT_NO_FATAL_FAILURE(start(R"(<input id=f autofocus><script>
const f = document.getElementById('f');
f.focus();
const report = () => fetch('/typed?v=' + encodeURIComponent(f.value), {cache: 'no-store'});
f.addEventListener('input', (event) => { if (!event.isComposing) report(); });
f.addEventListener('compositionend', report);
</script>)"));
  compose("nihao");
  commit();
  const bool typed = waitFor(
      [&] {
        for (const auto& query : queries("/typed"))
          if (query == "v=" + nihaoEncoded) return true;
        return false;
      },
      10s);
  std::string seen;
  for (const auto& query : queries("/typed")) seen += query + " ";
  EXPECT_TRUE(typed) << "the page saw: " << seen;
}

TEST_P(TypingChinese, TheAddAccountPromptTakesAChineseName) {
  ASSERT_NO_FATAL_FAILURE(start("笔记"));
  // F10 opens the menu bar; the fourth menu is "账号", its next-to-last item "添加账号…".
  menuKeys({"F10", "Right", "Right", "Right", "Up", "Up", "Return"});
  ASSERT_TRUE(waitFor([&] { return windowsNamed("添加账号").size() == 1; }, 10s)) << app_->log();
  pause(500ms);
  // The offered name is selected: the typed one replaces it.
  compose("nihao");
  commit();
  capture(buildDir() / "screenshots" / ("im-account-prompt-" + GetParam().name + ".png"));
  keys({"Return"});
  const fs::path registry = app_->user().path("data/Marrowfinch/account-profiles.json");
  EXPECT_TRUE(waitFor([&] { return contents(registry).find("\"你好\"") != std::string::npos; }, 10s))
      << contents(registry) << app_->log();
}

// fcitx5's pinyin starts a quick phrase with ";" and shows nothing in the
// field: the keys that follow are its own until it ends.
constexpr const char* noQuickPhrase = "ibus-libpinyin has no key it takes as a command with nothing shown";

TEST_P(TypingChinese, AQuickPhraseTakesReturnAndEscapeInTheSearchEditor) {
  if (!GetParam().fcitx5) GTEST_SKIP() << noQuickPhrase;
  ASSERT_NO_FATAL_FAILURE(start("笔记"));
  keys({"ctrl+l"});
  pause(500ms);
  // Return ends the quick phrase with its ";": no search, the editor stays.
  compose("12;");
  keys({"Return"});
  pause(1500ms);
  EXPECT_EQ(searches(), 0u);
  EXPECT_FALSE(pageShows());
  // Escape leaves the next one: the editor stays, with "12;".
  compose(";");
  keys({"Escape"});
  pause(800ms);
  EXPECT_FALSE(pageShows());
  keys({"Return"});
  EXPECT_TRUE(waitFor([&] { return searched("12%3B"); }, 20s)) << app_->log();
  EXPECT_EQ(searches(), 1u);
}

TEST_P(TypingChinese, AQuickPhraseOverTheOfferedNameLeavesIt) {
  if (!GetParam().fcitx5) GTEST_SKIP() << noQuickPhrase;
  ASSERT_NO_FATAL_FAILURE(start("笔记"));
  menuKeys({"F10", "Right", "Right", "Right", "Up", "Up", "Return"});
  ASSERT_TRUE(waitFor([&] { return windowsNamed("添加账号").size() == 1; }, 10s)) << app_->log();
  pause(500ms);
  // Escape ends the quick phrase, not the prompt; the offered name is still there.
  compose(";");
  keys({"Escape"});
  pause(800ms);
  EXPECT_EQ(windowsNamed("添加账号").size(), 1u);
  keys({"Return"});
  const fs::path registry = app_->user().path("data/Marrowfinch/account-profiles.json");
  EXPECT_TRUE(waitFor([&] { return contents(registry).find("\"账号 2\"") != std::string::npos; }, 10s))
      << contents(registry) << app_->log();
}

// F10, the arrows and Return reach "软件与隐私…" (F10 opens the first menu on
// its first row; five Ups go round to it) at once after the window is
// activated, after a composition and after the focus went back to the page.
void reachAppSettings(AppProcess& app) {
  const auto openFromTheMenu = [&](const char* when) {
    menuKeys({"F10", "Up", "Up", "Up", "Up", "Up", "Return"});
    const auto inFront = [] {
      return run({"/usr/bin/xdotool", "getactivewindow", "getwindowname"}) == "Marrowfinch设置\n";
    };
    ASSERT_TRUE(waitFor(inFront, 20s)) << when << "\n" << app.log();
    run({"/usr/bin/xdotool", "windowactivate", "--sync", app.window()});
    pause(500ms);
  };
  ASSERT_NO_FATAL_FAILURE(openFromTheMenu("straight after activation"));
  keys({"ctrl+l"});
  pause(500ms);
  compose("nihao");
  commit();
  ASSERT_NO_FATAL_FAILURE(openFromTheMenu("after a composition"));
  keys({"Escape", "Escape"});
  pause(500ms);
  ASSERT_NO_FATAL_FAILURE(openFromTheMenu("after the focus went back to the page"));
}

TEST_P(TypingChinese, MenusOpenFromTheKeyboard) {
  ASSERT_NO_FATAL_FAILURE(start("笔记"));
  ASSERT_NO_FATAL_FAILURE(reachAppSettings(*app_));
}

TEST_P(TypingChinese, MenusOpenFromTheKeyboardWithTheAccessibilityBus) {
  ASSERT_TRUE(atspi::enable()) << "no accessibility bus";
  struct Off {
    ~Off() { atspi::disable(); }
  } off;
  ASSERT_NO_FATAL_FAILURE(start("笔记"));
  ASSERT_NO_FATAL_FAILURE(reachAppSettings(*app_));
  end();
  app_.reset();
}

INSTANTIATE_TEST_SUITE_P(SetUps, TypingChinese, ::testing::ValuesIn(setUps()),
                         [](const ::testing::TestParamInfo<InputMethodSetUp>& each) {
                           return each.param.name;
                         });

}  // namespace
}  // namespace mrf::apptest
