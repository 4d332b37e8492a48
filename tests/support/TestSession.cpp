/*
 * Builds libsoup sessions that open every connection to one loopback port while TLS still names
 * the URL's own host, plus a blocking fetch on top of them. makeTestSession takes the port and
 * trust database from a LoopbackHttpsServer and a TestCertificate and hands them to
 * makeRoutedSession. makeRoutedSession sets the session's remote-connectable and connects
 * onRequestQueued, which attaches onNetworkEvent to each queued message. onNetworkEvent then sets
 * the server identity just before the handshake. fetch sends one message and turns the main loop
 * until the answer arrives or a time-out passes.
 */
#include "tests/support/TestSession.h"

#include "tests/support/MainLoop.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <memory>

namespace mrf::test {

namespace {

// libsoup names the TLS peer after the remote-connectable, which here is the
// loopback address; give each connection the identity of its URL's host
// instead, before the handshake starts, so SNI and the host-name check see
// the real host just as they would without the redirection.
void onNetworkEvent(SoupMessage* message, GSocketClientEvent event, GIOStream* connection, gpointer) {
  // Other events, and streams that are not TLS client connections, are left untouched.
  if (event != G_SOCKET_CLIENT_TLS_HANDSHAKING || !G_IS_TLS_CLIENT_CONNECTION(connection)) return;
  GUri* uri = soup_message_get_uri(message);
  const char* host = uri ? g_uri_get_host(uri) : nullptr;
  if (!host) return;
  int port = g_uri_get_port(uri);
  GSocketConnectable* identity = g_network_address_new(host, static_cast<guint16>(port > 0 ? port : 443));
  g_tls_client_connection_set_server_identity(G_TLS_CLIENT_CONNECTION(connection), identity);
  // The connection keeps its own reference to the identity, so ours is dropped.
  g_object_unref(identity);
}

void onRequestQueued(SoupSession*, SoupMessage* message, gpointer) {
  // The lookup ensures a message that comes through here again never gets a second handler.
  if (g_signal_handler_find(message, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr, reinterpret_cast<gpointer>(&onNetworkEvent),
                            nullptr) == 0) {
    g_signal_connect(message, "network-event", G_CALLBACK(&onNetworkEvent), nullptr);
  }
}

}  // namespace

GRef<SoupSession> makeTestSession(const LoopbackHttpsServer& server) {
  return makeTestSession(server, server.certificate());
}

GRef<SoupSession> makeTestSession(const LoopbackHttpsServer& server, const TestCertificate& trusted) {
  return makeRoutedSession(server.port(), trusted.tlsDatabase());
}

GRef<SoupSession> makeRoutedSession(std::uint16_t port, GTlsDatabase* database) {
  // Whatever host a URL names, the TCP connection goes to this address.
  GRef<GSocketAddress> address = adopt(g_inet_socket_address_new_from_string("127.0.0.1", port));
  // No proxy: a proxy from the environment must not take the fixture's traffic.
  SoupSession* session = soup_session_new_with_options("remote-connectable", address.get(), "tls-database", database,
                                                       "proxy-resolver", nullptr, nullptr);
  g_signal_connect(session, "request-queued", G_CALLBACK(&onRequestQueued), nullptr);
  return adopt(session);
}

FetchResult fetch(SoupSession* session, const std::string& url, const std::string& method, const HeaderList& headers,
                  const std::string& body, bool followRedirects) {
  // status stays 0 unless the request completes without a GError.
  FetchResult result;
  SoupMessage* message = soup_message_new(method.c_str(), url.c_str());
  if (!message) {
    result.error = "invalid URL: " + url;
    return result;
  }
  // By default a 3xx answer is returned as it is, so tests can inspect redirects.
  if (!followRedirects) soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
  SoupMessageHeaders* requestHeaders = soup_message_get_request_headers(message);
  for (const auto& [name, value] : headers) soup_message_headers_append(requestHeaders, name.c_str(), value.c_str());
  if (!body.empty()) {
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    // The body's type comes from the caller's Content-Type header, or application/octet-stream
    // when there is none.
    auto contentType = findHeader(headers, "Content-Type");
    soup_message_set_request_body_from_bytes(message, contentType ? contentType->c_str() : "application/octet-stream",
                                             bytes);
    g_bytes_unref(bytes);
  }

  // Held by the callback too: an answer that comes after the wait gave up
  // lands there, not in this frame.
  struct State {
    bool done = false;
    GBytes* bytes = nullptr;
    GError* error = nullptr;
    ~State() {
      if (bytes) g_bytes_unref(bytes);
      g_clear_error(&error);
    }
  };
  // The callback receives its own heap copy of this shared_ptr and deletes it, so State outlives
  // this frame if the answer is late.
  auto shared = std::make_shared<State>();
  soup_session_send_and_read_async(
      session, message, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::shared_ptr<State>> held(static_cast<std::shared_ptr<State>*>(data));
        State& s = **held;
        s.bytes = soup_session_send_and_read_finish(SOUP_SESSION(source), res, &s.error);
        s.done = true;
      },
      new std::shared_ptr<State>(shared));
  State& state = *shared;
  // After 30 s the session is aborted, which ends the request with an error; the callback then
  // gets up to 5 s more to land.
  if (!runUntil([&] { return state.done; }, std::chrono::seconds(30))) {
    soup_session_abort(session);
    runUntil([&] { return state.done; }, std::chrono::seconds(5));
  }
  if (state.error) {
    result.error = state.error->message;
    result.errorDomain = state.error->domain;
    result.errorCode = state.error->code;
  } else {
    result.status = soup_message_get_status(message);
  }
  // Response headers are read even when the request failed; they may then be empty.
  result.headers = headerList(soup_message_get_response_headers(message));
  if (state.bytes) {
    gsize size = 0;
    const void* data = g_bytes_get_data(state.bytes, &size);
    if (size) result.body.assign(static_cast<const char*>(data), size);
  }
  g_object_unref(message);
  return result;
}

}  // namespace mrf::test
