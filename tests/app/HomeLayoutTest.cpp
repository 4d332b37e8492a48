// The local home page in a real web view at the sizes that the smallest
// windows leave it when bars show above it, light and dark: no part over
// another, none above the top or beside the width, every part reachable by
// scrolling to where the native bottom navigation floating over the foot of
// the view leaves it free, and the top row of buttons on a line of its own.
// Each view is written to $MRF_BINARY_DIR/screenshots for a person to look at.
#include "tests/app/MainViewHarness.h"
#include "tests/support/gui/ViewSnapshot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace mrf {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The band at the foot of the view that the floating bottom navigation takes
// (32 high, 14 above the edge).
constexpr int footerInset = 46;

struct ViewSize {
  int width, height;
};
// As measured in the application (its window's frame takes 10 of the
// width): the small window at its minimum (400 x 480) under the failure and
// find bars, under the failure bar alone and under the find bar; the small
// window's own size with a bar; the standard window at its minimum (760 x
// 600) under both bars and under the failure bar; larger windows. 400 x 240
// and 760 x 330 are the sizes the bars' first report gave.
const ViewSize sizes[] = {{390, 238}, {400, 240}, {390, 300}, {390, 390}, {440, 400}, {430, 560},
                          {750, 300}, {760, 330}, {750, 380}, {750, 510}, {860, 690}, {1280, 860}};

// What a person would find wrong with the page as it lies, one line each,
// and how many parts were looked at. The page may scroll as a whole or in
// a box of its own; either way a part shows only inside what scrolls.
const std::string problemsScript = R"JS(
const inset = )JS" + std::to_string(footerInset) + R"JS(;
const problems = [];
const body = document.body;
const scroller = ['auto', 'scroll'].includes(getComputedStyle(body).overflowY) ? body : document.scrollingElement;
const parts = [...document.querySelectorAll(
  '#mark, h1, .tagline, #search, #feedback, #resume, .hints > span, #open-settings, #toggle-window')]
  .filter((el) => el.getClientRects().length && el.getBoundingClientRect().height > 0 &&
                  (el.id !== 'feedback' || el.textContent));
const name = (el) => el.id || el.className || el.textContent.trim().slice(0, 12);
scroller.scrollTop = 0;
scroller.scrollLeft = 0;
// Where the scroller shows its content, in the view.
const shownBox = () => {
  if (scroller === document.scrollingElement) return {left: 0, top: 0, right: innerWidth, bottom: innerHeight};
  const r = scroller.getBoundingClientRect();
  return {left: r.left + scroller.clientLeft, top: r.top + scroller.clientTop,
          right: r.left + scroller.clientLeft + scroller.clientWidth, bottom: r.top + scroller.clientTop + scroller.clientHeight};
};
const shown = shownBox();
const free = {top: Math.max(shown.top, 0), bottom: Math.min(shown.bottom, innerHeight - inset)};
// Places in the scrolled content: at rest, as laid out.
const place = (el) => { const r = el.getBoundingClientRect(); return {left: r.left, right: r.right, top: r.top - shown.top, bottom: r.bottom - shown.top, view: r}; };
const boxes = parts.map(place);
if (scroller.scrollWidth > scroller.clientWidth) problems.push('the page scrolls sideways by ' + (scroller.scrollWidth - scroller.clientWidth));
parts.forEach((el, i) => {
  const b = boxes[i];
  if (b.top < -0.5) problems.push(name(el) + ' starts ' + -b.top + ' px above the top');
  if (b.left < shown.left - 0.5 || b.right > shown.right + 0.5) problems.push(name(el) + ' lies outside the width: ' + b.left + '..' + b.right);
  // At rest: what shows of it stays out of the navigation's band.
  const top = Math.max(b.view.top, shown.top), bottom = Math.min(b.view.bottom, shown.bottom);
  if (bottom > top && bottom > innerHeight - inset + 0.5) problems.push(name(el) + ' shows under the bottom navigation, down to ' + bottom);
  for (let j = 0; j < i; ++j) {
    const o = boxes[j];
    const w = Math.min(b.right, o.right) - Math.max(b.left, o.left), h = Math.min(b.bottom, o.bottom) - Math.max(b.top, o.top);
    if (w > 0.5 && h > 0.5) problems.push(name(el) + ' overlaps ' + name(parts[j]) + ' by ' + Math.round(w) + ' x ' + Math.round(h));
  }
});
// Scrolled to: each part whole in the free space.
parts.forEach((el) => {
  el.scrollIntoView({block: 'nearest', inline: 'nearest'});
  const r = el.getBoundingClientRect();
  if (r.top < free.top - 0.5 || r.bottom > free.bottom + 0.5) problems.push(name(el) + ' cannot be scrolled clear of the bottom navigation: ' + r.top + '..' + r.bottom);
});
scroller.scrollTop = 0;
// The top row: its buttons side by side, above everything else.
const row = ['open-settings', 'toggle-window'].map((id) => place(document.getElementById(id)));
if (Math.abs(row[0].top - row[1].top) > 0.5) problems.push('the top row breaks into two lines');
parts.forEach((el, i) => {
  if (el.closest('footer')) return;
  if (boxes[i].top < Math.max(row[0].bottom, row[1].bottom) - 0.5) problems.push(name(el) + ' is beside the top row');
});
// The search form shows at once, clear of the bottom navigation.
const form = place(document.getElementById('search')).view;
if (form.bottom > free.bottom + 0.5) problems.push('the search form is not in view at first: ends at ' + form.bottom);
return {problems, checked: parts.length};
)JS";

fs::path screenshotFile(const std::string& name) {
  const char* binary = std::getenv("MRF_BINARY_DIR");
  const fs::path folder = fs::path(binary ? binary : ".") / "screenshots";
  fs::create_directories(folder);
  return folder / (name + ".png");
}

class HomeLayout : public ::testing::TestWithParam<bool> {
 protected:
  const char* appearance() const { return GetParam() ? "dark" : "light"; }
};

TEST_P(HomeLayout, EveryPartFitsBesideTheBottomNavigationAtTheSmallestViews) {
  test::MainViewHarness h;
  h.host.dark = GetParam();
  ASSERT_TRUE(h.load("marrowfinch://app/home.html"));
  h.bridge.send(Json::object(), h.view, false);
  ASSERT_TRUE(test::runUntil(
      [&] {
        return h.call("return document.documentElement.hasAttribute('dark');", nullptr) == Json(GetParam());
      },
      5s));
  struct State {
    const char* name;
    const char* script;  // puts the page in the state
  };
  // As it opens, and with every optional line showing: an error under the
  // field and the last search to resume.
  const State states[] = {
      {"", ""},
      {"-full",
       "const f = document.getElementById('feedback'); f.textContent = '分享文字太长，请只保留一条笔记链接。';"
       "f.setAttribute('error', '');"
       "document.getElementById('resume-text').textContent = '周末咖啡与露营灵感合集';"
       "document.getElementById('resume').setAttribute('shown', '');"},
  };
  for (const State& state : states) {
    h.call(std::string(state.script) + "return 0;", nullptr);
    for (const ViewSize& size : sizes) {
      const std::string sizeName = std::to_string(size.width) + "x" + std::to_string(size.height);
      SCOPED_TRACE(sizeName + " " + appearance() + state.name);
      ASSERT_TRUE(h.resize(size.width, size.height));
      const Json answer = h.call(problemsScript, nullptr);
      EXPECT_EQ(answer.value("problems", Json()), Json::array());
      // At least the mark, the question, the form and the two buttons of the top row.
      EXPECT_GE(answer.value("checked", 0), 5) << answer.dump();
      test::runFor(100ms);
      GdkTexture* texture = test::snapshotView(h.view);
      ASSERT_NE(texture, nullptr);
      EXPECT_TRUE(gdk_texture_save_to_png(
          texture, screenshotFile("home-page-" + sizeName + "-" + appearance() + state.name).c_str()));
      g_object_unref(texture);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Appearances, HomeLayout, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "Dark" : "Light");
                         });

}  // namespace
}  // namespace mrf
