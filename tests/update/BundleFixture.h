#pragma once
// Application bundles for the installer and helper tests, made in temporary
// folders and sealed with the build's own seal key, and their release archives.
#include "mrf/BuildConfig.h"
#include "platform/CodeSeal.h"
#include "tests/support/TempDir.h"
#include "tests/update/ReleaseSigner.h"
#include "update/UpdateInstaller.h"
#include "update/SignedRelease.h"

#include <filesystem>
#include <functional>
#include <string>

namespace mrf::test {

struct BundleRecipe {
  std::string version = "2.0.0";
  std::string build = "200";
  std::string shortVersion;  // CFBundleShortVersionString; empty: the version cut to three parts
  std::string identifier = build::bundleIdentifier;
  std::string executable = "Marrowfinch";
  std::string edition = "public";
  std::string architecture = build::architecture;
  std::string name = "Marrowfinch.app";
};

// Writes Contents/{Info.plist, MacOS/Marrowfinch, Helpers/MarrowfinchUpdater,
// Resources/Web/app-metadata.json, Resources/Web/home.html} below `folder`.
// The executables are the dummy application. Not sealed.
std::filesystem::path makeBundle(const std::filesystem::path& folder, const BundleRecipe& recipe = {});
// makeBundle, then sealed with the build's key.
std::filesystem::path makeSealedBundle(const std::filesystem::path& folder, const BundleRecipe& recipe = {});

// The build's seal key (the file the seal step uses), and another one.
const SealSigner& buildSealSigner();
const SealSigner& otherSealSigner();

// A ZIP of the bundle, every entry below its folder name, modes kept.
std::string zipBundle(const std::filesystem::path& bundle);

// Info.plist text with these keys (XML).
std::string infoPlist(const BundleRecipe& recipe);

// A release for `recipe` whose archive is `archive`.
SignedRelease releaseFor(const BundleRecipe& recipe, const std::string& archive);

// Runs the bundle's executable with "--version": its output without the
// newline, or "" when it did not start or failed.
std::string versionOfRunning(const std::filesystem::path& bundle);

// An installed application 2.0.0 (build 200) in an "Applications" folder of
// its own, a sealed 2.1.0 (build 210) in its release archive, the signed
// feed envelope offering it, and jobs for it in the updates folder.
struct UpdateScenario {
  UpdateScenario();
  TempDir dir;
  std::filesystem::path applications;
  std::filesystem::path target;
  BundleRecipe oldRecipe{.version = "2.0.0", .build = "200"};
  BundleRecipe newRecipe{.version = "2.1.0", .build = "210"};
  std::string archive;
  SignedRelease release;
  ReleaseSigner signer;
  std::string envelope;
  std::string device = std::string(64, 'b');

  // A job folder as the preparation leaves it: archive, "manifest.json",
  // "job.json" (after `change`), named by a new UUID in the updates folder.
  std::filesystem::path writeJob(const std::function<void(InstallJob&)>& change = {});
  InstallJob jobFor(const std::filesystem::path& jobDirectory) const;
  // The bundle at `path` verifies and is the old or the new version ("" otherwise).
  std::string versionAt(const std::filesystem::path& path) const;
};

// Writes a whole file (creating its folders) with `mode`.
void writeText(const std::filesystem::path& file, const std::string& text,
               std::filesystem::perms mode = std::filesystem::perms(0644));

// What a call threw, in words a test table can hold: "ok", an install issue's
// case name, "system <domain> <code>", "update <case>", "json" or "other …".
std::string outcome(const std::function<void()>& call);

}  // namespace mrf::test
