/*
 * Tests WindowModes, which switches the window between small and standard modes, applies presets
 * and pin, and saves the window's state. It runs against a FakeWindow, the recording host and a
 * virtual clock. The Fixture wires one controller to these and to user defaults kept in a
 * temporary file, and attaches the window at once. stored() reads that file back through a new
 * UserDefaults, so tests check what reached disk rather than the controller's memory. Timed saves
 * happen only when a test advances the clock.
 */
#include "app/WindowModes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/UserDefaults.h"
#include "tests/support/TempDir.h"
#include "tests/support/VirtualClock.h"
#include "tests/app/WindowModeFakes.h"

namespace mrf {
namespace {

// A window whose title bar is 28 points high, on one 1600×976 screen below a
// 24-point panel.
class FakeWindow final : public MainWindowPort {
 public:
  // Starts at 100,80 with a size of 1380 by 888, the frame most tests expect standard mode to
  // return to.
  Rect frame_{100, 80, 1380, 888};
  Size minimum;
  bool full = false;
  bool floating = false;
  int frameSets = 0;
  std::vector<Rect> screens{{0, 24, 1600, 976}};

  Rect frame() const override { return frame_; }
  // Called after each setFrame, so a test can answer the controller's own changes as the window
  // system would.
  std::function<void()> onSet;  // the window system's notifications
  void setFrame(const Rect& f) override {
    frame_ = f;
    ++frameSets;
    if (onSet) onSet();
  }
  // A frame is the content plus a 28-point title bar: a 560-high content area gives a 588-high
  // frame.
  Size frameSize(const Size& content) const override { return {content.width, content.height + 28}; }
  std::optional<double> contentWidth() const override { return frame_.width; }
  void setMinimumSize(const Size& s) override { minimum = s; }
  bool fullScreen() const override { return full; }
  void setFloating(bool f) override { floating = f; }
  void layoutNow() override {}
  std::vector<Rect> visibleScreens() const override { return screens; }
};

struct Fixture {
  test::TempDir dir;
  // Members initialise in declaration order, so file must come after dir and before defaults, and
  // modes must come after everything it is given.
  std::filesystem::path file = dir.path() / "user-defaults.json";
  UserDefaults defaults{file};
  test::VirtualClock clock;
  WindowState state;
  FakeWindow window;
  test::FakeWindowHost host;
  WindowModes modes{state, host, defaults, clock};
  Fixture() { modes.attach(&window); }
  std::optional<WindowState> stored() {
    UserDefaults reread(file);
    auto value = reread.value(WindowState::defaultsKey);
    if (!value) return std::nullopt;
    return WindowState::tryDecode(*value);
  }
};

// Words must match exactly: a different case, a trailing space or the empty word gives no action.
TEST(WindowModes, WordTable) {
  struct Case {
    const char* word;
    std::optional<WindowAction> expected;
  } cases[] = {
      {"compactSearch", WindowActionPreset{WindowPreset::compactSearch}},
      {"comfortableReading", WindowActionPreset{WindowPreset::comfortableReading}},
      {"defaultSize", WindowActionPreset{WindowPreset::defaultSize}},
      {"toggle", WindowActionWord::toggle},
      {"small", WindowActionWord::small},
      {"standard", WindowActionWord::standard},
      {"pin", WindowActionWord::pin},
      {"accounts", WindowActionWord::accounts},
      {"Toggle", std::nullopt},
      {"", std::nullopt},
      {"pin ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseWindowAction(c.word), c.expected) << c.word;
}

TEST(WindowModes, FirstSwitchToSmallKeepsTopLeftAndSwitchBackRestoresFrame) {
  Fixture f;
  f.modes.setWindowMode(WindowMode::small);
  EXPECT_EQ(f.modes.mode(), WindowMode::small);
  // Small mode keeps the top-left corner at 100,80.
  EXPECT_EQ(f.window.frame_, (Rect{100, 80, 480, 668}));
  EXPECT_EQ(f.window.minimum, WindowModes::smallMinimum);
  EXPECT_TRUE(f.host.told.back().small);
  EXPECT_EQ(f.host.count("installToolbar"), 1);
  EXPECT_EQ(f.host.count("endLiveResize"), 1);
  auto stored = f.stored();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->mode, WindowMode::small);
  // Leaving standard mode stores the frame it had, so that frame can be given back later.
  ASSERT_TRUE(stored->standardFrame);
  EXPECT_EQ(stored->standardFrame->rect(), (Rect{100, 80, 1380, 888}));

  // The small frame the user left is captured on the way out and given back on the next switch to
  // small.
  f.window.frame_ = Rect{300, 200, 500, 700};  // the user moves the small window
  f.modes.setWindowMode(WindowMode::standard);
  EXPECT_EQ(f.window.frame_, (Rect{100, 80, 1380, 888}));
  f.modes.setWindowMode(WindowMode::small);
  EXPECT_EQ(f.window.frame_, (Rect{300, 200, 500, 700}));
}

TEST(WindowModes, WithoutRememberingEverySwitchUsesDefaultSizes) {
  Fixture f;
  // Without remembering, no frame is kept and each switch takes the mode's default size.
  f.state.rememberPosition = false;
  f.window.frame_ = Rect{50, 60, 1000, 700};
  f.modes.setWindowMode(WindowMode::small);
  EXPECT_EQ(f.window.frame_, (Rect{50, 60, 480, 668}));
  f.modes.setWindowMode(WindowMode::standard);
  // The standard size keeps the bottom-left corner, then fits the screen.
  EXPECT_EQ(f.window.frame_.width, 1380);
  EXPECT_EQ(f.window.frame_.height, 888);
  EXPECT_EQ(f.window.frame_.x, 50);
  // y is only checked to lie on the screen, below its top edge at 24.
  EXPECT_GE(f.window.frame_.y, 24);
  EXPECT_FALSE(f.state.smallFrame);
  EXPECT_FALSE(f.state.standardFrame);
}

TEST(WindowModes, PresetsSizeTheContentAndCompactOnesSwitchToSmall) {
  Fixture f;
  f.modes.windowAction("compactSearch");
  EXPECT_EQ(f.modes.mode(), WindowMode::small);
  // With frameSize adding 28, the 400 by 588 frame holds a 400 by 560 content area; compactSearch
  // also leaves standard mode, so the toolbar is installed once.
  EXPECT_EQ(f.window.frame_, (Rect{100, 80, 400, 588}));
  EXPECT_EQ(f.host.count("installToolbar"), 1);
  f.modes.windowAction("defaultSize");
  EXPECT_EQ(f.modes.mode(), WindowMode::small);
  // defaultSize keeps the current mode and gives it that mode's default frame.
  EXPECT_EQ(f.window.frame_, (Rect{100, 80, 480, 668}));
  f.modes.windowAction("standard");
  f.modes.windowAction("defaultSize");
  EXPECT_EQ(f.modes.mode(), WindowMode::standard);
  EXPECT_EQ(f.window.frame_.width, 1380);
  EXPECT_EQ(f.window.frame_.height, 888);
  ASSERT_TRUE(f.stored());
  EXPECT_EQ(f.stored()->mode, WindowMode::standard);
}

TEST(WindowModes, FullScreenChangesNothingAndWritesNothing) {
  Fixture f;
  f.window.full = true;
  const Rect before = f.window.frame_;
  // While the window is full screen, every word is ignored, no resize is prepared and advancing
  // the clock fires no save, so the defaults file is never written.
  for (const char* word : {"small", "toggle", "compactSearch", "defaultSize"}) f.modes.windowAction(word);
  f.modes.saveWindowState();
  f.modes.windowDidResize();
  f.clock.advance(1);
  EXPECT_EQ(f.modes.mode(), WindowMode::standard);
  EXPECT_EQ(f.window.frame_, before);
  EXPECT_EQ(f.host.count("prepareResize"), 0);
  EXPECT_FALSE(std::filesystem::exists(f.file));
}

TEST(WindowModes, SwitchToTheCurrentModeDoesNothing) {
  Fixture f;
  f.modes.setWindowMode(WindowMode::standard);
  EXPECT_TRUE(f.host.calls.empty());
  // No call reaches the host, and the window's frame is never set.
  EXPECT_EQ(f.window.frameSets, 0);
  EXPECT_FALSE(std::filesystem::exists(f.file));
}

TEST(WindowModes, SwitchIsTwoPhaseAndItsCompletionOutlivesNothing) {
  Fixture f;
  f.host.deferResize = true;
  f.modes.setWindowMode(WindowMode::small);
  // Only the continuation handed to prepareResize switches the mode; until it runs, the mode is
  // unchanged.
  EXPECT_EQ(f.modes.mode(), WindowMode::standard);  // the page captures its position first
  ASSERT_TRUE(f.host.pendingResize);
  f.host.pendingResize();
  EXPECT_EQ(f.modes.mode(), WindowMode::small);

  auto host = std::make_unique<test::FakeWindowHost>();
  host->deferResize = true;
  std::function<void()> late;
  {
    // A second controller on the same state, destroyed before its parked continuation runs.
    WindowModes modes(f.state, *host, f.defaults, f.clock);
    modes.attach(&f.window);
    modes.setWindowMode(WindowMode::standard);
    late = std::move(host->pendingResize);
  }
  late();  // the controller is gone: nothing happens
  // Still small, the result of the first switch: the late continuation did not switch to standard.
  EXPECT_EQ(f.state.mode, WindowMode::small);
}

TEST(WindowModes, MovesWithinTheDelayWriteOnce) {
  Fixture f;
  for (int i = 0; i < 3; ++i) {
    f.window.frame_.x += 10;
    f.modes.windowDidMove();
    f.clock.advance(0.1);
  }
  // Moves 0.1 apart each restart the delay, so 0.1 after the last move nothing is written yet; by
  // 0.4 after it, the file holds the last x, which is 100 plus three steps of 10, or 130.
  EXPECT_FALSE(std::filesystem::exists(f.file));
  f.clock.advance(0.3);
  ASSERT_TRUE(f.stored());
  EXPECT_EQ(f.stored()->standardFrame->x, 130);
  // With the file removed, 5 more seconds bring no second write and leave no timer behind.
  std::filesystem::remove(f.file);
  f.clock.advance(5);
  EXPECT_FALSE(std::filesystem::exists(f.file));
  EXPECT_EQ(f.clock.pendingTimers(), 0u);
}

TEST(WindowModes, ChangesMadeByTheControllerAreNotUserMoves) {
  Fixture f;
  f.window.onSet = [&] {
    f.modes.windowDidMove();
    f.modes.windowDidResize();
  };
  f.modes.setWindowMode(WindowMode::small);
  // Frames the controller sets itself start no save timer, even though they are reported as moves
  // and resizes.
  EXPECT_EQ(f.clock.pendingTimers(), 0u);
  f.window.onSet = nullptr;
  f.modes.windowDidMove();  // the user's own move
  // A move that is not the controller's own schedules exactly one timer.
  EXPECT_EQ(f.clock.pendingTimers(), 1u);
}

TEST(WindowModes, PinFloatsTheWindowAndPushesTheState) {
  Fixture f;
  f.modes.windowAction("pin");
  EXPECT_TRUE(f.modes.pinned());
  EXPECT_TRUE(f.window.floating);
  EXPECT_EQ(f.host.count("push"), 1);
  EXPECT_TRUE(f.host.told.back().pinned);
  f.modes.togglePin();
  EXPECT_FALSE(f.window.floating);

  // With no window attached, togglePin does not pin.
  f.modes.attach(nullptr);
  f.modes.togglePin();
  EXPECT_FALSE(f.modes.pinned());
}

TEST(WindowModes, AccountsWordOpensTheMenuAndOtherWordsNothing) {
  Fixture f;
  f.modes.windowAction("accounts");
  f.modes.windowAction("bogus");
  // Only "accounts" reaches the host; an unknown word calls nothing.
  EXPECT_EQ(f.host.calls, std::vector<std::string>{"accounts"});
}

TEST(WindowModes, RememberedFrameIsFittedToTheScreensOfNow) {
  Fixture f;
  f.state.smallFrame = WindowFrame(3000, 2000, 480, 668);  // on a screen that is gone
  f.modes.setWindowMode(WindowMode::small);
  // The remembered frame is pulled onto the one screen, against its far corner: x = 1600 − 480 =
  // 1120 and y = 24 + 976 − 668 = 332.
  EXPECT_EQ(f.window.frame_, (Rect{1120, 332, 480, 668}));
}

TEST(WindowModes, LiveResizeBeginsOnceAndSavesWhenSettled) {
  Fixture f;
  for (int i = 0; i < 4; ++i) {
    f.window.frame_.width += 20;
    f.modes.windowSizeChanged();
    f.clock.advance(0.1);
  }
  // Live resize begins with the first of four size changes and does not end while they keep coming
  // 0.1 apart.
  EXPECT_EQ(f.host.count("beginLiveResize"), 1);
  EXPECT_EQ(f.host.count("endLiveResize"), 0);
  f.clock.advance(0.3);
  EXPECT_EQ(f.host.count("endLiveResize"), 1);
  ASSERT_TRUE(f.stored());
  // 1380 plus four steps of 20 gives the saved width of 1460.
  EXPECT_EQ(f.stored()->standardFrame->width, 1460);
}

TEST(WindowModes, CloseDropsThePendingSaveAndSavesNow) {
  Fixture f;
  f.modes.windowDidMove();
  f.modes.windowWillClose();
  // Closing writes at once and cancels the pending timed save.
  EXPECT_TRUE(f.stored());
  EXPECT_EQ(f.clock.pendingTimers(), 0u);
}

}  // namespace
}  // namespace mrf
