// The settings and privacy pages in their real windows, at the settings
// window's minimum, its small-mode size and its standard size, light and
// dark: every control within the width and reachable by scrolling, no text
// squeezed into a column of single characters. Each view is written to
// $MRF_BINARY_DIR/screenshots for a person to look at.
#include "tests/app/SettingsPageHarness.h"
#include "tests/support/gui/ScriptCall.h"
#include "tests/support/gui/ViewSnapshot.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace mrf {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct WindowSize {
  int width, height;
  bool sideBySide;  // the sidebar beside the content, as at the standard size
};
// The minimum, the small mode's size, both sides of the sidebar's breakpoint, the standard size.
const std::vector<WindowSize> sizes = {
    {400, 500, false}, {440, 640, false}, {680, 560, false}, {681, 560, true}, {860, 780, true}};
const std::vector<std::string> categories = {"focus", "reading", "downloads", "app"};

// What a person would find wrong with the page as it lies: one line each,
// and how many controls and texts were looked at. `controls` and `texts`
// select what must fit; `scroller` is the element that scrolls them.
std::string problemsScript(const std::string& controls, const std::string& texts, const std::string& scroller) {
  return "const scroller = document.querySelector('" + scroller + "');"
         "const problems = [];"
         "const checked = {controls: 0, texts: 0};"
         "const name = (el) => (el.getAttribute('aria-label') || el.textContent || el.className).trim().slice(0, 24);"
         "if (document.documentElement.scrollWidth > innerWidth) problems.push('the page scrolls sideways');"
         // A box that clips or scrolls its content sideways hides part of it.
         "for (const el of document.querySelectorAll('*')) {"
         "  if (el.getClientRects().length && getComputedStyle(el).overflowX !== 'visible' && el.scrollWidth > el.clientWidth + 1)"
         "    problems.push(el.tagName + '.' + el.className + ' cuts off ' + (el.scrollWidth - el.clientWidth) + ' px sideways');"
         "}"
         "for (const el of document.querySelectorAll('" + controls + "')) {"
         "  if (!el.getClientRects().length) continue;"
         "  ++checked.controls;"
         "  el.scrollIntoView({block: 'nearest', inline: 'nearest'});"
         "  const r = el.getBoundingClientRect();"
         "  let box = {left: 0, top: 0, right: document.documentElement.clientWidth, bottom: innerHeight};"
         "  if (scroller.contains(el) && scroller !== document.documentElement) {"
         "    const s = scroller.getBoundingClientRect();"
         "    box = {left: s.left, top: s.top, right: s.left + scroller.clientLeft + scroller.clientWidth,"
         "           bottom: s.top + scroller.clientTop + scroller.clientHeight};"
         "  }"
         "  if (r.left < box.left - 0.5 || r.right > box.right + 0.5)"
         "    problems.push(name(el) + ': ' + r.left + '..' + r.right + ' outside ' + box.left + '..' + box.right);"
         "  else if (r.top < box.top - 0.5 || r.bottom > box.bottom + 0.5) problems.push(name(el) + ': not scrolled into view');"
         "  else if (!el.closest('[disabled]')) {"
         "    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
         "    if (!hit || !el.contains(hit)) problems.push(name(el) + ': covered by ' + (hit ? hit.tagName + '.' + hit.className : 'nothing'));"
         "  }"
         "}"
         "for (const el of document.querySelectorAll('" + texts + "')) {"
         "  const text = el.textContent.trim();"
         "  if (!text || !el.getClientRects().length) continue;"
         "  ++checked.texts;"
         "  const style = getComputedStyle(el);"
         "  const line = parseFloat(style.lineHeight) || parseFloat(style.fontSize) * 1.2;"
         "  const lines = Math.max(1, Math.round(el.getBoundingClientRect().height / line));"
         "  if (text.length / lines < Math.min(text.length, 8))"
         "    problems.push(name(el) + ': ' + text.length + ' characters on ' + lines + ' lines');"
         "}"
         "scroller.scrollTop = 0;"
         "return {problems, checked};";
}

// The layout test's findings must have looked at something, or they say nothing.
void expectNoProblems(const Json& answer) {
  EXPECT_EQ(answer.value("problems", Json()), Json::array());
  const Json checked = answer.value("checked", Json::object());
  EXPECT_GT(checked.value("controls", 0), 0) << answer.dump();
  EXPECT_GT(checked.value("texts", 0), 0) << answer.dump();
}

// Cards whose rows follow two rules: a control beside its text at the right
// edge in one row, under its text at the left in another.
const std::string mixedCardsScript =
    "const mixed = [];"
    "for (const card of document.querySelectorAll('main section[shown] .group')) {"
    "  const ways = new Set();"
    "  for (const row of card.querySelectorAll(':scope > .row')) {"
    "    const text = row.querySelector(':scope > .text'), control = row.lastElementChild;"
    "    if (!text || control === text) continue;"
    "    const t = text.getBoundingClientRect(), c = control.getBoundingClientRect();"
    "    ways.add(c.top >= t.bottom - 0.5 ? (Math.abs(c.left - t.left) < 0.5 ? 'under' : 'under, not at the left')"
    "                                     : 'beside');"
    "  }"
    "  if (ways.size > 1 || ways.has('under, not at the left'))"
    "    mixed.push(card.previousElementSibling.textContent + ': ' + [...ways].join(' and '));"
    "}"
    "return mixed;";

const std::string settingsControls = "nav button, main section[shown] :is(button, .switch, a)";
const std::string settingsTexts = "main section[shown] :is(h2, .lead, h3, .name, .detail)";

fs::path screenshotFile(const std::string& name) {
  const char* binary = std::getenv("MRF_BINARY_DIR");
  const fs::path folder = fs::path(binary ? binary : ".") / "screenshots";
  fs::create_directories(folder);
  return folder / (name + ".png");
}

void saveScreenshot(WebKitWebView* view, const std::string& name) {
  GdkTexture* texture = test::snapshotView(view);
  ASSERT_NE(texture, nullptr) << name;
  EXPECT_TRUE(gdk_texture_save_to_png(texture, screenshotFile(name).c_str())) << name;
  g_object_unref(texture);
}

// Sizes the window and waits until the page lays itself out for it.
bool resize(GtkWindow* window, WebKitWebView* view, const WindowSize& size) {
  gtk_window_set_default_size(window, size.width, size.height);
  const std::string width = std::to_string(size.width);
  return test::runUntil(
      [&] { return test::callFunction(view, "return window.innerWidth;").json == width; }, 10s);
}

class SettingsLayout : public ::testing::TestWithParam<bool> {
 protected:
  Json call(WebKitWebView* view, const std::string& body) {
    const test::ScriptAnswer answer = test::callFunction(view, body);
    EXPECT_TRUE(answer.answered && !answer.error) << body << ": " << answer.error.value_or("no answer");
    return json::tryParse(answer.json, {.allowTopLevelScalar = true}).value_or(Json());
  }
  bool shows(WebKitWebView* view, const std::string& condition) {
    return test::runUntil([&] { return call(view, "return Boolean(" + condition + ");") == Json(true); }, 10s);
  }
  const char* appearance() const { return GetParam() ? "dark" : "light"; }
};

TEST_P(SettingsLayout, EveryCategoryFitsTheWindowFromItsMinimumUp) {
  test::SettingsPageHarness h;
  h.host.dark = GetParam();
  h.host.composedDiagnostics = true;
  // A chosen folder deep enough that its path needs several lines in a narrow window.
  const fs::path folder = h.host.folder_.path() / "图片" / "小红书收藏" / "2026" / "周末咖啡与露营灵感合集" /
                          "very-long-folder-name-without-any-spaces-0123456789";
  fs::create_directories(folder);
  h.host.mediaDownloadFolder()->select(folder);

  WebKitWebView* view = h.openSettingsPage();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(shows(view, std::string("document.documentElement.hasAttribute('dark') === ") +
                              (GetParam() ? "true" : "false")));
  for (const WindowSize& size : sizes) {
    const std::string sizeName = std::to_string(size.width) + "x" + std::to_string(size.height);
    SCOPED_TRACE(sizeName + " " + appearance());
    ASSERT_TRUE(resize(h.windows->settingsWindow(), view, size));
    for (const std::string& category : categories) {
      SCOPED_TRACE(category);
      call(view, "window.__mrfMacReceive({settingsCategory: '" + category + "'}); return 0;");
      ASSERT_TRUE(shows(view, "document.getElementById('" + category + "').hasAttribute('shown') && "
                              "document.querySelector('nav [data-category=" + category + "]').hasAttribute('selected')"));
      if (category == "downloads") {
        ASSERT_TRUE(shows(view, "document.getElementById('folder-path').textContent === " +
                                    Json(folder.string()).dump()));
      }
      if (category == "app") {
        ASSERT_TRUE(shows(view, "document.getElementById('installation-detail').textContent.length > 12 && "
                                "document.getElementById('diagnostics').textContent.length > 20"));
      }
      expectNoProblems(call(view, problemsScript(settingsControls, settingsTexts, "main")));
      EXPECT_EQ(call(view, mixedCardsScript), Json::array());
      // The sidebar stays beside the content where both fit, and goes above it where they do not.
      EXPECT_EQ(call(view, "const n = document.querySelector('nav').getBoundingClientRect(),"
                           " m = document.querySelector('main').getBoundingClientRect();"
                           "return n.right <= m.left + 0.5 ? 'beside' : n.bottom <= m.top + 0.5 ? 'above' : 'over';"),
                std::string(size.sideBySide ? "beside" : "above"));
      const std::string shot = "settings-page-" + sizeName + "-" + appearance() + "-" + category;
      test::runFor(300ms);  // switches that just learnt their value finish sliding
      saveScreenshot(view, shot);
      // The rest of a category taller than the window, scrolled to its end.
      if (call(view, "const m = document.querySelector('main'); m.scrollTop = m.scrollHeight;"
                     "return m.scrollTop > 0;") == Json(true)) {
        test::runFor(200ms);
        saveScreenshot(view, shot + "-end");
        call(view, "document.querySelector('main').scrollTop = 0; return 0;");
      }
    }
  }
}

TEST_P(SettingsLayout, ThePrivacyPageFitsANarrowWindow) {
  test::SettingsPageHarness h;
  h.host.dark = GetParam();
  h.windows->openPrivacy();
  WebKitWebView* view = h.windows->privacyView();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(test::runUntil([&] { return !webkit_web_view_is_loading(view); }, 20s));
  // The privacy page has no bridge: the shell's appearance rule marks it.
  call(view, std::string("document.documentElement.toggleAttribute('dark', ") + (GetParam() ? "true" : "false") +
                 "); return 0;");
  for (const WindowSize& size : {WindowSize{400, 500, false}, WindowSize{760, 740, true}}) {
    const std::string sizeName = std::to_string(size.width) + "x" + std::to_string(size.height);
    SCOPED_TRACE(sizeName + " " + appearance());
    ASSERT_TRUE(resize(h.windows->privacyWindow(), view, size));
    // The page has no links or buttons: its mark and headings must lie in view.
    expectNoProblems(call(view, problemsScript("img, h1, h2", "h1, h2, p, li", "html")));
    saveScreenshot(view, "privacy-page-" + sizeName + "-" + appearance());
  }
}

INSTANTIATE_TEST_SUITE_P(Appearances, SettingsLayout, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "Dark" : "Light");
                         });

}  // namespace
}  // namespace mrf
