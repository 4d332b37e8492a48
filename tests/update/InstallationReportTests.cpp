/*
 * Covers the public installation helpers: the stored identity, the two preferences, the once-a-day
 * due check and the OS major version. It also drives InstallationReporter against a loopback HTTPS
 * server. The Reporter fixture gives each test fresh defaults in a temporary folder, a server and
 * a session bound to it, and counts change notifications. Tests start reports, then run the main
 * loop until reporting ends or a fixed time passes.
 */
#include "mrf/BuildConfig.h"
#include "platform/Json.h"
#include "platform/UserDefaults.h"
#include "tests/support/LoopbackHttpsServer.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestSession.h"
#include "update/InstallationReporter.h"
#include "update/PublicInstallation.h"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <cmath>

namespace mrf {
namespace {

using test::HttpResponse;

const std::string installsPath = "/apps/marrowfinch/installs/";

TEST(PublicInstallation, IdentityIsCreatedOnceAndDamageReplaced) {
  test::TempDir dir;
  UserDefaults defaults(dir / "defaults.json");
  // The identity is stored in the defaults, so asking again or rereading the file must give the
  // same value.
  const std::string id = PublicInstallation::identity(defaults);
  EXPECT_TRUE(PublicInstallation::validIdentity(id));
  EXPECT_EQ(PublicInstallation::identity(defaults), id);
  UserDefaults reread(dir / "defaults.json");
  EXPECT_EQ(PublicInstallation::identity(reread), id);

  // A 63-character value, one with an uppercase letter and one containing 'g' are all rejected.
  // Each must be replaced and the replacement stored.
  for (std::string damaged : {std::string(63, 'a'), std::string(63, 'a') + "A", std::string(64, 'g')}) {
    defaults.set(PublicInstallation::identityKey, damaged);
    const std::string fresh = PublicInstallation::identity(defaults);
    EXPECT_TRUE(PublicInstallation::validIdentity(fresh));
    EXPECT_NE(fresh, damaged);
    EXPECT_EQ(defaults.stringValue(PublicInstallation::identityKey), fresh);
  }
  // A non-string stored value is also replaced by a valid identity.
  defaults.set(PublicInstallation::identityKey, 12);
  EXPECT_TRUE(PublicInstallation::validIdentity(PublicInstallation::identity(defaults)));
}

TEST(PublicInstallation, PreferencesDefaultOn) {
  test::TempDir dir;
  UserDefaults defaults(dir / "defaults.json");
  EXPECT_TRUE(PublicInstallation::automatic(defaults));
  EXPECT_TRUE(PublicInstallation::reporting(defaults));
  defaults.set(PublicInstallation::automaticKey, false);
  defaults.set(PublicInstallation::reportingKey, false);
  EXPECT_FALSE(PublicInstallation::automatic(defaults));
  EXPECT_FALSE(PublicInstallation::reporting(defaults));
}

TEST(PublicInstallation, OnceADay) {
  test::TempDir dir;
  UserDefaults defaults(dir / "defaults.json");
  const double now = 1'800'000'000;
  EXPECT_TRUE(PublicInstallation::shouldReport(defaults, now));
  struct Case {
    double last;
    bool due;
  };
  // The boundary is exactly 86400 seconds. A report 86399 seconds ago or at now is not due, but
  // one exactly a day ago, a time in the future, zero or a negative time is due.
  for (auto c : {Case{now - 86399, false}, Case{now - 86400, true}, Case{now + 10, true}, Case{now, false},
                 Case{0, true}, Case{-5, true}}) {
    defaults.set(PublicInstallation::reportedKey, c.last);
    EXPECT_EQ(PublicInstallation::shouldReport(defaults, now), c.due) << c.last;
  }
  defaults.set(PublicInstallation::reportedKey, 0);
  // With reporting off, nothing is due even though the last time is zero.
  defaults.set(PublicInstallation::reportingKey, false);
  EXPECT_FALSE(PublicInstallation::shouldReport(defaults, now));
}

TEST(PublicInstallation, OsMajorFromOsReleaseElseKernel) {
  // VERSION_ID may be quoted or bare, and its leading integer is taken (22.04 gives 22). Without a
  // numeric VERSION_ID, the kernel's leading number is used.
  EXPECT_EQ(PublicInstallation::osMajor("NAME=\"Debian\"\nVERSION_ID=\"12\"\n", "6.1.0-18-amd64"), 12);
  EXPECT_EQ(PublicInstallation::osMajor("VERSION_ID=22.04\n", "6.5.0"), 22);
  EXPECT_EQ(PublicInstallation::osMajor("NAME=Arch\n", "6.7.4-arch1"), 6);
  EXPECT_EQ(PublicInstallation::osMajor("VERSION_ID=\"rolling\"\n", "5.15.0"), 5);
  // With no arguments it reads the running system.
  EXPECT_GT(PublicInstallation::osMajor(), 0);
}

class Reporter : public ::testing::Test {
 protected:
  // Member order matters: dir must exist before defaults opens a file in it, and server before the
  // session built for it.
  test::TempDir dir;
  UserDefaults defaults{dir / "defaults.json"};
  test::LoopbackHttpsServer server;
  test::GRef<SoupSession> session = test::makeTestSession(server);
  int changes = 0;

  std::unique_ptr<InstallationReporter> make() {
    auto r = std::make_unique<InstallationReporter>(defaults, session.get());
    r->changed = [this] { ++changes; };
    return r;
  }
  void answer(HttpResponse response) { server.serve(build::makerHost, installsPath, std::move(response)); }
  bool runReport(InstallationReporter& r) {
    r.report("2.1.0", "210");
    // Returns false if reporting did not end before runUntil gave up.
    return test::runUntil([&] { return !r.isReporting(); });
  }
};

TEST_F(Reporter, SuccessRecordsTheTimeAndSendsOnlyTheReport) {
  answer(HttpResponse::json("{\"ok\":true}"));
  auto r = make();
  EXPECT_EQ(r->status(), InstallationReporter::statusWaiting);
  ASSERT_TRUE(runReport(*r));
  EXPECT_EQ(r->status(), InstallationReporter::statusReported);
  EXPECT_EQ(changes, 1);
  auto reported = defaults.numberValue(PublicInstallation::reportedKey);
  ASSERT_TRUE(reported);
  // The recorded time must be within a minute of now.
  EXPECT_LT(std::fabs(*reported - PublicInstallation::currentTime()), 60);

  auto request = server.lastRequest(installsPath);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->method, "POST");
  EXPECT_EQ(request->header("Content-Type"), "application/json");
  EXPECT_FALSE(request->header("Cookie"));
  Json body = Json::parse(request->body);
  // Exactly six keys, so nothing beyond the listed fields is sent.
  EXPECT_EQ(body.size(), 6u);
  EXPECT_EQ(body["schema"], 1);
  EXPECT_EQ(body["installation"], PublicInstallation::identity(defaults));
  EXPECT_EQ(body["version"], "2.1.0");
  EXPECT_EQ(body["build"], "210");
  EXPECT_TRUE(body["osMajor"].is_number_integer());
  EXPECT_EQ(body["osMajor"], PublicInstallation::osMajor());
  EXPECT_EQ(body["architecture"], build::architecture);

  // Within a day nothing more is sent.
  r->report("2.1.0", "210");
  // The time just recorded makes the next report not due, so no request starts.
  EXPECT_FALSE(r->isReporting());
  test::runFor(std::chrono::milliseconds(50));
  EXPECT_EQ(server.requestCount(installsPath), 1u);
}

TEST_F(Reporter, EveryOtherAnswerFailsQuietly) {
  struct Case {
    const char* name;
    HttpResponse response;
  };
  const std::vector<Case> cases = {
      {"ok false", HttpResponse::json("{\"ok\":false}")},
      {"ok text", HttpResponse::json("{\"ok\":\"true\"}")},
      {"empty", HttpResponse::json("")},
      {"array", HttpResponse::json("[true]")},
      {"201", HttpResponse::json("{\"ok\":true}", 201)},
      {"redirect", HttpResponse::redirect("/apps/marrowfinch/installs/v2/")},
      {"4,096 bytes", HttpResponse::json("{\"ok\":true}" + std::string(4096 - 11, ' '))},
  };
  // A handler on the redirect target checks that the redirect is not followed.
  server.serve(build::makerHost, "/apps/marrowfinch/installs/v2/", HttpResponse::json("{\"ok\":true}"));
  for (const auto& c : cases) {
    answer(c.response);
    auto r = make();
    ASSERT_TRUE(runReport(*r)) << c.name;
    EXPECT_EQ(r->status(), InstallationReporter::statusFailed) << c.name;
    EXPECT_FALSE(defaults.value(PublicInstallation::reportedKey)) << c.name;
  }
  EXPECT_EQ(server.requestCount("/apps/marrowfinch/installs/v2/"), 0u);

  answer(HttpResponse::json("{\"ok\":true}" + std::string(4095 - 11, ' ')));
  auto r = make();
  ASSERT_TRUE(runReport(*r));
  EXPECT_EQ(r->status(), InstallationReporter::statusReported);
}

TEST_F(Reporter, OneReportAtATime) {
  answer(HttpResponse::slow(std::chrono::milliseconds(200), HttpResponse::json("{\"ok\":true}")));
  auto r = make();
  r->report("2.1.0", "210");
  // The second call comes while the first is in flight and must not send another request.
  r->report("2.1.0", "210");
  ASSERT_TRUE(test::runUntil([&] { return !r->isReporting(); }));
  EXPECT_EQ(server.requestCount(installsPath), 1u);
}

TEST_F(Reporter, TurningOffInFlightRecordsNothing) {
  answer(HttpResponse::slow(std::chrono::milliseconds(300), HttpResponse::json("{\"ok\":true}")));
  auto r = make();
  r->report("2.1.0", "210");
  test::runFor(std::chrono::milliseconds(100));
  r->setReporting(false, "2.1.0", "210");
  EXPECT_EQ(r->status(), InstallationReporter::statusOff);
  // On again while the cancelled report is still ending: no second report.
  r->setReporting(true, "2.1.0", "210");
  EXPECT_EQ(r->status(), InstallationReporter::statusWaiting);
  ASSERT_TRUE(test::runUntil([&] { return !r->isReporting(); }));
  test::runFor(std::chrono::milliseconds(400));
  EXPECT_EQ(r->status(), InstallationReporter::statusWaiting);
  EXPECT_FALSE(defaults.value(PublicInstallation::reportedKey));
  // At most one request, because the cancelled one may or may not have reached the server.
  EXPECT_LE(server.requestCount(installsPath), 1u);
}

TEST_F(Reporter, StatisticsOffSendsNothing) {
  defaults.set(PublicInstallation::reportingKey, false);
  answer(HttpResponse::json("{\"ok\":true}"));
  auto r = make();
  // Reporting off at construction shows as off, and report() is then ignored.
  EXPECT_EQ(r->status(), InstallationReporter::statusOff);
  r->report("2.1.0", "210");
  EXPECT_FALSE(r->isReporting());
  test::runFor(std::chrono::milliseconds(50));
  EXPECT_EQ(server.requestCount(), 0u);
  // Turning it on with no recorded time starts a report at once and stores the preference as true.
  r->setReporting(true, "2.1.0", "210");
  ASSERT_TRUE(test::runUntil([&] { return !r->isReporting(); }));
  EXPECT_EQ(r->status(), InstallationReporter::statusReported);
  EXPECT_EQ(defaults.boolValue(PublicInstallation::reportingKey), true);
}

TEST_F(Reporter, TurningOnWithinADayOnlyWaits) {
  // A report an hour ago means turning reporting on only waits for the day to pass.
  defaults.set(PublicInstallation::reportedKey, PublicInstallation::currentTime() - 3600);
  answer(HttpResponse::json("{\"ok\":true}"));
  auto r = make();
  r->setReporting(true, "2.1.0", "210");
  EXPECT_EQ(r->status(), InstallationReporter::statusWaiting);
  EXPECT_FALSE(r->isReporting());
  test::runFor(std::chrono::milliseconds(50));
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(Reporter, StopInFlightRecordsNothing) {
  answer(HttpResponse::slow(std::chrono::milliseconds(300), HttpResponse::json("{\"ok\":true}")));
  auto r = make();
  r->report("2.1.0", "210");
  test::runFor(std::chrono::milliseconds(100));
  // Stopping cancels the request in flight, leaving no recorded time and the status at waiting.
  r->stop();
  ASSERT_TRUE(test::runUntil([&] { return !r->isReporting(); }));
  test::runFor(std::chrono::milliseconds(400));
  EXPECT_EQ(r->status(), InstallationReporter::statusWaiting);
  EXPECT_FALSE(defaults.value(PublicInstallation::reportedKey));
}

}  // namespace
}  // namespace mrf
