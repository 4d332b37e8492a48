/*
 * Checks BundleResources, which answers requests for the app scheme's app host by reading
 * allow-listed files under a root folder. The fixture builds the server before SetUp writes the
 * files, so every answer has to read the disk at request time. A request fails with -1002 when the
 * URL or method is wrong, with -1102 when the path is not served, and with the file system's own
 * error when a listed file cannot be read.
 */
#include "web/BundleResources.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace mrf {
namespace {

// The listed files go inside Web. secret.txt sits one level above the root, where no URL may reach
// it.
class BundleResourcesTest : public testing::Test {
 protected:
  test::TempDir dir;
  std::filesystem::path root = dir / "Web";
  void SetUp() override {
    dir.writeFile("Web/home.html", "<p>主页</p>");
    dir.writeFile("Web/page.js", "1;");
    dir.writeFile("Web/images/mark.png", std::string("\x89PNG\r\n", 6));
    dir.writeFile("Web/photo.jpg", "jpg");
    dir.writeFile("Web/style.css", "p{}");
    dir.writeFile("Web/icon.gif", "gif");
    dir.writeFile("secret.txt", "outside");
  }
  // Besides real files, the list names a missing file, an upward path, a path with a dot-dot step
  // and an empty string. The tests show the last three are never served.
  BundleResources server{root, {"home.html", "page.js", "images/mark.png", "photo.jpg", "style.css", "icon.gif",
                                "missing.html", "../secret.txt", "a/../home.html", ""}};

};

TEST_F(BundleResourcesTest, ServesListedFilesWithTheirTypes) {
  struct {
    const char* url;
    const char* mime;
    bool utf8;
    const char* body;
  } cases[] = {
      {"marrowfinch://app/home.html", "text/html", true, "<p>主页</p>"},
      {"marrowfinch://app/home.html?x=1#top", "text/html", true, "<p>主页</p>"},
      {"marrowfinch://app/home.html?q={a}|b^", "text/html", true, "<p>主页</p>"},
      {"marrowfinch://app/page.js", "text/javascript", true, "1;"},
      {"marrowfinch://app/images/mark.png", "image/png", false, "\x89PNG\r\n"},
      {"marrowfinch://app/photo.jpg", "image/jpeg", false, "jpg"},
      {"marrowfinch://app/style.css", "text/html", true, "p{}"},
      {"marrowfinch://app/icon.gif", "text/html", true, "gif"},
  };
  for (const auto& c : cases) {
    // The query and fragment, even with characters outside RFC 3986, do not change which file is
    // read. The response URL echoes the request in full.
    auto answer = server.answer(std::string(c.url));
    ASSERT_TRUE(answer.response) << c.url;
    // html, js, png and jpg get their own types here, while css and gif come back as text/html
    // with utf-8. Only the two image types carry no encoding.
    EXPECT_EQ(answer.response->mimeType, c.mime) << c.url;
    EXPECT_EQ(answer.response->textEncodingName.has_value(), c.utf8) << c.url;
    if (c.utf8) {
      EXPECT_EQ(*answer.response->textEncodingName, "utf-8");
    }
    EXPECT_EQ(answer.response->body, c.body) << c.url;
    EXPECT_EQ(answer.response->url, c.url);
  }
  // An explicit method of exactly GET is accepted, just like an absent one.
  EXPECT_TRUE(server.answer(std::string("marrowfinch://app/home.html"), std::string("GET")).response);
}

TEST_F(BundleResourcesTest, RefusesEverythingElse) {
  struct {
    std::optional<std::string> url;
    std::optional<std::string> method;
    long code;
  } cases[] = {
      {std::nullopt, std::nullopt, -1002},
      {"marrowfinch://app/home.html", "POST", -1002},
      {"marrowfinch://app/home.html", "get", -1002},
      {"marrowfinch://open/home.html", std::nullopt, -1002},
      {"marrowfinch:home.html", std::nullopt, -1002},
      {"MARROWFINCH://app/home.html", std::nullopt, -1002},
      {"marrowfinch://APP/home.html", std::nullopt, -1002},
      {"https://app/home.html", std::nullopt, -1002},
      {"marrowfinch://app/HOME.html", std::nullopt, -1102},
      {"marrowfinch://app/settings.html", std::nullopt, -1102},
      {"marrowfinch://app/", std::nullopt, -1102},
      {"marrowfinch://app", std::nullopt, -1102},
      {"marrowfinch://app/../secret.txt", std::nullopt, -1102},
      {"marrowfinch://app/a/../home.html", std::nullopt, -1102},
      {"marrowfinch://app/%2E%2E/secret.txt", std::nullopt, -1102},
      {"marrowfinch://app/images%2Fmark.png", std::nullopt, -1102},
      {"marrowfinch://app/images%2fmark.png", std::nullopt, -1102},
      {"marrowfinch://app//home.html", std::nullopt, -1102},
      {"marrowfinch://app/home.html%00", std::nullopt, -1102},
      {"marrowfinch://app/%ZZ", std::nullopt, -1102},
      {"marrowfinch://app/home.html\\", std::nullopt, -1102},
  };
  // -1002 covers a missing URL, any method other than upper-case GET, a wrong scheme, host or
  // separator, and an upper-case scheme or host. -1102 covers every path that is not exactly
  // listed: case changes, the empty path, dot-dot steps even when listed, percent-encoded dots,
  // slashes or NUL, bad escapes, doubled slashes and backslashes.
  for (const auto& c : cases) {
    auto answer = server.answer(c.url, c.method);
    ASSERT_FALSE(answer.response) << c.url.value_or("<none>");
    EXPECT_EQ(answer.error->code, c.code) << c.url.value_or("<none>");
  }
}

// Even a listed path cannot lead out of the root: not as an absolute or
// doubled path, nor through a symbolic link placed in the resource folder.
TEST_F(BundleResourcesTest, ListedPathsNeverLeaveTheRoot) {
  // A symlink with an absolute target, one with a relative upward target, and a directory symlink
  // that leads out of the root.
  std::filesystem::create_symlink(dir / "secret.txt", root / "leak.html");
  std::filesystem::create_symlink("../secret.txt", root / "up.html");
  std::filesystem::create_directory_symlink(dir.path(), root / "out");
  const std::string absolute = (dir / "secret.txt").string();
  // All three links, the absolute path and its slash-prefixed form are listed, so the refusals
  // must come from the path rules and not from the list. home.html shows that the list itself
  // still works.
  BundleResources listed(root, {"leak.html", "up.html", "out/secret.txt", absolute, "/" + absolute, "home.html"});
  const char* urls[] = {"marrowfinch://app/leak.html", "marrowfinch://app/up.html", "marrowfinch://app/out/secret.txt"};
  for (const char* url : urls) {
    auto answer = listed.answer(std::string(url));
    EXPECT_FALSE(answer.response) << url;
    ASSERT_TRUE(answer.error) << url;
    EXPECT_EQ(answer.error->code, -1102) << url;
  }
  // The absolute path used as the URL path, then without its leading slash, then after a doubled
  // slash.
  for (const std::string& url : {"marrowfinch://app/" + absolute, "marrowfinch://app/" + absolute.substr(1),
                                 "marrowfinch://app//" + absolute}) {
    auto answer = listed.answer(url);
    EXPECT_FALSE(answer.response) << url;
    EXPECT_EQ(answer.error->code, -1102) << url;
  }
  EXPECT_EQ(listed.answer(std::string("marrowfinch://app/home.html")).response->body, "<p>主页</p>");
}

TEST_F(BundleResourcesTest, ReadErrorsAreTheFileSystemsAndNothingIsCached) {
  auto missing = server.answer(std::string("marrowfinch://app/missing.html"));
  ASSERT_TRUE(missing.error);
  // A listed but absent file gives a file-system-domain error with code 260 instead of -1102.
  EXPECT_EQ(missing.error->domain, "NSCocoaErrorDomain");
  EXPECT_EQ(missing.error->code, 260);

  // Rewriting the file changes the next answer, so bodies are not cached.
  dir.writeFile("Web/home.html", "<p>新</p>");
  EXPECT_EQ(server.answer(std::string("marrowfinch://app/home.html")).response->body, "<p>新</p>");
}

TEST_F(BundleResourcesTest, EmptyListServesNothingAndMetadataListMustHoldTexts) {
  BundleResources none(root, {});
  // With an empty list, nothing is served.
  EXPECT_EQ(none.answer(std::string("marrowfinch://app/home.html")).error->code, -1102);
  EXPECT_EQ(BundleResources::allowedPaths(Json::parse(R"({"resourcePaths":["a.html","b.js"]})")),
            (std::vector<std::string>{"a.html", "b.js"}));
  // allowedPaths accepts only an array of strings under resourcePaths. One non-string element
  // empties the whole result, and so does a non-array value or a missing key.
  EXPECT_TRUE(BundleResources::allowedPaths(Json::parse(R"({"resourcePaths":["a.html",3]})")).empty());
  EXPECT_TRUE(BundleResources::allowedPaths(Json::parse(R"({"resourcePaths":"a.html"})")).empty());
  EXPECT_TRUE(BundleResources::allowedPaths(Json::parse(R"({})")).empty());
}

}  // namespace
}  // namespace mrf
