#pragma once
// An HTTPS server on 127.0.0.1 that answers for the service's real host names
// (see TestCertificate), with routes written as plain C++ handlers, a few
// misbehaviours on demand (slow, stalled, cut short) and a log of every
// request for assertions. Everything runs on the default main context.
#include "tests/support/GObjectRef.h"
#include "tests/support/TestCertificate.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

typedef struct _SoupServer SoupServer;
typedef struct _SoupServerMessage SoupServerMessage;
typedef struct _GInetSocketAddress GInetSocketAddress;
typedef struct _GIOStream GIOStream;
typedef struct _GSocketAddress GSocketAddress;
typedef struct _SoupMessageHeaders SoupMessageHeaders;

namespace mrf::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// First value of `name` (ASCII case-insensitive), or nullopt.
std::optional<std::string> findHeader(const HeaderList& headers, std::string_view name);
// Every header of a libsoup header set, in order.
HeaderList headerList(SoupMessageHeaders* headers);

struct HttpRequest {
  std::string method;
  std::string host;   // the Host header as sent ("www.xiaohongshu.com"), port included if sent
  std::string path;   // as sent, still percent-encoded ("/search_result%E7%8C%AB")
  std::string query;  // as sent, without "?"; empty when there is none
  HeaderList headers; // in the order received
  std::string body;

  std::optional<std::string> header(std::string_view name) const { return findHeader(headers, name); }
  // Host without any ":port", in lower case.
  std::string hostName() const;
};

struct HttpResponse {
  unsigned status = 200;
  HeaderList headers;
  std::string body;

  // Wait this long before answering; the main loop keeps running meanwhile.
  std::chrono::milliseconds delay{0};
  // Send the headers and `chunks` one by one, `chunkInterval` apart, instead
  // of `body` (chunked transfer unless a Content-Length header is given).
  std::vector<std::string> chunks;
  std::chrono::milliseconds chunkInterval{0};
  // Declare this Content-Length, send only `body`, then close the connection.
  std::optional<std::size_t> declaredLength;
  // Never answer; the request stays open until the server goes away.
  bool hang = false;
  // After `delay`, hold the answer for as long as this returns true (asked
  // every 10 ms on the main loop), so a test decides when a load may go on.
  std::function<bool()> holdWhile;

  HttpResponse& withHeader(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }

  static HttpResponse text(std::string body, unsigned status = 200,
                           std::string contentType = "text/plain; charset=utf-8");
  static HttpResponse html(std::string body, unsigned status = 200);
  static HttpResponse json(std::string body, unsigned status = 200);
  static HttpResponse bytes(std::string body, std::string contentType, unsigned status = 200);
  static HttpResponse empty(unsigned status);
  static HttpResponse redirect(std::string location, unsigned status = 302);
  static HttpResponse slow(std::chrono::milliseconds delay, HttpResponse response);
  // Headers promise `declaredLength` bytes; only `partialBody` arrives before
  // the connection is cut (no TLS close_notify). libsoup 3.2 reads this as a
  // normal end of body, so a client must compare against Content-Length.
  static HttpResponse closedEarly(std::string partialBody, std::size_t declaredLength,
                                  std::string contentType = "application/octet-stream");
  static HttpResponse streamed(std::vector<std::string> chunks, std::chrono::milliseconds interval,
                               std::string contentType = "application/octet-stream");
  static HttpResponse stalled();
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

class LoopbackHttpsServer {
 public:
  enum class Transport { https, http };

  // Listens on 127.0.0.1 at `port` (0: a free one), presenting `certificate`
  // (which must outlive the server). A fixed port such as 443 serves clients
  // that use the real URLs, in a private network (PrivateNetwork.h).
  explicit LoopbackHttpsServer(const TestCertificate& certificate = TestCertificate::shared(),
                               Transport transport = Transport::https, std::uint16_t port = 0);
  ~LoopbackHttpsServer();
  LoopbackHttpsServer(const LoopbackHttpsServer&) = delete;
  LoopbackHttpsServer& operator=(const LoopbackHttpsServer&) = delete;

  std::uint16_t port() const { return port_; }
  bool isHttps() const { return transport_ == Transport::https; }
  const TestCertificate& certificate() const { return certificate_; }
  SoupServer* soupServer() const { return server_; }
  // 127.0.0.1:port(), a new reference.
  GRef<GInetSocketAddress> address() const;
  // "https://<host><path>" (the scheme follows the transport): the address
  // production code would use; a test session routes it here.
  std::string url(std::string_view host, std::string_view pathAndQuery = "/") const;

  // Exact path match ("/explore"), for any host, or for one host (compared in
  // lower case, port ignored). A later registration for the same key wins.
  void route(std::string path, HttpHandler handler);
  void route(std::string host, std::string path, HttpHandler handler);
  // Every path starting with `prefix`; the longest prefix wins. Exact routes come first.
  void routePrefix(std::string prefix, HttpHandler handler);
  // A fixed answer.
  void serve(std::string path, HttpResponse response);
  void serve(std::string host, std::string path, HttpResponse response);
  void redirect(std::string path, std::string location, unsigned status = 302);
  // Used when no route matches; the default answers 404.
  void setFallback(HttpHandler handler);

  // Every request received so far, oldest first.
  std::vector<HttpRequest> requests() const { return log_; }
  std::size_t requestCount() const { return log_.size(); }
  std::size_t requestCount(std::string_view path) const;
  // The most recent request for `path`, if any.
  std::optional<HttpRequest> lastRequest(std::string_view path) const;
  void clearLog() { log_.clear(); }

  // Serves a connection made elsewhere (already decrypted), as a proxy does.
  void acceptStream(GIOStream* stream, GSocketAddress* local, GSocketAddress* remote);

  // Closes the port and every connection (nothing listens there any more);
  // listen() opens the same port again. Routes and the request log stay.
  void stopListening();
  void listen();

 private:
  struct Route {
    std::string host;  // empty for any host
    std::string path;
    bool prefix = false;
    HttpHandler handler;
  };
  struct Pending;

  static void onRequest(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, void* self);
  void handle(SoupServerMessage* message);
  const HttpHandler* findHandler(const HttpRequest& request) const;
  void respond(SoupServerMessage* message, HttpResponse response);
  void respondNow(SoupServerMessage* message, const HttpResponse& response);
  void respondHeld(const std::shared_ptr<Pending>& pending, HttpResponse response);
  void startStream(SoupServerMessage* message, const HttpResponse& response);
  void scheduleChunk(const std::shared_ptr<Pending>& pending);
  void later(std::chrono::milliseconds delay, std::function<void()> work);

  const TestCertificate& certificate_;
  Transport transport_;
  SoupServer* server_ = nullptr;
  std::uint16_t port_ = 0;
  std::vector<Route> routes_;
  HttpHandler fallback_;
  std::vector<HttpRequest> log_;
  std::vector<unsigned> timers_;
  std::vector<std::shared_ptr<Pending>> pending_;
};

}  // namespace mrf::test
