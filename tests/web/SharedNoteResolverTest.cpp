/*
 * Tests SharedNoteResolver against a loopback HTTPS server, both with a test SoupSession and with
 * injected hop loaders. The resolve helper starts a resolution and runs the main loop until the
 * callback fires. It checks that the callback never fires inside resolve() and fires exactly once.
 * It then turns the outcome into one comparable string: "cancelled", "!" plus the error kind name,
 * or the resolved URL. The tests cover links that resolve without a request, redirect statuses,
 * relative locations, loops, redirect and time limits, unread bodies, cancellation, transport
 * failures and the resolver's own session.
 */
#include "web/SharedNoteResolver.h"

#include "mrf/BuildConfig.h"
#include "tests/support/LoopbackHttpsServer.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TestSession.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

namespace mrf {
namespace {

using namespace std::chrono_literals;
using test::HttpRequest;
using test::HttpResponse;

const std::string kId = "64a1b2c3d4e5f60718293a4b";
// Every successful resolution in these tests is compared against this note URL, sometimes with
// only its xsec_token query kept.
const std::string kNote = std::string("https://") + build::webHost + "/explore/" + kId;
const std::string kShortHost = build::shortDomainA;
const std::string kShortHostB = std::string("www.") + build::shortDomainB;

// kShortHostB gives a second short-link host, so the loop test can show that visited links are
// tracked across hosts.
std::string shortUrl(const std::string& path, const std::string& host = kShortHost) {
  return "https://" + host + path;
}

// Cancellation is checked first, so a cancelled resolution reads "cancelled" whatever else it
// holds; an httpStatus error gets its code appended, e.g. "!httpStatus404".
std::string describe(const SharedNoteResolution& r) {
  if (r.cancelled) return "cancelled";
  if (r.error) return "!" + std::string(SharedNoteLinkError::name(r.error->kind())) +
                      (r.error->kind() == SharedNoteLinkError::httpStatus ? std::to_string(r.error->statusCode()) : "");
  return r.url ? r.url->toString() : "?";
}

class ResolverTest : public testing::Test {
 protected:
  test::LoopbackHttpsServer server;
  test::GRef<SoupSession> session = test::makeTestSession(server);

  // Returns "none" when no result arrives within `limit`; `cancel` lets a test pass an
  // already-cancelled cancellable.
  std::string resolve(const SharedNoteResolver& resolver, const std::string& link, GCancellable* cancel = nullptr,
                      std::chrono::milliseconds limit = 15000ms) {
    // Shared with the callback: a call that outlives a failed wait must not
    // write into this frame.
    struct Outcome {
      std::optional<SharedNoteResolution> result;
      int calls = 0;
    };
    auto outcome = std::make_shared<Outcome>();
    resolver.resolve(*Url::parse(link), cancel, [outcome](SharedNoteResolution r) {
      ++outcome->calls;
      outcome->result = std::move(r);
    });
    EXPECT_EQ(outcome->calls, 0) << "delivered from inside resolve()";
    EXPECT_TRUE(test::runUntil([&] { return outcome->result.has_value(); }, limit));
    // The extra 20 ms of main loop lets a second, duplicate delivery show up before calls is
    // checked against 1.
    test::runFor(20ms);
    EXPECT_EQ(outcome->calls, 1);
    return outcome->result ? describe(*outcome->result) : "none";
  }
  // Uses a fresh resolver with the constructor's default limits on the fixture's session.
  std::string resolve(const std::string& link) {
    SharedNoteResolver resolver(session.get());
    return resolve(resolver, link);
  }
};

// Query parameters other than xsec_token are dropped, and a percent-encoded note inside the app's
// wrapper link is unwrapped, with no network use at all.
TEST_F(ResolverTest, NoteLinksResolveWithoutAnyRequest) {
  EXPECT_EQ(resolve(kNote + "?xsec_token=t&x=1"), kNote + "?xsec_token=t");
  EXPECT_EQ(resolve(std::string("marrowfinch://open?url=") + url::percentEncode(kNote)), kNote);
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(ResolverTest, FollowsRedirectsItselfWithAPlainRequest) {
  // Even a caller's session that holds cookies for the host sends none.
  SoupCookieJar* jar = soup_cookie_jar_new();
  soup_cookie_jar_add_cookie(jar, soup_cookie_new("sid", "secret", kShortHost.c_str(), "/", 3600));
  soup_session_add_feature(session.get(), SOUP_SESSION_FEATURE(jar));
  g_object_unref(jar);
  server.redirect("/a1", kNote + "?xsec_token=tok&other=1", 302);
  EXPECT_EQ(resolve(shortUrl("/a1")), kNote + "?xsec_token=tok");
  // One request only: the Location already names a note, so the note page itself is never fetched.
  ASSERT_EQ(server.requestCount(), 1u);
  const HttpRequest r = server.requests()[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.hostName(), kShortHost);
  EXPECT_EQ(r.header("Accept"), "text/html");
  EXPECT_FALSE(r.header("Cookie"));
  EXPECT_FALSE(r.header("Authorization"));
}

// Each case maps one server answer to the expected describe() string. Only 301, 303, 307 and 308
// to the note resolve. The 300, 304 and 305 answers, a 200 page and a redirect to the feed give
// unresolvedShortLink. 401, 403 and a redirect to the login path give loginRequired, and other
// errors give httpStatus with the code. A missing Location, a foreign host or a malformed note id
// gives invalidRedirect, and plain http gives unsupportedURL.
TEST_F(ResolverTest, StatusTable) {
  struct {
    const char* path;
    HttpResponse response;
    const char* expected;
  } cases[] = {
      {"/home", HttpResponse::redirect(std::string("https://") + build::webHost + "/explore"), "!unresolvedShortLink"},
      {"/ok", HttpResponse::html("<p>no note</p>"), "!unresolvedShortLink"},
      {"/300", HttpResponse::redirect(kNote, 300), "!unresolvedShortLink"},
      {"/305", HttpResponse::redirect(kNote, 305), "!unresolvedShortLink"},
      {"/304", HttpResponse::empty(304), "!unresolvedShortLink"},
      {"/401", HttpResponse::empty(401).withHeader("WWW-Authenticate", "Basic realm=\"x\""), "!loginRequired"},
      {"/403", HttpResponse::empty(403), "!loginRequired"},
      {"/404", HttpResponse::empty(404), "!httpStatus404"},
      {"/503", HttpResponse::empty(503), "!httpStatus503"},
      {"/noloc", HttpResponse::empty(302), "!invalidRedirect"},
      {"/away", HttpResponse::redirect("https://example.com/explore/" + kId), "!invalidRedirect"},
      {"/http", HttpResponse::redirect(std::string("http://") + build::webHost + "/explore/" + kId), "!unsupportedURL"},
      {"/login", HttpResponse::redirect(std::string("https://") + build::webHost + "/Website-Login?r=1"), "!loginRequired"},
      {"/broken", HttpResponse::redirect(std::string("https://") + build::webHost + "/explore/xyz"), "!invalidRedirect"},
      {"/307", HttpResponse::redirect(kNote, 307), kNote.c_str()},
      {"/308", HttpResponse::redirect(kNote, 308), kNote.c_str()},
      {"/303", HttpResponse::redirect(kNote, 303), kNote.c_str()},
      {"/301", HttpResponse::redirect(kNote, 301), kNote.c_str()},
  };
  for (auto& c : cases) server.serve(c.path, c.response);
  // Gives the web host's /explore a page to serve, so the /home case does not depend on a missing
  // route.
  server.serve(build::webHost, "/explore", HttpResponse::html("<p>feed</p>"));
  for (auto& c : cases) EXPECT_EQ(resolve(shortUrl(c.path)), c.expected) << c.path;
}

TEST_F(ResolverTest, RelativeLocationAndLoops) {
  server.redirect("/rel", "/rel2#frag");
  server.redirect("/rel2", kNote);
  EXPECT_EQ(resolve(shortUrl("/rel")), kNote);
  // The relative Location "/rel2#frag" was resolved against the short host that sent it.
  EXPECT_EQ(server.lastRequest("/rel2")->hostName(), kShortHost);

  // The chain is loopA, then loopB on the second host, then back to loopA. Because the starting
  // link counts as visited, the loop is caught after two requests.
  server.redirect("/loopA", shortUrl("/loopB", kShortHostB));
  server.redirect("/loopB", shortUrl("/loopA"));
  server.clearLog();
  EXPECT_EQ(resolve(shortUrl("/loopA")), "!redirectLoop");
  EXPECT_EQ(server.requestCount(), 2u);  // the first link counts as visited
}

TEST_F(ResolverTest, RedirectLimit) {
  // This builds the chain /c0 to /c6 on the short host, where each path redirects to the next.
  for (int i = 0; i < 6; ++i) server.redirect("/c" + std::to_string(i), shortUrl("/c" + std::to_string(i + 1)));
  // Five redirects to new short paths, then the sixth answer redirects again: too many.
  EXPECT_EQ(resolve(shortUrl("/c0")), "!tooManyRedirects");
  // Requests /c0 to /c5 make six in all: five redirects are followed, and the sixth answer would
  // be a sixth.
  EXPECT_EQ(server.requestCount(), 6u);

  // Five redirects of which the fifth points to the note: the note.
  for (int i = 0; i < 4; ++i) server.redirect("/d" + std::to_string(i), shortUrl("/d" + std::to_string(i + 1)));
  server.redirect("/d4", kNote);
  EXPECT_EQ(resolve(shortUrl("/d0")), kNote);

  // The count is checked before the location: a sixth redirect to a note still fails.
  server.redirect("/c5", kNote);
  EXPECT_EQ(resolve(shortUrl("/c0")), "!tooManyRedirects");

  // With maximumRedirects 0 even a single redirect straight to the note fails.
  SharedNoteResolver none(session.get(), 20, 0);
  EXPECT_EQ(resolve(none, shortUrl("/d4")), "!tooManyRedirects");
}

// The timeout is clamped to 0.01..60 seconds, and NaN or negative infinity fall back to 20. The
// redirect limit is clamped to 0..10.
TEST_F(ResolverTest, ClampsItsLimits) {
  EXPECT_DOUBLE_EQ(SharedNoteResolver(nullptr, 0, 5).timeout(), 0.01);
  EXPECT_DOUBLE_EQ(SharedNoteResolver(nullptr, 120, 5).timeout(), 60);
  EXPECT_DOUBLE_EQ(SharedNoteResolver(nullptr, std::nan(""), 5).timeout(), 20);
  EXPECT_DOUBLE_EQ(SharedNoteResolver(nullptr, -INFINITY, 5).timeout(), 20);
  EXPECT_EQ(SharedNoteResolver(nullptr, 20, 50).maximumRedirects(), 10);
  EXPECT_EQ(SharedNoteResolver(nullptr, 20, -3).maximumRedirects(), 0);
}

// The server answers only after 3 s while the resolver allows 0.3 s. Finishing in under 2 s shows
// the deadline fired rather than the late answer.
TEST_F(ResolverTest, SlowServerTimesOut) {
  server.serve("/slow", HttpResponse::slow(3000ms, HttpResponse::redirect(kNote)));
  SharedNoteResolver quick(session.get(), 0.3, 5);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(resolve(quick, shortUrl("/slow")), "!timedOut");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2000ms);
}

// Two 150 ms hops, then a hop that never answers. The 0.6 s budget must still end the resolution
// with timedOut.
TEST_F(ResolverTest, StalledServerHitsTheDeadlineAcrossHops) {
  server.serve("/h1", HttpResponse::slow(150ms, HttpResponse::redirect(shortUrl("/h2"))));
  server.serve("/h2", HttpResponse::slow(150ms, HttpResponse::redirect(shortUrl("/h3"))));
  server.serve("/h3", HttpResponse::stalled());
  SharedNoteResolver quick(session.get(), 0.6, 5);
  EXPECT_EQ(resolve(quick, shortUrl("/h1")), "!timedOut");
}

TEST_F(ResolverTest, BodyIsNeverAwaited) {
  // A redirect whose body stays open for longer than the test lasts: a
  // resolver that read it would time out instead of resolving.
  HttpResponse r = HttpResponse::streamed({"<html>", "</html>"}, 24h, "text/html");
  // The 302 status and Location header go on a response whose body streams for 24 h, so only the
  // headers can have been used.
  r.status = 302;
  r.withHeader("Location", kNote);
  server.serve("/bodyful", r);
  EXPECT_EQ(resolve(shortUrl("/bodyful")), kNote);
}

TEST_F(ResolverTest, CancellingEndsPromptlyWithoutResult) {
  server.serve("/hang", HttpResponse::stalled());
  SharedNoteResolver resolver(session.get());
  GCancellable* cancel = g_cancellable_new();
  std::optional<SharedNoteResolution> result;
  resolver.resolve(*Url::parse(shortUrl("/hang")), cancel, [&](SharedNoteResolution r) { result = std::move(r); });
  // Cancel only once the request is in flight, so the cancellation has to interrupt a pending hop.
  ASSERT_TRUE(test::runUntil([&] { return server.requestCount() == 1; }));
  auto started = std::chrono::steady_clock::now();
  g_cancellable_cancel(cancel);
  EXPECT_FALSE(result) << "delivered from inside g_cancellable_cancel()";
  ASSERT_TRUE(test::runUntil([&] { return result.has_value(); }, 2000ms));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1000ms);
  EXPECT_EQ(describe(*result), "cancelled");
  g_object_unref(cancel);
}

TEST_F(ResolverTest, FoundUrlIsNotDeliveredAfterCancellation) {
  SharedNoteResolver resolver(session.get());
  GCancellable* cancel = g_cancellable_new();
  std::optional<SharedNoteResolution> result;
  // Resolves offline; the answer is queued, then the caller cancels.
  resolver.resolve(*Url::parse(kNote), cancel, [&](SharedNoteResolution r) { result = std::move(r); });
  // Cancelling before the main loop runs turns the already found note into a cancelled result.
  g_cancellable_cancel(cancel);
  ASSERT_TRUE(test::runUntil([&] { return result.has_value(); }));
  EXPECT_EQ(describe(*result), "cancelled");

  GCancellable* already = g_cancellable_new();
  g_cancellable_cancel(already);
  // An already-cancelled cancellable ends as "cancelled" without a single request reaching the
  // server.
  EXPECT_EQ(resolve(resolver, shortUrl("/x"), already), "cancelled");
  EXPECT_EQ(server.requestCount(), 0u);
  g_object_unref(cancel);
  g_object_unref(already);
}

TEST_F(ResolverTest, TransportFailuresAreNetworkErrors) {
  test::TestCertificate stranger;
  // This session does not trust the server's certificate, so the TLS handshake fails and is
  // reported as a network error.
  test::GRef<SoupSession> untrusting = test::makeTestSession(server, stranger);
  server.redirect("/tls", kNote);
  SharedNoteResolver resolver(untrusting.get());
  EXPECT_EQ(resolve(resolver, shortUrl("/tls")), "!network");

  // A second session from makeRoutedSession also has to end in a network error.
  test::GRef<SoupSession> nowhere = test::makeRoutedSession(1, server.certificate().tlsDatabase());
  SharedNoteResolver refused(nowhere.get());
  EXPECT_EQ(resolve(refused, shortUrl("/tls")), "!network");
}

TEST_F(ResolverTest, RejectsBadLinksAtOnce) {
  // An unsupported web path and a wrapper with a duplicated url parameter are refused before any
  // request.
  EXPECT_EQ(resolve(std::string("https://") + build::webHost + "/search_result?x=1"), "!unsupportedURL");
  EXPECT_EQ(resolve("marrowfinch://open?url=a&url=b"), "!invalidWrapper");
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(ResolverTest, InjectedLoaderMustAnswerForTheRequestedUrl) {
  int hops = 0;
  // The loader answers for a URL other than the one requested. The result is invalidRedirect even
  // though the Location names the note, and only one hop is made.
  SharedNoteResolver moved(
      [&](const SharedNoteResolver::HopRequest& request, GCancellable*, std::function<void(SharedNoteResolver::HopResult)> done) {
        ++hops;
        // Without explicit limits the hop timeout handed to the loader is 8 seconds.
        EXPECT_DOUBLE_EQ(request.timeout, 8);
        SharedNoteResolver::HopResponse response;
        response.url = Url::parse(shortUrl("/elsewhere"));
        response.status = 302;
        response.location = kNote;
        done({response, std::nullopt});
      });
  EXPECT_EQ(resolve(moved, shortUrl("/start")), "!invalidRedirect");
  EXPECT_EQ(hops, 1);

  SharedNoteResolver failing(
      [&](const SharedNoteResolver::HopRequest& request, GCancellable*, std::function<void(SharedNoteResolver::HopResult)> done) {
        EXPECT_DOUBLE_EQ(request.timeout, 2);
        // A loader error of any domain is reported as a network error, and the constructed timeout
        // of 2 reaches the request.
        done({std::nullopt, PortableError{"MyLoader", 7, "boom"}});
      },
      2, 5);
  EXPECT_EQ(resolve(failing, shortUrl("/start")), "!network");
}

TEST(SharedNoteResolverSession, KeepsNoCookiesCacheOrCredentials) {
  SoupSession* own = SharedNoteResolver::makeSession();
  EXPECT_FALSE(soup_session_has_feature(own, SOUP_TYPE_COOKIE_JAR));
  EXPECT_FALSE(soup_session_has_feature(own, SOUP_TYPE_CACHE));
  EXPECT_FALSE(soup_session_has_feature(own, SOUP_TYPE_AUTH_MANAGER));
  // The resolver's own session has no cookie jar, cache or auth manager, and an 8 second timeout.
  EXPECT_EQ(soup_session_get_timeout(own), 8u);
  g_object_unref(own);
}

}  // namespace
}  // namespace mrf
