#pragma once
// The settings and privacy windows as the application makes them, over a
// FakeBridgeHost: a web context with the bundle's scheme, the local pages'
// injected scripts and the script bridge.
#include "app/gui/ScriptBridge.h"
#include "app/gui/SettingsWindows.h"

#include "tests/app/FakeBridgeHost.h"
#include "tests/support/MainLoop.h"
#include "web/BundleResources.h"
#include "web/WebScriptLibrary.h"
#include "web/gui/BundleResourcesScheme.h"

#include <webkit/webkit.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace mrf::test {

class SettingsPageHarness {
 public:
  SettingsPageHarness() : library_(resourcePath("Web"), host.metadata(), ScriptBridge::focusWorld) {
    resources_ = std::make_shared<BundleResources>(resourcePath("Web"), BundleResources::allowedPaths(host.metadata()));
    context_ = webkit_web_context_new();
    registerBundleResources(context_, resources_);
    SettingsWindows::Hooks hooks;
    hooks.context = context_;
    hooks.installLocalScripts = [this](WebKitUserContentManager* m) { library_.install(m, true, Json::object()); };
    hooks.route = [this](const Url& url) {
      routed.push_back(url.toString());
      if (url.toString() == SettingsWindows::privacyURL) windows->openPrivacy();
    };
    windows = std::make_unique<SettingsWindows>(host, bridge, std::move(hooks));
  }
  virtual ~SettingsPageHarness() {
    windows.reset();
    g_object_unref(context_);
  }
  SettingsPageHarness(const SettingsPageHarness&) = delete;
  SettingsPageHarness& operator=(const SettingsPageHarness&) = delete;

  // Opens the settings window; its view once the page has loaded, else null.
  WebKitWebView* openSettingsPage() {
    windows->openSettings();
    WebKitWebView* settings = windows->settingsView();
    if (!settings || !runUntil([&] { return !webkit_web_view_is_loading(settings); }, std::chrono::seconds(20)))
      return nullptr;
    return settings;
  }

  FakeBridgeHost host;
  ScriptBridge bridge{host};
  std::unique_ptr<SettingsWindows> windows;
  std::vector<std::string> routed;

 protected:
  WebKitWebContext* context() const { return context_; }
  WebScriptLibrary& library() { return library_; }

 private:
  WebScriptLibrary library_;
  std::shared_ptr<BundleResources> resources_;
  WebKitWebContext* context_ = nullptr;
};

}  // namespace mrf::test
