// The menu bar tapped on a real touchscreen, and clicked by a pointer that
// jumps: a headless weston whose seat has a touchscreen and a keyboard, and a
// pointer for the pointer's cases (WestonSession), the application from the
// bundle as its client. A tap or click on a bar item
// opens that item's menu and one on a row runs the row's command (the "menu
// command" line): at start, after the bar was opened and closed from the
// keyboard, and going from item to item. A plain GTK 4 menu bar
// (mrf-menu-bar-probe) is pressed the same way first: where that one does not
// answer, the harness cannot press and the test fails saying so.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <variant>

#include "tests/app/MenuCommands.h"
#include "tests/app/WestonSession.h"

namespace mrf::apptest {
namespace {

using namespace std::chrono_literals;

// Linux key codes.
constexpr int f10 = 68;
constexpr int escape = 1;
constexpr int right = 106;

// A bar item and the row of its menu that a tap runs.
struct Target {
  const char* item;
  int index;  // the item's place in the bar
  int rows;   // its menu's rows, in one section
  int row;    // the row tapped
  const char* command;
};

enum class Kind { plainBar, application };

// What the taps aim at; rows whose commands leave the window as it is.
struct Bar {
  Target edit, browse;
};
Bar targets(Kind kind) {
  if (kind == Kind::plainBar) return {{"编辑", 0, 5, 4, "select-all"}, {"浏览", 1, 3, 2, "reload"}};
  return {{"编辑", 1, 5, 4, "select-all"}, {"浏览", 2, 12, 6, "focus-current-search"}};
}

std::string nameOf(Kind kind) {
  return kind == Kind::plainBar ? "the plain GTK 4 menu bar" : "the application";
}

// The pop-ups over the window: every mapped surface but the lowest, the
// window the kiosk shell lays over the whole output.
std::vector<Geometry> openMenus(WestonSession& session) {
  auto windows = session.windows();
  if (!windows.empty()) windows.pop_back();
  return windows;
}

// One client on a session, ready for taps once its window shows (and, for
// the application, its local home page has loaded).
class Client {
 public:
  Client(Kind kind, WestonSession& session) : kind_(kind), session_(session) {
    if (kind == Kind::plainBar) {
      probeLog_ = probeDir_ / "probe.log";
      session.launch({MRF_MENU_BAR_PROBE}, probeLog_);
    } else {
      app_.start(session.clientEnvironment());
    }
  }
  bool ready() {
    return session_.waitForWindow(60s) &&
           (kind_ == Kind::plainBar ||
            waitFor([&] { return app_.log().find(home) != std::string::npos; }, 60s));
  }
  // Nothing of it writes on into the folders that go with it.
  ~Client() { session_.endClients(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  std::string log() const { return kind_ == Kind::plainBar ? contents(probeLog_) : app_.log(); }
  std::vector<std::string> commands() const { return menuCommands(log()); }
  // The application ends through its shut-down sequence, as endCleanly checks.
  void end() {
    if (kind_ == Kind::application) app_.endCleanly();
  }

 private:
  Kind kind_;
  WestonSession& session_;
  test::TempDir probeDir_{"mrf-menu-bar-probe-"};
  fs::path probeLog_;
  AppProcess app_;
};

// Where the bar's items are, learnt from the keyboard in a start of its own
// (a tap or a pointer there would change what the tests try): F10 opens the
// first menu and Right the next, and GtkPopoverMenuBar opens each menu at its
// item's left edge, just below the bar, which starts at the window's top. So
// the taps land on the items' middles whatever the fonts.
struct Layout {
  std::vector<int> lefts;
  int bottom = 0;
  int x(const Target& t) const { return (lefts[t.index] + lefts[t.index + 1]) / 2; }
  int y() const { return bottom / 2; }
  // Whose menu `menu` is: the item whose left edge is nearest its own (a menu
  // just mapped may stand a few pixels off until its shadow is known).
  int itemOf(const Geometry& menu) const {
    int nearest = 0;
    for (int i = 1; i < static_cast<int>(lefts.size()); ++i)
      if (std::abs(lefts[i] - menu.x) < std::abs(lefts[nearest] - menu.x)) nearest = i;
    return nearest;
  }
};

// The one open menu once it is drawn and takes the input at its middle.
std::optional<Geometry> placedMenu(WestonSession& session) {
  const auto menus = openMenus(session);
  if (menus.size() != 1 || menus[0].width == 0) return std::nullopt;
  const auto under = session.windowAt(menus[0].x + menus[0].width / 2, menus[0].y + menus[0].height / 2);
  if (!under || under->x != menus[0].x || under->y != menus[0].y) return std::nullopt;
  return menus[0];
}

std::variant<Layout, std::string> learnLayoutOnce(Kind kind) {
  WestonSession session(WestonSession::Pointer::none);
  if (!session.started()) return "weston did not start: " + session.log();
  Client client(kind, session);
  if (!client.ready()) return nameOf(kind) + " never showed:\n" + client.log() + session.log();
  Layout layout;
  const int items = targets(kind).browse.index + 2;
  for (int i = 0; i < items; ++i) {
    session.key(i == 0 ? f10 : right);
    std::optional<Geometry> menu;
    waitFor(
        [&] {
          menu = placedMenu(session);
          return menu && (layout.lefts.empty() || menu->x > layout.lefts.back() + 10);
        },
        10s);
    if (!menu) return "the keyboard opened no menu of item " + std::to_string(i + 1) + " of " + nameOf(kind);
    layout.lefts.push_back(menu->x);
    layout.bottom = menu->y;
  }
  session.key(escape);
  waitFor([&] { return openMenus(session).empty(); }, 20s);
  client.end();
  return layout;
}

// Learnt again in a new start where a menu stayed undrawn.
std::variant<Layout, std::string> learnLayout(Kind kind) {
  auto learnt = learnLayoutOnce(kind);
  for (int again = 0; again < 2 && !std::holds_alternative<Layout>(learnt); ++again)
    learnt = learnLayoutOnce(kind);
  return learnt;
}

const std::variant<Layout, std::string>& layoutOf(Kind kind) {
  static std::map<Kind, std::variant<Layout, std::string>> learnt;
  if (!learnt.count(kind)) learnt.emplace(kind, learnLayout(kind));
  return learnt.at(kind);
}

// How a start went: presses on bar items, the menus they opened, the rows run.
struct Tally {
  int taps = 0, opened = 0, ran = 0, undrawn = 0;
  std::vector<std::string> expected, commands;
  std::string misses;
  bool complete() const { return taps > 0 && opened == taps && ran == taps && commands == expected; }
  std::string figures() const {
    return std::to_string(opened) + " of " + std::to_string(taps) + " presses on the bar opened its menu, " +
           std::to_string(ran) + " rows pressed ran" +
           (undrawn ? " (" + std::to_string(undrawn) + " menus mapped undrawn, their items pressed again)"
                    : "") +
           misses;
  }
};

struct Sequence {
  const char* name;
  // F10 opens the first menu and Escape closes it before the presses.
  bool keyboardFirst;
  // Each press on an item, followed by one on its row where its menu opened.
  std::vector<Target Bar::*> items;
};

// How a person reaches a place: a finger, or a pointer that jumps there in
// one motion (a tablet, a remote desktop) and clicks once.
enum class Input { touch, jumpingPointer };

bool press(WestonSession& session, Input input, int x, int y) {
  if (input == Input::touch) return session.tap(x, y);
  return session.point(x, y) && session.click();
}

// One press on the target's item, and one on its row once its menu opened.
// GTK 4.8 now and then maps a menu that it never draws (it asks for a frame
// and commits none), on the plain bar too: that press did open the menu, and
// the item is pressed again for a menu whose row can be pressed.
void pressThrough(WestonSession& session, Input input, const Client& client, const Layout& layout,
                  const Target& target, Tally& tally) {
  ++tally.taps;
  const std::size_t before = client.commands().size();
  std::optional<Geometry> menu;
  int rowX = 0, rowY = 0;
  for (int attempt = 0; attempt < 3 && !menu; ++attempt) {
    ASSERT_TRUE(press(session, input, layout.x(target), layout.y())) << "the seat took no input";
    const auto mapped = [&] {
      const auto menus = openMenus(session);
      return menus.size() == 1 && layout.itemOf(menus[0]) == target.index ? std::optional(menus[0])
                                                                          : std::nullopt;
    };
    if (!waitFor([&] { return mapped().has_value(); }, 10s)) {
      tally.misses += std::string("; press ") + std::to_string(tally.taps) + (attempt ? " again" : "") +
                      " on " + target.item + " opened no menu";
      return;
    }
    if (attempt == 0) ++tally.opened;
    // Drawn, with the row taking the input at the row's middle: the rows
    // share the menu's height, and its padding is a fraction of a row.
    waitFor(
        [&] {
          const auto shown = mapped();
          if (!shown || shown->width == 0) return false;
          rowX = shown->x + shown->width / 2;
          rowY = shown->y + shown->height * (2 * target.row + 1) / (2 * target.rows);
          const auto under = session.windowAt(rowX, rowY);
          if (under && under->x == shown->x && under->y == shown->y) menu = shown;
          return menu.has_value();
        },
        5s);
    if (menu) break;
    ++tally.undrawn;
    session.key(escape);
    ASSERT_TRUE(waitFor([&] { return openMenus(session).empty(); }, 10s)) << "Escape closed no menu";
  }
  if (!menu) {
    tally.misses += std::string("; ") + target.item + "'s menu was never drawn";
    return;
  }
  tally.expected.push_back(target.command);
  ASSERT_TRUE(press(session, input, rowX, rowY)) << "the seat took no input";
  if (waitFor([&] { return client.commands().size() > before; }, 10s)) {
    ++tally.ran;
  } else {
    tally.misses += std::string("; its row ") + target.command + " ran nothing";
  }
  ASSERT_TRUE(waitFor([&] { return openMenus(session).empty(); }, 10s))
      << target.item << "'s menu stayed open";
}

void pressSequence(Kind kind, const Sequence& sequence, Input input, Tally& tally) {
  const auto& learnt = layoutOf(kind);
  ASSERT_TRUE(std::holds_alternative<Layout>(learnt)) << std::get<std::string>(learnt);
  const Layout* layout = &std::get<Layout>(learnt);
  WestonSession session(input == Input::touch ? WestonSession::Pointer::none
                                              : WestonSession::Pointer::present);
  ASSERT_TRUE(session.started()) << session.log();
  Client client(kind, session);
  ASSERT_TRUE(client.ready()) << nameOf(kind) << " never showed\n" << client.log() << session.log();
  if (sequence.keyboardFirst) {
    session.key(f10);
    ASSERT_TRUE(waitFor(
        [&] {
          const auto menus = openMenus(session);
          return menus.size() == 1 && layout->itemOf(menus[0]) == 0;
        },
        20s))
        << "F10 opened no menu";
    session.key(escape);
    ASSERT_TRUE(waitFor([&] { return openMenus(session).empty(); }, 20s)) << "Escape closed no menu";
  }
  const Bar bar = targets(kind);
  // A few taps per start: GTK 4.8 under this weston was seen to leave a menu
  // opened by touch undrawn after about ten in one start, plain bar or not.
  for (const auto target : sequence.items) {
    pressThrough(session, input, client, *layout, bar.*target, tally);
    if (::testing::Test::HasFatalFailure()) return;
  }
  client.end();
  tally.commands = client.commands();
}

const Sequence sequences[] = {
    {"AtStart", false, {&Bar::edit, &Bar::edit}},
    {"AfterF10AndEscape", true, {&Bar::edit, &Bar::edit}},
    {"FromItemToItem", false, {&Bar::edit, &Bar::browse, &Bar::edit, &Bar::browse}},
};

struct Case {
  Sequence sequence;
  Input input;
};
std::string nameOf(const Case& c) {
  return std::string(c.sequence.name) + (c.input == Input::touch ? "ByTouch" : "ByAJumpingPointer");
}
void PrintTo(const Case& c, std::ostream* out) { *out << nameOf(c); }

std::vector<Case> cases() {
  std::vector<Case> all;
  for (Input input : {Input::touch, Input::jumpingPointer})
    for (const Sequence& sequence : sequences) all.push_back({sequence, input});
  return all;
}

class MenuBarOnWayland : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() {
    // The application's single-instance name must not meet one a suite beside this one started.
    if (!WestonSession::unavailable().empty()) return;
    ASSERT_TRUE(startSessionBus()) << "dbus-daemon did not start";
  }
  static void TearDownTestSuite() { stopSessionBus(); }
  void SetUp() override {
    if (const std::string why = WestonSession::unavailable(); !why.empty()) GTEST_SKIP() << why;
  }
};

TEST_P(MenuBarOnWayland, EachPressOnAnItemOpensItsMenuAndOneOnARowRunsIt) {
  const Case& c = GetParam();
  Tally control;
  pressSequence(Kind::plainBar, c.sequence, c.input, control);
  if (HasFatalFailure()) return;
  std::cout << nameOf(Kind::plainBar) << ": " << control.figures() << "\n";
  ASSERT_TRUE(control.complete()) << "the harness cannot press: " << nameOf(Kind::plainBar)
                                  << " did not answer it: " << control.figures();
  Tally app;
  pressSequence(Kind::application, c.sequence, c.input, app);
  if (HasFatalFailure()) return;
  std::cout << nameOf(Kind::application) << ": " << app.figures() << "\n";
  EXPECT_TRUE(app.complete()) << app.figures();
  EXPECT_EQ(app.commands, app.expected);
}

INSTANTIATE_TEST_SUITE_P(Presses, MenuBarOnWayland, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& param) { return nameOf(param.param); });

}  // namespace
}  // namespace mrf::apptest
