// Renders the kit's buttons, the header in both window modes, the bordered bars
// and the panels to PNG files in light and dark, for a look at the real thing,
// and checks what a person would see on them: labels and symbols drawn, a dark
// rendering darker than the light one.
#include "tests/kit/KitTestSupport.h"
#include "tests/support/SourceTree.h"
#include "tests/support/TempDir.h"
#include "workspace/PopoverPanelViews.h"
#include "workspace/WorkspaceChrome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

namespace mrf {
namespace {

using Style = QuietButton::Style;

class KitScreenshots : public ::testing::TestWithParam<AppearanceChoice> {
 protected:
  void SetUp() override {
    // prepareKit also points the symbols back at the source folder, so a test that switched to the
    // bundled folder and then failed an assertion midway cannot leak that folder into the next
    // test.
    kittest::prepareKit();
    // The appearance is chosen before any widget is built, and the short settle lets the change
    // reach the styles before the test's widgets are created.
    Appearance::shared().setChoice(GetParam());
    kittest::settle(30);
  }
  void TearDown() override {
    // Windows are destroyed before the appearance goes back to system, and the settle lets the
    // destruction run, so no window of this test is still drawing when the next test changes the
    // appearance.
    for (auto* window : windows_) window->destroy();
    kittest::settle(30);
    Appearance::shared().setChoice(AppearanceChoice::system);
  }
  // Keeps the two runs of one test apart on disk, for example kit-buttons-light.png and
  // kit-buttons-dark.png.
  std::string suffix() const { return GetParam() == AppearanceChoice::dark ? "-dark" : "-light"; }
  Gtk::Window& window(int width, int height) {
    // Undecorated, so the rendering holds only the child; the fixture keeps the raw pointer in
    // windows_ and never deletes it, relying on destroy() in TearDown.
    auto* w = new Gtk::Window();  // destroyed in TearDown
    w->set_default_size(width, height);
    w->set_decorated(false);
    windows_.push_back(w);
    return *w;
  }
  // Writes the PNG; returns the rendering for the checks a person would make on it.
  kittest::Rendering shoot(Gtk::Widget& widget, const std::string& name) {
    // renderToPng draws the widget for itself; the Rendering returned below is a second, separate
    // draw of the same widget.
    const auto path = kittest::renderToPng(widget, name + suffix());
    // renderToPng returns the path even when nothing was drawn and nothing saved, so this check is
    // what fails in that case.
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
    return kittest::Rendering(widget);
  }
  // `part`'s rectangle in `root`'s rendering.
  static graphene_rect_t bounds(Gtk::Widget& part, Gtk::Widget& root) {
    // Starts zeroed so that, when the bounds cannot be computed, the marks are counted over an
    // empty rectangle, which gives 0 and fails the caller's check too.
    graphene_rect_t r = GRAPHENE_RECT_INIT(0, 0, 0, 0);
    EXPECT_TRUE(gtk_widget_compute_bounds(part.gobj(), root.gobj(), &r));
    return r;
  }
  // The part shows text or a symbol: enough pixels stand out from its background.
  static void expectMarks(const kittest::Rendering& rendering, Gtk::Widget& part, Gtk::Widget& root,
                          const std::string& what, int atLeast = 20) {
    const graphene_rect_t r = bounds(part, root);
    // The rectangle's floats are truncated to whole pixels; atLeast defaults to 20 marked pixels.
    EXPECT_GE(rendering.markedPixels(int(r.origin.x), int(r.origin.y), int(r.size.width), int(r.size.height)), atLeast)
        << what;
  }
  // The same place of `root` rendered in the other appearance: the dark one is darker.
  void expectDarkerInDark(Gtk::Widget& root, const graphene_rect_t& place, const std::string& what) {
    // Each call renders root afresh, so it reads whichever appearance is current at that moment.
    auto luminance = [&] {
      return kittest::Rendering(root)
          .mean(int(place.origin.x), int(place.origin.y), int(place.size.width), int(place.size.height))
          .luminance();
    };
    const double here = luminance();
    const bool dark = GetParam() == AppearanceChoice::dark;
    // Flips to the other appearance, waits for a frame drawn in it, then restores this run's
    // choice so that later checks in the same test see the original appearance again.
    Appearance::shared().setChoice(dark ? AppearanceChoice::light : AppearanceChoice::dark);
    kittest::awaitFrame(root);
    const double there = luminance();
    Appearance::shared().setChoice(GetParam());
    kittest::awaitFrame(root);
    // The dark luminance must be more than 0.3 below the light one whichever run this is; for
    // example light 0.95 and dark 0.2 passes (0.2 < 0.65), while light 0.6 and dark 0.4 fails.
    EXPECT_LT(dark ? here : there, (dark ? there : here) - 0.3) << what;
  }

  std::vector<Gtk::Window*> windows_;
};

// Builds an image-only 32×32 button; the tooltip keeps the title because no title is drawn, and
// the identifier becomes "control-" followed by the symbol's name.
QuietButton* toolbarButton(const std::string& title, const std::string& symbol) {
  auto* b = QuietButton::withTitle(title);
  QuietUI::configure(*b, symbol);
  b->setIdentifier("control-" + symbol);
  b->set_tooltip_text(title);
  b->setImagePosition(QuietImagePosition::imageOnly);
  b->setFixedSize(32, 32);
  return b;
}

// A managed, left-aligned caption in the secondary label colour, medium weight, 12 points unless a
// size is given.
QuietLabel* caption(const std::string& text, double size = 12) {
  auto* l = Gtk::make_managed<QuietLabel>(text);
  l->setFont(QuietUI::systemFont(size, Pango::Weight::MEDIUM));
  l->setTextColor(QuietPalette::secondaryLabel());
  l->set_xalign(0);
  return l;
}

// Lays out each button style in four states: a row per style, and a column per state after the
// column of row names.
TEST_P(KitScreenshots, ButtonStyles) {
  auto& win = window(620, 330);
  auto* surface = Gtk::make_managed<QuietSurface>();
  auto* grid = Gtk::make_managed<Gtk::Grid>();
  grid->set_row_spacing(10);
  grid->set_column_spacing(12);
  grid->set_margin(18);
  grid->set_halign(Gtk::Align::START);
  grid->set_valign(Gtk::Align::START);
  surface->append(*grid);
  win.set_child(*surface);

  const char* columns[] = {"常规", "选中", "按下", "停用"};
  // Headers go in grid columns 1 to 4, because column 0 holds each row's name.
  for (int c = 0; c < 4; ++c) grid->attach(*caption(columns[c], 11), c + 1, 0);
  struct Row {
    Style style;
    const char* name;
    const char* title;
    const char* symbol;
  };
  // The outlined row has an empty symbol, which the configure call below turns into std::nullopt,
  // so that button gets no symbol.
  const Row rows[] = {{Style::toolbar, "toolbar", "刷新", "arrow.clockwise"},
                      {Style::row, "row", "暂停智能专注 30 分钟", "pause"},
                      {Style::text, "text", "主页", "house"},
                      {Style::outlined, "outlined", "重新载入", ""},
                      {Style::prominent, "prominent", "下载并校验", "arrow.down.to.line"},
                      {Style::focusTab, "focusTab", "点点", "bubble.left"}};
  // Only the buttons of column 0, the plain state, are collected for the marks check after
  // rendering.
  std::vector<std::pair<std::string, QuietButton*>> plainButtons;
  int r = 1;
  for (const auto& row : rows) {
    grid->attach(*caption(row.name, 11), 0, r);
    for (int c = 0; c < 4; ++c) {
      auto* b = Gtk::make_managed<QuietButton>();
      b->setTitle(row.title);
      b->setQuietStyle(row.style);
      QuietUI::configure(*b, row.symbol[0] ? std::optional<std::string>(row.symbol) : std::nullopt);
      // Row buttons are left-aligned and given a fixed 190×38 so that their long title has room.
      if (row.style == Style::row) {
        b->setAlignment(QuietTextAlignment::left);
        b->setFixedSize(190, 38);
      }
      if (row.style == Style::toolbar) b->setImagePosition(QuietImagePosition::imageOnly);
      if (row.style == Style::outlined) b->setContentTintColor(QuietUI::red());
      if (row.style == Style::focusTab) b->setFixedSize(96, 32);
      // Column 1 is on, column 2 highlighted as if pressed, and column 3 disabled; column 0 keeps
      // the default state.
      if (c == 1) b->setOn(true);
      if (c == 2) b->highlight(true);
      if (c == 3) b->setEnabled(false);
      b->set_halign(Gtk::Align::START);
      if (c == 0) plainButtons.emplace_back(row.name, b);
      grid->attach(*b, c + 1, r);
    }
    ++r;
  }
  kittest::showAndSettle(win);
  // Unsetting focus keeps any focus outline out of the screenshot; the settle gives that change
  // time to be drawn.
  win.unset_focus();
  kittest::settle(30);
  const auto shot = shoot(*surface, "kit-buttons");
  for (const auto& [name, button] : plainButtons) expectMarks(shot, *button, *surface, name);
  // The 12×12 square at (2, 2) lies inside the grid's 18-pixel margin, so it samples only the
  // surface's background.
  expectDarkerInDark(*surface, GRAPHENE_RECT_INIT(2, 2, 12, 12), "surface");
}

// Pointers into the header's managed children, which the header owns; the test uses them only for
// bounds and marks.
struct HeaderParts {
  Gtk::Box* leading;
  Gtk::Box* trailing;
  Gtk::Box* centre;
  Gtk::Widget* keyword;
};

// The small mode gets only the back button, no focus button, middle truncation and a toggle back
// to the standard window. Its centre is capped at windowWidth − 254 clamped to [160, 300], for
// example 440 − 254 = 186. The standard mode is always capped at 300.
HeaderParts fillHeader(WorkspaceChrome& header, bool small, double windowWidth) {
  auto* leading = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
  auto* trailing = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
  if (small) {
    leading->append(*toolbarButton("后退", "chevron.backward"));
  } else {
    leading->append(*toolbarButton("后退", "chevron.backward"));
    leading->append(*toolbarButton("前进", "chevron.forward"));
    leading->append(*toolbarButton("搜索首页", "house"));
  }
  auto* keyword = Gtk::make_managed<WorkspaceKeywordButton>();
  keyword->setTitle("咖啡探店 上海");
  QuietUI::configure(*keyword, std::string("magnifyingglass"));
  keyword->setFont(QuietUI::systemFont(13, Pango::Weight::MEDIUM));
  keyword->setShowsSearchBackground(true);
  keyword->setTitleLineBreakMode(small ? QuietLineBreakMode::byTruncatingMiddle : QuietLineBreakMode::byTruncatingTail);
  auto* results = toolbarButton("返回搜索结果", "arrow.turn.up.left");
  auto* centre = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  centre->append(*keyword);
  centre->append(*results);
  // hexpand lets the keyword take the centre's spare width, up to the header's maximum centre
  // width.
  keyword->set_hexpand(true);
  if (!small) {
    auto* focus = Gtk::make_managed<QuietButton>();
    focus->setTitle("智能专注中");
    QuietUI::configure(*focus, std::string("viewfinder"));
    focus->setFont(QuietUI::systemFont(12, Pango::Weight::MEDIUM));
    trailing->append(*focus);
  }
  trailing->append(*toolbarButton(small ? "返回标准窗口" : "小窗模式",
                                  small ? "arrow.up.left.and.arrow.down.right" : "rectangle.compress.vertical"));
  auto* pin = toolbarButton("窗口置顶", "pin.fill");
  pin->setQuietStyle(Style::text);
  pin->setOn(true);
  pin->setContentTintColor(QuietUI::red());
  trailing->append(*pin);
  trailing->append(*toolbarButton("更多操作", "ellipsis"));
  header.setLeading(leading);
  header.setTrailing(trailing);
  header.setCentre(centre);
  // These insets are the values the test later checks the window buttons and leading items
  // against.
  header.setLeadingInset(small ? 78 : 88);
  header.setCentreGap(small ? 8 : 16);
  header.setCentreMaxWidth(small ? std::clamp(windowWidth - 254, 160.0, 300.0) : 300.0);
  header.set_size_request(-1, 44);
  return {leading, trailing, centre, keyword};
}

TEST_P(KitScreenshots, HeaderInBothWindowModes) {
  // Puts the window buttons on the left for the test's scope; the destructor puts back the setting
  // that was there before.
  kittest::DecorationLayout layout("close,minimize,maximize:");
  // Each mode gets a window of its own, 900 or 440 wide; both stay open until TearDown destroys
  // them.
  for (bool small : {false, true}) {
    const int width = small ? 440 : 900;
    auto& win = window(width, 44);
    auto* header = Gtk::make_managed<WorkspaceChrome>();
    auto parts = fillHeader(*header, small, width);
    win.set_child(*header);
    kittest::showAndSettle(win);
    win.unset_focus();
    kittest::settle(30);
    // The header asks for a height of 44 in fillHeader, and the checks below take its vertical
    // centre to be 22.
    EXPECT_EQ(header->get_height(), 44);
    // The window's buttons stay clear of the leading items.
    EXPECT_LE(header->windowControls().get_allocation().get_x() + header->windowControls().get_width(),
              small ? 78 : 88);
    // The window's buttons sit centred on the header.
    const int controlsHeight = header->windowControls().get_height();
    // The buttons' vertical centre must lie within 0.6 pixel of 22, which is half of the 44-pixel
    // header.
    EXPECT_NEAR(header->windowControlsY() + controlsHeight / 2.0, 22, 0.6);
    // Leading items start at the inset; trailing ones end 12 before the edge.
    graphene_rect_t lead, trail;
    ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(parts.leading->gobj()), GTK_WIDGET(header->gobj()), &lead));
    ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(parts.trailing->gobj()), GTK_WIDGET(header->gobj()), &trail));
    // The inset is exact, with no tolerance.
    EXPECT_EQ(lead.origin.x, small ? 78 : 88);
    // For example, the trailing items end at 888 in the 900-wide window and at 428 in the 440-wide
    // one.
    EXPECT_EQ(trail.origin.x + trail.size.width, width - 12);
    const auto shot = shoot(*header, small ? "header-small" : "header-standard");
    expectMarks(shot, *parts.keyword, *header, "keyword");
    expectMarks(shot, *parts.leading, *header, "leading items");
    expectMarks(shot, *parts.trailing, *header, "trailing items");
    expectMarks(shot, header->windowControls(), *header, "window buttons");
    // A small 8×4 strip near the header's bottom-left corner stands for the header's background.
    expectDarkerInDark(*header, GRAPHENE_RECT_INIT(2, 36, 8, 4), "header");
  }
}

// Builds the resting and editing search bars, a failure bar, a find bar, the footer and the
// floating footer in one column, then checks their text and buttons show.
TEST_P(KitScreenshots, BorderedBarsAndFooter) {
  auto& win = window(760, 420);
  auto* surface = Gtk::make_managed<QuietSurface>();
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 16);
  column->set_margin(20);
  column->set_valign(Gtk::Align::START);
  surface->append(*column);
  win.set_child(*surface);

  // Two search bars, identical except that the second is put into its editing state.
  for (bool editing : {false, true}) {
    auto* search = Gtk::make_managed<QuietSurfaceStack>();
    search->setSearchControl(true);
    search->setEdgeInsets(8, 14, 8, 10);
    search->setSpacing(8);
    search->setCornerRadius(27);
    search->stack().set_valign(Gtk::Align::CENTER);
    search->set_size_request(-1, 54);
    auto* lens = Gtk::make_managed<QuietImageView>();
    lens->setImage(QuietUI::symbol("magnifyingglass", 16));
    lens->setTint(QuietPalette::secondaryLabel());
    lens->setSize(18, 18);
    lens->set_valign(Gtk::Align::CENTER);
    auto* field = Gtk::make_managed<Gtk::Entry>();
    field->set_has_frame(false);
    field->set_can_focus(false);  // the resting bar: no focus outline of the entry's own
    field->set_placeholder_text("搜索，或粘贴小红书分享文字");
    field->set_hexpand(true);
    auto* submit = QuietActionButton::withTitle("搜索");
    QuietUI::configure(*submit);
    submit->setQuietStyle(Style::text);
    submit->setContentTintColor(QuietUI::red());
    submit->setFixedSize(76, 36);
    search->append(*lens);
    search->append(*field);
    search->append(*submit);
    search->setEditing(editing);
    column->append(*search);
  }

  // A failure bar: texts on the left take the spare width, and the actions stay on the right.
  auto* failure = Gtk::make_managed<QuietSurfaceStack>();
  failure->setEdgeInsets(12, 18, 12, 18);
  failure->setSpacing(16);
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
  auto* title = Gtk::make_managed<QuietLabel>("暂时无法连接小红书");
  title->setFont(QuietUI::systemFont(14, Pango::Weight::SEMIBOLD));
  title->setTextColor(QuietPalette::label());
  title->set_xalign(0);
  auto* guidance = Gtk::make_managed<QuietLabel>("检查网络后重试，输入和登录不会被清除。");
  guidance->setFont(QuietUI::systemFont(12));
  guidance->setTextColor(QuietPalette::secondaryLabel());
  guidance->set_xalign(0);
  texts->append(*title);
  texts->append(*guidance);
  texts->set_hexpand(true);
  auto* actions = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  auto* primary = QuietButton::withTitle("重新载入");
  QuietUI::configure(*primary);
  primary->setQuietStyle(Style::outlined);
  primary->setContentTintColor(QuietUI::red());
  auto* browser = QuietButton::withTitle("在浏览器打开");
  QuietUI::configure(*browser, std::string("arrow.up.right.square"));
  actions->append(*primary);
  actions->append(*browser);
  actions->append(*toolbarButton("更多恢复选项", "ellipsis"));
  actions->append(*toolbarButton("收起提示", "xmark"));
  failure->append(*texts);
  failure->append(*actions);
  column->append(*failure);

  auto* find = Gtk::make_managed<QuietSurfaceStack>();
  find->setEdgeInsets(6, 16, 6, 16);
  find->setSpacing(8);
  // The expanding spacer pushes the find field, the count and the buttons to the bar's right end.
  auto* spacer = Gtk::make_managed<Gtk::Box>();
  spacer->set_hexpand(true);
  auto* findField = Gtk::make_managed<Gtk::SearchEntry>();
  findField->property_placeholder_text() = "查找笔记文字";
  findField->set_size_request(320, -1);
  auto* status = caption("3 / 12", 12);
  find->append(*spacer);
  find->append(*findField);
  find->append(*status);
  find->append(*toolbarButton("上一处", "chevron.up"));
  find->append(*toolbarButton("下一处", "chevron.down"));
  find->append(*toolbarButton("关闭查找", "xmark"));
  column->append(*find);

  auto* footer = Gtk::make_managed<QuietSurfaceStack>();
  footer->set_size_request(-1, 46);
  auto* items = Gtk::make_managed<QuietFloatingControls>(Gtk::Orientation::HORIZONTAL, 4);
  items->set_homogeneous(true);
  items->set_halign(Gtk::Align::CENTER);
  items->set_valign(Gtk::Align::CENTER);
  // The seven homogeneous footer items share the 650 width equally.
  items->set_size_request(650, -1);
  footer->stack().set_halign(Gtk::Align::CENTER);
  footer->stack().set_valign(Gtk::Align::CENTER);
  footer->stack().set_hexpand(true);
  const std::pair<const char*, const char*> entries[] = {{"主页", "house"},      {"点点", "bubble.left"},
                                                         {"视频", "play.rectangle"}, {"发布", "plus.square"},
                                                         {"提醒", "bell"},       {"消息", "ellipsis.bubble"},
                                                         {"我", "person.crop.circle"}};
  int index = 0;
  for (const auto& [label, symbol] : entries) {
    auto* b = QuietActionButton::withTitle(label);
    QuietUI::configure(*b, std::string(symbol), 16);
    b->setQuietStyle(Style::text);
    b->setFont(QuietUI::systemFont(12));
    b->setFixedSize(std::nullopt, 32);
    // Only the first entry is selected and tinted red; the rest use the label colour.
    const bool selected = index++ == 0;
    b->setOn(selected);
    b->setContentTintColor(selected ? QuietUI::red() : QuietPalette::label());
    items->append(*b);
  }
  footer->append(*items);
  column->append(*footer);

  // The floating footer of focus mode.
  auto* floating = Gtk::make_managed<QuietFloatingControls>(Gtk::Orientation::HORIZONTAL, 48);
  floating->set_halign(Gtk::Align::CENTER);
  floating->set_homogeneous(true);
  // Reuses the first two footer entries for the focus-mode tabs, with the first one on.
  for (int i = 0; i < 2; ++i) {
    auto* b = QuietActionButton::withTitle(entries[i].first);
    QuietUI::configure(*b, std::string(entries[i].second), 16);
    b->setQuietStyle(Style::focusTab);
    b->setFont(QuietUI::systemFont(12));
    b->setOn(i == 0);
    b->setContentTintColor(i == 0 ? QuietUI::red() : QuietPalette::label());
    b->setFixedSize(100, 32);
    floating->append(*b);
  }
  auto* top = Gtk::make_managed<QuietFloatingButton>();
  QuietUI::configure(*top, std::string("arrow.up.to.line"), 16);
  top->setImagePosition(QuietImagePosition::imageOnly);
  top->setFixedSize(36, 36);
  auto* video = QuietFloatingButton::withTitle("下载视频");
  QuietUI::configure(*video, std::string("arrow.down.to.line"), 14);
  video->setFixedSize(std::nullopt, 36);
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 16);
  row->append(*floating);
  row->append(*top);
  row->append(*video);
  column->append(*row);

  kittest::showAndSettle(win);
  win.unset_focus();
  kittest::settle(30);
  const auto shot = shoot(*surface, "bars-and-footer");
  expectMarks(shot, *title, *surface, "failure title");
  expectMarks(shot, *guidance, *surface, "failure guidance");
  expectMarks(shot, *primary, *surface, "reload button");
  // The threshold is 100 rather than the default 20, since the footer holds seven items.
  expectMarks(shot, *items, *surface, "footer items", 100);
  expectMarks(shot, *video, *surface, "floating download button");
  expectDarkerInDark(*surface, GRAPHENE_RECT_INIT(2, 2, 12, 12), "surface");
}

TEST_P(KitScreenshots, Panels) {
  auto& win = window(600, 420);
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 20);
  box->set_margin(20);
  // The controllers are held by shared_ptr for the whole test, so their views outlive the
  // rendering; the reading controller's callbacks do nothing.
  auto focus = std::make_shared<FocusControlController>("咖啡探店", FocusMode::active, true, false, 0);
  auto reading = std::make_shared<ReadingControlController>(
      Json{{"readingText", "medium"}, {"readingTheme", "system"}}, false, true, [](const Json&) {}, [](bool) {},
      [] {});
  box->append(focus->view());
  box->append(reading->view());
  focus->view().set_valign(Gtk::Align::START);
  reading->view().set_valign(Gtk::Align::START);
  win.set_child(*box);
  kittest::showAndSettle(win);
  focus->focusFirst();
  // The longer settle gives the focus change time to be drawn before the shot.
  kittest::settle(60);
  const auto shot = shoot(*box, "panels");
  expectMarks(shot, focus->view(), *box, "focus panel", 100);
  expectMarks(shot, reading->view(), *box, "reading panel", 100);
  // The place compared is the reading panel's own rectangle within the box.
  expectDarkerInDark(*box, bounds(reading->view(), *box), "reading panel");
}

// The kit's symbols in `folder` (every "<name>-symbolic.svg"), by name.
std::vector<std::string> symbolNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  const std::string suffix = "-symbolic.svg";
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string file = entry.path().filename().string();
    if (file.size() > suffix.size() && file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0)
      names.push_back(file.substr(0, file.size() - suffix.size()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Draws every source symbol tinted as a label, 12 to a row, and checks that each one shows.
TEST_P(KitScreenshots, Symbols) {
  auto& win = window(560, 200);
  auto* surface = Gtk::make_managed<QuietSurface>();
  auto* grid = Gtk::make_managed<Gtk::Grid>();
  grid->set_row_spacing(14);
  grid->set_column_spacing(18);
  grid->set_margin(16);
  surface->append(*grid);
  win.set_child(*surface);
  const std::vector<std::string> names = symbolNames(QuietUI::symbolFolder());
  // At least 35 symbols are required, so an empty or wrong folder fails here instead of passing
  // with nothing to check.
  ASSERT_GE(names.size(), 35u);
  std::vector<std::pair<std::string, QuietImageView*>> images;
  int i = 0;
  for (const auto& name : names) {
    auto* image = Gtk::make_managed<QuietImageView>();
    images.emplace_back(name, image);
    image->setImage(QuietUI::symbol(name, 16));
    image->setTint(QuietPalette::label());
    image->setSize(24, 24);
    image->set_tooltip_text(name);
    // Symbol i goes to column i % 12 and row i / 12; for example i = 36 goes to row 3, column 0.
    grid->attach(*image, i % 12, i / 12);
    ++i;
  }
  kittest::showAndSettle(win);
  const auto shot = shoot(*surface, "symbols");
  // Only 8 marked pixels are needed, since each cell is a 24×24 symbol drawn at 16.
  for (const auto& [name, image] : images) expectMarks(shot, *image, *surface, name, 8);
  expectDarkerInDark(*surface, GRAPHENE_RECT_INIT(2, 2, 8, 8), "surface");
}

// The build's PNGs of the symbols (in the bundle's icons folder) are what the
// symbols are read from at the sizes the interface uses, and they draw exactly
// as the SVGs do in every state a button tints them for.
TEST_P(KitScreenshots, PrerenderedSymbolsDrawAsTheirSvgs) {
  // The bundle's location comes only from MRF_BINARY_DIR; without it the test stops here.
  const char* binary = std::getenv("MRF_BINARY_DIR");
  ASSERT_NE(binary, nullptr);
  const auto bundled = std::filesystem::path(binary) / "Marrowfinch.app/Contents/Resources/icons";
  ASSERT_TRUE(std::filesystem::is_directory(bundled / "symbolic")) << bundled;
  const auto source = QuietUI::symbolFolder();
  const std::vector<std::string> names = symbolNames(source);
  ASSERT_GE(names.size(), 35u);
  // Size 12 is left out on purpose: the check after the size loop expects it to fall back to the
  // SVG.
  const double sizes[] = {11, 14, 15, 16};

  // Gives an empty string when the symbol is not an icon paintable or has no file, which makes the
  // suffix checks fail with the name and size in the message.
  auto fileOf = [](const std::string& name, double size) {
    auto icon = std::dynamic_pointer_cast<Gtk::IconPaintable>(QuietUI::symbol(name, size));
    return icon && icon->get_file() ? icon->get_file()->get_path() : std::string();
  };
  auto endsWith = [](const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
  };
  // From here on the symbols are read from the bundle, until source is set back further down; if
  // an assertion stops the test first, the next SetUp resets the folder.
  QuietUI::setSymbolFolder(bundled);
  for (const auto& name : names) {
    for (double size : sizes) EXPECT_TRUE(endsWith(fileOf(name, size), ".symbolic.png")) << name << " at " << size;
    EXPECT_TRUE(endsWith(fileOf(name, 12), "-symbolic.svg")) << name << ": a size the build did not render";
  }

  // Every symbol at every size, each in one of the states a button draws.
  auto& win = window(900, 520);
  // Each call builds a new grid and replaces the window's child, so both shots have the same
  // layout. Cell i has column i % 32 and state i % 4. With four sizes, i is 4 × symbol index +
  // size index, so the state follows the size: 11 plain, 14 disabled, 15 highlighted, 16 toggled
  // on.
  auto render = [&](const std::filesystem::path& folder, const std::string& shot) {
    QuietUI::setSymbolFolder(folder);
    auto* surface = Gtk::make_managed<QuietSurface>();
    auto* grid = Gtk::make_managed<Gtk::Grid>();
    grid->set_margin(8);
    surface->append(*grid);
    int i = 0;
    for (const auto& name : names)
      for (double size : sizes) {
        auto* b = Gtk::make_managed<QuietButton>();
        QuietUI::configure(*b, name, size);
        b->setFixedSize(22, 22);
        switch (i % 4) {
          case 1: b->setEnabled(false); break;
          case 2: b->highlight(true); break;
          case 3: b->setToggles(true); b->setOn(true); break;
          default: break;
        }
        grid->attach(*b, i % 32, i / 32);
        ++i;
      }
    win.set_child(*surface);
    kittest::showAndSettle(win);
    kittest::awaitFrame(*surface);
    return shoot(*surface, shot);
  };
  const auto png = render(bundled, "symbols-prerendered");
  const auto svg = render(source, "symbols-svg");
  QuietUI::setSymbolFolder(source);
  // The two shots must match in size before any pixel can be compared.
  ASSERT_EQ(png.width(), svg.width());
  ASSERT_EQ(png.height(), svg.height());
  // Guards against both shots being blank: at least 1000 pixels must stand out from the background
  // by more than 0.1.
  EXPECT_GE(png.markedPixels(0, 0, png.width(), png.height(), 0.1), 1000);
  int differing = 0;
  for (int y = 0; y < png.height(); ++y)
    for (int x = 0; x < png.width(); ++x) {
      const auto a = png.at(x, y), b = svg.at(x, y);
      // The comparison is exact on every channel, with no tolerance.
      if (a.r != b.r || a.g != b.g || a.b != b.b || a.a != b.a) ++differing;
    }
  EXPECT_EQ(differing, 0) << "pixels that differ between the PNGs and the SVGs";
}

// The pixels a symbol paintable draws at `size` (its one texture), premultiplied BGRA.
std::vector<guchar> texturePixels(GdkPaintable* image, int size) {
  GtkSnapshot* probe = gtk_snapshot_new();
  gdk_paintable_snapshot(image, GDK_SNAPSHOT(probe), size, size);
  GskRenderNode* node = gtk_snapshot_free_to_node(probe);
  GskRenderNode* drawn = node;
  if (drawn && gsk_render_node_get_node_type(drawn) == GSK_COLOR_MATRIX_NODE) drawn = gsk_color_matrix_node_get_child(drawn);
  std::vector<guchar> pixels;
  if (drawn && gsk_render_node_get_node_type(drawn) == GSK_TEXTURE_NODE) {
    GdkTexture* texture = gsk_texture_node_get_texture(drawn);
    const int w = gdk_texture_get_width(texture), h = gdk_texture_get_height(texture);
    pixels.resize(static_cast<std::size_t>(w) * h * 4);
    gdk_texture_download(texture, pixels.data(), static_cast<gsize>(w) * 4);
  }
  if (node) gsk_render_node_unref(node);
  return pixels;
}

// The window buttons' symbols the build rendered are the default theme's own
// at the chrome's size, at both scales, and ship with the theme's licence
// notice beside them; a theme it did not render has none.
TEST(KitWindowSymbols, PrerenderedOnesMatchTheThemesIcons) {
  // There is no fixture here, so the test prepares the kit itself.
  kittest::prepareKit();
  const char* binary = std::getenv("MRF_BINARY_DIR");
  ASSERT_NE(binary, nullptr);
  const auto source = QuietUI::symbolFolder();
  const auto bundled = std::filesystem::path(binary) / "Marrowfinch.app/Contents/Resources/icons";
  const auto notice = bundled / "window/Adwaita/NOTICE";
  ASSERT_TRUE(std::filesystem::is_regular_file(notice)) << notice;
  const std::string noticeText = test::readFile(notice);
  // The bundled notice must be byte-for-byte the source tree's notice.
  EXPECT_EQ(noticeText, test::readFile(test::resourcePath("icons/window/Adwaita/NOTICE")));
  // The notice must contain the licence's web address.
  EXPECT_NE(noticeText.find("https://creativecommons.org/licenses/by-sa/3.0/"), std::string::npos);
  QuietUI::setSymbolFolder(bundled);
  // A theme object of the test's own, set to the default theme, gives the icons the bundled ones
  // are compared with.
  GtkIconTheme* theme = gtk_icon_theme_new();
  gtk_icon_theme_set_theme_name(theme, "Adwaita");
  for (const char* name : {"window-close-symbolic", "window-minimize-symbolic", "window-maximize-symbolic",
                           "window-restore-symbolic"})
    for (int scale : {1, 2}) {
      auto rendered = QuietUI::windowSymbol("Adwaita", name, 10, scale);
      ASSERT_TRUE(rendered) << name << " at scale " << scale;
      // The file the chrome reads lies in a pixel-size folder beside the notice, which names the icon.
      auto file = std::dynamic_pointer_cast<Gtk::IconPaintable>(rendered);
      ASSERT_TRUE(file && file->get_file()) << name;
      // The file's grandparent must be the notice's folder, so its path is the theme folder, then
      // a size folder, then the file.
      EXPECT_EQ(std::filesystem::path(file->get_file()->get_path()).parent_path().parent_path(), notice.parent_path())
          << name;
      EXPECT_NE(noticeText.find(name), std::string::npos) << name << " is not in the notice";
      GtkIconPaintable* looked =
          gtk_icon_theme_lookup_icon(theme, name, nullptr, 10, scale, GTK_TEXT_DIR_LTR, GtkIconLookupFlags(0));
      const auto expected = texturePixels(GDK_PAINTABLE(looked), 10);
      g_object_unref(looked);
      // For example, at scale 2 the lookup must give 20 × 20 × 4 = 1600 bytes.
      EXPECT_EQ(expected.size(), std::size_t(10 * scale) * (10 * scale) * 4) << name;
      EXPECT_TRUE(texturePixels(rendered->gobj(), 10) == expected) << name << " at scale " << scale;
    }
  g_object_unref(theme);
  // No symbol may come back for a theme the build did not render, or for a size it did not render.
  EXPECT_FALSE(QuietUI::windowSymbol("HighContrast", "window-close-symbolic", 10, 1));
  EXPECT_FALSE(QuietUI::windowSymbol("Adwaita", "window-close-symbolic", 12, 1));
  QuietUI::setSymbolFolder(source);
}

// Gives the parameterised tests a "light" or "dark" suffix in their names.
std::string appearanceName(const ::testing::TestParamInfo<AppearanceChoice>& param) {
  return param.param == AppearanceChoice::dark ? "dark" : "light";
}

// Every KitScreenshots test runs twice, once in the light appearance and once in the dark.
INSTANTIATE_TEST_SUITE_P(Appearances, KitScreenshots,
                         ::testing::Values(AppearanceChoice::light, AppearanceChoice::dark),
                         appearanceName);

}  // namespace
}  // namespace mrf
