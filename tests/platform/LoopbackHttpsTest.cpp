// Checks the shared fixtures themselves: that a request for a real host name
// reaches the loopback server over verified TLS with the real host in SNI,
// and that each misbehaviour the server offers really happens on the wire.
#include "tests/support/LoopbackHttpsServer.h"
#include "tests/support/MainLoop.h"
#include "tests/support/SourceTree.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificate.h"
#include "tests/support/TestSession.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <filesystem>
#include <memory>
#include <optional>

namespace mrf::test {
namespace {

using namespace std::chrono_literals;

TEST(LoopbackHttps, RealHostNamesReachTheFixtureOverVerifiedTls) {
  LoopbackHttpsServer server;
  // The handler echoes the host the server saw, showing each name reached this one loopback
  // server.
  server.route("/explore", [](const HttpRequest& r) { return HttpResponse::text("hello " + r.hostName()); });
  auto session = makeTestSession(server);
  for (const char* host : {"www.xiaohongshu.com", "xhslink.com", "www.xhslink.cn", "marrowfinch.example",
                           "sns-img-qc.xhscdn.com"}) {
    SCOPED_TRACE(host);
    // The query carries a percent-encoded sequence, checked below to arrive unchanged.
    FetchResult result = fetch(session.get(), server.url(host, "/explore?tab=1&q=%E4%BD%A0"));
    ASSERT_EQ(result.error, "");
    EXPECT_EQ(result.status, 200u);
    EXPECT_EQ(result.body, std::string("hello ") + host);
    auto request = server.lastRequest("/explore");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "GET");
    EXPECT_EQ(request->host, host);
    EXPECT_EQ(request->query, "tab=1&q=%E4%BD%A0");
  }
  // One request per host name, five in all.
  EXPECT_EQ(server.requestCount("/explore"), 5u);
}

TEST(LoopbackHttps, CertificateTheSessionDoesNotTrustIsRefused) {
  LoopbackHttpsServer server;
  server.serve("/", HttpResponse::text("secret"));
  // The session is made to trust this other certificate instead of the server's. The handshake
  // must therefore fail with a TLS error before any request reaches a route.
  TestCertificate stranger({"www.xiaohongshu.com"});
  auto session = makeTestSession(server, stranger);
  FetchResult result = fetch(session.get(), server.url("www.xiaohongshu.com"));
  EXPECT_EQ(result.status, 0u);
  EXPECT_EQ(result.errorDomain, G_TLS_ERROR);
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST(LoopbackHttps, HostMissingFromTheCertificateIsRefused) {
  // The check is made against the URL's host, not the loopback address.
  TestCertificate narrow({"www.xiaohongshu.com"});
  // The server presents a certificate naming one host only, so the second host fails verification.
  LoopbackHttpsServer server(narrow);
  server.serve("/", HttpResponse::text("ok"));
  auto session = makeTestSession(server);
  EXPECT_EQ(fetch(session.get(), server.url("www.xiaohongshu.com")).status, 200u);
  FetchResult other = fetch(session.get(), server.url("xhslink.com"));
  EXPECT_EQ(other.status, 0u);
  EXPECT_EQ(other.errorDomain, G_TLS_ERROR);
}

// Captures the server name of the first TLS ClientHello that arrives, then
// drops the connection.
class ClientHelloCatcher {
 public:
  // Listens on an ephemeral loopback port; the port actually bound is read back through "bound".
  ClientHelloCatcher() {
    service_ = g_socket_service_new();
    GSocketAddress* any = g_inet_socket_address_new_from_string("127.0.0.1", 0);
    GSocketAddress* bound = nullptr;
    g_socket_listener_add_address(G_SOCKET_LISTENER(service_), any, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP,
                                  nullptr, &bound, nullptr);
    port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
    g_object_unref(any);
    g_signal_connect(service_, "incoming", G_CALLBACK(&ClientHelloCatcher::incoming), this);
    g_socket_service_start(service_);
  }
  ~ClientHelloCatcher() {
    // A read still pending writes into buffer_ and calls back with this.
    g_cancellable_cancel(cancel_);
    // The listener is stopped and closed before the objects are released, so no new connection
    // arrives during teardown.
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_clear_object(&connection_);
    g_object_unref(service_);
    g_object_unref(cancel_);
  }
  std::uint16_t port() const { return port_; }
  const std::optional<std::string>& serverName() const { return serverName_; }
  bool done() const { return done_; }

 private:
  // Only the first connection is kept and read. Later ones are claimed by returning TRUE and then
  // left alone.
  static gboolean incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    auto* self = static_cast<ClientHelloCatcher*>(data);
    if (self->connection_) return TRUE;
    self->connection_ = G_SOCKET_CONNECTION(g_object_ref(connection));
    self->readMore();
    return TRUE;
  }
  // Each read adds at most 4096 bytes; parse decides whether another read is needed.
  void readMore() {
    g_input_stream_read_async(g_io_stream_get_input_stream(G_IO_STREAM(connection_)), buffer_, sizeof buffer_,
                              G_PRIORITY_DEFAULT, cancel_, &ClientHelloCatcher::read, this);
  }
  static void read(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_clear_error(&error);
    if (cancelled) return;  // the catcher is gone
    auto* self = static_cast<ClientHelloCatcher*>(data);
    // End of stream, or an error, before a full record sets done with no name.
    if (n <= 0) {
      self->done_ = true;
      return;
    }
    self->hello_.append(self->buffer_, static_cast<size_t>(n));
    if (!self->parse()) self->readMore();
  }
  // Walks record -> handshake -> ClientHello -> extensions -> server_name.
  bool parse() {
    // Works over all bytes gathered so far. It returns false only while the first record is
    // incomplete, and true once it has decided, whether or not a name was found.
    const auto* p = reinterpret_cast<const unsigned char*>(hello_.data());
    size_t size = hello_.size();
    if (size < 5) return false;
    // The record length is the big-endian 16-bit value at bytes 3 and 4 of the record header.
    size_t recordLength = (p[3] << 8) | p[4];
    if (size < 5 + recordLength) return false;
    // From here the record is complete, so the catcher counts as done even if the hello turns out
    // malformed.
    done_ = true;
    size_t at = 5 + 4 + 2 + 32;  // record header, handshake header, version, random
    // need keeps every access inside the record, so a truncated field ends the parse instead of
    // reading past it.
    auto need = [&](size_t n) { return at + n <= 5 + recordLength; };
    if (!need(1)) return true;
    at += 1 + p[at];  // session id
    if (!need(2)) return true;
    at += 2 + ((p[at] << 8) | p[at + 1]);  // cipher suites
    if (!need(1)) return true;
    at += 1 + p[at];  // compression methods
    if (!need(2)) return true;
    // end marks where the extensions block stops, taken from its 2-byte length.
    size_t end = at + 2 + ((p[at] << 8) | p[at + 1]);
    at += 2;
    while (at + 4 <= end && need(4)) {
      unsigned type = (p[at] << 8) | p[at + 1];
      size_t length = (p[at + 2] << 8) | p[at + 3];
      at += 4;
      // Type 0 is the server_name extension. Its body is a 2-byte list length, a 1-byte name type
      // (0 for a host name), a 2-byte name length and then the name, hence the offsets 2, 3 and 5.
      if (type == 0 && length >= 5 && need(length)) {
        size_t nameLength = (p[at + 3] << 8) | p[at + 4];
        if (p[at + 2] == 0 && 5 + nameLength <= length) serverName_ = hello_.substr(at + 5, nameLength);
        return true;
      }
      at += length;
    }
    return true;
  }

  GSocketService* service_ = nullptr;
  GSocketConnection* connection_ = nullptr;
  // Created with the object, so the destructor can always cancel it.
  GCancellable* cancel_ = g_cancellable_new();
  std::uint16_t port_ = 0;
  char buffer_[4096];
  std::string hello_;
  std::optional<std::string> serverName_;
  // Set once a full record was parsed or the stream ended.
  bool done_ = false;
};

TEST(LoopbackHttps, SessionSendsTheUrlHostAsServerName) {
  ClientHelloCatcher catcher;
  // The session is routed to the catcher's port with the shared certificate trusted. The handshake
  // therefore starts but never completes.
  auto session = makeRoutedSession(catcher.port(), TestCertificate::shared().tlsDatabase());
  SoupMessage* message = soup_message_new("GET", "https://www.xiaohongshu.com/explore");
  // Held by the callback too, which may come after a failed wait.
  auto finished = std::make_shared<bool>(false);
  soup_session_send_and_read_async(
      session.get(), message, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes ownership of the heap copy passed below, freeing it when the callback returns.
        std::unique_ptr<std::shared_ptr<bool>> held(static_cast<std::shared_ptr<bool>*>(data));
        GBytes* bytes = soup_session_send_and_read_finish(SOUP_SESSION(source), result, nullptr);
        if (bytes) g_bytes_unref(bytes);
        **held = true;
      },
      new std::shared_ptr<bool>(finished));
  EXPECT_TRUE(runUntil([&] { return catcher.done(); }, 10s));
  EXPECT_EQ(catcher.serverName(), std::optional<std::string>("www.xiaohongshu.com"));
  // Aborting ends the hanging request so its callback can run before the message and session go.
  soup_session_abort(session.get());
  runUntil([&] { return *finished; }, 10s);
  g_object_unref(message);
}

TEST(LoopbackHttps, LogsMethodHeadersAndBody) {
  LoopbackHttpsServer server;
  server.route("/api/sns/web/v1/search", [](const HttpRequest& r) {
    return HttpResponse::json("{\"echo\":" + std::to_string(r.body.size()) + "}", 201)
        .withHeader("X-Fixture", "yes");
  });
  auto session = makeTestSession(server);
  FetchResult result = fetch(session.get(), server.url("edith.xiaohongshu.com", "/api/sns/web/v1/search"), "POST",
                             {{"Content-Type", "application/json"}, {"X-Custom", "值"}}, "{\"keyword\":\"猫\"}");
  ASSERT_EQ(result.error, "");
  EXPECT_EQ(result.status, 201u);
  // 17 is the body's byte length: 14 ASCII bytes plus the three UTF-8 bytes of the one CJK
  // character.
  EXPECT_EQ(result.body, "{\"echo\":17}");
  // Header names match without regard to case, on the response as on the request.
  EXPECT_EQ(findHeader(result.headers, "x-fixture"), std::optional<std::string>("yes"));
  ASSERT_EQ(server.requestCount(), 1u);
  HttpRequest request = server.requests().front();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.hostName(), "edith.xiaohongshu.com");
  EXPECT_EQ(request.body, "{\"keyword\":\"猫\"}");
  EXPECT_EQ(request.header("X-CUSTOM"), std::optional<std::string>("值"));
  EXPECT_EQ(request.header("content-type"), std::optional<std::string>("application/json"));
}

TEST(LoopbackHttps, RoutesPreferHostThenExactThenLongestPrefix) {
  LoopbackHttpsServer server;
  auto says = [](std::string what) { return [what](const HttpRequest&) { return HttpResponse::text(what); }; };
  server.route("/a", says("any host"));
  // Resolution goes to a host-specific route first, then an exact path, then the longest matching
  // prefix. The host comparison ignores case.
  server.route("XHSLINK.com", "/a", says("short host"));
  server.routePrefix("/files/", says("files"));
  server.routePrefix("/files/deep/", says("deep"));
  server.route("/files/deep/exact", says("exact"));
  server.route("/user/%E7%8C%AB%20x", says("encoded"));
  auto session = makeTestSession(server);
  struct Case {
    const char* host;
    const char* path;
    unsigned status;
    const char* body;
  } cases[] = {
      {"www.xiaohongshu.com", "/a", 200, "any host"},
      {"xhslink.com", "/a", 200, "short host"},
      {"www.xiaohongshu.com", "/files/x", 200, "files"},
      {"www.xiaohongshu.com", "/files/deep/y", 200, "deep"},
      {"www.xiaohongshu.com", "/files/deep/exact", 200, "exact"},
      {"www.xiaohongshu.com", "/user/%E7%8C%AB%20x", 200, "encoded"},  // paths stay as sent
      {"www.xiaohongshu.com", "/nothing", 404, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + c.path);
    FetchResult result = fetch(session.get(), server.url(c.host, c.path));
    EXPECT_EQ(result.status, c.status);
    if (c.body) {
      EXPECT_EQ(result.body, c.body);
    }
  }
  // A fallback replaces the default 404 for paths no route takes.
  server.setFallback([](const HttpRequest&) { return HttpResponse::text("fallback", 410); });
  EXPECT_EQ(fetch(session.get(), server.url("www.xiaohongshu.com", "/nothing")).status, 410u);
}

TEST(LoopbackHttps, RedirectsAcrossRealHosts) {
  LoopbackHttpsServer server;
  server.serve("xhslink.com", "/m/abc", HttpResponse::redirect("https://www.xiaohongshu.com/discovery/item/1", 301));
  server.serve("www.xiaohongshu.com", "/discovery/item/1", HttpResponse::html("<p>note</p>"));
  auto session = makeTestSession(server);

  FetchResult hop = fetch(session.get(), server.url("xhslink.com", "/m/abc"));
  // Without following, the 301 and its Location come back as they are.
  EXPECT_EQ(hop.status, 301u);
  EXPECT_EQ(findHeader(hop.headers, "Location"), std::optional<std::string>("https://www.xiaohongshu.com/discovery/item/1"));

  // The last argument turns on redirect following; the second hop goes to another host on the same
  // server.
  FetchResult followed = fetch(session.get(), server.url("xhslink.com", "/m/abc"), "GET", {}, {}, true);
  EXPECT_EQ(followed.status, 200u);
  EXPECT_EQ(followed.body, "<p>note</p>");
  auto last = server.lastRequest("/discovery/item/1");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->hostName(), "www.xiaohongshu.com");
}

TEST(LoopbackHttps, SlowResponseLetsTheMainLoopRun) {
#if defined(__SANITIZE_ADDRESS__)
  // The leak checker's full unwinding makes the second handshake take seconds.
  constexpr auto delay = 8000ms;
#else
  constexpr auto delay = 1500ms;
#endif
  LoopbackHttpsServer server;
  server.serve("/slow", HttpResponse::slow(delay, HttpResponse::text("late")));
  server.serve("/fast", HttpResponse::text("early"));
  auto session = makeTestSession(server);

  // Shared with the callbacks, which may outlive a failed wait.
  auto shared = std::make_shared<std::vector<std::string>>();
  // A reference into the shared vector for the test's own checks; the callbacks reach it through
  // their contexts.
  std::vector<std::string>& order = *shared;
  auto start = [&](const char* path) {
    auto* message = soup_message_new("GET", server.url("www.xiaohongshu.com", path).c_str());
    struct Context {
      std::shared_ptr<std::vector<std::string>> order;
      std::string path;
    };
    soup_session_send_and_read_async(
        session.get(), message, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* context = static_cast<Context*>(data);
          GBytes* bytes = soup_session_send_and_read_finish(SOUP_SESSION(source), result, nullptr);
          if (bytes) {
            context->order->push_back(context->path + "=" +
                                      std::string(static_cast<const char*>(g_bytes_get_data(bytes, nullptr)),
                                                  g_bytes_get_size(bytes)));
            g_bytes_unref(bytes);
          }
          // Each context is freed by its own callback.
          delete context;
        },
        new Context{shared, path});
    g_object_unref(message);
  };
  auto began = std::chrono::steady_clock::now();
  start("/slow");
  // The fast request starts only after the slow one has reached the server. Its finishing first
  // then shows the server answered it during the delay.
  ASSERT_TRUE(runUntil([&] { return server.requestCount("/slow") == 1; }, 10s));
  start("/fast");
  ASSERT_TRUE(runUntil([&] { return order.size() == 2; }, 10s + delay));
  EXPECT_EQ(order, (std::vector<std::string>{"/fast=early", "/slow=late"}));
  // The total time covers the whole slow delay, so the slow response was not cut short.
  EXPECT_GE(std::chrono::steady_clock::now() - began, delay);
}

TEST(LoopbackHttps, BodyCutShortOfItsDeclaredLength) {
  // libsoup 3.2 reports no error for a body that ends early, so callers must
  // compare what arrived with Content-Length themselves; this shows the cut.
  for (auto transport : {LoopbackHttpsServer::Transport::https, LoopbackHttpsServer::Transport::http}) {
    LoopbackHttpsServer server(TestCertificate::shared(), transport);
    // Sends 1000 bytes under a Content-Length of 5000, then closes the connection.
    server.serve("/file.bin", HttpResponse::closedEarly(std::string(1000, 'x'), 5000));
    auto session = makeTestSession(server);
    FetchResult result = fetch(session.get(), server.url("sns-img-qc.xhscdn.com", "/file.bin"));
    EXPECT_EQ(findHeader(result.headers, "Content-Length"), std::optional<std::string>("5000"));
    EXPECT_EQ(result.body, std::string(1000, 'x'));
  }
}

TEST(LoopbackHttps, StreamedChunksArriveInOrder) {
  LoopbackHttpsServer server;
  server.serve("/stream", HttpResponse::streamed({"one,", "two,", "three"}, 50ms));
  HttpResponse sized = HttpResponse::streamed({"12345", "67890"}, 20ms);
  // The header is added to the copy named "sized" before it is served, so the declared length of
  // 10 matches the two chunks.
  sized.withHeader("Content-Length", "10");
  server.serve("/sized", sized);
  auto session = makeTestSession(server);
  FetchResult chunked = fetch(session.get(), server.url("www.xiaohongshu.com", "/stream"));
  EXPECT_EQ(chunked.status, 200u);
  EXPECT_EQ(chunked.body, "one,two,three");
  FetchResult withLength = fetch(session.get(), server.url("www.xiaohongshu.com", "/sized"));
  EXPECT_EQ(withLength.status, 200u);
  EXPECT_EQ(withLength.body, "1234567890");
  EXPECT_EQ(findHeader(withLength.headers, "Content-Length"), std::optional<std::string>("10"));
}

TEST(LoopbackHttps, StalledRequestTimesOutOnTheClient) {
  LoopbackHttpsServer server;
  server.serve("/never", HttpResponse::stalled());
  auto session = makeTestSession(server);
  // A one-second timeout. The stalled route never answers, so the client gives up with
  // G_IO_ERROR_TIMED_OUT.
  soup_session_set_timeout(session.get(), 1);
  FetchResult result = fetch(session.get(), server.url("www.xiaohongshu.com", "/never"));
  EXPECT_EQ(result.status, 0u);
  EXPECT_EQ(result.errorDomain, G_IO_ERROR);
  EXPECT_EQ(result.errorCode, G_IO_ERROR_TIMED_OUT);
  // The request did reach the server before the client gave up.
  EXPECT_EQ(server.requestCount("/never"), 1u);
}

TEST(LoopbackHttps, ServerGoingAwayWithRequestsInFlightIsClean) {
  // The lambda hands back only the session, so the server is destroyed inside it while both
  // requests are still pending.
  auto session = [] {
    auto server = std::make_unique<LoopbackHttpsServer>();
    server->serve("/slow", HttpResponse::slow(5s, HttpResponse::text("never")));
    server->serve("/hang", HttpResponse::stalled());
    auto s = makeTestSession(*server);
    // Each callback sets its own flag. The flags stay alive because the lambda waits for both
    // before returning.
    bool done[2] = {false, false};
    int index = 0;
    for (const char* path : {"/slow", "/hang"}) {
      auto* message = soup_message_new("GET", server->url("www.xiaohongshu.com", path).c_str());
      soup_session_send_and_read_async(
          s.get(), message, G_PRIORITY_DEFAULT, nullptr,
          [](GObject* source, GAsyncResult* result, gpointer data) {
            GError* error = nullptr;
            GBytes* bytes = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
            if (bytes) g_bytes_unref(bytes);
            g_clear_error(&error);
            *static_cast<bool*>(data) = true;
          },
          &done[index++]);
      g_object_unref(message);
    }
    EXPECT_TRUE(runUntil([&] { return server->requestCount() == 2; }, 10s));
    // Destroying the server with a slow and a stalled request in flight must let both callbacks
    // run, not leave them hanging.
    server.reset();
    EXPECT_TRUE(runUntil([&] { return done[0] && done[1]; }, 10s));
    return s;
  }();
  EXPECT_TRUE(session);
}

TEST(LoopbackHttps, PlainHttpTransport) {
  LoopbackHttpsServer server(TestCertificate::shared(), LoopbackHttpsServer::Transport::http);
  server.serve("/", HttpResponse::text("plain"));
  auto session = makeTestSession(server);
  // With the plain transport, the URLs the server builds use the http scheme.
  EXPECT_EQ(server.url("www.xiaohongshu.com"), "http://www.xiaohongshu.com/");
  FetchResult result = fetch(session.get(), server.url("www.xiaohongshu.com"));
  EXPECT_EQ(result.status, 200u);
  EXPECT_EQ(result.body, "plain");
}

TEST(TestSupport, TempDirIsPrivateAndRemovedWithItsContents) {
  std::filesystem::path kept;
  {
    TempDir dir;
    kept = dir.path();
    EXPECT_TRUE(std::filesystem::is_directory(kept));
    auto file = dir.writeFile("a/b/c.txt", "data");
    EXPECT_EQ(readFile(file), "data");
    // A folder the test locked must not stop the clean-up.
    std::filesystem::create_directories(dir / "locked/inner");
    dir.writeFile("locked/inner/f", "x");
    std::filesystem::permissions(dir / "locked", std::filesystem::perms::none);
    // A link to the root folder must be removed by clean-up, not followed; "/tmp" still existing
    // below shows nothing was deleted through it.
    std::filesystem::create_symlink("/", dir / "link-to-root");
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
  EXPECT_TRUE(std::filesystem::exists("/tmp"));
}

TEST(TestSupport, SourceTreeIsFound) {
  EXPECT_TRUE(std::filesystem::exists(sourceRoot() / "tests" / "support" / "SourceTree.h"));
  // fixturePath resolves relative to tests/fixtures in the source tree.
  EXPECT_EQ(fixturePath("a/b.json"), sourceRoot() / "tests/fixtures/a/b.json");
}

TEST(TestSupport, RunUntilReportsTimeoutAndSeesMainLoopWork) {
  auto began = std::chrono::steady_clock::now();
  // A condition that never holds runs for the full 100 ms and returns false, but ends well short
  // of 5 s.
  EXPECT_FALSE(runUntil([] { return false; }, 100ms));
  EXPECT_GE(std::chrono::steady_clock::now() - began, 100ms);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);

  bool fired = false;
  // A one-shot 30 ms timer shows that runUntil dispatches main-loop sources while it waits.
  g_timeout_add(30, [](gpointer data) -> gboolean {
    *static_cast<bool*>(data) = true;
    return G_SOURCE_REMOVE;
  }, &fired);
  EXPECT_TRUE(runUntil([&] { return fired; }, 5s));

  int ticks = 0;
  guint id = g_timeout_add(10, [](gpointer data) -> gboolean {
    ++*static_cast<int*>(data);
    return G_SOURCE_CONTINUE;
  }, &ticks);
  // runFor simply runs the loop for the given time; a 10 ms timer over 100 ms must tick at least
  // twice.
  runFor(100ms);
  g_source_remove(id);
  EXPECT_GE(ticks, 2);
}

}  // namespace
}  // namespace mrf::test
