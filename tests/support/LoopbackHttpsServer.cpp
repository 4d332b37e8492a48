/*
 * Serves canned HTTP or HTTPS responses from a libsoup server listening on IPv4 loopback, on a
 * given port or a free one. Every request is logged and then routed: an exact path on its host,
 * then an exact path registered without a host, then the longest matching prefix, then the
 * fallback, and otherwise a 404. Delayed, streamed, held and hung responses are tracked as
 * Pending, which keeps the message paused and referenced until it is answered. They are driven by
 * GLib timeouts from later, whose ids the destructor removes, so a running GLib main loop is
 * needed for them. Responses that close early bypass libsoup: the connection is stolen and raw
 * bytes are written before the transport is cut.
 */
#include "tests/support/LoopbackHttpsServer.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <stdexcept>

namespace mrf::test {

namespace {

// Lowercases ASCII letters only, so that host matching ignores case.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(g_ascii_tolower(c));
  return out;
}

// A bracketed IPv6 literal is cut after its closing ']', so the colons inside it are not taken for
// a port; "[::1]:8443" becomes "[::1]". Otherwise the part after the last colon is dropped, and an
// unclosed bracket keeps the whole text.
std::string withoutPort(std::string_view host) {
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    return std::string(host.substr(0, close == std::string_view::npos ? host.size() : close + 1));
  }
  auto colon = host.rfind(':');
  return std::string(colon == std::string_view::npos ? host : host.substr(0, colon));
}

bool hasHeader(const HeaderList& headers, std::string_view name) { return findHeader(headers, name).has_value(); }

// Writes a prepared byte string to a stolen connection and closes it, keeping
// everything it needs alive by itself (the server may be gone by then).
struct RawWrite {
  // Owned reference from soup_server_message_steal_connection, released in wrote.
  GIOStream* stream;
  // Extra reference taken by respondNow, or null when no socket was available.
  GSocket* socket;
  // Kept in the heap job because the async write reads from this buffer until it completes.
  std::string bytes;

  static void start(GIOStream* stream, GSocket* socket, std::string bytes) {
    // The job owns itself and is deleted in wrote, whatever the write's outcome.
    auto* job = new RawWrite{stream, socket, std::move(bytes)};
    g_output_stream_write_all_async(g_io_stream_get_output_stream(stream), job->bytes.data(), job->bytes.size(),
                                    G_PRIORITY_DEFAULT, nullptr, &RawWrite::wrote, job);
  }
  static void wrote(GObject* source, GAsyncResult* result, gpointer data) {
    auto* job = static_cast<RawWrite*>(data);
    // The result and any error are discarded; the connection is torn down either way.
    g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr);
    g_output_stream_flush(g_io_stream_get_output_stream(job->stream), nullptr, nullptr);
    // Cut the transport itself, without a TLS close_notify, as a dropped
    // network connection would.
    if (job->socket) {
      g_socket_shutdown(job->socket, TRUE, TRUE, nullptr);
      g_object_unref(job->socket);
    }
    g_io_stream_close(job->stream, nullptr, nullptr);
    g_object_unref(job->stream);
    delete job;
  }
};

// Heap record for one timeout. The GLib destroy notify deletes it, and done drops its id from
// timers_.
struct Timer {
  std::function<void()> work;
  std::function<void(guint)> done;
  guint id = 0;
};

}  // namespace

// Copies headers in libsoup's iteration order, keeping repeated names as separate entries.
HeaderList headerList(SoupMessageHeaders* headers) {
  HeaderList list;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, headers);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) list.emplace_back(name, value);
  return list;
}

std::optional<std::string> findHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    // Compares equal-length names case-insensitively; the first matching entry wins.
    if (key.size() == name.size() && g_ascii_strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
  }
  return std::nullopt;
}

// The Host header lowercased and without its port: "Api.Example:8443" gives "api.example".
std::string HttpRequest::hostName() const { return lower(withoutPort(host)); }

HttpResponse HttpResponse::text(std::string body, unsigned status, std::string contentType) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", std::move(contentType));
  return r;
}

HttpResponse HttpResponse::html(std::string body, unsigned status) {
  return text(std::move(body), status, "text/html; charset=utf-8");
}

HttpResponse HttpResponse::json(std::string body, unsigned status) {
  return text(std::move(body), status, "application/json; charset=utf-8");
}

// Unlike text, the content type comes before the status here.
HttpResponse HttpResponse::bytes(std::string body, std::string contentType, unsigned status) {
  return text(std::move(body), status, std::move(contentType));
}

HttpResponse HttpResponse::empty(unsigned status) {
  HttpResponse r;
  r.status = status;
  return r;
}

// Only a Location header and no body.
HttpResponse HttpResponse::redirect(std::string location, unsigned status) {
  HttpResponse r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

HttpResponse HttpResponse::slow(std::chrono::milliseconds delay, HttpResponse response) {
  response.delay = delay;
  return response;
}

// respondNow writes a Content-Length of declaredLength with this body and then cuts the
// connection. A 3-byte body declared as 10 leaves the client 7 bytes short.
HttpResponse HttpResponse::closedEarly(std::string partialBody, std::size_t declaredLength, std::string contentType) {
  HttpResponse r = bytes(std::move(partialBody), std::move(contentType));
  r.declaredLength = declaredLength;
  return r;
}

// The body stays empty; each chunk is sent after the previous one, at the given interval.
HttpResponse HttpResponse::streamed(std::vector<std::string> chunks, std::chrono::milliseconds interval,
                                    std::string contentType) {
  HttpResponse r = bytes({}, std::move(contentType));
  r.chunks = std::move(chunks);
  r.chunkInterval = interval;
  return r;
}

// Never answered: the message stays paused until the client disconnects or the server is torn
// down.
HttpResponse HttpResponse::stalled() {
  HttpResponse r;
  r.hang = true;
  return r;
}

// A request whose answer is still to come (delayed, streamed or hung).
struct LoopbackHttpsServer::Pending {
  // The reference keeps a paused message alive while the answer is pending. The "disconnected"
  // signal sets a flag so that later callbacks skip a gone client.
  explicit Pending(SoupServerMessage* m) : message(static_cast<SoupServerMessage*>(g_object_ref(m))) {
    handler = g_signal_connect(message, "disconnected", G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
                                 static_cast<Pending*>(data)->disconnected = true;
                               }),
                               this);
  }
  ~Pending() {
    // The handler is disconnected before the reference is dropped, so the signal can no longer
    // write into a freed Pending.
    g_signal_handler_disconnect(message, handler);
    g_object_unref(message);
  }
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;

  SoupServerMessage* message;
  gulong handler = 0;
  bool disconnected = false;
  std::vector<std::string> chunks;
  // Index of the next chunk scheduleChunk will append.
  std::size_t next = 0;
  std::chrono::milliseconds interval{0};
};

LoopbackHttpsServer::LoopbackHttpsServer(const TestCertificate& certificate, Transport transport, std::uint16_t port)
    : certificate_(certificate), transport_(transport) {
  if (transport_ == Transport::https) {
    // raw-paths leaves request paths undecoded, so routes match paths as the client sent them.
    server_ = soup_server_new("tls-certificate", certificate_.tlsCertificate(), "raw-paths", TRUE, nullptr);
  } else {
    server_ = soup_server_new("raw-paths", TRUE, nullptr);
  }
  if (!server_) throw std::runtime_error("loopback server: soup_server_new failed");
  // One handler for every path; routing happens in findHandler.
  soup_server_add_handler(server_, nullptr, &LoopbackHttpsServer::onRequest, this, nullptr);
  // A port of 0 asks listen to pick a free one and record it.
  port_ = port;
  try {
    listen();
  } catch (...) {
    g_object_unref(server_);
    throw;
  }
}

void LoopbackHttpsServer::listen() {
  unsigned options = SOUP_SERVER_LISTEN_IPV4_ONLY;
  if (transport_ == Transport::https) options |= SOUP_SERVER_LISTEN_HTTPS;
  GError* error = nullptr;
  if (!soup_server_listen_local(server_, port_, static_cast<SoupServerListenOptions>(options), &error)) {
    std::string message = error ? error->message : "unknown";
    g_clear_error(&error);
    throw std::runtime_error("loopback server: listen failed: " + message);
  }
  // The list and each GUri in it are owned by the caller, hence the unrefs. The port is taken from
  // the first URI when none was requested.
  GSList* uris = soup_server_get_uris(server_);
  for (GSList* item = uris; item; item = item->next) {
    auto* uri = static_cast<GUri*>(item->data);
    if (!port_) port_ = static_cast<std::uint16_t>(g_uri_get_port(uri));
    g_uri_unref(uri);
  }
  g_slist_free(uris);
  if (!port_) throw std::runtime_error("loopback server: no port");
}

// Drops the listeners, connections and held messages, but keeps routes and the request log.
void LoopbackHttpsServer::stopListening() {
  soup_server_disconnect(server_);
  pending_.clear();
}

// Timers are removed first so that no callback runs on a destroyed server. The handler is removed
// before disconnecting, so no request reaches handle during teardown.
LoopbackHttpsServer::~LoopbackHttpsServer() {
  for (guint id : timers_) g_source_remove(id);
  timers_.clear();
  soup_server_remove_handler(server_, nullptr);
  soup_server_disconnect(server_);
  pending_.clear();
  g_object_unref(server_);
}

GRef<GInetSocketAddress> LoopbackHttpsServer::address() const {
  return adopt(G_INET_SOCKET_ADDRESS(g_inet_socket_address_new_from_string("127.0.0.1", port_)));
}

std::string LoopbackHttpsServer::url(std::string_view host, std::string_view pathAndQuery) const {
  std::string out = isHttps() ? "https://" : "http://";
  out += host;
  if (pathAndQuery.empty() || pathAndQuery.front() != '/') out += '/';
  out += pathAndQuery;
  return out;
}

// A route without a host matches any host, but only after the host-specific routes.
void LoopbackHttpsServer::route(std::string path, HttpHandler handler) {
  route(std::string(), std::move(path), std::move(handler));
}

void LoopbackHttpsServer::route(std::string host, std::string path, HttpHandler handler) {
  // The host is lowercased to match hostName(). Registering the same host and path again replaces
  // the earlier handler.
  host = lower(host);
  routes_.erase(std::remove_if(routes_.begin(), routes_.end(),
                               [&](const Route& r) { return !r.prefix && r.host == host && r.path == path; }),
                routes_.end());
  routes_.push_back(Route{std::move(host), std::move(path), false, std::move(handler)});
}

// Prefix routes have no host; registering the same prefix again replaces the earlier one.
void LoopbackHttpsServer::routePrefix(std::string prefix, HttpHandler handler) {
  routes_.erase(std::remove_if(routes_.begin(), routes_.end(),
                               [&](const Route& r) { return r.prefix && r.path == prefix; }),
                routes_.end());
  routes_.push_back(Route{std::string(), std::move(prefix), true, std::move(handler)});
}

void LoopbackHttpsServer::serve(std::string path, HttpResponse response) {
  // Each request gets its own copy of the same captured response.
  route(std::move(path), [response = std::move(response)](const HttpRequest&) { return response; });
}

void LoopbackHttpsServer::serve(std::string host, std::string path, HttpResponse response) {
  route(std::move(host), std::move(path), [response = std::move(response)](const HttpRequest&) { return response; });
}

void LoopbackHttpsServer::redirect(std::string path, std::string location, unsigned status) {
  serve(std::move(path), HttpResponse::redirect(std::move(location), status));
}

void LoopbackHttpsServer::setFallback(HttpHandler handler) { fallback_ = std::move(handler); }

// Matches on the path alone; the query is kept separately and plays no part.
std::size_t LoopbackHttpsServer::requestCount(std::string_view path) const {
  return static_cast<std::size_t>(
      std::count_if(log_.begin(), log_.end(), [&](const HttpRequest& r) { return r.path == path; }));
}

// Searches from the end, so the newest matching request is returned.
std::optional<HttpRequest> LoopbackHttpsServer::lastRequest(std::string_view path) const {
  for (auto it = log_.rbegin(); it != log_.rend(); ++it) {
    if (it->path == path) return *it;
  }
  return std::nullopt;
}

// Serves a stream that was not accepted by this server's own listener. A failure only logs a
// warning.
void LoopbackHttpsServer::acceptStream(GIOStream* stream, GSocketAddress* local, GSocketAddress* remote) {
  GError* error = nullptr;
  if (!soup_server_accept_iostream(server_, stream, local, remote, &error)) {
    g_warning("loopback server: accept_iostream failed: %s", error ? error->message : "unknown");
    g_clear_error(&error);
  }
}

// C trampoline; self is the this passed to soup_server_add_handler.
void LoopbackHttpsServer::onRequest(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, void* self) {
  static_cast<LoopbackHttpsServer*>(self)->handle(message);
}

const HttpHandler* LoopbackHttpsServer::findHandler(const HttpRequest& request) const {
  const std::string host = request.hostName();
  const Route* best = nullptr;
  for (const auto& r : routes_) {
    if (!r.prefix && r.path == request.path && r.host == host) return &r.handler;
  }
  for (const auto& r : routes_) {
    if (!r.prefix && r.path == request.path && r.host.empty()) return &r.handler;
  }
  for (const auto& r : routes_) {
    // A plain prefix comparison, so "/api" also matches "/apix". The longest prefix wins: "/a/b/c"
    // picks "/a/b" over "/a". Equal prefixes cannot coexist, because routePrefix replaces
    // duplicates.
    if (r.prefix && request.path.compare(0, r.path.size(), r.path) == 0 &&
        (!best || r.path.size() > best->path.size())) {
      best = &r;
    }
  }
  if (best) return &best->handler;
  return fallback_ ? &fallback_ : nullptr;
}

void LoopbackHttpsServer::handle(SoupServerMessage* message) {
  HttpRequest request;
  request.method = soup_server_message_get_method(message);
  GUri* uri = soup_server_message_get_uri(message);
  if (const char* path = g_uri_get_path(uri)) request.path = path;
  if (const char* query = g_uri_get_query(uri)) request.query = query;
  request.headers = headerList(soup_server_message_get_request_headers(message));
  if (auto host = request.header("Host")) request.host = *host;
  SoupMessageBody* body = soup_server_message_get_request_body(message);
  if (body) {
    GBytes* flat = soup_message_body_flatten(body);
    gsize size = 0;
    const void* data = g_bytes_get_data(flat, &size);
    if (size) request.body.assign(static_cast<const char*>(data), size);
    g_bytes_unref(flat);
  }
  // Logged before routing, so requests whose handler failed or that had no route are still
  // counted.
  log_.push_back(request);

  HttpResponse response;
  if (const HttpHandler* handler = findHandler(request)) {
    // An exception must not unwind through libsoup's C frames.
    try {
      response = (*handler)(request);
    } catch (const std::exception& e) {
      // Marks the running test as failed, while the client still gets a 500.
      ADD_FAILURE() << "fixture handler for " << request.path << " threw: " << e.what();
      response = HttpResponse::text("handler failed", 500);
    } catch (...) {
      ADD_FAILURE() << "fixture handler for " << request.path << " threw";
      response = HttpResponse::text("handler failed", 500);
    }
  } else {
    response = HttpResponse::text("no route for " + request.path, 404);
  }
  respond(message, std::move(response));
}

void LoopbackHttpsServer::later(std::chrono::milliseconds delay, std::function<void()> work) {
  // done removes the id before work runs, so work may schedule further timers. Returning
  // G_SOURCE_REMOVE then makes GLib delete the Timer. A negative delay is clamped to 0.
  auto* timer = new Timer{std::move(work), [this](guint id) { std::erase(timers_, id); }};
  timer->id = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(std::max<long long>(0, delay.count())),
      [](gpointer data) -> gboolean {
        auto* t = static_cast<Timer*>(data);
        t->done(t->id);
        t->work();
        return G_SOURCE_REMOVE;
      },
      timer, [](gpointer data) { delete static_cast<Timer*>(data); });
  timers_.push_back(timer->id);
}

void LoopbackHttpsServer::respond(SoupServerMessage* message, HttpResponse response) {
  // A response without a hang, delay or hold is filled in directly, and libsoup sends it once the
  // handler returns.
  if (!response.hang && response.delay.count() <= 0 && !response.holdWhile) {
    respondNow(message, response);
    return;
  }
  auto pending = std::make_shared<Pending>(message);
  pending_.push_back(pending);
  // Pausing stops libsoup from sending until something unpauses the message. A hung response never
  // schedules that.
  soup_server_message_pause(message);
  if (response.hang) return;
  auto delay = response.delay;
  response.delay = std::chrono::milliseconds(0);
  later(delay, [this, pending, response = std::move(response)]() mutable { respondHeld(pending, std::move(response)); });
}

void LoopbackHttpsServer::respondHeld(const std::shared_ptr<Pending>& pending, HttpResponse response) {
  if (pending->disconnected) return;
  // While holdWhile returns true, the check repeats every 10 ms.
  if (response.holdWhile && response.holdWhile()) {
    later(std::chrono::milliseconds(10),
          [this, pending, response = std::move(response)]() mutable { respondHeld(pending, std::move(response)); });
    return;
  }
  respondNow(pending->message, response);
  // Raw responses have stolen the connection, and streamed ones unpause themselves in
  // scheduleChunk, so only a plain body is released here.
  if (!response.declaredLength && response.chunks.empty()) soup_server_message_unpause(pending->message);
}

void LoopbackHttpsServer::respondNow(SoupServerMessage* message, const HttpResponse& response) {
  if (response.declaredLength) {
    // The raw path writes its own status line and headers. It drops any given Content-Length in
    // favour of declaredLength and adds Connection: close. A HEAD request gets no body.
    std::string raw = "HTTP/1.1 " + std::to_string(response.status) + " " +
                      soup_status_get_phrase(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers) {
      if (g_ascii_strcasecmp(name.c_str(), "Content-Length") == 0) continue;
      raw += name + ": " + value + "\r\n";
    }
    raw += "Content-Length: " + std::to_string(*response.declaredLength) + "\r\nConnection: close\r\n\r\n";
    if (g_strcmp0(soup_server_message_get_method(message), "HEAD") != 0) raw += response.body;
    // The socket is referenced before the connection is stolen, so it survives with the stream.
    // That reference passes to RawWrite, or is dropped when there is no stream.
    GSocket* socket = soup_server_message_get_socket(message);
    if (socket) g_object_ref(socket);
    GIOStream* stream = soup_server_message_steal_connection(message);
    if (stream) {
      RawWrite::start(stream, socket, std::move(raw));
    } else if (socket) {
      g_object_unref(socket);
    }
    return;
  }

  soup_server_message_set_status(message, response.status, nullptr);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  // Headers are appended, so repeated names are all sent.
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());

  if (!response.chunks.empty()) {
    startStream(message, response);
    return;
  }
  if (!response.body.empty()) {
    soup_message_body_append(soup_server_message_get_response_body(message), SOUP_MEMORY_COPY, response.body.data(),
                             response.body.size());
  }
}

void LoopbackHttpsServer::startStream(SoupServerMessage* message, const HttpResponse& response) {
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  // Chunked encoding is used unless the response brings its own Content-Length.
  if (!hasHeader(response.headers, "Content-Length")) soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
  std::shared_ptr<Pending> pending;
  for (const auto& p : pending_) {
    if (p->message == message) pending = p;
  }
  // A delayed streamed response already has a Pending from respond; only an immediate one needs
  // one created and paused here.
  if (!pending) {
    pending = std::make_shared<Pending>(message);
    pending_.push_back(pending);
    soup_server_message_pause(message);
  }
  pending->chunks = response.chunks;
  pending->interval = response.chunkInterval;
  pending->next = 0;
  // The first chunk goes out at once; the rest follow at the given interval.
  scheduleChunk(pending);
}

void LoopbackHttpsServer::scheduleChunk(const std::shared_ptr<Pending>& pending) {
  if (pending->disconnected) return;
  SoupMessageBody* body = soup_server_message_get_response_body(pending->message);
  // chunks is never empty here, because respondNow only calls startStream when it has chunks. An
  // empty chunk appends nothing but still uses up one interval.
  const std::string& chunk = pending->chunks[pending->next++];
  if (!chunk.empty()) soup_message_body_append(body, SOUP_MEMORY_COPY, chunk.data(), chunk.size());
  // After the last chunk the body is completed and the message unpaused for good. Otherwise an
  // unpause lets libsoup write what was appended, and the next chunk is scheduled.
  if (pending->next >= pending->chunks.size()) {
    soup_message_body_complete(body);
    soup_server_message_unpause(pending->message);
    return;
  }
  soup_server_message_unpause(pending->message);
  later(pending->interval, [this, pending] { scheduleChunk(pending); });
}

}  // namespace mrf::test
