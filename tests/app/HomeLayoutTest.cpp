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
// The small window at its minimum (400 x 480) under the failure and find
// bars, under the failure bar alone, and under the find bar; the small
// window's own width with a bar; the standard window at its minimum (760 x
// 600) under both bars and under the failure bar; the standard window's size.
const ViewSize sizes[] = {{400, 240}, {400, 300}, {400, 390}, {440, 400}, {440, 560},
                          {760, 330}, {760, 380}, {760, 510}, {860, 690}, {1280, 860}};

// What a person would find wrong with the page as it lies, one line each,
// and how many parts were looked at.
const std::string problemsScript = R"JS(
const inset = )JS" + std::to_string(footerInset) + R"JS(;
const problems = [];
const root = document.documentElement;
const parts = [...document.querySelectorAll(
  '#mark, h1, .tagline, #search, #feedback, #resume, .hints > span, #open-settings, #toggle-window')]
  .filter((el) => el.getClientRects().length && el.getBoundingClientRect().height > 0 &&
                  (el.id !== 'feedback' || el.textContent));
const name = (el) => el.id || el.className || el.textContent.trim().slice(0, 12);
scrollTo(0, 0);
const place = (el) => { const r = el.getBoundingClientRect(); return {left: r.left, right: r.right, top: r.top + scrollY, bottom: r.bottom + scrollY}; };
const boxes = parts.map(place);
if (root.scrollWidth > root.clientWidth) problems.push('the page scrolls sideways by ' + (root.scrollWidth - root.clientWidth));
const bottomEnd = root.scrollHeight - inset;
parts.forEach((el, i) => {
  const b = boxes[i];
  if (b.top < -0.5) problems.push(name(el) + ' starts ' + -b.top + ' px above the top');
  if (b.left < -0.5 || b.right > root.clientWidth + 0.5) problems.push(name(el) + ' lies outside the width: ' + b.left + '..' + b.right);
  if (b.bottom > bottomEnd + 0.5) problems.push(name(el) + ' never leaves the footer band: ends at ' + b.bottom + ' of ' + bottomEnd);
  if (b.bottom - b.top > innerHeight - inset) problems.push(name(el) + ' is taller than the free view');
  for (let j = 0; j < i; ++j) {
    const o = boxes[j];
    const w = Math.min(b.right, o.right) - Math.max(b.left, o.left), h = Math.min(b.bottom, o.bottom) - Math.max(b.top, o.top);
    if (w > 0.5 && h > 0.5) problems.push(name(el) + ' overlaps ' + name(parts[j]) + ' by ' + Math.round(w) + ' x ' + Math.round(h));
  }
});
// The top row: its buttons side by side, above everything else.
const row = ['open-settings', 'toggle-window'].map((id) => place(document.getElementById(id)));
if (Math.abs(row[0].top - row[1].top) > 0.5) problems.push('the top row breaks into two lines');
parts.forEach((el, i) => {
  if (el.closest('footer')) return;
  if (boxes[i].top < Math.max(row[0].bottom, row[1].bottom) - 0.5) problems.push(name(el) + ' is beside the top row');
});
// The search form shows at once, clear of the floating navigation.
const form = place(document.getElementById('search'));
if (form.bottom > innerHeight - inset + 0.5) problems.push('the search form is not in view at first: ends at ' + form.bottom);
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
      EXPECT_GE(answer.value("checked", 0), 6) << answer.dump();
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
