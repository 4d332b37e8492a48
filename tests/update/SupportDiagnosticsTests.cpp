/*
 * Tests SupportTools, which builds the support diagnostics text and the system description and
 * reads os-release files, plus one use of PublicInstallation::osMajor. Diagnostics must come out
 * as sorted, indented JSON with whole-number window sizes. Missing or non-text metadata must
 * become "unknown", and input that cannot be encoded must give a fixed failure text instead of an
 * exception. The os-release reader is checked against Python's platform.freedesktop_os_release on
 * the same files, written into a temporary directory. That check is skipped when python3 cannot be
 * found.
 */
#include "update/PublicInstallation.h"
#include "update/SupportTools.h"
#include "tests/support/TempDir.h"

#include <glib.h>
#include <gtest/gtest.h>

namespace mrf {
namespace {

// Expected text has keys in alphabetical order, nested under two-space indentation. Window sizes
// are truncated toward zero, so 1380.6 becomes 1380 and 860.9 becomes 860. The product member is
// filled in even though the metadata has none.
TEST(SupportDiagnostics, MembersInOrderWithWholeNumberSizes) {
  // "edition" is not one of the reported members, so it must not appear in the output.
  const Json metadata{{"version", "1.4.0"}, {"build", "27"}, {"architecture", "x86_64"}, {"edition", "x"}};
  const std::string text =
      SupportTools::diagnostics(metadata, Rect{10, 20, 1380.6, 860.9}, "standard", "none", "Debian 12 (Linux 6.1)");
  EXPECT_EQ(text,
            "{\n"
            "  \"architecture\": \"x86_64\",\n"
            "  \"build\": \"27\",\n"
            "  \"failureType\": \"none\",\n"
            "  \"product\": \"Marrowfinch Mac\",\n"
            "  \"system\": \"Debian 12 (Linux 6.1)\",\n"
            "  \"version\": \"1.4.0\",\n"
            "  \"window\": {\n"
            "    \"height\": 860,\n"
            "    \"mode\": \"standard\",\n"
            "    \"width\": 1380\n"
            "  }\n"
            "}");
}

TEST(SupportDiagnostics, MissingOrNonTextMetadataIsUnknownAndBadInputNeverThrows) {
  // A number for version, null for build and no architecture at all must each come out as
  // "unknown".
  const Json metadata{{"version", 3}, {"build", nullptr}};
  auto value = json::parse(SupportTools::diagnostics(metadata, Rect{0, 0, 480, 640}, "small", "network", "S"));
  EXPECT_EQ(value["architecture"], "unknown");
  EXPECT_EQ(value["build"], "unknown");
  EXPECT_EQ(value["version"], "unknown");
  EXPECT_EQ(value["failureType"], "network");
  // Metadata that is a JSON array instead of an object still yields text, with "unknown" in it,
  // rather than throwing.
  EXPECT_EQ(SupportTools::diagnostics(Json::array(), Rect{0, 0, 1, 1}, "small", "none", "S").find("unknown") !=
                std::string::npos,
            true);
  // A NaN width, and a failure type holding a lone 0xff byte that is not valid UTF-8, both return
  // the fixed failure text instead of JSON.
  EXPECT_EQ(SupportTools::diagnostics(metadata, Rect{0, 0, NAN, 640}, "small", "none", "S"), "诊断生成失败");
  EXPECT_EQ(SupportTools::diagnostics(metadata, Rect{0, 0, 480, 640}, "small", "\xff", "S"), "诊断生成失败");
}

// The cases cover several things. Double and single quotes around PRETTY_NAME are stripped, and
// NAME is used when PRETTY_NAME is absent. Empty text falls back to "Linux", and a key that only
// ends in PRETTY_NAME is not matched. With an empty kernel the parenthesised kernel part is left
// off entirely.
TEST(SupportDiagnostics, SystemTextFromOsRelease) {
  struct Case {
    const char* osRelease;
    const char* kernel;
    const char* expected;
  } cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "6.1.0-18-amd64",
       "Debian GNU/Linux 12 (bookworm) (Linux 6.1.0-18-amd64)"},
      {"PRETTY_NAME='Fedora Linux 40'\n", "6.8.5", "Fedora Linux 40 (Linux 6.8.5)"},
      {"NAME=Arch\n", "6.7.4", "Arch (Linux 6.7.4)"},
      {"", "6.1", "Linux (Linux 6.1)"},
      {"XPRETTY_NAME=\"no\"\nPRETTY_NAME=yes\n", "", "yes"},
  };
  for (const auto& c : cases) {
    // The os-release text is streamed into the failure message so a failing case can be
    // identified.
    EXPECT_EQ(SupportTools::operatingSystemVersionString(c.osRelease, c.kernel), c.expected) << c.osRelease;
  }
  // With no arguments it reads the running machine, so only the kernel suffix can be asserted.
  EXPECT_NE(SupportTools::operatingSystemVersionString().find("(Linux "), std::string::npos);
}

// Python's own reader of the same files, the reference for every case: one
// dictionary per list of candidate files, or null when python3 is absent.
std::optional<Json> pythonOsRelease(const Json& candidateLists) {
  // Returning nullopt here lets the caller skip the test rather than fail it.
  gchar* python = g_find_program_in_path("python3");
  if (!python) return std::nullopt;
  // Before each call the script replaces the module's private candidate tuple and clears its
  // cache. That way each call reads only that list's files instead of a cached first answer.
  const std::string script =
      "import json, platform, sys\n"
      "answers = []\n"
      "for candidates in json.loads(sys.argv[1]):\n"
      "    platform._os_release_candidates = tuple(candidates)\n"
      "    platform._os_release_cache = None\n"
      "    answers.append(platform.freedesktop_os_release())\n"
      "print(json.dumps(answers))\n";
  const std::string lists = candidateLists.dump();
  // g_spawn_sync takes non-const gchar**, so the const_casts only satisfy the type. The vector
  // must end in nullptr, and the strings stay owned by script and lists, which outlive the call.
  std::vector<char*> argv = {python, const_cast<char*>("-c"), const_cast<char*>(script.c_str()),
                             const_cast<char*>(lists.c_str()), nullptr};
  gchar* out = nullptr;
  gint status = 0;
  GError* error = nullptr;
  // G_SPAWN_DEFAULT does not search PATH, so argv[0] must be the full path from
  // g_find_program_in_path. Standard output is captured into out; standard error is not captured.
  const bool ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, nullptr,
                                &status, &error);
  // python is freed only after the spawn, because argv[0] points into it.
  g_free(python);
  // EXPECT rather than ASSERT, since gtest's ASSERT macros cannot be used in a function that
  // returns a value.
  EXPECT_TRUE(ran && g_spawn_check_wait_status(status, nullptr)) << (error ? error->message : "python3 failed");
  g_clear_error(&error);
  std::string text = out ? out : "";
  g_free(out);
  // The script prints one JSON array holding one object per candidate list, in the same order as
  // the lists.
  return json::parse(text);
}

// Each case gets its own numbered subdirectory. Candidate files are listed in order, and a null
// text leaves that file unwritten, so both readers should fall through to the next candidate.
TEST(SupportDiagnostics, OsReleaseReadsAsPythonReadsTheSameFiles) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> files;  // candidates in order; null text: missing
  };
  const std::vector<Case> cases = {
      {"escapes in double quotes",
       {{"etc", "NAME=Acme\nPRETTY_NAME=\"Acme \\\"Edge\\\" \\$5 \\\\ Linux\"\nVERSION_ID=\"7\"\n"}}},
      {"backtick, single quote and a backslash before another letter",
       {{"etc", "PRETTY_NAME=\"say \\`hi\\` it\\'s \\n \\x\"\nHOME_URL='https://x.example/\\$a'\n"}}},
      {"unquoted value with escapes and an equals sign", {{"etc", "VARIANT=a\\ b=c\\\\d\nID=acme\n"}}},
      {"last assignment wins", {{"etc", "PRETTY_NAME=\"First\"\nPRETTY_NAME=\"Second\"\n"}}},
      {"unterminated and mismatched quotes", {{"etc", "NAME=\"Open\nID='mixed\"\nVERSION=\"\n"}}},
      {"comments, blanks, spaces and bad keys are ignored",
       {{"etc", "# NAME=\"no\"\n\n  ID=indented\nBAD KEY=x\nK-1=x\nNAME = spaced\n=empty\nlower_1=ok\nEMPTY=\n"}}},
      {"CRLF line ends and no final break", {{"etc", "NAME=\"Crlf\"\r\nVERSION_ID=3\r\nID=last"}}},
      {"no file in /etc: /usr/lib", {{"etc-missing", nullptr}, {"usr-lib", "NAME=\"Fallback\"\nVERSION_ID=9\n"}}},
      {"/etc wins over /usr/lib", {{"etc", "NAME=\"Etc\"\n"}, {"usr-lib", "NAME=\"UsrLib\"\nID=u\n"}}},
  };
  Json lists = Json::array();
  std::vector<std::vector<std::filesystem::path>> candidates;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Json list = Json::array();
    candidates.emplace_back();
    for (const auto& [name, text] : cases[i].files) {
      // The path is recorded even when nothing is written, so both readers see the same missing
      // first candidate.
      const std::filesystem::path file = dir / std::to_string(i) / name;
      if (text) dir.writeFile(std::to_string(i) + "/" + name, text);
      list.push_back(file.string());
      candidates.back().push_back(file);
    }
    lists.push_back(list);
  }
  // All cases go to a single python3 run.
  const auto expected = pythonOsRelease(lists);
  if (!expected) GTEST_SKIP() << "python3 is not installed";
  // ASSERT here so the indexing by case below stays in range.
  ASSERT_TRUE(expected->is_array() && expected->size() == cases.size()) << *expected;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string text = SupportTools::osRelease(candidates[i]);
    // Python fills in the three fields a file may leave out.
    Json ours = Json::object();
    for (const auto& [key, value] : SupportTools::osReleaseFields(text)) ours[key] = value;
    // Defaults are added only for keys the file left out, so a value read from the file is never
    // overwritten.
    for (const char* key : {"NAME", "PRETTY_NAME"}) {
      if (!ours.contains(key)) ours[key] = "Linux";
    }
    if (!ours.contains("ID")) ours["ID"] = "linux";
    EXPECT_EQ(ours, (*expected)[i]) << cases[i].name;
  }
  // The first case, as diagnostics and the installation report show it.
  const std::string first = SupportTools::osRelease(candidates[0]);
  EXPECT_EQ(SupportTools::operatingSystemVersionString(first, "6.1"), "Acme \"Edge\" $5 \\ Linux (Linux 6.1)");
  // Case 7 has no file in the first place and falls back to the second, whose VERSION_ID=9 gives
  // major version 9.
  EXPECT_EQ(PublicInstallation::osMajor(SupportTools::osRelease(candidates[7]), "6.1"), 9);
}

}  // namespace
}  // namespace mrf
