/*
 * Runs a libsoup server as an HTTP proxy that accepts only CONNECT. For each tunnel, it takes over
 * the raw connection, performs a TLS server handshake with the test certificate and passes the
 * decrypted stream to its LoopbackHttpsServer fixture. handle records the tunnel and answers 200,
 * and once that answer is written, startTls wraps the stolen stream and starts an asynchronous
 * handshake. A heap Tunnel carries the references until Tunnel::handshaken runs. `alive_` lets a
 * handshake that completes after the proxy is destroyed drop its result instead of touching it.
 */
#include "tests/support/gui/ServiceProxy.h"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <stdexcept>

namespace mrf::test {

// One CONNECT whose TLS handshake is under way; owns its references so a
// proxy that goes away meanwhile only drops the result.
struct ServiceProxy::Tunnel {
  // A weak copy of `alive_`; if it has expired or holds false, `proxy` must not be used.
  std::weak_ptr<bool> alive;
  ServiceProxy* proxy;
  GIOStream* tls;
  GSocketAddress* local;
  GSocketAddress* remote;
  GIOStream* plain;

  ~Tunnel() {
    g_clear_object(&tls);
    g_clear_object(&local);
    g_clear_object(&remote);
    g_clear_object(&plain);
  }

  static void handshaken(GObject* source, GAsyncResult* result, gpointer data) {
    auto* tunnel = static_cast<Tunnel*>(data);
    GError* error = nullptr;
    bool ok = g_tls_connection_handshake_finish(G_TLS_CONNECTION(source), result, &error);
    // The handshake's outcome is checked first; the stream is handed over only while the proxy
    // still exists.
    auto alive = tunnel->alive.lock();
    if (ok && alive && *alive) {
      tunnel->proxy->fixture_.acceptStream(tunnel->tls, tunnel->local, tunnel->remote);
    } else if (error) {
      // A client that refuses the certificate ends here; that is its call to make.
      g_debug("service proxy: TLS handshake failed: %s", error->message);
    }
    g_clear_error(&error);
    // The Tunnel is deleted on every path, releasing its references to the streams and addresses.
    delete tunnel;
  }
};

ServiceProxy::ServiceProxy(const TestCertificate& certificate)
    : certificate_(certificate), fixture_(certificate, LoopbackHttpsServer::Transport::https) {
  proxy_ = soup_server_new(nullptr, nullptr);
  soup_server_add_handler(proxy_, nullptr, &ServiceProxy::onRequest, this, nullptr);
  GError* error = nullptr;
  // Port 0 lets the system pick a free port on 127.0.0.1.
  if (!soup_server_listen_local(proxy_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    std::string message = error ? error->message : "unknown";
    g_clear_error(&error);
    g_object_unref(proxy_);
    throw std::runtime_error("service proxy: listen failed: " + message);
  }
  GSList* uris = soup_server_get_uris(proxy_);
  for (GSList* item = uris; item; item = item->next) {
    auto* uri = static_cast<GUri*>(item->data);
    // The first URI's port is kept; every URI in the list is unreferenced and the list freed.
    if (!port_) port_ = static_cast<std::uint16_t>(g_uri_get_port(uri));
    g_uri_unref(uri);
  }
  g_slist_free(uris);
  if (!port_) throw std::runtime_error("service proxy: no port");
}

ServiceProxy::~ServiceProxy() {
  *alive_ = false;
  soup_server_remove_handler(proxy_, nullptr);
  soup_server_disconnect(proxy_);
  g_object_unref(proxy_);
}

std::string ServiceProxy::proxyUri() const { return "http://127.0.0.1:" + std::to_string(port_); }

void ServiceProxy::configure(WebKitNetworkSession* session, const std::vector<std::string>& extraHosts) const {
  WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(proxyUri().c_str(), nullptr);
  webkit_network_session_set_proxy_settings(session, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
  webkit_network_proxy_settings_free(settings);
  for (const auto& host : certificate_.hosts()) {
    // A wildcard name is not a host name this call can allow, so such hosts must be passed as
    // `extraHosts`.
    if (host.find('*') != std::string::npos) continue;  // exact hosts only
    webkit_network_session_allow_tls_certificate_for_host(session, certificate_.tlsCertificate(), host.c_str());
  }
  for (const auto& host : extraHosts) {
    webkit_network_session_allow_tls_certificate_for_host(session, certificate_.tlsCertificate(), host.c_str());
  }
}

void ServiceProxy::onRequest(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, void* self) {
  static_cast<ServiceProxy*>(self)->handle(message);
}

void ServiceProxy::handle(SoupServerMessage* message) {
  // Anything but CONNECT is answered with 502 and no tunnel is opened.
  if (soup_server_message_get_method(message) != SOUP_METHOD_CONNECT) {
    // Only https is served; a plain request through the proxy is a test bug.
    soup_server_message_set_status(message, SOUP_STATUS_BAD_GATEWAY, nullptr);
    return;
  }
  GUri* uri = soup_server_message_get_uri(message);
  // Recorded before the tunnel exists, so tunnels() also lists CONNECTs whose handshake fails.
  tunnels_.push_back(std::string(g_uri_get_host(uri)) + ":" + std::to_string(g_uri_get_port(uri)));
  soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
  // The tunnel begins once "200" is on the wire: take the connection then.
  g_signal_connect(message, "wrote-body", G_CALLBACK(+[](SoupServerMessage* m, gpointer data) {
                     auto* proxy = static_cast<ServiceProxy*>(data);
                     GSocketAddress* local = soup_server_message_get_local_address(m);
                     GSocketAddress* remote = soup_server_message_get_remote_address(m);
                     // The addresses are referenced before stealing the connection, which detaches
                     // it from the message.
                     if (local) g_object_ref(local);
                     if (remote) g_object_ref(remote);
                     // Once stolen, the stream belongs to this code, and libsoup writes nothing
                     // more to it.
                     GIOStream* stream = soup_server_message_steal_connection(m);
                     if (stream) proxy->startTls(stream, local, remote);
                     // These references are released after startTls, which takes its own
                     // references for the Tunnel.
                     g_clear_object(&local);
                     g_clear_object(&remote);
                   }),
                   this);
}

void ServiceProxy::startTls(GIOStream* stream, GSocketAddress* local, GSocketAddress* remote) {
  GError* error = nullptr;
  GIOStream* tls = g_tls_server_connection_new(stream, certificate_.tlsCertificate(), &error);
  if (!tls) {
    g_warning("service proxy: no TLS server connection: %s", error ? error->message : "unknown");
    g_clear_error(&error);
    // Without a TLS wrapper the stolen stream is released, which ends the tunnel.
    g_object_unref(stream);
    return;
  }
  // The Tunnel takes its own references to the addresses and takes over both the TLS stream and
  // the plain stream.
  auto* tunnel = new Tunnel{alive_, this, tls, local ? G_SOCKET_ADDRESS(g_object_ref(local)) : nullptr,
                            remote ? G_SOCKET_ADDRESS(g_object_ref(remote)) : nullptr, stream};
  g_tls_connection_handshake_async(G_TLS_CONNECTION(tls), G_PRIORITY_DEFAULT, nullptr, &Tunnel::handshaken, tunnel);
}

}  // namespace mrf::test
