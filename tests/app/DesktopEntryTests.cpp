// The bundle's desktop entry and icon, as the desktop's own tools read them:
// desktop-file-validate, GLib's key-file and command-line parsing.
#include "mrf/BuildConfig.h"
#include "tests/app/AppProcess.h"
#include "tests/support/SourceTree.h"
#include "tests/support/TempDir.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifndef MRF_CMAKE_COMMAND
#error "the suite needs the path of cmake"
#endif

namespace mrf {
namespace {

namespace fs = std::filesystem;
using namespace apptest;

struct Ran {
  int status = -1;
  std::string output;
};

Ran runTool(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  Ran ran;
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &ran.status,
                    &error)) {
    ran.output = error->message;
    g_error_free(error);
    return ran;
  }
  ran.output = std::string(out ? out : "") + (err ? err : "");
  g_free(out);
  g_free(err);
  return ran;
}

// desktop-file-validate's complaints; empty for a clean entry.
std::string validate(const fs::path& entry) {
  const Ran ran = runTool({"/usr/bin/desktop-file-validate", entry.string()});
  if (ran.status != 0 && ran.output.empty()) return "exit status " + std::to_string(ran.status);
  return ran.output;
}

std::string keyOf(GKeyFile* file, const char* key) {
  gchar* value = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, key, nullptr);
  std::string text = value ? value : "";
  g_free(value);
  return text;
}

// Exec as GIO's launcher splits it, with the field code left as it is and
// "%%" read back as "%".
std::vector<std::string> launchArguments(GKeyFile* file) {
  std::vector<std::string> arguments;
  gchar** argv = nullptr;
  if (!g_shell_parse_argv(keyOf(file, G_KEY_FILE_DESKTOP_KEY_EXEC).c_str(), nullptr, &argv, nullptr)) return arguments;
  for (gchar** a = argv; *a; ++a) {
    std::string argument = *a;
    for (std::size_t at = argument.find("%%"); at != std::string::npos; at = argument.find("%%", at + 1))
      argument.erase(at, 1);
    arguments.push_back(argument);
  }
  g_strfreev(argv);
  return arguments;
}

struct KeyFile {
  explicit KeyFile(const fs::path& path) {
    loaded = g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr);
  }
  ~KeyFile() { g_key_file_unref(file); }
  GKeyFile* file = g_key_file_new();
  bool loaded = false;
};

// Width and height from a PNG's header.
std::pair<std::uint32_t, std::uint32_t> pngSize(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char header[24] = {};
  in.read(reinterpret_cast<char*>(header), sizeof header);
  auto word = [&](int at) {
    return std::uint32_t(header[at]) << 24 | std::uint32_t(header[at + 1]) << 16 | std::uint32_t(header[at + 2]) << 8 |
           header[at + 3];
  };
  return {word(16), word(20)};
}

// Mean channel difference (0..255) of a square RGBA PNG from the bundle's
// scalable icon as gdk-pixbuf renders it at the PNG's size; 255 when either
// cannot be read as such.
double differenceFromScalableIcon(const fs::path& file) {
  const fs::path scalable =
      bundle() / "Contents/Resources/icons/hicolor/scalable/apps" / (std::string(build::bundleIdentifier) + ".svg");
  GdkPixbuf* png = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
  if (!png) return 255;
  const int side = gdk_pixbuf_get_width(png);
  GError* error = nullptr;
  GdkPixbuf* svg = gdk_pixbuf_new_from_file_at_size(scalable.c_str(), side, side, &error);
  EXPECT_NE(svg, nullptr) << (error ? error->message : "");
  g_clear_error(&error);
  double mean = 255;
  if (svg && gdk_pixbuf_get_height(png) == side && gdk_pixbuf_get_width(svg) == side &&
      gdk_pixbuf_get_height(svg) == side && gdk_pixbuf_get_n_channels(svg) == 4 && gdk_pixbuf_get_n_channels(png) == 4) {
    double total = 0;
    for (int y = 0; y < side; ++y) {
      const guchar* a = gdk_pixbuf_get_pixels(svg) + y * gdk_pixbuf_get_rowstride(svg);
      const guchar* b = gdk_pixbuf_get_pixels(png) + y * gdk_pixbuf_get_rowstride(png);
      for (int i = 0; i < side * 4; ++i) total += std::abs(int(a[i]) - int(b[i]));
    }
    mean = total / (double(side) * side * 4);
  }
  if (svg) g_object_unref(svg);
  g_object_unref(png);
  return mean;
}

TEST(DesktopEntry, TheBuiltEntryValidatesAndTiesTheWindowTheLinksAndTheIconToTheBundle) {
  const fs::path resources = bundle() / "Contents/Resources";
  const std::string id = build::bundleIdentifier;
  const fs::path entry = resources / (id + ".desktop");
  ASSERT_TRUE(fs::exists(entry)) << entry;
  EXPECT_EQ(validate(entry), "");

  KeyFile keys(entry);
  ASSERT_TRUE(keys.loaded);
  EXPECT_EQ(keyOf(keys.file, "Version"), "1.4");
  EXPECT_EQ(keyOf(keys.file, "StartupWMClass"), "Marrowfinch");
  EXPECT_EQ(keyOf(keys.file, "MimeType"), "x-scheme-handler/marrowfinch;");
  EXPECT_EQ(launchArguments(keys.file),
            (std::vector<std::string>{(bundle() / "Contents/MacOS/Marrowfinch").string(), "%U"}));
  // The entry's name is the application id, which is the bundle's identifier.
  const std::string plist = contents(bundle() / "Contents/Info.plist");
  EXPECT_NE(plist.find("<key>CFBundleIdentifier</key>\n\t<string>" + id + "</string>"), std::string::npos) << plist;

  // The icon by name, from the bundle's own hicolor folder at the usual sizes.
  EXPECT_EQ(keyOf(keys.file, "Icon"), id);
  for (std::uint32_t size : {16u, 24u, 32u, 48u, 64u, 128u, 256u, 512u}) {
    const fs::path png = resources / "icons/hicolor" / (std::to_string(size) + "x" + std::to_string(size)) / "apps" /
                         (id + ".png");
    EXPECT_EQ(pngSize(png), std::make_pair(size, size)) << png;
  }
  // The scalable one, as the theme renders it at a size it has no file for
  // (GDK_SCALE=2), draws the same mark.
  EXPECT_LT(differenceFromScalableIcon(resources / "icons/hicolor/128x128/apps" / (id + ".png")), 2.0)
      << "mean channel difference of the PNG from the SVG";
}

// The search editor's logo in the bundle is the same mark, square, at twice
// the height of the editor's 40-point box.
TEST(DesktopEntry, TheSearchEditorsLogoIsTheIconsMark) {
  const fs::path logo = bundle() / "Contents/Resources/Web/assets/brand-logo.png";
  EXPECT_EQ(pngSize(logo), std::make_pair(80u, 80u)) << logo;
  EXPECT_LT(differenceFromScalableIcon(logo), 2.0) << "mean channel difference of the logo from the icon's SVG";
}

TEST(DesktopEntry, ExecQuotesTheProgramOnlyWhereItsPathNeedsIt) {
  struct Case {
    std::string folder;
    bool quoted;
  };
  for (const Case& c : {Case{"plain.app", false}, Case{"with-dots_and+plus.app", false},
                        Case{"with space.app", true}, Case{"dollar$and`tick.app", true},
                        Case{"quote\"and'single.app", true}, Case{"back\\slash.app", true},
                        Case{"hash#semi;paren().app", true}, Case{"percent%U.app", false},
                        Case{"tilde~star*.app", true}}) {
    test::TempDir dir("mrf-entry-");
    const fs::path contentsFolder = dir / c.folder / "Contents";
    const fs::path entry = dir / "example.marrowfinch.Marrowfinch.desktop";
    const Ran made = runTool({MRF_CMAKE_COMMAND, "-DCONTENTS=" + contentsFolder.string(),
                              "-DBUNDLE_ID=" + std::string(build::bundleIdentifier),
                              "-DDESKTOP=" + (test::sourceRoot() / "app/marrowfinch.desktop.in").string(),
                              "-DOUTPUT=" + entry.string(), "-P",
                              (test::sourceRoot() / "app/DesktopEntry.cmake").string()});
    ASSERT_EQ(made.status, 0) << c.folder << ": " << made.output;
    EXPECT_EQ(validate(entry), "") << c.folder;
    KeyFile keys(entry);
    ASSERT_TRUE(keys.loaded) << c.folder;
    const std::string exec = keyOf(keys.file, "Exec");
    EXPECT_EQ(exec.front() == '"', c.quoted) << c.folder << ": " << exec;
    EXPECT_EQ(launchArguments(keys.file),
              (std::vector<std::string>{(contentsFolder / "MacOS/Marrowfinch").string(), "%U"}))
        << c.folder << ": " << exec;
  }
}

// The install step refuses a folder that holds no bundle with its own one-line
// message and a failing status, before it writes anything.
TEST(DesktopEntry, InstallStepNamesAFolderWithoutABundle) {
  test::TempDir dir("mrf-install-");
  struct Case {
    fs::path folder;
    std::string message;
  };
  for (const Case& c : {Case{dir / "missing", "install-desktop: no folder " + (dir / "missing").string() +
                                                  " (build it first: scripts/run)\n"},
                        Case{dir.path(), "install-desktop: no built bundle in " + dir.path().string() +
                                             " (build it first: scripts/run)\n"}}) {
    const Ran ran = runTool({(test::sourceRoot() / "scripts/install-desktop").string(), c.folder.string()});
    EXPECT_TRUE(WIFEXITED(ran.status) && WEXITSTATUS(ran.status) == 1) << c.folder << ": status " << ran.status;
    EXPECT_EQ(ran.output, c.message) << c.folder;
  }
}

}  // namespace
}  // namespace mrf
