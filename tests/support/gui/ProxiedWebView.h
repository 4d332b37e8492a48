#pragma once
// A real WebKitWebView in a shown window whose ephemeral network session goes
// through a ServiceProxy, so it loads the service's real https URLs from
// fixture routes.
#include "tests/support/gui/ServiceProxy.h"

#include <string>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitNetworkSession WebKitNetworkSession;
typedef struct _GtkWidget GtkWidget;

namespace mrf::test {

class ProxiedWebView {
 public:
  ProxiedWebView();
  ~ProxiedWebView();
  ProxiedWebView(const ProxiedWebView&) = delete;
  ProxiedWebView& operator=(const ProxiedWebView&) = delete;

  ServiceProxy& proxy() { return proxy_; }
  LoopbackHttpsServer& server() { return proxy_.server(); }
  WebKitWebView* view() const { return view_; }
  WebKitNetworkSession* session() const { return session_; }

  // Loads `uri` and waits for the end of that load; false on failure or time-out.
  bool load(const std::string& uri);

 private:
  ServiceProxy proxy_;
  WebKitNetworkSession* session_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  std::string expected_;
  bool finished_ = false;
  bool failed_ = false;
};

}  // namespace mrf::test
