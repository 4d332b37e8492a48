// The menu bar clicked in the real application by a pointer that jumps: one
// motion onto a bar item and one click open its menu, one more jump and
// click run a row, at start and after a walk from the keyboard; a click
// without any motion acts as well, where the window appeared under the
// pointer and where a menu opened from the keyboard under it. The "menu
// command" debug line tells which row ran.
#include "tests/app/MenuCommands.h"
#include "tests/app/PrivateNetworkSuite.h"

namespace mrf::apptest {
namespace {

using namespace std::chrono_literals;

// Places in the window, from its top-left corner: the bar item "编辑", and
// the row "全选" of its menu.
constexpr int editX = 120, editY = 12;
constexpr int selectAllX = 130, selectAllY = 173;

enum class Before {
  // The pointer away from the window as it appears, then a jump onto "编辑".
  nothing,
  // The same after the menus were walked from the keyboard.
  keyboardWalk,
  // The window appears under the pointer resting on "编辑": a click, no motion.
  restingOnTheBar,
  // A menu opened from the keyboard under the pointer resting on "全选": a click, no motion.
  restingOverTheMenu,
};

struct Case {
  const char* name;
  Before before;
};

const Case cases[] = {
    {"AJumpAtStart", Before::nothing},
    {"AJumpAfterAKeyboardWalk", Before::keyboardWalk},
    {"AClickWhereTheWindowAppeared", Before::restingOnTheBar},
    {"AClickOnARowUnderTheRestingPointer", Before::restingOverTheMenu},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

void pointerTo(int x, int y) { run({"/usr/bin/xdotool", "mousemove", std::to_string(x), std::to_string(y)}); }
// One motion and one click.
void jumpAndClick(int x, int y) {
  run({"/usr/bin/xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"});
}
void click() { run({"/usr/bin/xdotool", "click", "1"}); }

class MenuPointer : public PrivateNetworkTest, public ::testing::WithParamInterface<Case> {};

TEST_P(MenuPointer, EachClickActsAtOnce) {
  const Case& c = GetParam();
  // A first start learns where the window shows; the next start shows it there again.
  AppProcess first;
  ASSERT_TRUE(first.showHome()) << first.log();
  const Geometry window = geometryOf(first.window());
  first.endCleanly();
  if (HasFatalFailure()) return;

  switch (c.before) {
    case Before::restingOnTheBar:
      pointerTo(window.x + editX, window.y + editY);
      break;
    case Before::restingOverTheMenu:
      pointerTo(window.x + selectAllX, window.y + selectAllY);
      break;
    default:
      pointerTo(window.x + window.width + 40, window.y + window.height + 40);
      break;
  }
  AppProcess start(first, "again.log");
  ASSERT_TRUE(start.showHome()) << start.log();
  ASSERT_EQ(geometryOf(start.window()).x, window.x);
  std::vector<std::string> expected;
  auto ran = [&] {
    return waitFor([&] { return menuCommands(start.log()).size() >= expected.size(); }, 10s);
  };
  switch (c.before) {
    case Before::keyboardWalk:
      menuKeys({"F10", "Right", "Up", "Return"});
      expected.push_back("select-all");
      ASSERT_TRUE(ran()) << "the walk ran nothing";
      [[fallthrough]];
    case Before::nothing:
      jumpAndClick(window.x + editX, window.y + editY);
      break;
    case Before::restingOnTheBar:
      click();
      break;
    case Before::restingOverTheMenu:
      menuKeys({"F10", "Right"});
      click();
      break;
  }
  // The menu is open: a jump onto a row and a click run it.
  if (c.before != Before::restingOverTheMenu) {
    pause(500ms);
    jumpAndClick(window.x + selectAllX, window.y + selectAllY);
  }
  expected.push_back("select-all");
  ran();
  pause(300ms);
  EXPECT_EQ(menuCommands(start.log()), expected);
  start.endCleanly();
}

INSTANTIATE_TEST_SUITE_P(Clicks, MenuPointer, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace mrf::apptest
