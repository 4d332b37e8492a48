/*
 * Tests for the window preferences value. They check that enum raw texts match exactly, that
 * presets give per-mode content sizes, and that JSON encoding and decoding fill missing members
 * with defaults. They also check that patches through apply take effect all or nothing, how the
 * startup choice picks the first mode, and that frames are validated both when remembered and when
 * read back. Further cases cover fitting a frame onto screens and loading and saving through
 * UserDefaults, where a bad stored value falls back to defaults without rewriting the file.
 */
#include "store/WindowState.h"

#include "platform/UserDefaults.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace mrf {
namespace {

using test::TempDir;

// Non-finite values, used to show that remember and fit treat such rectangles as unusable.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Every member except rememberPosition differs from the default, and both frames are set. The
// negative x and the fractional height show that encoding keeps such values through a round trip.
WindowState withFrames() {
  WindowState s;
  s.mode = WindowMode::small;
  s.startup = StartupWindow::standard;
  s.pauseHiddenMedia = false;
  s.readingText = ReadingText::large;
  s.readingTheme = ReadingTheme::dark;
  s.standardFrame = WindowFrame(10, 20, 1380, 860.5);
  s.smallFrame = WindowFrame(-300, 40, 480, 640);
  return s;
}

// Raw texts must match exactly. A different case, a leading space, an empty text or a near
// spelling all give an empty optional, and the same holds for preset names.
TEST(WindowEnumTest, RawTextsAreExactAndCaseSensitive) {
  EXPECT_EQ(fromRawValue<WindowMode>("small"), WindowMode::small);
  EXPECT_EQ(fromRawValue<StartupWindow>("last"), StartupWindow::last);
  EXPECT_EQ(fromRawValue<ReadingText>("medium"), ReadingText::medium);
  EXPECT_EQ(fromRawValue<ReadingTheme>("page"), ReadingTheme::page);
  EXPECT_EQ(rawValue(WindowPreset::comfortableReading), "comfortableReading");
  for (const char* bad : {"Small", "SMALL", " small", "", "tiny"}) EXPECT_FALSE(fromRawValue<WindowMode>(bad)) << bad;
  for (const char* bad : {"compactsearch", "DefaultSize", "default", "fullScreen"}) {
    EXPECT_FALSE(fromRawValue<WindowPreset>(bad)) << bad;
  }
}

// Only defaultSize depends on the mode: 1380x860 when standard, 480x640 when small. The other two
// presets give the same size in either mode.
TEST(WindowPresetTest, ContentSizesPerMode) {
  struct Case {
    WindowPreset preset;
    WindowMode mode;
    Size size;
  } cases[] = {
      {WindowPreset::compactSearch, WindowMode::standard, {400, 560}},
      {WindowPreset::compactSearch, WindowMode::small, {400, 560}},
      {WindowPreset::comfortableReading, WindowMode::standard, {600, 760}},
      {WindowPreset::comfortableReading, WindowMode::small, {600, 760}},
      {WindowPreset::defaultSize, WindowMode::standard, {1380, 860}},
      {WindowPreset::defaultSize, WindowMode::small, {480, 640}},
  };
  for (const auto& c : cases) EXPECT_EQ(contentSize(c.preset, c.mode), c.size) << rawValue(c.preset);
}

TEST(WindowStateTest, DefaultsEncodeSixMembersAndDecodeFromAnEmptyObject) {
  WindowState s;
  // Unset frames are left out, so a default state encodes exactly these six members.
  EXPECT_EQ(s.encode(), json::parse(R"({"mode":"standard","startup":"last","rememberPosition":true,
      "pauseHiddenMedia":true,"readingText":"medium","readingTheme":"system"})"));
  EXPECT_EQ(WindowState::decode(Json::object()), WindowState());
  EXPECT_EQ(WindowState::decode(withFrames().encode()), withFrames());
  // A frame encodes as an object with x, y, width and height, keeping a negative x as it is.
  EXPECT_EQ(withFrames().encode()["smallFrame"], json::parse(R"({"x":-300,"y":40,"width":480,"height":640})"));
}

TEST(WindowStateTest, DecodingFollowsTheReadingRules) {
  // Unknown keys ("future", and "z" inside a frame) are ignored, and a null member reads as
  // missing. So mode falls back to standard and smallFrame to no frame.
  auto decoded = WindowState::decode(json::parse(
      R"({"readingTheme":"page","mode":null,"startup":"small","future":[1],"standardFrame":{"x":1,"y":2,"width":300,"height":400,"z":0},"smallFrame":null})"));
  // Decoding maps a stored "page" theme to system, while apply keeps page (see the patch test).
  EXPECT_EQ(decoded.readingTheme, ReadingTheme::system) << "a stored page theme reads as system";
  EXPECT_EQ(decoded.mode, WindowMode::standard);
  EXPECT_EQ(decoded.startup, StartupWindow::small);
  EXPECT_EQ(decoded.standardFrame, WindowFrame(1, 2, 300, 400));
  EXPECT_FALSE(decoded.smallFrame);

  // Each of these fails the whole decode: an unknown or wrongly cased text, a member of the wrong
  // JSON type, a frame missing a field or holding a null, a frame given as an array, or a top
  // level that is not an object.
  const char* unreadable[] = {
      R"({"mode":"tiny"})",
      R"({"mode":"Small"})",
      R"({"mode":1})",
      R"({"startup":"never"})",
      R"({"readingText":"huge"})",
      R"({"readingTheme":"sepia"})",
      R"({"rememberPosition":1})",
      R"({"pauseHiddenMedia":"true"})",
      R"({"standardFrame":{"x":1,"y":2,"width":300}})",
      R"({"smallFrame":{"x":1,"y":2,"width":300,"height":true}})",
      R"({"smallFrame":{"x":1,"y":2,"width":300,"height":null}})",
      R"({"smallFrame":[1,2,300,300]})",
      R"({"mode":"small","readingTheme":7})",
      R"([])",
      R"("standard")",
      R"(null)",
  };
  for (const char* text : unreadable) {
    // Top-level scalars are allowed at parse time so that decode, not the parser, is what rejects
    // "standard" and null.
    auto value = json::parse(text, {.allowTopLevelScalar = true});
    EXPECT_THROW(WindowState::decode(value), DecodingError) << text;
    // tryDecode gives an empty result on exactly the inputs where decode throws DecodingError.
    EXPECT_FALSE(WindowState::tryDecode(value)) << text;
  }
}

TEST(WindowStateTest, ApplyPatchesAllOrNothing) {
  WindowState s = withFrames();
  // A patch may set these five members. Unlike decoding, "page" is kept as the theme.
  s.apply(json::parse(R"({"startup":"last","readingTheme":"page","rememberPosition":false,"pauseHiddenMedia":true,"readingText":"small"})"));
  EXPECT_EQ(s.startup, StartupWindow::last);
  EXPECT_EQ(s.readingTheme, ReadingTheme::page);
  EXPECT_FALSE(s.rememberPosition);
  EXPECT_TRUE(s.pauseHiddenMedia);
  EXPECT_EQ(s.readingText, ReadingText::small);
  EXPECT_EQ(s.mode, WindowMode::small);
  EXPECT_EQ(s.standardFrame, withFrames().standardFrame) << "turning remembering off keeps the frames";
  EXPECT_EQ(s.encode()["readingTheme"], "page");
  // An empty patch changes nothing and is no error.
  const WindowState patched = s;
  EXPECT_NO_THROW(s.apply(Json::object()));
  EXPECT_EQ(s, patched);

  // Mode and frames are not patchable, so the first case fails on mode although its startup text
  // is valid. Null is refused here, although decode accepts it.
  const char* refused[] = {
      R"({"startup":"small","mode":"small"})",
      R"({"readingText":"large","readingTheme":"sepia"})",
      R"({"rememberPosition":1})",
      R"({"pauseHiddenMedia":0})",
      R"({"startup":null})",
      R"({"readingText":"Large"})",
      R"({"standardFrame":{"x":0,"y":0,"width":500,"height":500}})",
      R"([])",
      R"("startup")",
  };
  for (const char* text : refused) {
    WindowState before = s;
    EXPECT_THROW(s.apply(json::parse(text, {.allowTopLevelScalar = true})), WindowPreferenceError) << text;
    // The state compares equal after each refusal, so a patch with one bad member changes nothing.
    EXPECT_EQ(s, before) << text;
  }
}

TEST(WindowStateTest, InitialModeFollowsTheStartupChoice) {
  WindowState s;
  s.mode = WindowMode::small;
  // With the default startup ("last") the stored mode decides; a standard or small startup
  // overrides it.
  EXPECT_EQ(s.initialMode(), WindowMode::small);
  s.startup = StartupWindow::standard;
  EXPECT_EQ(s.initialMode(), WindowMode::standard);
  s.mode = WindowMode::standard;
  s.startup = StartupWindow::small;
  EXPECT_EQ(s.initialMode(), WindowMode::small);
}

TEST(WindowStateTest, RememberStoresOnlyValidFrames) {
  struct Case {
    Rect rect;
    bool stored;
  } cases[] = {
      {{0, 0, 300, 300}, true},
      {{-99999, 99999, 99999, 300}, true},
      {{0, 0, 299, 500}, false},
      {{0, 0, 500, 299.99}, false},
      {{100000, 0, 500, 500}, false},
      {{0, -100000, 500, 500}, false},
      {{0, 0, 100000, 500}, false},
      {{nan, 0, 500, 500}, false},
      {{0, 0, inf, 500}, false},
  };
  for (const auto& c : cases) {
    WindowState s;
    s.remember(c.rect, WindowMode::standard);
    EXPECT_EQ(s.standardFrame.has_value(), c.stored) << c.rect.x << " " << c.rect.width;
    // Remembering a standard frame never touches the small one.
    EXPECT_FALSE(s.smallFrame);
  }
  // A rectangle with a negative size is normalised to its minimum corner.
  WindowState s;
  // The minimum corner is (800-500, 900-400) = (300, 500), and the size becomes 500x400.
  s.remember(Rect{800, 900, -500, -400}, WindowMode::small);
  EXPECT_EQ(s.smallFrame, WindowFrame(300, 500, 500, 400));
  s.remember(Rect{0, 0, 10, 10}, WindowMode::small);
  EXPECT_EQ(s.smallFrame, WindowFrame(300, 500, 500, 400)) << "an invalid frame keeps the one before";
}

TEST(WindowStateTest, FramesComeBackGrownToTheModeMinimum) {
  WindowState s;
  s.remember(Rect{12, 34, 300, 300}, WindowMode::small);
  s.remember(Rect{56, 78, 300, 300}, WindowMode::standard);
  // frame() grows a stored frame to the mode minimum and keeps its origin: 400x480 for small,
  // 760x600 for standard. Larger frames such as 1500x900 come back unchanged.
  EXPECT_EQ(s.frame(WindowMode::small), (Rect{12, 34, 400, 480}));
  EXPECT_EQ(s.frame(WindowMode::standard), (Rect{56, 78, 760, 600}));
  s.remember(Rect{1, 2, 1500, 900}, WindowMode::standard);
  EXPECT_EQ(s.frame(WindowMode::standard), (Rect{1, 2, 1500, 900}));

  // While rememberPosition is off, frame() gives nothing and remember stores nothing. After
  // switching it back on, the small frame is still the one at (12, 34), not the one at (5, 5).
  s.apply({{"rememberPosition", false}});
  s.remember(Rect{5, 5, 800, 800}, WindowMode::small);
  EXPECT_FALSE(s.frame(WindowMode::small));
  EXPECT_FALSE(s.frame(WindowMode::standard));
  s.apply({{"rememberPosition", true}});
  EXPECT_EQ(s.frame(WindowMode::small), (Rect{12, 34, 400, 480}));

  // Stored frames from a hand-edited value are checked again on the way out.
  auto decoded = WindowState::decode(json::parse(R"({"standardFrame":{"x":100000,"y":0,"width":800,"height":800},
      "smallFrame":{"x":0,"y":0,"width":1e300,"height":800}})"));
  EXPECT_FALSE(decoded.frame(WindowMode::standard));
  EXPECT_FALSE(decoded.frame(WindowMode::small));
}

TEST(WindowStateTest, FitKeepsAFrameOnTheBestScreen) {
  const Rect frame{100, 100, 800, 600};
  const Rect left{0, 0, 1440, 900};
  const Rect right{1440, 0, 1920, 1080};
  struct Case {
    const char* what;
    Rect frame;
    std::vector<Rect> screens;
    Rect expected;
  } cases[] = {
      {"no screens", frame, {}, frame},
      {"only empty or broken screens", frame, {{0, 0, 0, 900}, {0, 0, 1440, 0}, {nan, 0, 10, 10}, {0, 0, inf, 900}},
       frame},
      {"inside stays", frame, {left, right}, frame},
      {"larger overlap wins", {1300, 100, 800, 600}, {left, right}, {1440, 100, 800, 600}},
      {"wider than the screen", {-50, 100, 2000, 600}, {left}, {0, 100, 1440, 600}},
      {"taller than the screen", {10, -20, 800, 1200}, {left}, {10, 0, 800, 900}},
      {"off to the right", {3000, 500, 800, 600}, {right}, {2560, 480, 800, 600}},
      {"overlaps none: first screen", {9000, 9000, 800, 600}, {right, left}, {2560, 480, 800, 600}},
      {"equal overlap keeps the earlier", {1040, 100, 800, 600}, {left, right}, {640, 100, 800, 600}},
      {"empty screens are skipped", {1300, 100, 800, 600}, {{0, 0, 0, 0}, right, left}, {1440, 100, 800, 600}},
      {"screen with an origin", {0, 0, 800, 600}, {{100, 50, 1000, 700}}, {100, 50, 800, 600}},
  };
  for (const auto& c : cases) EXPECT_EQ(WindowState::fit(c.frame, c.screens), c.expected) << c.what;
}

TEST(WindowStateTest, UserDefaultsRoundTripAndBadValuesFallBack) {
  TempDir dir;
  auto file = dir / "user-defaults.json";
  {
    UserDefaults defaults(file);
    EXPECT_EQ(WindowState::load(defaults), WindowState());
    withFrames().save(defaults);
  }
  UserDefaults reread(file);
  EXPECT_EQ(WindowState::load(reread), withFrames());
  // The saved value is exactly the encoded state, stored under this key.
  EXPECT_EQ(*reread.value("MarrowfinchWindowState.v1"), withFrames().encode());

  // A scalar, an array or an object with one unknown member each loads as the default state. The
  // file's bytes stay the same, so a bad value is never overwritten on load.
  for (const Json& bad : {Json("standard"), Json(3), Json::array(), json::parse(R"({"mode":"wide","readingText":"large"})")}) {
    UserDefaults defaults(file);
    defaults.set(WindowState::defaultsKey, bad);
    auto before = test::readFile(file);
    EXPECT_EQ(WindowState::load(defaults), WindowState()) << bad.dump();
    EXPECT_EQ(test::readFile(file), before) << "reading leaves the stored value alone";
  }

  // A damaged defaults file reads as no value.
  dir.writeFile("user-defaults.json", R"({"MarrowfinchWindowState.v1":{"mode":"sm)");
  UserDefaults damaged(file);
  EXPECT_EQ(WindowState::load(damaged), WindowState());
}

}  // namespace
}  // namespace mrf
