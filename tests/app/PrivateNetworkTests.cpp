// The private network itself: a client with the system's own trust and
// resolver reaches the fixture server under a real host name.
#include "tests/app/PrivateNetworkSuite.h"

#include <libsoup/soup.h>

namespace mrf::apptest {
namespace {

using namespace std::chrono_literals;

using PrivateNetwork = PrivateNetworkTest;

// The client uses the system's TLS trust and name resolution, so success shows that the test CA is
// trusted and that the host resolves to the fixture server.
TEST_F(PrivateNetwork, RealHostNamesReachTheFixtureServerOverTrustedTls) {
  server().serve("marrowfinch.example", "/ping", test::HttpResponse::text("pong"));
  SoupSession* session = soup_session_new();
  SoupMessage* message = soup_message_new("GET", "https://marrowfinch.example/ping");
  GBytes* body = nullptr;
  GError* error = nullptr;
  bool done = false;
  // The callback writes the body, the error and a done flag through a heap tuple of pointers to
  // these locals.
  soup_session_send_and_read_async(
      session, message, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* state = static_cast<std::tuple<GBytes**, GError**, bool*>*>(data);
        *std::get<0>(*state) = soup_session_send_and_read_finish(SOUP_SESSION(source), result, std::get<1>(*state));
        *std::get<2>(*state) = true;
      },
      new std::tuple<GBytes**, GError**, bool*>(&body, &error, &done));
  // The locals must outlive the callback, so the test waits here, up to 20 s, for done to be set.
  ASSERT_TRUE(waitFor([&] { return done; }, 20s));
  // error->message is read only when the assertion fails, which is when error is non-null.
  ASSERT_EQ(error, nullptr) << error->message;
  EXPECT_EQ(soup_message_get_status(message), 200u);
  gsize size = 0;
  // GBytes data has no terminating zero, so the string is built from the explicit size.
  const char* data = static_cast<const char*>(g_bytes_get_data(body, &size));
  EXPECT_EQ(std::string(data, size), "pong");
  g_bytes_unref(body);
  g_object_unref(message);
  g_object_unref(session);
}

}  // namespace
}  // namespace mrf::apptest
