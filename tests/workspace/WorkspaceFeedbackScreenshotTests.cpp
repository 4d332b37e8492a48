// Screenshots of the download bubble (busy and done), the More menu, the
// focus, reading and appearance popovers, the find bar and the open search
// editor with its logo, light and dark, into build/screenshots/; each checked
// for what a person would see in it.
#include <fstream>

#include "kit/QuietPalette.h"
#include "platform/gui/Appearance.h"
#include "tests/workspace/WorkspaceHarness.h"

namespace mrf {
namespace {

struct Scan {
  int width = 0, height = 0;
  std::vector<guchar> bgra;
  // Premultiplied BGRA of one pixel; none outside the picture.
  const guchar* at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return nullptr;
    return &bgra[(static_cast<size_t>(y) * width + x) * 4];
  }
  // Mean luminance (0..1) of a rectangle, unpremultiplied over black.
  double luminance(int x, int y, int w, int h) const {
    double sum = 0;
    int n = 0;
    for (int j = std::max(0, y); j < std::min(height, y + h); ++j)
      for (int i = std::max(0, x); i < std::min(width, x + w); ++i) {
        const guchar* p = &bgra[(static_cast<size_t>(j) * width + i) * 4];
        sum += (0.2126 * p[2] + 0.7152 * p[1] + 0.0722 * p[0]) / 255.0;
        ++n;
      }
    return n ? sum / n : 0;
  }
  // Pixels of a rectangle whose luminance differs from `background` by more than 0.35.
  int contrasting(int x, int y, int w, int h, double background) const {
    int n = 0;
    for (int j = std::max(0, y); j < std::min(height, y + h); ++j)
      for (int i = std::max(0, x); i < std::min(width, x + w); ++i) n += std::abs(luminance(i, j, 1, 1) - background) > 0.35;
    return n;
  }
};

Scan scan(const std::filesystem::path& png) {
  Scan out;
  GError* error = nullptr;
  GdkTexture* texture = gdk_texture_new_from_filename(png.c_str(), &error);
  EXPECT_NE(texture, nullptr) << (error ? error->message : "");
  g_clear_error(&error);
  if (!texture) return out;
  out.width = gdk_texture_get_width(texture);
  out.height = gdk_texture_get_height(texture);
  out.bgra.resize(static_cast<size_t>(out.width) * out.height * 4);
  gdk_texture_download(texture, out.bgra.data(), static_cast<gsize>(out.width) * 4);
  g_object_unref(texture);
  return out;
}

class FeedbackScreenshots : public test::WorkspaceHarness, public ::testing::WithParamInterface<AppearanceChoice> {
 protected:
  void SetUp() override {
    test::WorkspaceHarness::SetUp();
    Appearance::shared().setChoice(GetParam());
    window.set_decorated(false);
    show();
  }
  void TearDown() override {
    test::WorkspaceHarness::TearDown();
    Appearance::shared().setChoice(AppearanceChoice::system);
    kittest::settle(30);
  }
  bool dark() const { return GetParam() == AppearanceChoice::dark; }
  std::string name(const std::string& base) const { return base + (dark() ? "-dark" : "-light"); }
};

TEST_P(FeedbackScreenshots, DownloadBubbleBusyAndDone) {
  auto& c = *controller;
  c.showDownload("正在下载视频", "", std::nullopt, true, "2.4 MB / 8.0 MB", true);
  kittest::settle(200);
  auto busy = scan(kittest::renderToPng(c.downloadBanner, name("workspace-download-busy")));
  ASSERT_GT(busy.width, 150);
  // The bubble is dark in both appearances, with light text on it.
  const double fill = busy.luminance(busy.width / 2, 2, 4, 2);
  EXPECT_LT(fill, 0.3);
  EXPECT_GT(busy.contrasting(0, 0, busy.width, busy.height, fill), 40) << "title, progress and spinner drawn";

  std::filesystem::create_directories(dir / "下载");
  std::ofstream(dir / "下载" / "a.mp4") << "x";
  c.showDownload("已保存", "a.mp4", dir / "下载" / "a.mp4", false, std::nullopt, true);
  kittest::settle(200);
  auto done = scan(kittest::renderToPng(c.downloadBanner, name("workspace-download-done")));
  EXPECT_LT(done.luminance(done.width / 2, 2, 4, 2), 0.3);
  EXPECT_GT(done.contrasting(0, 0, done.width, done.height, fill), 80) << "title and the reveal button";
  EXPECT_TRUE(c.downloadReveal.get_visible());
}

TEST_P(FeedbackScreenshots, MoreMenu) {
  auto& c = *controller;
  onNote();
  c.showMoreMenu();
  kittest::settle(300);
  auto& popover = c.menus()->more.popover();
  auto menu = scan(kittest::renderToPng(popover, name("workspace-more-menu")));
  ASSERT_GT(menu.height, 200) << "every item of the menu";
  // A light menu in light, a dark one in dark, with item text in contrast.
  const double background = menu.luminance(menu.width / 2, menu.height / 2 - 2, 2, 2);
  if (dark()) {
    EXPECT_LT(menu.luminance(20, 20, menu.width - 40, menu.height - 40), 0.45);
  } else {
    EXPECT_GT(menu.luminance(20, 20, menu.width - 40, menu.height - 40), 0.6);
  }
  EXPECT_GT(menu.contrasting(0, 0, menu.width, menu.height, background), 200);
  c.menus()->more.popdown();
}

// The focus, reading and appearance popovers are the panel's surface up to
// their border: no ring of the theme's own popover colour around the panel.
TEST_P(FeedbackScreenshots, PopoversAreThePanelsSurfaceUpToTheirBorder) {
  auto& c = *controller;
  onNote();
  const QuietRGBA surface = QuietPalette::surface().resolve(dark() ? QuietAppearance::dark : QuietAppearance::light);
  struct Case {
    const char* shot;
    std::function<void()> open;
    Gtk::Popover* popover;
  };
  for (const Case& each : {Case{"workspace-popover-focus", [&] { c.showFocusMenu(); }, &c.focusPopover},
                           Case{"workspace-popover-reading", [&] { c.moreMenuAction("reading"); }, &c.readingPopover},
                           Case{"workspace-popover-appearance", [&] { c.moreMenuAction("appearance"); }, &c.readingPopover}}) {
    each.open();
    kittest::settle(300);
    ASSERT_TRUE(each.popover->get_visible()) << each.shot;
    auto shot = scan(kittest::renderToPng(*each.popover, name(each.shot)));
    // GTK's contents node: the rounded box inside the popover's shadow, under the arrow.
    Gtk::Widget* contents = each.popover->get_first_child();
    while (contents && std::string(gtk_widget_get_css_name(contents->gobj())) != "contents")
      contents = contents->get_next_sibling();
    ASSERT_NE(contents, nullptr);
    graphene_rect_t box;
    ASSERT_TRUE(gtk_widget_compute_bounds(contents->gobj(), GTK_WIDGET(each.popover->gobj()), &box));
    ASSERT_GT(box.size.width, 200) << each.shot;
    const int left = int(box.origin.x), top = int(box.origin.y);
    const int right = int(box.origin.x + box.size.width) - 1, bottom = int(box.origin.y + box.size.height) - 1;
    const int midX = left + int(box.size.width) / 2, midY = top + int(box.size.height) / 2;
    // Three pixels in from each side, past the one-pixel border and well
    // inside where the theme's 8 pixels of padding were.
    for (auto [x, y] : {std::pair{left + 3, midY}, std::pair{right - 3, midY}, std::pair{midX, top + 3},
                        std::pair{midX, bottom - 3}, std::pair{left + 14, top + 4}, std::pair{right - 14, bottom - 4}}) {
      const guchar* p = shot.at(x, y);
      ASSERT_NE(p, nullptr) << each.shot << " at " << x << "," << y;
      EXPECT_NEAR(p[2], surface.red * 255, 2) << each.shot << " at " << x << "," << y;
      EXPECT_NEAR(p[1], surface.green * 255, 2) << each.shot << " at " << x << "," << y;
      EXPECT_NEAR(p[0], surface.blue * 255, 2) << each.shot << " at " << x << "," << y;
    }
    c.closePopovers(false);
    kittest::settle(50);
  }
}

// The editor shows the bundle's own logo, the square mark, whole and
// unstretched in its 90 by 40 box: the picture's pixels in a centred 40 by 40
// square, the page's colour beside it.
TEST_P(FeedbackScreenshots, SearchEditorShowsTheBundlesLogoInItsBox) {
  auto& c = *controller;
  c.showSearchEditor();
  kittest::settle(300);
  auto shot = scan(kittest::renderToPng(c.searchPage, name("workspace-search-editor")));
  ASSERT_GT(shot.width, 300);
  auto logo = scan(test::bundleResourcePath("Web/assets/brand-logo.png"));
  ASSERT_GT(logo.width, 0);
  ASSERT_EQ(logo.width, logo.height);
  ASSERT_EQ(c.searchLogo().get_width(), 90);
  ASSERT_EQ(c.searchLogo().get_height(), 40);
  double bx = 0, by = 0;
  ASSERT_TRUE(c.searchLogo().translate_coordinates(c.searchPage, 0, 0, bx, by));
  const int boxX = int(std::lround(bx)), boxY = int(std::lround(by));
  const guchar* page = shot.at(2, 2);
  ASSERT_NE(page, nullptr);
  const int side = 40, left = boxX + (90 - side) / 2;

  // The picture over the page, sampled at pixel centres, against what the editor drew.
  int samples = 0, matching = 0, red = 0;
  for (int j = 1; j < side; j += 2)
    for (int i = 1; i < side; i += 2) {
      const guchar* drawn = shot.at(left + i, boxY + j);
      const guchar* source = logo.at(int((i + 0.5) * logo.width / side), int((j + 0.5) * logo.height / side));
      ASSERT_TRUE(drawn && source);
      int worst = 0;
      for (int k = 0; k < 3; ++k) {
        const double over = source[k] + page[k] * (255 - source[3]) / 255.0;
        worst = std::max(worst, int(std::abs(over - drawn[k])));
      }
      ++samples;
      matching += worst <= 40;
      red += drawn[2] > 200 && drawn[1] < 110 && drawn[0] < 130;
    }
  EXPECT_GE(matching, samples * 9 / 10) << "samples of the logo's square that show the picture's pixels";
  EXPECT_GT(red, samples / 3) << "the mark's red";
  // Beside the square the box shows the page: the picture is not stretched to 90.
  for (int x : {boxX + 2, boxX + 20, boxX + 70, boxX + 87})
    for (int y : {boxY + 5, boxY + 20, boxY + 35}) {
      const guchar* p = shot.at(x, y);
      ASSERT_NE(p, nullptr);
      EXPECT_NEAR(p[2], page[2], 2) << x << "," << y;
      EXPECT_NEAR(p[1], page[1], 2) << x << "," << y;
      EXPECT_NEAR(p[0], page[0], 2) << x << "," << y;
    }
}

TEST_P(FeedbackScreenshots, FindBar) {
  auto& c = *controller;
  onNote();
  c.showFind();
  c.findField.set_text("茶");
  c.findNext();
  page->evaluations.back().done(ScriptResult{Json{{"count", 3}, {"index", 1}, {"bounded", true}}, std::nullopt});
  kittest::settle(200);
  auto bar = scan(kittest::renderToPng(c.findBar, name("workspace-find-bar")));
  ASSERT_GT(bar.width, 300);
  const double surface = bar.luminance(bar.width - 4, bar.height / 2, 2, 2);
  EXPECT_EQ(dark(), surface < 0.4) << surface;
  EXPECT_GT(bar.contrasting(0, 0, bar.width, bar.height, surface), 60) << "field, status and buttons";
  EXPECT_EQ(c.findStatus.get_text().raw(), "1 / 3+");
}

TEST_P(FeedbackScreenshots, FocusedSearchEditorHasOneFieldLook) {
  auto& c = *controller;
  c.showSearchEditor();
  c.searchField.set_text("抹茶");
  c.searchField.grab_focus();
  kittest::settle(300);
  EXPECT_TRUE(c.searchField.has_css_class("mrf-plain-field"));
  // The entry's own magnifying glass is gone; the bar's symbol is the one.
  auto* first = c.searchField.get_first_child();
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(dynamic_cast<Gtk::Image*>(first) && first->get_visible());
  // The 14 px font reaches the text.
  auto* text = c.searchField.get_first_child();
  while (text && !GTK_IS_TEXT(text->gobj())) text = text->get_next_sibling();
  ASSERT_NE(text, nullptr);
  auto font = text->get_pango_context()->get_font_description();
  EXPECT_NEAR(font.get_size() / double(PANGO_SCALE) * (font.get_size_is_absolute() ? 1 : 96.0 / 72.0), 14, 0.6);

  auto bar = scan(kittest::renderToPng(c.searchBar, name("workspace-search-editor-focused")));
  ASSERT_GT(bar.width, 200);
  // No field frame or background of its own: the field's area beside the text
  // is the bar's own surface colour.
  double fx = 0, fy = 0;
  ASSERT_TRUE(c.searchField.translate_coordinates(c.searchBar, c.searchField.get_width() - 40, 2, fx, fy));
  double bx = 0, by = 0;
  ASSERT_TRUE(c.searchField.translate_coordinates(c.searchBar, c.searchField.get_width() - 40, -3, bx, by));
  EXPECT_NEAR(bar.luminance(int(fx), int(fy), 6, 2), bar.luminance(int(bx), int(by), 6, 1), 0.04);
  EXPECT_GT(bar.contrasting(0, 0, bar.width, bar.height, bar.luminance(int(bx), int(by), 6, 1)), 30) << "the text";
}

INSTANTIATE_TEST_SUITE_P(Appearances, FeedbackScreenshots,
                         ::testing::Values(AppearanceChoice::light, AppearanceChoice::dark),
                         [](const auto& param) { return param.param == AppearanceChoice::dark ? "dark" : "light"; });

}  // namespace
}  // namespace mrf
