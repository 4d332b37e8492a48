// The menu bar walked from the keyboard in the real application, in the
// private network, on a service note page: each walk runs the item it goes
// to, the first one while the application is still starting, in the standard
// and the small window, on an idle machine and with every core kept busy.
// The "menu command" debug line tells which item ran.
#include <functional>

#include "tests/app/MenuCommands.h"
#include "tests/app/PrivateNetworkSuite.h"

namespace mrf::apptest {
namespace {

using namespace std::chrono_literals;

const std::string note = "/explore/4b3a29181f0e6d5c4b3a2918";
const std::string noteURL = "https://www.xiaohongshu.com" + note;
// Each walk is repeated this often in one start, the first time within two
// seconds of the window showing.
constexpr int walksPerStart = 3;

// What follows a walk's command until the main window has the keys again.
void closeWindowNamed(const std::string& title) {
  ASSERT_TRUE(waitFor([&] { return windowsNamed(title).size() == 1; }, 20s)) << title << " never showed";
  run({"/usr/bin/xdotool", "windowactivate", "--sync", windowsNamed(title).front()});
  keys({title == "添加账号" ? "Escape" : "alt+F4"});
  ASSERT_TRUE(waitFor([&] { return windowsNamed(title).empty(); }, 20s)) << title << " never closed";
}

struct Walk {
  const char* name;
  std::vector<std::string> keys;
  // The action the item runs.
  const char* command;
  std::function<void()> after;
};

// F10 opens the first menu on its first row; Right opens the next menu on
// its first row; Up from the first row goes round to the last.
const Walk walks[] = {
    {"AppSettings", {"F10", "Up", "Up", "Up", "Up", "Up", "Return"}, "app-settings",
     [] { closeWindowNamed("Marrowfinch设置"); }},
    {"SelectAll", {"F10", "Right", "Up", "Return"}, "select-all", [] {}},
    {"FindInNote", {"F10", "Right", "Right", "Up", "Up", "Up", "Up", "Up", "Return"}, "find-in-page",
     [] { keys({"Escape"}); }},
    {"AddAccount", {"F10", "Right", "Right", "Right", "Up", "Up", "Return"}, "add-account",
     [] { closeWindowNamed("添加账号"); }},
    // From the standard window it switches to the small one, so the item
    // "切换小窗模式" is retitled (rebuilt) before the next walk.
    {"ComfortableReading", {"F10", "Right", "Right", "Right", "Right", "Up", "Up", "Return"},
     "preset-comfortable-reading", [] {}},
};

enum class Load { idle, everyCoreBusy };
enum class Mode { standard, small };

struct Case {
  Walk walk;
  Mode mode;
  Load load;
};

std::string nameOf(const Case& c) {
  return std::string(c.walk.name) + (c.mode == Mode::small ? "InTheSmallWindow" : "InTheStandardWindow") +
         (c.load == Load::idle ? "Idle" : "WithEveryCoreBusy");
}
void PrintTo(const Case& c, std::ostream* out) { *out << nameOf(c); }

std::vector<Case> cases() {
  std::vector<Case> all;
  for (Load load : {Load::idle, Load::everyCoreBusy})
    for (Mode mode : {Mode::standard, Mode::small})
      for (const Walk& walk : walks) all.push_back(Case{walk, mode, load});
  return all;
}

class MenuKeys : public PrivateNetworkTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    PrivateNetworkTest::SetUp();
    if (IsSkipped()) return;
    server().serve("www.xiaohongshu.com", note,
                   test::HttpResponse::html("<!doctype html><meta charset=utf-8><title>笔记</title><body><p>笔记正文</p>"));
  }
};

TEST_P(MenuKeys, EachWalkRunsTheItemItGoesTo) {
  const Case& c = GetParam();
  std::unique_ptr<BusyCores> busy;
  if (c.load == Load::everyCoreBusy) busy = std::make_unique<BusyCores>();
  AppProcess start;
  if (c.mode == Mode::small)
    start.user().dir().writeFile("config/Marrowfinch/user-defaults.json",
                                 "{\"MarrowfinchWindowState.v1\":{\"mode\":\"small\"}}");
  ASSERT_TRUE(start.launch(noteURL)) << start.log();
  const std::string main = start.window();
  const Geometry window = geometryOf(main);
  // The first walk while the application still starts: once the note has
  // loaded (its find needs that), two seconds after the window showed at most.
  waitFor([&] { return loadEnded(start.logFile(), noteURL); }, 2s);
  for (int i = 0; i < walksPerStart; ++i) {
    SCOPED_TRACE("walk " + std::to_string(i + 1));
    const std::size_t before = menuCommands(start.log()).size();
    // The pointer at rest on the top edge of the menu bar, by "浏览", where
    // a reader's hand may leave it; the keys to the main window.
    run({"/usr/bin/xdotool", "mousemove", std::to_string(window.x + 160), std::to_string(window.y + 12)});
    run({"/usr/bin/xdotool", "windowactivate", "--sync", main});
    menuKeys(c.walk.keys);
    ASSERT_TRUE(waitFor([&] { return menuCommands(start.log()).size() > before; }, 20s)) << "no command ran";
    // One command, the walk's own.
    pause(300ms);
    const auto ran = menuCommands(start.log());
    ASSERT_EQ(std::vector<std::string>(ran.begin() + static_cast<std::ptrdiff_t>(before), ran.end()),
              std::vector<std::string>{c.walk.command});
    c.walk.after();
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(start.log().find("CRITICAL"), std::string::npos) << start.log();
  start.endCleanly();
}

INSTANTIATE_TEST_SUITE_P(Walks, MenuKeys, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& param) { return nameOf(param.param); });

}  // namespace
}  // namespace mrf::apptest
