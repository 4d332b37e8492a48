// The application on a desktop as a user sets it up: the install step, then
// links through the desktop's own launchers, the window's icon as the window
// manager reads it, and the About panel.
#include "mrf/BuildConfig.h"
#include "tests/app/AppProcess.h"
#include "tests/support/SourceTree.h"

#include <gtest/gtest.h>
#include <png.h>
// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace mrf {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace apptest;

class DesktopProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(startDisplay()) << "Xvfb did not start";
    // The launchers and both instances meet on it, and no suite beside this one does.
    ASSERT_TRUE(startSessionBus()) << "dbus-daemon did not start";
  }
  static void TearDownTestSuite() {
    stopSessionBus();
    stopDisplay();
  }
};

const std::string id = build::bundleIdentifier;

std::string wrapped(const std::string& note) {
  return "marrowfinch://open?url=https%3A%2F%2Fwww.xiaohongshu.com%2Fexplore%2F" + note;
}

// An RGBA image, rows top first; empty when it cannot be read.
struct Rgba {
  int width = 0, height = 0;
  std::vector<unsigned char> pixels;
};

Rgba readPng(const fs::path& file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Rgba out;
  if (!png_image_begin_read_from_file(&image, file.c_str())) return out;
  image.format = PNG_FORMAT_RGBA;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) return {};
  out.width = int(image.width);
  out.height = int(image.height);
  return out;
}

struct WindowProperties {
  std::vector<Rgba> icons;  // _NET_WM_ICON, each size it holds
  std::string wmClass;
};

WindowProperties propertiesOf(const std::string& window) {
  WindowProperties out;
  Display* x = XOpenDisplay(display().c_str());
  if (!x) return out;
  const ::Window w = std::strtoul(window.c_str(), nullptr, 10);
  XClassHint hint{};
  if (XGetClassHint(x, w, &hint)) {
    out.wmClass = hint.res_class ? hint.res_class : "";
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(x, w, XInternAtom(x, "_NET_WM_ICON", False), 0, 1L << 24, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) == Success &&
      data && format == 32) {
    // 32-bit items arrive as longs: width, height, then width * height ARGB.
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long at = 0; at + 2 <= count;) {
      Rgba icon;
      icon.width = int(items[at]);
      icon.height = int(items[at + 1]);
      at += 2;
      const unsigned long n = static_cast<unsigned long>(icon.width) * icon.height;
      if (at + n > count) break;
      for (unsigned long i = 0; i < n; ++i) {
        const std::uint32_t argb = std::uint32_t(items[at + i]);
        icon.pixels.insert(icon.pixels.end(), {static_cast<unsigned char>(argb >> 16), static_cast<unsigned char>(argb >> 8),
                                               static_cast<unsigned char>(argb), static_cast<unsigned char>(argb >> 24)});
      }
      at += n;
      out.icons.push_back(std::move(icon));
    }
  }
  if (data) XFree(data);
  XCloseDisplay(x);
  return out;
}

// Largest channel difference between two images of one size: of the alpha
// everywhere, of the colour where both are opaque (the colour of GTK's
// translucent edge pixels is not the file's); 255 when the sizes differ.
int difference(const Rgba& a, const Rgba& b) {
  if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) return 255;
  int worst = 0;
  for (std::size_t i = 0; i < a.pixels.size(); i += 4) {
    worst = std::max(worst, std::abs(a.pixels[i + 3] - b.pixels[i + 3]));
    if (a.pixels[i + 3] < 255 || b.pixels[i + 3] < 255) continue;
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(a.pixels[i + c] - b.pixels[i + c]));
  }
  return worst;
}

TEST_F(DesktopProcess, AfterTheInstallStepLaunchersHandLinksToTheWindowWhichCarriesOurIcon) {
  User user;
  const fs::path installLog = user.path("install.log");
  pid_t install = spawn({(test::sourceRoot() / "scripts/install-desktop").string(), buildDir().string()}, user.env(),
                        installLog);
  ASSERT_EQ(waitExit(install, 60s), 0) << contents(installLog);
  const fs::path applications = user.path("data/applications");
  EXPECT_TRUE(fs::exists(applications / (id + ".desktop")));
  EXPECT_TRUE(fs::exists(user.path("data/icons/hicolor/48x48/apps") / (id + ".png")));
  EXPECT_NE(contents(applications / "mimeinfo.cache").find("x-scheme-handler/marrowfinch=" + id + ".desktop"),
            std::string::npos)
      << contents(applications / "mimeinfo.cache");

  const fs::path log = user.path("app.log");
  pid_t app = -1;
  const std::string window = showHome(user, log, app);
  ASSERT_FALSE(window.empty()) << contents(log);

  // GIO's launcher, and xdg-open outside any known desktop (its generic mode,
  // which runs the entry's Exec itself).
  auto generic = user.env();
  for (const char* name : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID",
                           "KDE_FULL_SESSION", "BROWSER"})
    generic[name] = "";
  struct Launcher {
    std::vector<std::string> command;
    std::string note;
  };
  for (const Launcher& launcher :
       {Launcher{{"/usr/bin/gio", "open"}, "0123456789abcdef01234567"},
        Launcher{{"/usr/bin/xdg-open"}, "fedcba9876543210fedcba98"}}) {
    std::vector<std::string> command = launcher.command;
    command.push_back(wrapped(launcher.note));
    const fs::path launcherLog = user.path("launcher.log");
    pid_t opened = spawn(command, generic, launcherLog);
    EXPECT_EQ(waitExit(opened, 30s), 0) << command.front() << ": " << contents(launcherLog);
    EXPECT_TRUE(waitFor([&] { return loadEnded(log, "https://www.xiaohongshu.com/explore/" + launcher.note); }, 60s))
        << command.front() << ": " << contents(launcherLog) << contents(log);
  }
  EXPECT_EQ(windowsNamed("Marrowfinch").size(), 1u);

  // The window manager sees our mark (the bundle's icon files) and can tie
  // the window to its entry.
  const WindowProperties properties = propertiesOf(window);
  EXPECT_EQ(properties.wmClass, "Marrowfinch");
  ASSERT_FALSE(properties.icons.empty()) << "no _NET_WM_ICON";
  std::string sizes;
  int compared = 0;
  for (const Rgba& icon : properties.icons) {
    sizes += std::to_string(icon.width) + " ";
    const Rgba file = readPng(bundle() / "Contents/Resources/icons/hicolor" /
                              (std::to_string(icon.width) + "x" + std::to_string(icon.height)) / "apps" / (id + ".png"));
    if (file.pixels.empty()) continue;
    EXPECT_LE(difference(icon, file), 3) << icon.width << "x" << icon.height;
    ++compared;
  }
  EXPECT_GT(compared, 0) << "sizes in _NET_WM_ICON: " << sizes;

  // The About panel, first item of the application menu: titled, with the mark.
  run({"/usr/bin/xdotool", "windowactivate", "--sync", window});
  menuKeys({"F10", "Return"});
  const bool shown = waitFor([] { return windowsNamed("关于Marrowfinch").size() == 1; }, 10s);
  if (!shown) capture(buildDir() / "screenshots" / "app-about-missing.png");
  ASSERT_TRUE(shown) << contents(log);
  pause(1000ms);
  const Geometry about = geometryOf(windowsNamed("关于Marrowfinch").front());
  const Image screen = capture(buildDir() / "screenshots" / "app-about-panel.png");
  ASSERT_FALSE(screen.empty());
  int red = 0;
  for (int y = std::max(0, about.y); y < std::min(screen.height, about.y + about.height); ++y)
    for (int x = std::max(0, about.x); x < std::min(screen.width, about.x + about.width); ++x) {
      const unsigned char* p = screen.at(x, y);
      if (p[0] > 200 && p[1] < 110 && p[2] < 120) ++red;
    }
  EXPECT_GT(red, 64 * 64 / 3) << "the mark's red in the About panel";
  keys({"Return"});
  EXPECT_TRUE(waitFor([] { return windowsNamed("关于Marrowfinch").empty(); }, 10s));

  endCleanly(app, log);
}

}  // namespace
}  // namespace mrf
