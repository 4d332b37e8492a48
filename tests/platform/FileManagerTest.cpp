// The desktop's default handler, started through GIO as the application does.
#include "platform/FileManager.h"
#include "platform/InputMethodMode.h"
#include "platform/Uuid.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TempDir.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace mrf {
namespace {

namespace fs = std::filesystem;

// The handler also writes the ibus mode it inherited: the one this process
// chose for itself (as the application does at start) stays ours.
TEST(DefaultHandler, StartsWithoutWaitingAndReportsWhetherAHandlerTookTheUri) {
  ::unsetenv("IBUS_ENABLE_SYNC_MODE");
  inputmethod::preferSynchronousIbus();
  ASSERT_STREQ(std::getenv("IBUS_ENABLE_SYNC_MODE"), "1");
  // A handler of a scheme of this run's own, in a system application folder
  // of the test's own; this suite is alone in its process, so GIO has not read
  // those folders before.
  std::string id = Uuid::random().string();
  std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return std::tolower(c); });
  const std::string scheme = "x-mrf-" + id;
  test::TempDir dir;
  const fs::path marker = dir / "launched";
  dir.writeFile("share/applications/mrf-handler.desktop",
                "[Desktop Entry]\nType=Application\nName=Handler\nNoDisplay=true\n"
                "Exec=/bin/sh -c 'echo \"$1\" \"${IBUS_ENABLE_SYNC_MODE-unset}\" > \"$0\"' " + marker.string() + " %u\n"
                "MimeType=x-scheme-handler/" + scheme + ";\n");
  dir.writeFile("share/applications/mimeinfo.cache",
                "[MIME Cache]\nx-scheme-handler/" + scheme + "=mrf-handler.desktop;\n");
  const char* system = std::getenv("XDG_DATA_DIRS");
  const std::string dirs = (dir / "share").string() + ":" + (system && *system ? system : "/usr/share");
  ::setenv("XDG_DATA_DIRS", dirs.c_str(), 1);

  struct Case {
    std::string uri;
    bool launched;
  };
  for (const Case& c : {Case{scheme + ":note", true}, Case{"x-mrf-unhandled-" + id + ":note", false}}) {
    std::optional<bool> answer;
    filemanager::launchDefault(c.uri, [&](bool launched) { answer = launched; });
    EXPECT_FALSE(answer) << c.uri << ": answered before the launch was under way";
    ASSERT_TRUE(test::runUntil([&] { return answer.has_value(); })) << c.uri;
    EXPECT_EQ(*answer, c.launched) << c.uri;
  }
  EXPECT_TRUE(test::runUntil([&] { return fs::exists(marker) && fs::file_size(marker) > 0; }));
  std::ifstream in(marker);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, scheme + ":note unset");
}

}  // namespace
}  // namespace mrf
