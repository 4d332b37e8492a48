/*
 * Tests the signed update client against a loopback HTTPS server: fetching the public feed,
 * downloading a release archive into a job folder, checking a file already on disk, and creating
 * private folders. Each fixture builds a session that trusts the server and registers canned
 * responses by host and path. It then starts an asynchronous SignedUpdates call and spins the main
 * loop until the callback stores a result. Failures are compared as UpdateErrorValue, so protocol
 * refusals, URL-domain errors and cancellation are checked the same way. Several tests count
 * server requests to show that a refusal came before any traffic.
 */
#include "mrf/BuildConfig.h"
#include "platform/Crypto.h"
#include "platform/Error.h"
#include "platform/Json.h"
#include "tests/support/LoopbackHttpsServer.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestSession.h"
#include "tests/update/ReleaseSigner.h"
#include "update/PrivateFolder.h"
#include "update/SignedUpdates.h"
#include "update/UpdateError.h"
#include "update/InstallIssue.h"
#include "update/UpdateFailure.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <thread>

namespace mrf {
namespace {

namespace fs = std::filesystem;
using test::HttpRequest;
using test::HttpResponse;

// fetch() asks for SignedRelease::publicFeed() while serve() answers only this path on the maker
// host, so a good fetch succeeds only when the two agree.
const std::string feedPath = "/apps/marrowfinch/updates/public.json";

template <typename T>
UpdateErrorValue errorOf(const std::optional<UpdateResult<T>>& r) {
  EXPECT_TRUE(r.has_value());
  EXPECT_FALSE(r && r->ok());
  return r ? updateErrorValue(r->error()) : UpdateErrorValue(PortableError{});
}

std::string pathOf(const std::string& url) { return url.substr(url.find('/', std::string("https://").size())); }

// Fetches the public feed. Each test swaps the served answer with serve() before calling fetch()
// again.
class FeedFetch : public ::testing::Test {
 protected:
  test::LoopbackHttpsServer server;
  test::GRef<SoupSession> session = test::makeTestSession(server);
  test::ReleaseSigner signer;
  SignedRelease release = test::goodRelease();

  std::optional<UpdateResult<UpdateOffer>> fetch(FeedOptions options = {}) {
    // Options still holding the key that SignedRelease::key() returns are switched to the test
    // signer's key, so a default fetch verifies against the envelopes this fixture signs.
    if (options.publicKey == SignedRelease::key()) options.publicKey = signer.publicKey();
    // Shared with the callback, and the call cancelled when the wait gives up:
    // a late answer must not write into this frame.
    auto result = std::make_shared<std::optional<UpdateResult<UpdateOffer>>>();
    // The callback holds the shared result by value; the returned handle is kept only to cancel a
    // request the wait gave up on.
    auto cancellation = SignedUpdates::offer(
        session.get(), SignedRelease::publicFeed(), [result](UpdateResult<UpdateOffer> r) { *result = std::move(r); },
        options);
    if (!test::runUntil([&] { return result->has_value(); })) {
      ADD_FAILURE() << "no answer from the feed";
      if (cancellation) cancellation->cancel();
    }
    // Empty when the wait timed out, which errorOf then reports as a missing answer.
    return *result;
  }
  void serve(HttpResponse response) { server.serve(build::makerHost, feedPath, std::move(response)); }
};

TEST_F(FeedFetch, GoodFeedGivesTheReleaseAndTheExactEnvelope) {
  // The envelope is compared byte for byte below, so the offer must carry the served text as
  // received, not a re-serialised form.
  const std::string envelope = signer.envelope(release);
  serve(HttpResponse::json(envelope));  // "application/json; charset=utf-8"
  auto r = fetch();
  ASSERT_TRUE(r && r->ok()) << (r ? UpdateFailure(r->error()).technical : "");
  EXPECT_EQ(r->get().release, release);
  EXPECT_EQ(r->get().envelope, envelope);
  // The feed request must be a plain GET with no cookie or credentials attached.
  auto request = server.lastRequest(feedPath);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->method, "GET");
  EXPECT_FALSE(request->header("Cookie"));
  EXPECT_FALSE(request->header("Authorization"));

  std::optional<UpdateResult<SignedRelease>> checked;
  FeedOptions options;
  options.publicKey = signer.publicKey();
  // check() reaches the same release through the feed URL the release itself names, with the
  // signer's key passed explicitly.
  SignedUpdates::check(session.get(), release.feedURL(), [&](UpdateResult<SignedRelease> c) { checked = c; }, options);
  ASSERT_TRUE(test::runUntil([&] { return checked.has_value(); }));
  ASSERT_TRUE(checked->ok());
  EXPECT_EQ(checked->get(), release);
}

TEST_F(FeedFetch, TamperedPayloadAndOtherKeyAreRefused) {
  Json envelope = Json::parse(signer.envelope(release));
  std::string payload = envelope["payload"];
  // Picks a replacement that always differs from the current character, so the payload no longer
  // matches its signature.
  payload[20] = payload[20] == 'x' ? 'y' : 'x';
  envelope["payload"] = payload;
  serve(HttpResponse::json(envelope.dump()));
  EXPECT_EQ(errorOf(fetch()), UpdateErrorValue(UpdateError::invalidManifest));

  // A fresh signer has its own key pair, so this envelope is well formed but signed by a key the
  // client does not hold, and is refused the same way.
  test::ReleaseSigner other;
  serve(HttpResponse::json(other.envelope(release)));
  EXPECT_EQ(errorOf(fetch()), UpdateErrorValue(UpdateError::invalidManifest));
}

TEST_F(FeedFetch, RedirectIsRefusedAndNeverFollowed) {
  server.serve(build::makerHost, feedPath, HttpResponse::redirect("/elsewhere.json"));
  server.serve(build::makerHost, "/elsewhere.json", HttpResponse::json(signer.envelope(release)));
  EXPECT_EQ(errorOf(fetch()), UpdateErrorValue(UpdateError::invalidResponse));
  // Zero requests to the target shows the redirect was refused, not followed and then rejected.
  EXPECT_EQ(server.requestCount("/elsewhere.json"), 0u);
}

TEST_F(FeedFetch, ResponseChecks) {
  const std::string envelope = signer.envelope(release);
  struct Case {
    const char* name;
    HttpResponse response;
  };
  // Each response is refused as invalidResponse: a wrong content type, an empty reply with no
  // type, a non-success status, and a whole body of 65,537 spaces. The streamed overflow in the
  // next test gives tooLarge instead.
  const std::vector<Case> cases = {
      {"text/json", HttpResponse::bytes(envelope, "text/json")},
      {"no type", HttpResponse::empty(200)},
      {"status 404", HttpResponse::json(envelope, 404)},
      {"announced 65,537", HttpResponse::bytes(std::string(65537, ' '), "application/json")},
  };
  for (const auto& c : cases) {
    serve(c.response);
    EXPECT_EQ(errorOf(fetch()), UpdateErrorValue(UpdateError::invalidResponse)) << c.name;
  }
}

TEST_F(FeedFetch, BodyCapIsExactly65536Bytes) {
  Json envelope = Json::parse(signer.envelope(release));
  // An empty pad first, so the dumped size without padding is known.
  envelope["pad"] = "";
  const std::size_t base = envelope.dump().size();
  // Spaces need no escaping, so each one adds exactly one byte: with a base of 900 bytes, 64,636
  // spaces give exactly 65,536.
  envelope["pad"] = std::string(65536 - base, ' ');
  const std::string exact = envelope.dump();
  ASSERT_EQ(exact.size(), 65536u);
  // Streamed without a length, so only the reading cap can stop it.
  serve(HttpResponse::streamed({exact.substr(0, 40000), exact.substr(40000)}, std::chrono::milliseconds(1),
                               "application/json"));
  auto r = fetch();
  ASSERT_TRUE(r && r->ok());
  // One trailing space makes the body 65,537 bytes, one past the cap, so reading stops with
  // tooLarge.
  serve(HttpResponse::streamed({exact.substr(0, 40000), exact.substr(40000) + " "}, std::chrono::milliseconds(1),
                               "application/json"));
  EXPECT_EQ(errorOf(fetch()), UpdateErrorValue(UpdateError::tooLarge));
}

TEST_F(FeedFetch, UntrustedServerIsASecureConnectionFailure) {
  serve(HttpResponse::json(signer.envelope(release)));
  test::TestCertificate stranger;
  // The new session trusts a different certificate, so the TLS handshake fails before any HTTP
  // request reaches the server.
  session = test::makeTestSession(server, stranger);
  auto value = errorOf(fetch());
  ASSERT_TRUE(std::holds_alternative<PortableError>(value));
  EXPECT_EQ(std::get<PortableError>(value).domain, errordomain::url);
  // The URL-domain error is shown to the user under the secure-connection title.
  EXPECT_EQ(UpdateFailure(value).title, "更新安全连接未建立");
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(FeedFetch, OtherFeedIsRefusedWithoutTraffic) {
  std::optional<UpdateResult<UpdateOffer>> result;
  // Same origin but another path: refused as invalidSource before any request. The cancellation
  // handle is dropped because the answer comes without traffic.
  SignedUpdates::offer(session.get(), SignedRelease::origin() + "/apps/marrowfinch/updates/beta.json",
                       [&](UpdateResult<UpdateOffer> r) { result = r; });
  ASSERT_TRUE(test::runUntil([&] { return result.has_value(); }));
  EXPECT_EQ(errorOf(result), UpdateErrorValue(UpdateError::invalidSource));
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(FeedFetch, SlowServerTimesOutAndCancellationStops) {
  serve(HttpResponse::stalled());
  FeedOptions quick;
  // With these short limits the stalled server ends in a timedOut error well before the fixture's
  // own wait gives up.
  quick.limits = {0.3, 5};
  EXPECT_EQ(errorOf(fetch(quick)),
            UpdateErrorValue(PortableError{errordomain::url, urlerror::timedOut, ""}));

  std::optional<UpdateResult<UpdateOffer>> result;
  FeedOptions options;
  options.publicKey = signer.publicKey();
  auto cancellation = SignedUpdates::offer(session.get(), SignedRelease::publicFeed(),
                                           [&](UpdateResult<UpdateOffer> r) { result = r; }, options);
  // Lets the request reach the stalled server before cancelling. The callback must still be called
  // once, with the cancellation error.
  test::runFor(std::chrono::milliseconds(100));
  cancellation->cancel();
  ASSERT_TRUE(test::runUntil([&] { return result.has_value(); }));
  EXPECT_EQ(errorOf(result), UpdateErrorValue(transferCancelledError()));
}

// ---- Archive download ----

class ArchiveDownload : public ::testing::Test {
 protected:
  test::LoopbackHttpsServer server;
  test::GRef<SoupSession> session = test::makeTestSession(server);
  test::TempDir dir;
  std::string archive;
  SignedRelease release;
  std::vector<UpdateProgress> reports;
  std::vector<double> reportTimes;

  // 300,000 random bytes; the release states their size and SHA-256, so only these exact bytes
  // pass the file check.
  void SetUp() override {
    archive = crypto::randomBytes(300000);
    release = test::goodRelease("2.1.0", static_cast<std::int64_t>(archive.size()), crypto::sha256Hex(archive));
  }
  std::string path() const { return pathOf(release.downloadURL); }
  void serve(HttpResponse response) { server.serve(build::makerHost, path(), std::move(response)); }
  // Transfers go through dir/transfers; tests check it ends with mode 0700 and no leftovers.
  DownloadOptions options(TransferLimits limits = {60, 180}) {
    DownloadOptions o;
    o.limits = limits;
    o.temporaryFolder = dir / "transfers";
    return o;
  }
  // Creates the job folder, records every progress report with its monotonic time, and waits up to
  // 20 s for the single result.
  std::optional<UpdateResult<fs::path>> download(DownloadOptions o, std::shared_ptr<UpdateCancellation> c = {}) {
    std::optional<UpdateResult<fs::path>> result;
    fs::create_directories(dir / "job");
    SignedUpdates::download(
        session.get(), release, dir / "job",
        [&](const UpdateProgress& p) {
          reports.push_back(p);
          reportTimes.push_back(BoundedUpdateDownload::monotonicNow());
        },
        [&](UpdateResult<fs::path> r) { result = r; }, o, c);
    EXPECT_TRUE(test::runUntil([&] { return result.has_value(); }, std::chrono::milliseconds(20000)));
    return result;
  }
  // Lists entry names; a folder that does not exist counts as empty.
  std::vector<std::string> files(const fs::path& folder) const {
    std::vector<std::string> out;
    if (fs::exists(folder)) {
      for (auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    }
    return out;
  }
};

TEST_F(ArchiveDownload, GoodArchiveLandsUnderItsReleaseName) {
  serve(HttpResponse::bytes(archive, "application/zip"));
  auto r = download(options());
  ASSERT_TRUE(r && r->ok()) << (r ? UpdateFailure(r->error()).technical : "");
  const fs::path file = r->get();
  EXPECT_EQ(file.parent_path(), dir / "job");
  // The name carries the release version and an eight-digit uppercase hex suffix.
  EXPECT_TRUE(std::regex_match(file.filename().string(), std::regex("Marrowfinch-2\\.1\\.0-公开版-[0-9A-F]{8}\\.zip")))
      << file;
  EXPECT_EQ(test::readFile(file), archive);
  EXPECT_NO_THROW(SignedUpdates::verifiedFile(file, release));
  // Reports open with downloading at 0, reach downloading at the full size, and end with one
  // verifying report.
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports.front(), (UpdateProgress{UpdateProgress::Stage::downloading, 0, release.size}));
  EXPECT_EQ(reports.back(), (UpdateProgress{UpdateProgress::Stage::verifying, release.size, release.size}));
  EXPECT_EQ(reports[reports.size() - 2], (UpdateProgress{UpdateProgress::Stage::downloading, release.size, release.size}));
  EXPECT_EQ(test::fileMode(dir / "transfers"), 0700u);
  EXPECT_TRUE(files(dir / "transfers").empty());
  // The final file is readable by its owner only.
  EXPECT_EQ(test::fileMode(file), 0600u);
}

TEST_F(ArchiveDownload, LateHeadersAddNoProgressReportOfTheirOwn) {
  serve(HttpResponse::slow(std::chrono::milliseconds(400), HttpResponse::bytes(archive, "application/zip")));
  auto r = download(options());
  ASSERT_TRUE(r && r->ok());
  std::vector<std::int64_t> downloading;
  for (const auto& p : reports) {
    if (p.stage == UpdateProgress::Stage::downloading) downloading.push_back(p.received);
  }
  ASSERT_GE(downloading.size(), 2u);
  EXPECT_EQ(downloading[0], 0);
  // The 400 ms header delay must not produce a second report at 0: the report after the opening
  // one already counts written bytes.
  EXPECT_GT(downloading[1], 0) << "a report without a write";
}

TEST_F(ArchiveDownload, OneByteOverTheSizeIsCancelled) {
  // The chunks total 300,001 bytes, one more than the release size, so the transfer is cancelled
  // and nothing is left in either folder.
  serve(HttpResponse::streamed({archive.substr(0, 100000), archive.substr(100000), "!"}, std::chrono::milliseconds(5)));
  EXPECT_EQ(errorOf(download(options())), UpdateErrorValue(transferCancelledError()));
  EXPECT_TRUE(files(dir / "job").empty());
  EXPECT_TRUE(files(dir / "transfers").empty());
}

TEST_F(ArchiveDownload, LongerAnnouncedLengthIsCancelledBeforeTheBody) {
  HttpResponse response = HttpResponse::streamed({archive.substr(0, 1000), archive.substr(1000)}, std::chrono::milliseconds(200));
  // A declared length of 300,001 exceeds the release size, so the transfer is cancelled from the
  // headers alone.
  response.withHeader("Content-Length", std::to_string(archive.size() + 1));
  serve(response);
  EXPECT_EQ(errorOf(download(options())), UpdateErrorValue(transferCancelledError()));
  EXPECT_TRUE(reports.size() == 1u);  // only the opening report
}

TEST_F(ArchiveDownload, ShortOrAlteredBodyFailsTheFileCheck) {
  // 299,999 bytes with no declared length arrive in full and then fail the size check.
  serve(HttpResponse::streamed({archive.substr(0, archive.size() - 1)}, std::chrono::milliseconds(1)));
  EXPECT_EQ(errorOf(download(options())), UpdateErrorValue(UpdateError::invalidResponse));
  std::string altered = archive;
  // Flipping one bit keeps the size but changes the digest.
  altered[5] ^= 1;
  serve(HttpResponse::bytes(altered, "application/zip"));
  EXPECT_EQ(errorOf(download(options())), UpdateErrorValue(UpdateError::invalidResponse));
  EXPECT_TRUE(files(dir / "job").empty());
}

TEST_F(ArchiveDownload, RedirectAndBadStatusAreRefused) {
  serve(HttpResponse::redirect("/apps/marrowfinch/downloads/other.zip"));
  server.serve(build::makerHost, "/apps/marrowfinch/downloads/other.zip", HttpResponse::bytes(archive, "application/zip"));
  EXPECT_EQ(errorOf(download(options())), UpdateErrorValue(UpdateError::invalidResponse));
  EXPECT_EQ(server.requestCount("/apps/marrowfinch/downloads/other.zip"), 0u);
  // 203, although a success status, is refused.
  serve(HttpResponse::bytes(archive, "application/zip", 203));
  EXPECT_EQ(errorOf(download(options())), UpdateErrorValue(UpdateError::invalidResponse));
}

// Each case changes one field: a download address the client refuses, size 0, and 67,108,865
// bytes, one past 64 MiB. All are refused as invalidSource without a request.
TEST_F(ArchiveDownload, UnsafeReleasesAreRefusedWithoutTraffic) {
  const auto good = release;
  struct Case {
    const char* name;
    std::function<void(SignedRelease&)> edit;
  };
  const std::vector<Case> cases = {
      {"other address", [](SignedRelease& r) { r.downloadURL = SignedRelease::origin() + "/x.zip"; }},
      {"size 0", [](SignedRelease& r) { r.size = 0; }},
      {"size over 64 MiB", [](SignedRelease& r) { r.size = 67108865; }},
  };
  for (const auto& c : cases) {
    // Reset first, so each case carries only its own edit.
    release = good;
    c.edit(release);
    EXPECT_EQ(errorOf(download(options())), UpdateErrorValue(UpdateError::invalidSource)) << c.name;
  }
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(ArchiveDownload, SlowServerReportsThrottledProgress) {
  std::vector<std::string> chunks;
  // Twenty chunks of 15,000 bytes, 40 ms apart, make the transfer last long enough for throttling
  // to show.
  for (std::size_t at = 0; at < archive.size(); at += 15000) chunks.push_back(archive.substr(at, 15000));
  serve(HttpResponse::streamed(chunks, std::chrono::milliseconds(40)));
  auto r = download(options());
  ASSERT_TRUE(r && r->ok());
  std::vector<std::pair<double, std::int64_t>> during;
  // Skips the opening report and the closing verifying one, keeping only reports made during the
  // transfer.
  for (std::size_t i = 1; i + 1 < reports.size(); ++i) during.emplace_back(reportTimes[i], reports[i].received);
  ASSERT_GE(during.size(), 3u);
  for (std::size_t i = 1; i < during.size(); ++i) {
    EXPECT_GE(during[i].second, during[i - 1].second);
    // Reports must be at least 0.19 s apart; only the full-size report may follow sooner.
    if (during[i].second != release.size) {
      EXPECT_GE(during[i].first - during[i - 1].first, 0.19);
    }
  }
  EXPECT_EQ(during.back().second, release.size);
}

TEST_F(ArchiveDownload, CancellationBeforeAndDuringTheTransfer) {
  auto early = std::make_shared<UpdateCancellation>();
  early->cancel();
  serve(HttpResponse::bytes(archive, "application/zip"));
  // A handle cancelled before the call ends it without a request.
  EXPECT_EQ(errorOf(download(options(), early)), UpdateErrorValue(transferCancelledError()));
  EXPECT_EQ(server.requestCount(), 0u);

  std::vector<std::string> chunks;
  for (std::size_t at = 0; at < archive.size(); at += 30000) chunks.push_back(archive.substr(at, 30000));
  // Ten chunks 100 ms apart, so a cancel at 250 ms lands mid-body; a null progress callback is
  // accepted.
  serve(HttpResponse::streamed(chunks, std::chrono::milliseconds(100)));
  auto during = std::make_shared<UpdateCancellation>();
  std::optional<UpdateResult<fs::path>> result;
  fs::create_directories(dir / "job");
  SignedUpdates::download(session.get(), release, dir / "job", nullptr, [&](UpdateResult<fs::path> r) { result = r; },
                          options(), during);
  test::runFor(std::chrono::milliseconds(250));
  during->cancel();
  ASSERT_TRUE(test::runUntil([&] { return result.has_value(); }));
  EXPECT_EQ(errorOf(result), UpdateErrorValue(transferCancelledError()));
  EXPECT_TRUE(files(dir / "job").empty());
  EXPECT_TRUE(files(dir / "transfers").empty());

  // The waiting caller may be cancelled from any thread.
  auto elsewhere = std::make_shared<UpdateCancellation>();
  // Cleared so the wait below sees only this third download's answer.
  result.reset();
  SignedUpdates::download(session.get(), release, dir / "job", nullptr, [&](UpdateResult<fs::path> r) { result = r; },
                          options(), elsewhere);
  std::thread canceller([elsewhere] {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    elsewhere->cancel();
  });
  const bool ended = test::runUntil([&] { return result.has_value(); });
  // Joined before the assertion, so the thread has ended even when the wait failed.
  canceller.join();
  ASSERT_TRUE(ended);
  EXPECT_EQ(errorOf(result), UpdateErrorValue(transferCancelledError()));
}

TEST_F(ArchiveDownload, ServerClosingEarlyOrStallingFails) {
  // The server closes after 1,000 of the announced bytes. This is a URL-domain error, and no
  // partial file stays in the job folder.
  serve(HttpResponse::closedEarly(archive.substr(0, 1000), archive.size()));
  auto value = errorOf(download(options()));
  ASSERT_TRUE(std::holds_alternative<PortableError>(value));
  EXPECT_EQ(std::get<PortableError>(value).domain, errordomain::url);
  EXPECT_TRUE(files(dir / "job").empty());

  serve(HttpResponse::stalled());
  EXPECT_EQ(errorOf(download(options({0.3, 5}))),
            UpdateErrorValue(PortableError{errordomain::url, urlerror::timedOut, ""}));
}

// Only a regular file of the stated size and digest passes. A link to a good file, a folder, a
// size off by one and a different digest each throw UpdateException. A missing file throws
// SystemError.
TEST(VerifiedFile, RegularFileOfTheRightSizeAndDigestOnly) {
  test::TempDir dir;
  const std::string data = "archive bytes";
  auto release = test::goodRelease("2.1.0", static_cast<std::int64_t>(data.size()), crypto::sha256Hex(data));
  auto file = dir.writeFile("a.zip", data);
  EXPECT_NO_THROW(SignedUpdates::verifiedFile(file, release));
  fs::create_symlink(file, dir / "link.zip");
  EXPECT_THROW(SignedUpdates::verifiedFile(dir / "link.zip", release), UpdateException);
  fs::create_directory(dir / "folder.zip");
  EXPECT_THROW(SignedUpdates::verifiedFile(dir / "folder.zip", release), UpdateException);
  auto other = release;
  other.size += 1;
  EXPECT_THROW(SignedUpdates::verifiedFile(file, other), UpdateException);
  other = release;
  other.sha256 = std::string(64, '0');
  EXPECT_THROW(SignedUpdates::verifiedFile(file, other), UpdateException);
  EXPECT_THROW(SignedUpdates::verifiedFile(dir / "missing.zip", release), SystemError);
}

TEST(PrivateFolder, RefusesSharedFolders) {
  test::TempDir dir;
  // Missing parent folders are created.
  EXPECT_NO_THROW(updatefiles::ensurePrivateFolder(dir / "a/b"));
  fs::create_directory(dir / "open");
  // A group-readable folder is refused, as is a link to a private folder.
  fs::permissions(dir / "open", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_THROW(updatefiles::ensurePrivateFolder(dir / "open"), InstallIssueError);
  fs::create_directory_symlink(dir / "a", dir / "link");
  EXPECT_THROW(updatefiles::ensurePrivateFolder(dir / "link"), InstallIssueError);

  // Inside the user's cache folder every part is checked: a link planted in
  // the middle is refused although the folder it leads to is private.
  test::TempDir cache("mrf-test-", g_get_user_cache_dir());
  fs::create_directory_symlink(dir / "a", cache / "link");
  EXPECT_THROW(updatefiles::ensurePrivateFolder(cache / "link/UpdateTransfers"), InstallIssueError);
  // The refusal comes before anything is created through the link.
  EXPECT_FALSE(fs::exists(dir / "a/UpdateTransfers"));
  EXPECT_NO_THROW(updatefiles::ensurePrivateFolder(cache / "own/UpdateTransfers"));
}

}  // namespace
}  // namespace mrf
