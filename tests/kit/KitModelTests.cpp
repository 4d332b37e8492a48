// Display-free rules of the control kit, the chrome geometry and the panels.
#include "kit/QuietButtonLayout.h"
#include "kit/QuietPalette.h"
#include "platform/gui/Appearance.h"
#include "workspace/PopoverPanels.h"
#include "workspace/WorkspaceChromeGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace mrf {
namespace {

// Checks the kit's pure value rules with no display: palette colours per appearance, symbol cache
// keys, button sizes and paint plans, header placement, panel row movement and heights, and the
// focus and reading panel models. Each test fills an input struct or calls a static function and
// compares the result with literal numbers, so a changed layout constant surfaces here as a
// mismatch. The reading panel tests pass save callbacks that throw, which drives the model's
// refusal and revert path. The last test pins the portal's colour-scheme numbering that Appearance
// maps from.
TEST(QuietPalette, ColoursResolvePerAppearance) {
  EXPECT_EQ(QuietPalette::red().name, "QuietRed");
  EXPECT_EQ(QuietPalette::red().resolve(QuietAppearance::dark), (QuietRGBA{1.0, 0.39, 0.46, 1.0}));
  EXPECT_EQ(QuietPalette::red().resolve(QuietAppearance::light), (QuietRGBA{0.78, 0.065, 0.18, 1.0}));
  EXPECT_EQ(QuietPalette::surface().resolve(QuietAppearance::dark), (QuietRGBA{0.135, 0.135, 0.135, 1.0}));
  EXPECT_EQ(QuietPalette::surface().resolve(QuietAppearance::light), (QuietRGBA{0.995, 0.995, 0.995, 1.0}));
  EXPECT_EQ(QuietPalette::well().resolve(QuietAppearance::dark), (QuietRGBA{0.19, 0.19, 0.19, 1.0}));
  EXPECT_EQ(QuietPalette::well().resolve(QuietAppearance::light), (QuietRGBA{0.95, 0.95, 0.95, 1.0}));
  EXPECT_EQ(&QuietPalette::red(), &QuietPalette::red());  // created once
}

// The key joins the name and the size with a bar and always prints the size with a fractional
// digit, so an integer 15 and a double 15.0 give one key while 13.5 keeps its half.
TEST(QuietPalette, SymbolKeyAlwaysCarriesAFraction) {
  EXPECT_EQ(QuietPalette::symbolKey("arrow.down.to.line", 14), "arrow.down.to.line|14.0");
  EXPECT_EQ(QuietPalette::symbolKey("xmark", 15), QuietPalette::symbolKey("xmark", 15.0));
  EXPECT_EQ(QuietPalette::symbolKey("xmark", 13.5), "xmark|13.5");
  EXPECT_NE(QuietPalette::symbolKey("xmark", 14), QuietPalette::symbolKey("xmark", 15));
}

// Height stays 32 in every case here; a 5-wide title still gets the 32 minimum, a 40.2 title gives
// 61 and a 40 title 60, an image adds 26 (61 to 87), and image-only is 36 whatever the title
// width.
TEST(QuietButtonLayout, IntrinsicSizes) {
  using P = QuietImagePosition;
  EXPECT_EQ(QuietButtonLayout::intrinsicSize(false, P::imageLeading, 0), (QuietSize{32, 32}));
  EXPECT_EQ(QuietButtonLayout::intrinsicSize(true, P::imageOnly, 80), (QuietSize{36, 32}));
  EXPECT_EQ(QuietButtonLayout::intrinsicSize(false, P::imageLeading, 40.2), (QuietSize{61, 32}));
  EXPECT_EQ(QuietButtonLayout::intrinsicSize(false, P::imageLeading, 5), (QuietSize{32, 32}));
  EXPECT_EQ(QuietButtonLayout::intrinsicSize(true, P::imageLeading, 40.2), (QuietSize{87, 32}));
  EXPECT_EQ(QuietButtonLayout::intrinsicSize(true, P::noImage, 40), (QuietSize{60, 32}));
}

// Most plan tests start from this 38-high button with a 50.3 by 17.2 title aligned left; the width
// defaults to 200.
QuietButtonPaintInput titled(QuietButtonStyle style, double width = 200) {
  QuietButtonPaintInput in;
  in.style = style;
  in.bounds = {width, 38};
  in.titleNotEmpty = true;
  in.titleWidth = 50.3;
  in.titleHeight = 17.2;
  in.alignment = QuietTextAlignment::left;
  return in;
}

TEST(QuietButtonLayout, RowOnShowsCheckMarkAndNarrowsTitle) {
  auto in = titled(QuietButtonStyle::row);
  const auto off = QuietButtonLayout::plan(in);
  in.on = true;
  const auto on = QuietButtonLayout::plan(in);
  ASSERT_TRUE(off.title && on.title);
  EXPECT_EQ(off.title->x, 10);  // row padding
  // Turning the row on takes 19 off the title width to make room for the check mark near the right
  // edge.
  EXPECT_EQ(off.title->width - on.title->width, 19);
  EXPECT_FALSE(off.checkMark);
  ASSERT_TRUE(on.checkMark);
  // x0 = maxX - 18, y0 = midY; flipped: the short stroke goes down first.
  EXPECT_EQ((*on.checkMark)[0], (QuietPoint{200 - 18 - 4, 19}));
  // In y-down coordinates the middle point sits 3 right of and 3 below the first, and the last
  // sits 5 right of and 6 above the middle.
  EXPECT_EQ((*on.checkMark)[1], (QuietPoint{200 - 18 - 1, 22}));
  EXPECT_EQ((*on.checkMark)[2], (QuietPoint{200 - 18 + 4, 16}));
  EXPECT_EQ(on.fills.size(), 1u);  // the well behind a selected row
  // The expected y is floor((38 - 18) / 2) = 10, the same whether the row is on or off.
  EXPECT_EQ(on.title->y, std::floor((38 - 18) / 2.0));
}

TEST(QuietButtonLayout, FocusTabCentresTitleAndImageAsGroup) {
  auto in = titled(QuietButtonStyle::focusTab, 120);
  in.alignment = QuietTextAlignment::center;
  in.hasImageObject = true;
  in.imageSize = {15, 15};
  const auto plan = QuietButtonLayout::plan(in);
  ASSERT_TRUE(plan.image && plan.title);
  // At width 120 the group is a 16 image slot, a 7 gap and a 51 title, 74 in all; the 46 left over
  // halves to a start of 23, so the title lands at 23 + 16 + 7 = 46.
  const double start = std::floor((120 - 16 - 7 - 51) / 2.0);
  EXPECT_DOUBLE_EQ(plan.image->x, start + (16 - 16) / 2.0);
  EXPECT_DOUBLE_EQ(plan.title->x, start + 23);
  EXPECT_EQ(plan.titleAlignment, QuietTextAlignment::left);
  EXPECT_EQ(plan.radius, plan.shape.height / 2);  // a pill

  in.bounds.width = 60;  // too narrow: never closer than the padding
  EXPECT_DOUBLE_EQ(QuietButtonLayout::plan(in).image->x, 8);

  in.hasImageObject = false;  // title only: the button's own alignment
  EXPECT_EQ(QuietButtonLayout::plan(in).titleAlignment, QuietTextAlignment::center);
}

TEST(QuietButtonLayout, DisabledButtonsDim) {
  auto in = titled(QuietButtonStyle::prominent);
  in.hasImageObject = true;
  in.imageSize = {16, 16};
  in.enabled = false;
  in.hovering = true;
  in.trackingPress = true;
  // Hover and a tracked press are both set, yet the plan holds one well fill and light-variant
  // colours, so disabling overrides both states and the input's default appearance resolves as
  // light.
  const auto plan = QuietButtonLayout::plan(in);
  ASSERT_EQ(plan.fills.size(), 1u);
  EXPECT_EQ(plan.fills[0], QuietPalette::well().light);
  EXPECT_EQ(plan.content, QuietPalette::disabledControlText().light);
  EXPECT_DOUBLE_EQ(plan.imageAlpha, 0.45);
  EXPECT_EQ(plan.image->y, std::floor((38 - 16) / 2.0));  // no press offset while disabled
}

TEST(QuietButtonLayout, BackgroundRulesByStyle) {
  struct Case {
    QuietButtonStyle style;
    bool on, hovering, pressed, inverts;
    std::vector<QuietRGBA> fills;
  };
  const auto L = QuietAppearance::light;
  const QuietRGBA black{0, 0, 0, 1};
  const auto label = QuietPalette::label().resolve(L);
  const auto red = QuietPalette::red().resolve(L);
  const auto well = QuietPalette::well().resolve(L);
  const auto surface = QuietPalette::surface().resolve(L);
  // Each row lists the fills expected from bottom to top: prominent lays a black overlay over red
  // (0.08 hovered, 0.19 pressed), focusTab lays a red overlay over the surface when on and a faint
  // label overlay when only hovered.
  const Case cases[] = {
      {QuietButtonStyle::toolbar, false, true, false, false, {}},  // no hover fill of its own
      {QuietButtonStyle::toolbar, false, false, true, false, {label.withAlpha(0.11)}},
      {QuietButtonStyle::text, false, true, false, false, {well}},
      {QuietButtonStyle::outlined, true, false, false, false, {well}},
      {QuietButtonStyle::prominent, false, true, false, false, {red, black.withAlpha(0.08)}},
      {QuietButtonStyle::prominent, false, true, true, false, {red, black.withAlpha(0.19)}},
      {QuietButtonStyle::focusTab, true, false, false, false, {surface, red.withAlpha(0.085)}},
      {QuietButtonStyle::focusTab, true, false, true, false, {surface, red.withAlpha(0.15)}},
      {QuietButtonStyle::focusTab, false, true, false, false, {surface, label.withAlpha(0.045)}},
      {QuietButtonStyle::row, false, true, false, true, {black}},
  };
  for (const auto& c : cases) {
    auto in = titled(c.style);
    in.on = c.on;
    in.hovering = c.hovering;
    // The table's pressed column drives the highlighted flag, not trackingPress.
    in.highlighted = c.pressed;
    in.invertsOnHover = c.inverts;
    const auto plan = QuietButtonLayout::plan(in);
    // The style is streamed as a number so a failing row can be told apart.
    EXPECT_EQ(plan.fills, c.fills) << static_cast<int>(c.style);
    if (c.inverts) {
      // An inverting row paints black behind white content when hovered.
      EXPECT_EQ(plan.content, (QuietRGBA{1, 1, 1, 1}));
    }
  }
}

TEST(QuietButtonLayout, ProminentContentAndOutlines) {
  auto in = titled(QuietButtonStyle::prominent);
  in.appearance = QuietAppearance::dark;
  // Prominent content is black on the dark palette and white on the light one.
  EXPECT_EQ(QuietButtonLayout::plan(in).content, (QuietRGBA{0, 0, 0, 1}));
  in.appearance = QuietAppearance::light;
  in.secondary = true;  // ignored by prominent
  EXPECT_EQ(QuietButtonLayout::plan(in).content, (QuietRGBA{1, 1, 1, 1}));
  EXPECT_FALSE(QuietButtonLayout::plan(in).outline);
  // Prominent draws no outline until increased contrast is asked for, while the outlined style
  // always has one.
  in.increasedContrast = true;
  EXPECT_TRUE(QuietButtonLayout::plan(in).outline);
  EXPECT_TRUE(QuietButtonLayout::plan(titled(QuietButtonStyle::outlined)).outline);
  auto tinted = titled(QuietButtonStyle::text);
  // A content tint replaces the text style's content colour outright.
  tinted.contentTint = QuietRGBA{0.5, 0, 0, 1};
  EXPECT_EQ(QuietButtonLayout::plan(tinted).content, (QuietRGBA{0.5, 0, 0, 1}));
}

TEST(QuietButtonLayout, PressMovesContentUnlessReducedMotion) {
  auto in = titled(QuietButtonStyle::text);
  const double rest = QuietButtonLayout::plan(in).title->y;
  in.trackingPress = true;
  // A tracked press lifts the content half a point, since y shrinks in these coordinates; reduced
  // motion keeps it at rest.
  EXPECT_DOUBLE_EQ(QuietButtonLayout::plan(in).title->y, rest - 0.5);
  in.reducedMotion = true;
  EXPECT_DOUBLE_EQ(QuietButtonLayout::plan(in).title->y, rest);
}

TEST(QuietButtonLayout, ImageOnlyIsCentredAndFocusRingInset) {
  QuietButtonPaintInput in;
  in.bounds = {36, 36};
  in.hasImageObject = true;
  in.imageSize = {16, 8};
  in.imagePosition = QuietImagePosition::imageOnly;
  in.titleNotEmpty = true;
  in.firstResponder = true;
  // Image-only drops the title even though one exists and centres the 16 by 8 image in 36 by 36:
  // (36 - 16) / 2 = 10 and (36 - 8) / 2 = 14.
  const auto plan = QuietButtonLayout::plan(in);
  EXPECT_FALSE(plan.title);
  EXPECT_EQ(*plan.image, (QuietRect{10, 14, 16, 8}));
  // The focus ring is inset by 2 on every side with a corner radius of 6.
  EXPECT_EQ(*plan.focusRing, (QuietRect{2, 2, 32, 32}));
  EXPECT_EQ(plan.focusRingRadius, 6);
}

TEST(WorkspaceChromeGeometry, TitleButtonAlignment) {
  // Alignment is allowed only with the first flag set, the second clear and a nonzero third value.
  EXPECT_FALSE(WorkspaceChromeGeometry::canAlign(false, false, 44));
  EXPECT_FALSE(WorkspaceChromeGeometry::canAlign(true, true, 44));
  EXPECT_FALSE(WorkspaceChromeGeometry::canAlign(true, false, 0));
  EXPECT_TRUE(WorkspaceChromeGeometry::canAlign(true, false, 44));

  WorkspaceChromeGeometry::TitleButton b;
  b.superMinY = 0;
  b.superMaxY = 44;
  b.height = 20;
  b.headerMidY = 22;
  b.minY = 3;
  // The button is centred on the header's middle: 22 - 20 / 2 = 12.
  EXPECT_EQ(WorkspaceChromeGeometry::alignedY(b), 12.0);
  b.minY = 12.2;  // within 0.25: stays
  EXPECT_EQ(WorkspaceChromeGeometry::alignedY(b), std::nullopt);
  b.minY = 0;
  // Centred at 12, the 20-high button would reach 32, past the 28 bottom, so it is left alone.
  b.superMaxY = 28;  // would stick out below
  EXPECT_EQ(WorkspaceChromeGeometry::alignedY(b), std::nullopt);
  b.superMaxY = 44;
  b.exists = false;
  EXPECT_EQ(WorkspaceChromeGeometry::alignedY(b), std::nullopt);
}

TEST(WorkspaceChromeGeometry, HeaderPlacement) {
  WorkspaceChromeGeometry::HeaderInput in;
  in.width = 900;
  in.leadingWidth = 104;
  in.trailingWidth = 200;
  in.hasCentre = true;
  in.centreNatural = 400;
  in.centreMinimum = 40;
  in.centreMaxWidth = 300;
  auto p = WorkspaceChromeGeometry::placeHeader(in);
  // With no inset set the leading items start at 88, and the trailing items end 12 from the right
  // edge.
  EXPECT_EQ(p.leading.x, 88);
  EXPECT_EQ(p.trailing.x, 900 - 12 - 200);
  EXPECT_EQ(p.centre.width, 300);
  // The centre is capped at its 300 maximum and centred: (900 - 300) / 2 = 300.
  EXPECT_EQ(p.centre.x, 300);  // centred

  in.width = 600;  // the gaps win over centring
  in.leadingInset = 78;
  in.centreGap = 8;
  p = WorkspaceChromeGeometry::placeHeader(in);
  // Centred at 150 the 300 centre would overlap the leading items, so it is squeezed between 190
  // and 380 instead, giving 190 wide at x 190.
  const double low = 78 + 104 + 8, high = 600 - 12 - 200 - 8;
  EXPECT_EQ(p.centre.width, high - low);
  EXPECT_EQ(p.centre.x, low);
}

TEST(WorkspaceChromeGeometry, ItemsLeaveRoomForTheWindowButtonsAtWhicheverEdgeHoldsThem) {
  struct Case {
    double start, end, leadingInset;
    double leadingX, trailingEnd, endControlsX;
  };
  // Window buttons in front push the leading items to the inset (or past it, to 101, with 85 of
  // buttons); buttons at the end pull the trailing items back to the same inset from the right;
  // with none the plain 12 margins apply.
  for (const Case& c : {Case{62, 0, 88, 88, 900 - 12, 900 - 10},    // close, minimise, zoom at the left
                        Case{0, 62, 88, 12, 900 - 88, 900 - 72},    // ... at the right
                        Case{0, 62, 78, 12, 900 - 78, 900 - 72},    // small window
                        Case{16, 46, 88, 88, 900 - 88, 900 - 56},   // split over both edges
                        Case{85, 0, 88, 101, 900 - 12, 900 - 10},   // more buttons than the inset holds
                        Case{0, 0, 88, 12, 900 - 12, 900 - 10}}) {  // none at all
    WorkspaceChromeGeometry::HeaderInput in;
    in.width = 900;
    in.leadingInset = c.leadingInset;
    in.leadingWidth = 104;
    in.trailingWidth = 200;
    in.startControlsWidth = c.start;
    in.endControlsWidth = c.end;
    const auto p = WorkspaceChromeGeometry::placeHeader(in);
    const std::string what = std::to_string(c.start) + "|" + std::to_string(c.end);
    EXPECT_EQ(p.leading.x, c.leadingX) << what;
    EXPECT_EQ(p.trailing.x + p.trailing.width, c.trailingEnd) << what;
    // Start controls always sit at 10, and end controls end 10 from the right: 900 - 10 - 62 =
    // 828.
    EXPECT_EQ(p.startControls.x, 10) << what;
    EXPECT_EQ(p.endControls.x, c.endControlsX) << what;
  }
}

TEST(QuietPanelModel, MoveWrapsAndStartsAtZero) {
  using M = QuietPanelModel;
  // No rows gives no target; otherwise the step wraps both ways, and a missing or out-of-range
  // current row counts as row 0, so 0 + 1 = 1 and 0 - 1 wraps to 3.
  EXPECT_EQ(M::moveTarget(0, std::nullopt, 1), std::nullopt);
  EXPECT_EQ(M::moveTarget(4, 3, 1), 0u);
  EXPECT_EQ(M::moveTarget(4, 0, -1), 3u);
  EXPECT_EQ(M::moveTarget(4, std::nullopt, 1), 1u);  // not a visible row: from 0
  EXPECT_EQ(M::moveTarget(4, std::nullopt, -1), 3u);
  EXPECT_EQ(M::moveTarget(1, 0, 1), 0u);
  EXPECT_EQ(M::moveTarget(4, 9, 1), 1u);  // out of range counts as 0
}

TEST(QuietPanelModel, Heights) {
  // The content height is clamped to between 64 and the given maximum.
  EXPECT_EQ(QuietPanelModel::preferredHeight(20, 360), 64);
  EXPECT_EQ(QuietPanelModel::preferredHeight(500, 360), 360);
  EXPECT_EQ(QuietPanelModel::preferredHeight(200, 360), 200);
}

TEST(FocusPanelModel, PauseCaptionRoundsUpToWholeMinutes) {
  const double now = 1'700'000'000;
  // The first argument is in milliseconds and the second in seconds; time left rounds up to whole
  // minutes, so 1 ms shows one minute and 30 minutes plus 1 ms shows 31.
  EXPECT_EQ(FocusPanelModel::pauseCaption(now * 1000 + 1, now), "约 1 分钟后恢复");
  EXPECT_EQ(FocusPanelModel::pauseCaption(now * 1000 + 1'800'001, now), "约 31 分钟后恢复");
  // A resume time already past still reads as one minute.
  EXPECT_EQ(FocusPanelModel::pauseCaption(now * 1000 - 60'000, now), "约 1 分钟后恢复");
}

std::vector<std::string> titles(const std::vector<PanelItem>& items) {
  std::vector<std::string> out;
  // Separators become a dash so whole item lists compare as plain strings.
  for (const auto& i : items) out.push_back(i.kind == PanelItem::Kind::separator ? "—" : i.title);
  return out;
}

TEST(FocusPanelModel, ItemsPerMode) {
  const double now = 1'700'000'000;
  EXPECT_EQ(titles(FocusPanelModel::items("咖啡", FocusMode::active, true, 0, now)),
            (std::vector<std::string>{"智能专注中", "咖啡", "暂停智能专注 30 分钟", "关闭智能专注", "—", "结束本次搜索"}));
  // 90,000 ms left rounds up to two minutes in the caption row.
  EXPECT_EQ(titles(FocusPanelModel::items("咖啡", FocusMode::paused, true, now * 1000 + 90'000, now)),
            (std::vector<std::string>{"智能专注已暂停", "约 2 分钟后恢复", "恢复智能专注", "关闭智能专注", "—",
                                      "结束本次搜索"}));
  // A paused panel with no resume time shows the query in place of the caption.
  EXPECT_EQ(titles(FocusPanelModel::items("咖啡", FocusMode::paused, true, 0, now))[1], "咖啡");
  const auto disabled = FocusPanelModel::items("", FocusMode::disabled, false, 0, now);
  EXPECT_EQ(titles(disabled), (std::vector<std::string>{"智能专注已关闭", "启用智能专注", "—", "结束本次搜索"}));
  EXPECT_EQ(disabled[1].identifier, "focus-resume");
  EXPECT_EQ(disabled[1].symbol, "play");
  // With the third flag false the finish item is still listed, but disabled.
  EXPECT_FALSE(disabled.back().enabled);
  EXPECT_EQ(disabled.back().identifier, "focus-finish");
  EXPECT_EQ(disabled.back().action, FocusAction::finish);
}

TEST(ReadingPanelModel, ChoicesRevertOnRefusal) {
  int calls = 0;
  bool refuse = false;
  Json lastPatch;
  ReadingPanelModel model(
      Json{{"readingText", "large"}, {"readingTheme", 3}}, false, true,
      [&](const Json& patch) {
        ++calls;
        lastPatch = patch;
        if (refuse) throw std::runtime_error("invalid");
      },
      [](bool) {}, [] {});
  const auto items = model.items();
  EXPECT_EQ(items[0].value, "large");
  // The stored theme is the number 3, and the item shows the default system choice instead.
  EXPECT_EQ(items[2].value, "system");  // a non-string theme shows the default

  auto result = model.change("readingTheme", "dark");
  EXPECT_TRUE(result.saved);
  // Each change saves a patch holding only the changed key, and the model's preferences take the
  // new value.
  EXPECT_EQ(lastPatch, (Json{{"readingTheme", "dark"}}));
  EXPECT_EQ(model.preferences()["readingTheme"], "dark");

  refuse = true;
  result = model.change("readingText", "small");
  EXPECT_FALSE(result.saved);
  EXPECT_EQ(result.choiceTitle, "笔记正文字号");
  // When saving throws, the result reports the choice's title and the value to put back, and the
  // status line asks for a retry.
  EXPECT_EQ(result.revertTo, "large");
  EXPECT_EQ(model.status(), "阅读偏好未保存，请重试");

  refuse = false;
  EXPECT_TRUE(model.change("readingText", "large").saved);  // same value again still patches
  // All three changes reached the save callback, including the repeat, and a later success clears
  // the status.
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(model.status(), "");
}

TEST(ReadingPanelModel, CommentsToggle) {
  bool refuse = true;
  std::vector<bool> asked;
  ReadingPanelModel model(Json::object(), true, false, [](const Json&) {},
                          [&](bool hide) {
                            asked.push_back(hide);
                            if (refuse) throw std::runtime_error("no");
                          },
                          [] {});
  const auto items = model.items();
  EXPECT_EQ(items[4].title, "按需展开评论");
  // The comments item starts unselected and disabled even though toggling still calls the
  // callback.
  EXPECT_FALSE(items[4].selected);
  EXPECT_FALSE(items[4].enabled);
  EXPECT_EQ(items[5].title, "专注停用或此页未启用时，评论跟随原站");
  EXPECT_FALSE(model.toggleComments());
  // A refused toggle returns false and keeps comments hidden.
  EXPECT_TRUE(model.hideComments());
  EXPECT_EQ(model.status(), "评论偏好未保存，请重试");
  refuse = false;
  EXPECT_TRUE(model.toggleComments());
  EXPECT_FALSE(model.hideComments());
  EXPECT_EQ(model.status(), "");
  // Both attempts asked to show comments, so the refused one left the request unchanged.
  EXPECT_EQ(asked, (std::vector<bool>{false, false}));
}

TEST(Appearance, PortalValues) {
  // The portal's 1 is dark and 2 is light; 0 and any other value give no scheme.
  EXPECT_EQ(Appearance::schemeFromPortal(1), AppearanceScheme::dark);
  EXPECT_EQ(Appearance::schemeFromPortal(2), AppearanceScheme::light);
  EXPECT_EQ(Appearance::schemeFromPortal(0), std::nullopt);
  EXPECT_EQ(Appearance::schemeFromPortal(7), std::nullopt);
}

}  // namespace
}  // namespace mrf
