#include "update/SupportTools.h"

#include <gtest/gtest.h>

namespace mrf {
namespace {

TEST(SupportDiagnostics, MembersInOrderWithWholeNumberSizes) {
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
  const Json metadata{{"version", 3}, {"build", nullptr}};
  auto value = json::parse(SupportTools::diagnostics(metadata, Rect{0, 0, 480, 640}, "small", "network", "S"));
  EXPECT_EQ(value["architecture"], "unknown");
  EXPECT_EQ(value["build"], "unknown");
  EXPECT_EQ(value["version"], "unknown");
  EXPECT_EQ(value["failureType"], "network");
  EXPECT_EQ(SupportTools::diagnostics(Json::array(), Rect{0, 0, 1, 1}, "small", "none", "S").find("unknown") !=
                std::string::npos,
            true);
  EXPECT_EQ(SupportTools::diagnostics(metadata, Rect{0, 0, NAN, 640}, "small", "none", "S"), "诊断生成失败");
  EXPECT_EQ(SupportTools::diagnostics(metadata, Rect{0, 0, 480, 640}, "small", "\xff", "S"), "诊断生成失败");
}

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
    EXPECT_EQ(SupportTools::operatingSystemVersionString(c.osRelease, c.kernel), c.expected) << c.osRelease;
  }
  EXPECT_NE(SupportTools::operatingSystemVersionString().find("(Linux "), std::string::npos);
}

}  // namespace
}  // namespace mrf
