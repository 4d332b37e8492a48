/*
 * Listens on IPv4 loopback at the given port with a GSocketService. Its incoming handler closes
 * each accepted socket with a zero linger, so the peer gets a reset, and counts it. The
 * constructor throws when the port cannot be bound. The destructor stops the service, closes its
 * listening sockets and disconnects the handler before dropping the service, so no callback
 * reaches a destroyed object.
 */
#include "tests/support/ResettingListener.h"

#include <gio/gio.h>
#include <sys/socket.h>

#include <stdexcept>
#include <string>

namespace mrf::test {

ResettingListener::ResettingListener(std::uint16_t port) {
  service_ = g_socket_service_new();
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, port);
  GError* error = nullptr;
  const bool listening = g_socket_listener_add_address(G_SOCKET_LISTENER(service_), address, G_SOCKET_TYPE_STREAM,
                                                       G_SOCKET_PROTOCOL_TCP, nullptr, nullptr, &error);
  g_object_unref(address);
  g_object_unref(loopback);
  // The service is freed here, because the destructor never runs for a constructor that throws.
  if (!listening) {
    const std::string message = error ? error->message : "unknown";
    g_clear_error(&error);
    g_object_unref(service_);
    throw std::runtime_error("resetting listener: " + message);
  }
  g_signal_connect(service_, "incoming", G_CALLBACK(&ResettingListener::onIncoming), this);
  g_socket_service_start(service_);
}

int ResettingListener::onIncoming(GSocketService*, GSocketConnection* connection, GObject*, void* self) {
  // A zero linger time makes close() send RST instead of FIN.
  GSocket* socket = g_socket_connection_get_socket(connection);
  const struct linger abort = {1, 0};
  setsockopt(g_socket_get_fd(socket), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  g_socket_close(socket, nullptr);
  ++static_cast<ResettingListener*>(self)->resets_;
  // Returning TRUE tells GSocketService the connection was handled, so no later incoming handler
  // runs for it.
  return TRUE;
}

ResettingListener::~ResettingListener() {
  g_socket_service_stop(service_);
  g_socket_listener_close(G_SOCKET_LISTENER(service_));
  g_signal_handlers_disconnect_by_data(service_, this);
  g_object_unref(service_);
}

}  // namespace mrf::test
