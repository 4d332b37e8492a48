// Screenshots of the download bubble (busy and done), the More menu, the find
// bar and the open, focused search editor, light and dark, into
// build/screenshots/; each checked for what a person would see in it.
#include <fstream>

#include "platform/gui/Appearance.h"
#include "tests/workspace/WorkspaceHarness.h"

namespace mrf {
namespace {

struct Scan {
  int width = 0, height = 0;
  std::vector<guchar> bgra;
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
