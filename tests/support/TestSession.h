#pragma once
// A SoupSession that reaches a LoopbackHttpsServer whatever host a URL names:
// every connection goes to 127.0.0.1:<port>, TLS (with SNI and host-name
// checks for the URL's real host) is verified against the test CA only.
#include "tests/support/GObjectRef.h"
#include "tests/support/LoopbackHttpsServer.h"

typedef struct _SoupSession SoupSession;

namespace mrf::test {

// Trusts the server's own certificate.
GRef<SoupSession> makeTestSession(const LoopbackHttpsServer& server);
// Trusts `trusted` instead (pass another TestCertificate to see an untrusted server refused).
GRef<SoupSession> makeTestSession(const LoopbackHttpsServer& server, const TestCertificate& trusted);

// The same wiring aimed at any loopback port, trusting `database`.
GRef<SoupSession> makeRoutedSession(std::uint16_t port, GTlsDatabase* database);

// Sends a request on `session` and waits for the whole answer, for tests
// that check the fixture itself or need a quick look at a URL.
struct FetchResult {
  unsigned status = 0;     // 0 when the request failed
  HeaderList headers;
  std::string body;
  std::string error;       // GError message when it failed
  int errorCode = 0;         // GError code when it failed
  unsigned errorDomain = 0;  // GError domain (a GQuark) when it failed
};
FetchResult fetch(SoupSession* session, const std::string& url, const std::string& method = "GET",
                  const HeaderList& headers = {}, const std::string& body = {}, bool followRedirects = false);

}  // namespace mrf::test
