/*
 * Exercises UpdateInstaller's checks on an installed application and on a downloaded one.
 * TargetValidation builds bundles under a temporary Applications folder and expects validateTarget
 * to accept only a real, writable bundle there, with the build's identity and a small, well-formed
 * property list. NewApplication seals bundles with CodeSeal and expects validateApplication to
 * refuse any bundle that differs from the signed release or was changed after sealing. Each case
 * is judged by the text that outcome makes of its lambda: "ok", an issue name, or a system error's
 * domain and code.
 */
#include "platform/CodeSeal.h"
#include "platform/Error.h"
#include "platform/Json.h"
#include "tests/support/TempDir.h"
#include "tests/update/BundleFixture.h"
#include "update/InstallIssue.h"
#include "update/UpdateInstaller.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <variant>

namespace mrf {
namespace {

namespace fs = std::filesystem;
using test::BundleRecipe;

using test::outcome;
// A namespace-scope lambda, so the capture-less case lambdas below can call it.
constexpr auto write = [](const fs::path& file, const std::string& text) { test::writeText(file, text); };

// Each test gets its own temporary tree; the field initializer only computes the applications
// path, and SetUp creates the folder.
class TargetValidation : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path applications = dir / "Applications";
  void SetUp() override { fs::create_directories(applications); }
};

TEST_F(TargetValidation, InstalledApplicationInPlaceReturnsItsPropertyList) {
  const fs::path app = test::makeBundle(applications, {.version = "1.4.0", .build = "140"});
  Json plist;
  // validateTarget hands back the parsed Info.plist, so the test can read the version and
  // identifier from it.
  ASSERT_EQ(outcome([&] { plist = UpdateInstaller::validateTarget(app); }), "ok");
  EXPECT_EQ(plist["CFBundleVersion"], "140");
  // The bundle must carry the build's own identifier, which is the field the identity cases below
  // change.
  EXPECT_EQ(plist["CFBundleIdentifier"], build::bundleIdentifier);
  // A directory URL's trailing slash names the same bundle.
  EXPECT_EQ(outcome([&] { UpdateInstaller::validateTarget(app.string() + "/"); }), "ok");
}

TEST_F(TargetValidation, LocationRules) {
  test::makeBundle(applications);
  // A link to Applications, so the first case reaches a real bundle only through a symbolic link.
  fs::create_directory_symlink(applications, dir / "Linked");
  fs::create_directories(dir / "Outer.app/Contents");
  // A bundle nested inside another bundle's Contents.
  test::makeBundle(dir / "Outer.app/Contents");
  // The same suffix in capitals, which does not count as .app here.
  test::makeBundle(applications, {.name = "Upper.APP"});
  // A plain file that has the bundle suffix.
  write(applications / "File.app", "not a folder");
  // Only the plain absolute path under Applications passes; links, dot segments, capitals,
  // nesting, a file, mounted volumes, translocated copies and relative paths all give location.
  // The missing bundle gives the file system's error rather than location.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {(dir / "Linked/Marrowfinch.app").string(), "location"},
      {(applications / "Marrowfinch.app").string(), "ok"},
      {applications.string() + "/./Marrowfinch.app", "location"},
      {applications.string() + "/../Applications/Marrowfinch.app", "location"},
      {(applications / "Upper.APP").string(), "location"},
      {(dir / "Outer.app/Contents/Marrowfinch.app").string(), "location"},
      {(applications / "File.app").string(), "location"},
      {"/Volumes/Marrowfinch/Marrowfinch.app", "location"},
      {"/private/var/folders/x/AppTranslocation/ABC/d/Marrowfinch.app", "location"},
      {"relative/Marrowfinch.app", "location"},
      {(applications / "Missing.app").string(), "system NSCocoaErrorDomain 260"},
  };
  for (const auto& [path, expected] : cases) {
    // Each failure names its path, since one loop runs every case.
    EXPECT_EQ(outcome([&] { UpdateInstaller::validateTarget(path); }), expected) << path;
  }
}

TEST_F(TargetValidation, ReadOnlyParentIsAPermissionIssue) {
  // Root is not stopped by permission bits, so the read-only parent would not fail the check.
  if (geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
  const fs::path app = test::makeBundle(applications);
  // The parent becomes read-only while the bundle itself stays as it was.
  fs::permissions(applications, fs::perms(0555));
  EXPECT_EQ(outcome([&] { UpdateInstaller::validateTarget(app); }), "permission");
  // Restores write access so TempDir can remove the tree; EXPECT does not abort the test, so this
  // line runs even when the check above fails.
  fs::permissions(applications, fs::perms(0755));
}

TEST_F(TargetValidation, IdentityAndPropertyListRules) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    std::string expected;
  };
  // Wrong content, or a list that is not a regular file, gives identity; text the parser cannot
  // read gives the parser's own system error.
  const std::vector<Case> cases = {
      {"other identifier", [](const fs::path& p) { write(p, test::infoPlist({.identifier = "org.example.other"})); },
       "identity"},
      {"other executable", [](const fs::path& p) { write(p, test::infoPlist({.executable = "Other"})); },
       "identity"},
      {"65,536 bytes", [](const fs::path& p) {
         std::string text = test::infoPlist({});
         // Pads with spaces before the closing tag so the file is exactly 65,536 bytes: a 600-byte
         // list gets 64,936 spaces and still parses as the same dictionary.
         text.insert(text.find("</plist>"), std::string(65536 - text.size(), ' '));
         write(p, text);
       }, "ok"},
      {"65,537 bytes", [](const fs::path& p) {
         std::string text = test::infoPlist({});
         // One byte more than the case above; the size alone turns it into identity.
         text.insert(text.find("</plist>"), std::string(65537 - text.size(), ' '));
         write(p, text);
       }, "identity"},
      {"top level is an array", [](const fs::path& p) {
         // A valid list whose root is an array, not a dictionary.
         write(p, "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>");
       }, "identity"},
      {"identifier not a text", [](const fs::path& p) {
         // The identifier key is present but holds an integer, so it does not match the build's
         // identifier.
         write(p, "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><integer>1</integer>"
                  "<key>CFBundleExecutable</key><string>Marrowfinch</string></dict></plist>");
       }, "identity"},
      {"not a property list", [](const fs::path& p) { write(p, "garbage"); }, "system NSCocoaErrorDomain 3840"},
      {"empty", [](const fs::path& p) { write(p, ""); }, "system NSCocoaErrorDomain 3840"},
      {"a link to a good one", [](const fs::path& p) {
         // Even a link to a good list is refused, because the list must be the file itself.
         write(p.parent_path() / "real.plist", test::infoPlist({}));
         fs::remove(p);
         fs::create_symlink("real.plist", p);
       }, "identity"},
      {"a folder", [](const fs::path& p) {
         // A folder at the list's path gives identity, not a read error.
         fs::remove(p);
         fs::create_directories(p);
       }, "identity"},
      {"missing", [](const fs::path& p) { fs::remove(p); }, "system NSCocoaErrorDomain 260"},
  };
  for (const Case& c : cases) {
    // A fresh tree for each case, so one case's changes never reach the next.
    test::TempDir d;
    fs::create_directories(d / "Applications");
    const fs::path app = test::makeBundle(d / "Applications");
    c.change(app / "Contents/Info.plist");
    EXPECT_EQ(outcome([&] { UpdateInstaller::validateTarget(app); }), c.expected) << c.name;
  }
}

// propertyList reads the binary format as well as XML.
TEST(PropertyList, BinaryFormatIsRead) {
  test::TempDir dir;
  // bplist00 of {"CFBundleVersion": "7"}.
  const unsigned char binary[] = {0x62, 0x70, 0x6c, 0x69, 0x73, 0x74, 0x30, 0x30, 0xd1, 0x01, 0x02, 0x5f, 0x10,
                                  0x0f, 'C',  'F',  'B',  'u',  'n',  'd',  'l',  'e',  'V',  'e',  'r',  's',
                                  'i',  'o',  'n',  0x51, '7',  0x08, 0x0b, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x00,
                                  0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00,
                                  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                  0x1f};
  // The bytes are written unchanged, including the zero bytes in the table.
  write(dir / "Info.plist", std::string(reinterpret_cast<const char*>(binary), sizeof binary));
  Json plist = UpdateInstaller::propertyList(dir / "Info.plist");
  EXPECT_EQ(plist["CFBundleVersion"], "7");
}

// release is built from the same recipe, so a bundle made from recipe matches it unless a case
// changes something.
class NewApplication : public ::testing::Test {
 protected:
  test::TempDir dir;
  // Four version parts with build 312; the first test below checks that the Info.plist gets a
  // three-part short version from it.
  BundleRecipe recipe{.version = "3.0.1.12", .build = "312"};
  SignedRelease release = test::releaseFor(recipe, "archive");
  std::string check(const fs::path& bundle) {
    return outcome([&] { UpdateInstaller::validateApplication(bundle, release); });
  }
};

TEST_F(NewApplication, SealedReleaseBundlePasses) {
  const fs::path app = test::makeSealedBundle(dir.path(), recipe);
  EXPECT_EQ(check(app), "ok");
  // infoPlist writes the first three parts of the version as the short version string.
  EXPECT_EQ(test::infoPlist(recipe).find("<string>3.0.1</string>") != std::string::npos, true);
}

// Each case changes one thing, either before sealing or after it, and the bundle must then give
// the expected outcome.
TEST_F(NewApplication, HostileAndMismatchedBundles) {
  struct Case {
    const char* name;
    BundleRecipe recipe;
    std::function<void(const fs::path&)> before;  // before sealing
    std::function<void(const fs::path&)> after;   // after sealing
    std::string expected;
  };
  const BundleRecipe good{.version = "3.0.1.12", .build = "312"};
  // Copies the good recipe and applies one change, so each case differs from the release in a
  // single field.
  auto with = [&](auto change) {
    BundleRecipe s = good;
    change(s);
    return s;
  };
  // Recipe changes break identity with the release, edits before sealing test the content rules,
  // and edits after sealing leave the seal out of date; all of these give identity except the
  // metadata parse and read errors.
  const std::vector<Case> cases = {
      {"short version with four parts", with([](BundleRecipe& s) { s.shortVersion = "3.0.1.12"; }), {}, {}, "identity"},
      {"other build", with([](BundleRecipe& s) { s.build = "313"; }), {}, {}, "identity"},
      {"metadata without edition", with([](BundleRecipe& s) { s.edition = ""; }), {}, {}, "identity"},
      {"other architecture", with([](BundleRecipe& s) { s.architecture = "ppc"; }), {}, {}, "identity"},
      {"other identifier", with([](BundleRecipe& s) { s.identifier = "org.example.x"; }), {}, {}, "identity"},
      {"metadata not JSON", good,
       [](const fs::path& b) { write(b / "Contents/Resources/Web/app-metadata.json", "{"); }, {}, "json"},
      {"metadata an array", good,
       [](const fs::path& b) { write(b / "Contents/Resources/Web/app-metadata.json", "[]"); }, {}, "identity"},
      {"metadata missing", good,
       [](const fs::path& b) { fs::remove(b / "Contents/Resources/Web/app-metadata.json"); }, {},
       "system NSCocoaErrorDomain 260"},
      {"link in a nested bundle", good,
       [](const fs::path& b) {
         fs::create_directories(b / "Contents/Frameworks/Kit.framework");
         // A link inside a nested bundle is refused even though it points within that bundle.
         fs::create_symlink("Versions/A", b / "Contents/Frameworks/Kit.framework/Current");
       },
       {}, "identity"},
      {"named pipe", good, [](const fs::path& b) { mkfifo((b / "Contents/pipe").c_str(), 0644); }, {}, "identity"},
      {"file changed after sealing", good, {},
       [](const fs::path& b) { write(b / "Contents/Resources/Web/home.html", "<!doctype html>changed"); },
       "identity"},
      {"file added after sealing", good, {}, [](const fs::path& b) { write(b / "Contents/Resources/x.js", ""); },
       "identity"},
      {"link added after sealing", good, {},
       [](const fs::path& b) { fs::create_symlink("/", b / "Contents/Resources/root"); }, "identity"},
      {"executable changed after sealing", good, {},
       [](const fs::path& b) { std::ofstream(b / "Contents/MacOS/Marrowfinch", std::ios::app) << "x"; },
       "identity"},
  };
  for (const Case& c : cases) {
    test::TempDir d;
    // The bundle is built from the case's recipe, while check compares it against the fixture's
    // release, which was built from the good recipe.
    const fs::path app = test::makeBundle(d.path(), c.recipe);
    if (c.before) c.before(app);
    try {
      CodeSeal::sealBundle(app, test::buildSealSigner());
    } catch (const SealError&) {
      // Links and pipes cannot be sealed; the contents rule must catch them on its own.
    }
    // Runs after sealing, so the seal no longer matches the bundle.
    if (c.after) c.after(app);
    EXPECT_EQ(check(app), c.expected) << c.name;
  }
}

TEST_F(NewApplication, SealOfAnotherKeyIsRefused) {
  const fs::path app = test::makeBundle(dir.path(), recipe);
  // Sealed by a different signer: the seal is complete, but its signature is not the build's.
  CodeSeal::sealBundle(app, test::otherSealSigner());
  EXPECT_EQ(check(app), "identity");
  // verifyBundle shows that the refusal comes from the signature.
  EXPECT_EQ(CodeSeal::verifyBundle(app).problem, SealProblem::badSignature);
}

// Fills the bundle to exactly maximumEntries entries below its top folder, then adds one more.
TEST_F(NewApplication, TenThousandEntriesPassAndOneMoreFails) {
  const fs::path app = test::makeBundle(dir.path(), recipe);
  // An empty seal.json is made before counting, so entries includes the _CodeSignature folder and
  // that file.
  fs::create_directories(app / "Contents/_CodeSignature");
  write(app / "Contents/_CodeSignature/seal.json", "");
  std::size_t entries = 0;
  for (auto it = fs::recursive_directory_iterator(app); it != fs::recursive_directory_iterator(); ++it) ++entries;
  fs::create_directories(app / "Contents/Resources/many");
  // The many folder is itself an entry.
  ++entries;
  // Creates maximumEntries minus entries files. If maximumEntries were 10,000 and there were 30
  // entries, this would create files 30 through 9,999, for 10,000 entries in all.
  for (std::size_t i = entries; i < UpdateInstaller::maximumEntries; ++i) {
    std::ofstream(app / "Contents/Resources/many" / std::to_string(i));
  }
  CodeSeal::sealBundle(app, test::buildSealSigner());
  EXPECT_EQ(check(app), "ok");
  std::ofstream(app / "Contents/Resources/many/one-more");
  // Resealed so the extra file is covered by the seal and only the count can fail.
  CodeSeal::sealBundle(app, test::buildSealSigner());
  EXPECT_TRUE(CodeSeal::verifyBundle(app).ok());  // the seal itself has no such limit
  EXPECT_EQ(check(app), "identity");
}

// run takes a tool and its argument list; for codesign only exact, known lists pass, and a failing
// exit, a signal or a missing tool is refused.
TEST(ToolRun, ArgumentListsAndExitStatus) {
  test::TempDir dir;
  const fs::path app = test::makeSealedBundle(dir.path());
  const std::string helper = (app / "Contents/Helpers/MarrowfinchUpdater").string();
  // Flag order counts: --strict before --deep is refused, as are verifying a plain file, dropping
  // --strict, signing, and an empty list.
  const std::vector<std::pair<std::vector<std::string>, std::string>> codesignCases = {
      {{"--verify", "--deep", "--strict", app.string()}, "ok"},
      {{"--verify", "--strict", helper}, "ok"},
      {{"--verify", "--strict", (app / "Contents/Info.plist").string()}, "identity"},
      {{"--verify", "--deep", app.string()}, "identity"},
      {{"--verify", "--strict", "--deep", app.string()}, "identity"},
      {{"--sign", "-", app.string()}, "identity"},
      {{}, "identity"},
  };
  for (const auto& [arguments, expected] : codesignCases) {
    std::string shown;
    // Joins the arguments so that a failing case shows which list it was.
    for (const auto& a : arguments) shown += a + " ";
    EXPECT_EQ(outcome([&] { UpdateInstaller::run(UpdateInstaller::codesign, arguments); }), expected) << shown;
  }
  // For other tools only the exit status decides: zero gives ok, while a nonzero exit, a kill by
  // signal, or output followed by exit 3 all give identity.
  EXPECT_EQ(outcome([] { UpdateInstaller::run("/bin/true", {}); }), "ok");
  EXPECT_EQ(outcome([] { UpdateInstaller::run("/bin/false", {}); }), "identity");
  EXPECT_EQ(outcome([] { UpdateInstaller::run("/bin/sh", {"-c", "kill -9 $$"}); }), "identity");
  EXPECT_EQ(outcome([] { UpdateInstaller::run("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"}); }), "identity");
  // A tool that does not exist gives a system error rather than identity.
  EXPECT_EQ(outcome([&] { UpdateInstaller::run((dir / "no-such-tool").string(), {}); }),
            "system NSCocoaErrorDomain 260");
  // The archive tool refuses what is not an archive, as a failed tool.
  write(dir / "bad.zip", "not a zip");
  fs::create_directories(dir / "out");
  // A well-formed ditto list, but the input is not a zip file.
  EXPECT_EQ(outcome([&] {
              UpdateInstaller::run(UpdateInstaller::ditto, {"-x", "-k", (dir / "bad.zip").string(), (dir / "out").string()});
            }),
            "identity");
  // ditto without a destination also gives identity.
  EXPECT_EQ(outcome([&] { UpdateInstaller::run(UpdateInstaller::ditto, {"-x", (dir / "bad.zip").string()}); }),
            "identity");
}

}  // namespace
}  // namespace mrf
