#pragma once
// A loopback HTTP proxy for web views under test: it answers CONNECT for any
// host, terminates TLS with the test certificate and serves the decrypted
// stream from a LoopbackHttpsServer, so a WebKitWebView loading
// `https://www.xiaohongshu.com/...` gets fixture pages while its code keeps
// the real URLs.
#include "tests/support/LoopbackHttpsServer.h"
#include "tests/support/TestCertificate.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct _WebKitNetworkSession WebKitNetworkSession;

namespace mrf::test {

class ServiceProxy {
 public:
  explicit ServiceProxy(const TestCertificate& certificate = TestCertificate::shared());
  ~ServiceProxy();
  ServiceProxy(const ServiceProxy&) = delete;
  ServiceProxy& operator=(const ServiceProxy&) = delete;

  // Routes and request log of the pages behind the proxy.
  LoopbackHttpsServer& server() { return fixture_; }
  const LoopbackHttpsServer& server() const { return fixture_; }
  const TestCertificate& certificate() const { return certificate_; }

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>", what a proxy setting names.
  std::string proxyUri() const;
  // "host:port" of every CONNECT received, oldest first.
  const std::vector<std::string>& tunnels() const { return tunnels_; }

  // Sends all of `session`'s traffic through this proxy and accepts the test
  // certificate for each exact host it names, plus `extraHosts` (hosts the
  // certificate covers by a wildcard); nothing else is accepted.
  void configure(WebKitNetworkSession* session, const std::vector<std::string>& extraHosts = {}) const;

 private:
  struct Tunnel;
  static void onRequest(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, void* self);
  void handle(SoupServerMessage* message);
  void startTls(GIOStream* stream, GSocketAddress* local, GSocketAddress* remote);

  const TestCertificate& certificate_;
  LoopbackHttpsServer fixture_;
  SoupServer* proxy_ = nullptr;
  std::uint16_t port_ = 0;
  std::vector<std::string> tunnels_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace mrf::test
