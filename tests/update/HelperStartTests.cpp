// The helper started at quit: checked and started through one descriptor, with
// real sealed files and a real program that reports how it was started.
#include "tests/support/MainLoop.h"
#include "tests/support/TempDir.h"
#include "tests/update/BundleFixture.h"
#include "update/AutomaticUpdater.h"
#include "update/InstallIssue.h"
#include "update/UpdateInstaller.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>

namespace mrf {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::outcome;

// The dummy application as a job's "installer", sealed with the build's key.
fs::path sealedHelper(const test::TempDir& dir, const std::string& name = "installer") {
  // copy_file fails when the name already exists, so each name can be used once per folder.
  const fs::path helper = dir / name;
  fs::copy_file(MRF_TEST_DUMMY_APP, helper);
  fs::permissions(helper, fs::perms(0700));
  // The seal is applied to the file at its final path and mode.
  CodeSeal::signFile(helper, test::buildSealSigner());
  return helper;
}

// What the started program wrote ("" until it ran).
std::string waitForMarker(const fs::path& marker, std::chrono::milliseconds timeout = 10s) {
  // Existence means a whole report, because the dummy writes a ".part" file and renames it. The
  // check is repeated because waiting may end on timeout.
  test::runUntil([&] { return fs::exists(marker); }, timeout);
  return fs::exists(marker) ? test::readFile(marker) : "";
}

std::string line(const std::string& report, const std::string& key) {
  std::istringstream in(report);
  for (std::string l; std::getline(in, l);) {
    if (l.rfind(key + " ", 0) == 0) return l.substr(key.size() + 1);
    if (l == key) return "";
  }
  return "<none>";
}

TEST(HelperStart, ASealedHelperStartsDetachedWithNothingOfOurs) {
  test::TempDir dir;
  const fs::path helper = sealedHelper(dir);
  const fs::path marker = dir / "marker";
  // A descriptor of ours without close-on-exec must not reach the helper.
  const int leaked = dup(STDOUT_FILENO);
  // dup returns the lowest free descriptor, so this confirms the copy is not one of the standard
  // streams.
  ASSERT_GE(leaked, 3);
  systemUpdaterServices()->startHelper(helper, {"--mark", marker.string(), "--job", "/j", "42"});
  // Closed only after the start call, so the copy was open while the helper started.
  close(leaked);
  const std::string report = waitForMarker(marker);
  ASSERT_NE(report, "") << "the helper did not run";
  // The dummy reports arguments from its third onward, so "--mark" and the marker path are not
  // listed.
  EXPECT_EQ(line(report, "args"), "--job /j 42");
  EXPECT_EQ(line(report, "stdin"), "/dev/null");
  // The dummy leaves out the descriptor of its own directory listing.
  EXPECT_EQ(line(report, "fds"), "0 1 2") << "only the standard streams are open in the helper";
  EXPECT_NE(line(report, "sid"), std::to_string(getsid(0))) << "the helper has a session of its own";
}

TEST(HelperStart, TheFileThatRunsIsTheOneVerifiedEvenWhenThePathIsSwapped) {
  test::TempDir dir;
  const fs::path helper = sealedHelper(dir);
  const fs::path marker = dir / "marker";
  const VerifiedHelper verified = UpdateInstaller::openHelper(helper);
  // Another program takes the path between the check and the start.
  const fs::path impostor =
      dir.writeFile("impostor", "#!/bin/sh\necho impostor > '" + marker.string() + "'\n", fs::perms(0700));
  // The script replaces the verified path. Only the dummy writes a report starting with "ran",
  // while the script would write "impostor".
  fs::rename(impostor, helper);
  UpdateInstaller::startHelper(verified, {"--mark", marker.string()});
  const std::string report = waitForMarker(marker);
  EXPECT_EQ(report.substr(0, 4), "ran\n") << report;
}

TEST(HelperStart, AFileThatFailsTheCheckIsRefusedAndNothingStarts) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> spoil;
  };
  const std::vector<Case> cases = {
      {"unsealed", [](const fs::path& helper) {
         fs::remove(helper);
         fs::copy_file(MRF_TEST_DUMMY_APP, helper);
       }},
      {"one byte changed", [](const fs::path& helper) {
         std::string bytes = test::readFile(helper);
         // Flips the lowest bit of the middle byte.
         bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
         test::writeText(helper, bytes, fs::perms(0700));
       }},
      {"sealed by another key", [](const fs::path& helper) { CodeSeal::signFile(helper, test::otherSealSigner()); }},
      {"a link to a sealed helper", [](const fs::path& helper) {
         fs::rename(helper, helper.string() + ".real");
         fs::create_symlink(helper.string() + ".real", helper);
       }},
      {"missing", [](const fs::path& helper) { fs::remove(helper); }},
      {"a pipe", [](const fs::path& helper) {
         fs::remove(helper);
         // ASSERT inside a lambda returns only from the lambda, not from the test.
         ASSERT_EQ(mkfifo(helper.c_str(), 0700), 0);
       }},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const fs::path helper = sealedHelper(dir);
    const fs::path marker = dir / "marker";
    c.spoil(helper);
    EXPECT_EQ(outcome([&] { systemUpdaterServices()->startHelper(helper, {"--mark", marker.string()}); }),
              "identity")
        << c.name;
    // A short wait suffices because nothing should ever appear.
    EXPECT_EQ(waitForMarker(marker, 500ms), "") << c.name << ": something started";
  }
}

}  // namespace
}  // namespace mrf
