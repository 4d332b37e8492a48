/*
 * Checks how WebScriptLibrary turns a folder of script files plus metadata into the user scripts
 * injected into pages. Service pages get eight scripts: a startup snapshot, the bridge with its
 * config marker replaced, the compact style, four feature scripts and a guarded content script.
 * Local pages get the bridge alone. Files are read once and cached only after a successful read,
 * so a failed call leaves nothing stale. Keys are canonical JSON of the snapshot, and a
 * shipped-resources test ties the real metadata to the real script folder.
 */
#include "web/WebScriptLibrary.h"

#include "mrf/BuildConfig.h"
#include "platform/Error.h"
#include "tests/support/SourceTree.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace mrf {
namespace {

class WebScriptLibraryTest : public testing::Test {
 protected:
  test::TempDir dir;
  void SetUp() override {
    // The bridge holds the config marker twice, once as code and once inside a comment, so the
    // expectations below show that every occurrence is replaced, not just the first.
    dir.writeFile("bridge.js", "const c=__MRF_MAC_CONFIG__;/*__MRF_MAC_CONFIG__*/");
    dir.writeFile("compact.css", "a{content:\"x\"}\n");
    for (const char* name : {"browsing.js", "reading.js", "media.js", "workspace.js"}) dir.writeFile(name, name);
    dir.writeFile("content.js", "report();");
  }
  // Includes a "version" key that the expected config leaves out, so only manifest, images and
  // homeGuardCSS reach the bridge, plus the "local" flag.
  Json metadata = Json::parse(R"({"manifest":{"b":1,"a":[2]},"images":{"mark":"marrowfinch://app/m.png"},"homeGuardCSS":"x{}","version":"1"})");
};

TEST_F(WebScriptLibraryTest, ServicePagesGetEightScriptsInOrder) {
  WebScriptLibrary library(dir.path(), metadata, "marrowfinch.focus");
  Json snapshot = {{"dark", true}, {"startupSettings", {{"enabled", true}}}};
  const std::string key = WebScriptLibrary::key(false, snapshot);
  // The key is the snapshot's JSON with sorted keys and no spaces, and scripts[0] embeds it
  // verbatim as the snapshot value.
  EXPECT_EQ(key, R"({"dark":true,"startupSettings":{"enabled":true}})");
  auto scripts = library.scripts(false, key);
  ASSERT_EQ(scripts.size(), 8u);
  const std::string config =
      R"({"homeGuardCSS":"x{}","images":{"mark":"marrowfinch://app/m.png"},"local":false,"manifest":{"a":[2],"b":1}})";
  EXPECT_EQ(scripts[0].source, "Object.defineProperty(window,'__mrfMacStartupSnapshot',{value:" + key + "});");
  // On service pages the marker becomes an Object.assign of the static config with the startup
  // snapshot, so snapshot values override config keys at run time.
  EXPECT_EQ(scripts[1].source, "const c=Object.assign(" + config + ",window.__mrfMacStartupSnapshot);/*Object.assign(" +
                                   config + ",window.__mrfMacStartupSnapshot)*/");
  EXPECT_EQ(scripts[2].source,
            R"(Object.defineProperty(window,'__mrfMacCompactStyle',{value:({"css":"a{content:\"x\"}\n"}).css});)");
  EXPECT_EQ(scripts[3].source, "browsing.js");
  EXPECT_EQ(scripts[6].source, "workspace.js");
  // The content script runs only in the top frame, on HTTPS at the build's web host or on the
  // local home page; the file's text is placed on its own lines inside the braces.
  EXPECT_EQ(scripts[7].source, std::string("if(window.top===window&&((location.protocol==='https:'&&location.hostname==='") +
                                   build::webHost + "')||location.href==='marrowfinch://app/home.html')){\nreport();\n}");
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    EXPECT_EQ(scripts[i].world, std::optional<std::string>("marrowfinch.focus"));
    EXPECT_TRUE(scripts[i].mainFrameOnly);
    // Only the last script, the content script, waits for document end; the other seven run at
    // document start.
    EXPECT_EQ(scripts[i].injectionTime,
              i == 7 ? UserScriptEntry::Time::documentEnd : UserScriptEntry::Time::documentStart);
    EXPECT_EQ(scripts[i].allowList, WebScriptLibrary::serviceAllowList());
  }
}

// With empty metadata, the config falls back to an empty homeGuardCSS string and empty images and
// manifest objects.
TEST_F(WebScriptLibraryTest, LocalPagesGetTheBridgeAloneInThePageWorld) {
  WebScriptLibrary library(dir.path(), Json::object(), "marrowfinch.focus");
  // For local pages the key is the literal "local" whatever the snapshot holds, so every local
  // page shares one cached entry.
  EXPECT_EQ(WebScriptLibrary::key(true, Json{{"x", 1}}), "local");
  auto scripts = library.scripts(true, "local");
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0].source,
            R"(const c={"homeGuardCSS":"","images":{},"local":true,"manifest":{}};/*{"homeGuardCSS":"","images":{},"local":true,"manifest":{}}*/)");
  // No world name means the bridge runs in the page's own world.
  EXPECT_FALSE(scripts[0].world);
  EXPECT_EQ(scripts[0].allowList, WebScriptLibrary::localAllowList());
  EXPECT_EQ(scripts[0].source.find("__mrfMacStartupSnapshot"), std::string::npos);
}

TEST_F(WebScriptLibraryTest, KeysAreCanonicalAndUnencodableValuesThrow) {
  Json a = Json::parse(R"({"b":1.0,"a":{"y":2,"x":"</script>"}})");
  Json b = Json::parse(R"({"a":{"x":"</script>","y":2},"b":1})");
  // Key order does not matter, and the number 1.0 encodes the same as 1.
  EXPECT_EQ(WebScriptLibrary::key(false, a), WebScriptLibrary::key(false, b));
  Json bad = {{"v", std::nan("")}};
  // NaN has no JSON form, so building a key fails with JsonError rather than producing text.
  EXPECT_THROW(WebScriptLibrary::key(false, bad), JsonError);
}

TEST_F(WebScriptLibraryTest, MissingFilesThrowAndCacheNothing) {
  std::filesystem::remove(dir / "media.js");
  WebScriptLibrary library(dir.path(), metadata, "marrowfinch.focus");
  // One missing feature script fails the whole service set, while the local set, which needs only
  // the bridge, still builds.
  EXPECT_THROW(library.scripts(false, "{}"), SystemError);
  EXPECT_EQ(library.scripts(true, "local").size(), 1u);  // local pages still work
  dir.writeFile("media.js", "media.js");
  // Restoring the file makes the next call succeed, so the failed read was not cached.
  EXPECT_EQ(library.scripts(false, "{}").size(), 8u);

  std::filesystem::remove(dir / "bridge.js");
  WebScriptLibrary noBridge(dir.path(), metadata, "marrowfinch.focus");
  // Without the bridge, both page kinds fail.
  EXPECT_THROW(noBridge.scripts(true, "local"), SystemError);
  EXPECT_THROW(noBridge.scripts(false, "{}"), SystemError);
}

TEST_F(WebScriptLibraryTest, FilesAreReadOnce) {
  WebScriptLibrary library(dir.path(), metadata, "marrowfinch.focus");
  library.scripts(false, "{}");
  dir.writeFile("content.js", "changed();");
  // A different key still draws on the file text read by the first call.
  EXPECT_EQ(library.scripts(false, "{\"a\":1}")[7].source.find("changed"), std::string::npos);
  // source() also returns the cached text, not the file as it is now.
  EXPECT_EQ(library.source("content.js"), "report();");
}

// The shipped metadata and scripts fit together.
TEST(ShippedResources, MetadataCoversWhatThePagesNeed) {
  const std::filesystem::path web = std::filesystem::path(MRF_TEST_SOURCE_DIR) / "resources" / "Web";
  std::ifstream in(web / "app-metadata.json");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Json meta = json::parse(text);
  // Top-level keys the shipped metadata must carry.
  for (const char* key : {"version", "build", "builtAt", "coreVersion", "architecture", "edition", "resourcePaths",
                          "defaults", "searchKeys", "manifest", "images", "homeGuardCSS"})
    EXPECT_TRUE(meta.contains(key)) << key;
  EXPECT_EQ(meta["edition"], "public");
  // Served from the bundle, where the build adds what it renders (the logo).
  const std::filesystem::path shipped = test::bundleResourcePath("Web");
  // Each listed resource path must exist as a regular file in the built bundle, not merely in the
  // source tree.
  for (const Json& path : meta["resourcePaths"])
    EXPECT_TRUE(std::filesystem::is_regular_file(shipped / path.get<std::string>())) << path;
  for (const char* key : {"enabled", "pausedUntil", "autoFocus", "applyOnHome", "applyOnNotes", "hideHomeFeed",
                          "hideComments", "rememberSearch", "reminderMinutes", "reminderScreens"})
    EXPECT_TRUE(meta["defaults"].contains(key)) << key;
  // Every settings row of the settings page shows the schema's own default.
  for (const Json& entry : meta["manifest"]["settings"])
    EXPECT_EQ(entry["default"], meta["defaults"][entry["key"].get<std::string>()]) << entry["key"];
  WebScriptLibrary library(web, meta, "marrowfinch.focus");
  EXPECT_EQ(library.scripts(false, "{}").size(), 8u);
  // The shipped bridge must contain the marker that the library replaces with the config.
  EXPECT_NE(library.source("bridge.js").find(WebScriptLibrary::configMarker), std::string::npos);
}

}  // namespace
}  // namespace mrf
