// A real web view, under Xvfb, loading the service's real https URLs from
// fixture pages through the loopback proxy.
#include "tests/support/MainLoop.h"
#include "tests/support/gui/ServiceProxy.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <algorithm>

namespace mrf::test {
namespace {

using namespace std::chrono_literals;

// 1x1 transparent PNG.
const unsigned char kPixel[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
                                0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
                                0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
                                0x9c, 0x63, 0x60, 0x00, 0x02, 0x00, 0x00, 0x05, 0x00, 0x01, 0x7a, 0x5e, 0xab, 0x3f,
                                0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// Each test gets a fresh ephemeral network session routed through proxy_, and a web view shown in
// a real window. The test reads the results from the flags set by the signal handlers and from the
// proxy's record of served requests and tunnels.
class ServiceProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = webkit_network_session_new_ephemeral();
    // The proxy is configured on the session before the view is created with it, so the view's
    // first load already goes through the proxy.
    proxy_.configure(session_);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session_, nullptr));
    window_ = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window_), 400, 300);
    gtk_window_set_child(GTK_WINDOW(window_), GTK_WIDGET(view_));
    gtk_window_present(GTK_WINDOW(window_));
    // The unary plus turns the captureless lambda into a plain function pointer that G_CALLBACK
    // can cast. this comes back as the user data.
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                       if (event == WEBKIT_LOAD_FINISHED) static_cast<ServiceProxyTest*>(data)->finished_ = true;
                     }),
                     this);
    g_signal_connect(view_, "load-failed-with-tls-errors",
                     G_CALLBACK(+[](WebKitWebView*, char*, GTlsCertificate*, GTlsCertificateFlags, gpointer data) {
                       static_cast<ServiceProxyTest*>(data)->tlsFailed_ = true;
                       // Returning FALSE leaves the event unhandled, so later handlers still run
                       // and the load still fails.
                       return FALSE;
                     }),
                     this);
  }
  void TearDown() override {
    gtk_window_destroy(GTK_WINDOW(window_));
    g_object_unref(session_);
    // Spins the main loop for 50 ms after the window and session are released, before the next
    // test starts.
    runFor(50ms);
  }
  std::string title() const {
    const char* t = webkit_web_view_get_title(view_);
    // The view has no title before a page sets one, so null maps to an empty string.
    return t ? t : "";
  }
  bool sawTunnel(const std::string& to) const {
    // tunnels() holds "host:port" strings, one per tunnel the proxy opened.
    const auto& t = proxy_.tunnels();
    return std::find(t.begin(), t.end(), to) != t.end();
  }

  ServiceProxy proxy_;
  WebKitNetworkSession* session_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  bool finished_ = false;
  bool tlsFailed_ = false;
};

TEST_F(ServiceProxyTest, WebViewLoadsTheServiceFromFixtures) {
  // This fixture is keyed by host and path. The page's image onload handler sets the title from
  // the image's naturalWidth.
  proxy_.server().serve("www.xiaohongshu.com", "/explore",
                        HttpResponse::html("<!doctype html><meta charset=utf-8><title>探索</title>"
                                           "<img src=\"https://sns-img-qc.xhscdn.com/pixel.png\" "
                                           "onload=\"document.title='loaded ' + this.naturalWidth\">"));
  proxy_.server().serve("sns-img-qc.xhscdn.com", "/pixel.png",
                        HttpResponse::bytes(std::string(reinterpret_cast<const char*>(kPixel), sizeof kPixel),
                                            "image/png"));
  webkit_web_view_load_uri(view_, "https://www.xiaohongshu.com/explore");
  // "loaded 1" appears only after the one-pixel image has been fetched through the proxy and
  // decoded, so this waits for the whole page load, not just the HTML.
  ASSERT_TRUE(runUntil([&] { return title() == "loaded 1"; }, 30s)) << "title: " << title();
  // The view still reports the https address it was asked to load, so the fixture was served under
  // that address.
  EXPECT_STREQ(webkit_web_view_get_uri(view_), "https://www.xiaohongshu.com/explore");
  EXPECT_FALSE(tlsFailed_);

  auto page = proxy_.server().lastRequest("/explore");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->hostName(), "www.xiaohongshu.com");
  auto image = proxy_.server().lastRequest("/pixel.png");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->hostName(), "sns-img-qc.xhscdn.com");
  // The image request's Referer is the page's origin with a trailing slash, not the full page
  // path.
  EXPECT_EQ(image->header("Referer"), std::optional<std::string>("https://www.xiaohongshu.com/"));
  EXPECT_TRUE(sawTunnel("www.xiaohongshu.com:443"));
  EXPECT_TRUE(sawTunnel("sns-img-qc.xhscdn.com:443"));
}

TEST_F(ServiceProxyTest, HostOutsideTheCertificateIsRefusedByTheWebView) {
  // This route gives only a path and no host. The refusal below therefore happens even though a
  // matching route exists.
  proxy_.server().serve("/", HttpResponse::html("<title>should not load</title>"));
  webkit_web_view_load_uri(view_, "https://unlisted.example/");
  // Waiting for either flag means a load that wrongly succeeds ends the wait instead of timing
  // out.
  ASSERT_TRUE(runUntil([&] { return tlsFailed_ || finished_; }, 30s));
  EXPECT_TRUE(tlsFailed_);
  EXPECT_TRUE(sawTunnel("unlisted.example:443"));
  // The tunnel was opened, but no request reached the fixture server, because the web view stopped
  // at the certificate check.
  EXPECT_EQ(proxy_.server().requestCount(), 0u);
}

}  // namespace
}  // namespace mrf::test
