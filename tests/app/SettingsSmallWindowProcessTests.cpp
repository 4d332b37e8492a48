// The settings window of the small window mode in the real application, light
// and dark: Ctrl+, opens it at its small size, the keys walk its categories in
// their order, and each category is photographed for a person to look at.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/app/AppProcess.h"

namespace mrf {
namespace {

using namespace std::chrono_literals;
using namespace apptest;

const std::string settingsTitle = "Marrowfinch设置";
const std::string appShown = "Marrowfinch installation preferences read\n";

class SettingsSmallWindow : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(startDisplay()) << "Xvfb did not start"; }
  static void TearDownTestSuite() { stopDisplay(); }
  const char* appearance() const { return GetParam() ? "dark" : "light"; }
};

// The share of pixels that differ between two pictures of the same size.
double changed(const Image& a, const Image& b) {
  if (a.width != b.width || a.height != b.height) return 1;
  std::size_t differing = 0;
  for (std::size_t i = 0; i < a.rgb.size(); i += 3)
    if (a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] || a.rgb[i + 2] != b.rgb[i + 2]) ++differing;
  return static_cast<double>(differing) / (static_cast<double>(a.width) * a.height);
}

// Mean luminance of a picture's pixels.
double luminance(const Image& image) {
  double sum = 0;
  for (std::size_t i = 0; i < image.rgb.size(); i += 3)
    sum += 0.2126 * image.rgb[i] + 0.7152 * image.rgb[i + 1] + 0.0722 * image.rgb[i + 2];
  return image.empty() ? -1 : sum / (static_cast<double>(image.width) * image.height);
}

TEST_P(SettingsSmallWindow, EveryCategoryThroughTheKeys) {
  AppProcess app;
  if (GetParam())
    app.user().dir().writeFile("config/Marrowfinch/user-defaults.json",
                               "{\"MarrowfinchWindowState.v1\":{\"readingTheme\":\"dark\"}}");
  ASSERT_TRUE(app.showHome()) << app.log();
  const std::string main = app.window();
  keys({"ctrl+shift+m"});
  ASSERT_TRUE(waitFor([&] { return windowSize(main).first < 700; }, 10s)) << windowSize(main).first;
  pause(500ms);

  keys({"ctrl+comma"});
  ASSERT_TRUE(waitFor([&] { return count(app.log(), "Marrowfinch settings category delivered: none\n") > 0; }, 20s))
      << app.log();
  ASSERT_TRUE(waitFor([] { return windowsNamed(settingsTitle).size() == 1; }, 10s));
  const std::string settings = windowsNamed(settingsTitle).front();
  EXPECT_EQ(windowSize(settings), std::make_pair(440, 640));
  run({"/usr/bin/xdotool", "windowactivate", "--sync", settings});
  pause(800ms);

  // From the top of the page each Tab reaches the next category's button,
  // whose Return shows it; 软件与隐私 reads the installation preferences.
  const std::vector<std::string> categories = {"focus", "reading", "downloads", "app"};
  Image previous;
  for (const std::string& category : categories) {
    SCOPED_TRACE(category);
    const std::size_t appShownBefore = count(app.log(), appShown);
    keys({"Tab", "Return"}, 150ms);
    pause(1000ms);  // the category reads its values and paints
    if (category == "app") {
      EXPECT_TRUE(waitFor([&] { return count(app.log(), appShown) > appShownBefore; }, 10s)) << app.log();
      pause(500ms);
    } else {
      EXPECT_EQ(count(app.log(), appShown), appShownBefore);
    }
    const Image shot = capture(buildDir() / "screenshots" /
                                   ("app-settings-small-" + std::string(appearance()) + "-" + category + ".png"),
                               frameOf(settings));
    ASSERT_FALSE(shot.empty());
    if (GetParam()) {
      EXPECT_LT(luminance(shot), 80);
    } else {
      EXPECT_GT(luminance(shot), 170);
    }
    // Each category shows something of its own (the first one was already there).
    if (!previous.empty()) {
      EXPECT_GT(changed(previous, shot), 0.05);
    }
    previous = shot;
  }
  EXPECT_EQ(count(app.log(), "Marrowfinch bridge operation failed: "), 0u) << app.log();
  app.endCleanly();
}

INSTANTIATE_TEST_SUITE_P(Appearances, SettingsSmallWindow, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "Dark" : "Light");
                         });

}  // namespace
}  // namespace mrf
