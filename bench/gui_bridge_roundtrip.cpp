// Bridge round trip from the local home page: "get" posted by the page's own
// client (through the home page's relay into the application's world), the
// same message posted in the application's world directly, and a bare
// reply handler that answers null at once (the WebKitGTK floor), all in one
// WebKitWebView in one run. Prints the medians and the ratio to the floor.
//
//   xvfb-run -a build/bench/bench_gui_bridge_roundtrip [batches]
#include "app/BridgeHost.h"
#include "app/gui/ScriptBridge.h"
#include "downloads/MediaDownloadFolder.h"
#include "platform/Json.h"
#include "platform/UserDefaults.h"
#include "store/LocalStore.h"
#include "store/WindowState.h"
#include "web/BundleResources.h"
#include "web/WebScriptLibrary.h"
#include "web/gui/BundleResourcesScheme.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace mrf;

// Resolved from the build-time source directory, so the bench reads the source tree's web
// resources; the metadata, the scheme handler and the script library below all read from here.
const std::filesystem::path kResources = std::filesystem::path(MRF_BENCH_SOURCE_DIR) / "resources" / "Web";

// Reads the whole metadata file into one string before parsing it; BenchHost serves the parsed
// result and main derives the scheme's allowed paths from it.
Json readMetadata() {
  std::ifstream in(kResources / "app-metadata.json");
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

// Only what "get" reaches is real: the settings store in a scratch folder.
class BenchHost final : public BridgeHost {
 public:
  // Members are built in declaration order, so metadata_ is ready before store_ takes it; moving
  // store_ above metadata_ would hand the store an unbuilt value. Seeding currentIntent gives
  // every timed "get" a stored value to return.
  explicit BenchHost(const std::filesystem::path& folder)
      : metadata_(readMetadata()), defaults_(folder / "defaults.json"), store_(folder / "settings.json", metadata_) {
    store_.set(Json{{"currentIntent", "周末咖啡"}});
  }
  LocalStore* store() override { return &store_; }
  // Hooks that "get" never reaches return null, false or an empty value, or do nothing.
  std::shared_ptr<BridgeWorkspace> workspace() override { return nullptr; }
  const Json& metadata() const override { return metadata_; }
  UserDefaults& userDefaults() override { return defaults_; }
  MediaDownloadFolder* mediaDownloadFolder() override { return nullptr; }
  const WindowState& windowState() const override { return state_; }
  bool pinned() const override { return false; }
  bool darkAppearance() const override { return false; }
  Rect mainWindowFrame() const override { return {}; }
  bool pendingAccountLogin() const override { return false; }
  void setPendingAccountLogin(bool) override {}
  void applyWindowPreferences(const Json&) override {}
  void windowAction(const std::string&) override {}
  void openSettings() override {}
  void openAppSettings() override {}
  void closeSettings() override {}
  void openUpdates() override {}
  void openCurrentAccount() override {}
  void openMediaDownloadFolder(std::function<void(bool)>) override {}
  InstallationReporter* installationReporter() override { return nullptr; }
  void setAutomaticUpdates(bool) override {}
  std::optional<std::string> diagnostics() override { return std::nullopt; }

 private:
  Json metadata_;
  UserDefaults defaults_;
  LocalStore store_;
  WindowState state_;
};

// Calls body as an async function in the given world, where nullptr is the page's own world, and
// spins the default main context until the callback fires. The loop keeps outcome on the stack
// alive for the callback. A failed call or unparseable JSON leaves the result as a default Json.
Json runScript(WebKitWebView* view, const std::string& body, const char* world) {
  struct Outcome {
    bool done = false;
    Json value;
  } outcome;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, world, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (v) {
          char* text = jsc_value_to_json(v, 0);
          // Top-level scalars are allowed because scripts here return bare values, such as the 1
          // from the readiness wait.
          if (text) out->value = json::tryParse(text, {.allowTopLevelScalar = true}).value_or(Json());
          g_free(text);
          g_object_unref(v);
        }
        out->done = true;
      },
      &outcome);
  while (!outcome.done) g_main_context_iteration(nullptr, TRUE);
  return outcome.value;
}

// Sequential round trips timed inside the page. The page's clock is coarse
// (WebKit rounds performance.now()), so each sample is a batch of `batch`
// trips divided by its size; the per-trip times in ms.
std::string timingScript(const std::string& post, int rounds, int batch) {
  // Each await finishes before the next starts, so trips never overlap. With rounds 41 and batch
  // 100 the page makes 4100 trips and returns 41 samples.
  return "const times = []; for (let i = 0; i < " + std::to_string(rounds) +
         "; i++) { const t = performance.now(); for (let j = 0; j < " + std::to_string(batch) + "; j++) await " +
         post + "; times.push((performance.now() - t) / " + std::to_string(batch) + "); } return times;";
}

// Sorts a copy and takes the element at size/2: index 20 of 41 samples, or the upper middle (index
// 3) of 6. An empty list yields -1, which main's floor > 0 guard turns into printed ratios of 0.
double median(Json times) {
  std::vector<double> values;
  for (const Json& t : times) values.push_back(t.get<double>());
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric argument gives atoi 0, so the clamp makes it 5 rounds; without an argument 41
  // rounds are run.
  const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 41;
  const int batch = 100;
  gtk_init();
  // mkdtemp rewrites the XXXXXX in scratch in place, so scratch names the created folder from here
  // on.
  char scratch[] = "/tmp/mrf-bench-bridge-XXXXXX";
  if (!mkdtemp(scratch)) return 1;
  {
    BenchHost host{std::filesystem::path(scratch)};
    const Json metadata = host.metadata();
    WebKitWebContext* context = webkit_web_context_new();
    // Serves the custom scheme that home.html is loaded from, limited to the paths listed in the
    // metadata.
    registerBundleResources(context,
                            std::make_shared<BundleResources>(kResources, BundleResources::allowedPaths(metadata)));
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    // The library's scripts go into the bridge's focus world, which the direct measurement also
    // uses.
    WebScriptLibrary library(kResources, metadata, ScriptBridge::focusWorld);
    library.install(manager, false, Json::object());
    // An ephemeral session keeps cookies and caches out of any profile on disk.
    WebKitNetworkSession* session = webkit_network_session_new_ephemeral();
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              manager, "network-session", session, nullptr));
    GtkWidget* window = gtk_window_new();
    gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
    gtk_window_present(GTK_WINDOW(window));

    // The floor: a handler of its own in the page world answering null at once.
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "floor", nullptr);
    // Bound through the "::floor" detail, so it sees only messages to that handler. It replies
    // with null straight away and returns TRUE to mark the message handled; this is the least work
    // a reply handler can do.
    g_signal_connect(manager, "script-message-with-reply-received::floor",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer) -> gboolean {
                       JSCValue* answer = jsc_value_new_null(jsc_value_get_context(value));
                       webkit_script_message_reply_return_value(reply, answer);
                       g_object_unref(answer);
                       return TRUE;
                     }),
                     nullptr);

    ScriptBridge bridge(host);
    // Attached before the page loads, so the bridge's handlers exist when the page's scripts
    // start.
    bridge.attachMain(view);
    bool loaded = false;
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                       if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                     }),
                     &loaded);
    webkit_web_view_load_uri(view, "marrowfinch://app/home.html");
    while (!loaded) g_main_context_iteration(nullptr, TRUE);
    // Wait for the page's client to be ready.
    runScript(view, "await window.Marrowfinch.ready; return 1;", nullptr);

    // Spliced into the floor's postMessage source, so the floor carries an object of the same
    // shape as the bridge's "get".
    const std::string get = "{operation: 'get', payload: ['currentIntent']}";
    const double relay = median(runScript(
        view, timingScript("window.Marrowfinch.request('get', ['currentIntent'])", rounds, batch), nullptr));
    // Runs in the focus world, where the application's own client is reached without the home
    // page's relay.
    const double direct = median(runScript(
        view, timingScript("window.__mrfMac.request('get', ['currentIntent'])", rounds, batch), ScriptBridge::focusWorld));
    const double floor = median(
        runScript(view, timingScript("window.webkit.messageHandlers.floor.postMessage(" + get + ")", rounds, batch), nullptr));

    std::printf("bridge round trip: \"get\" from the local home page, median of %d batches of %d\n", rounds, batch);
    std::printf("  home page client (relay)   %8.3f ms\n", relay);
    std::printf("  application world, direct  %8.3f ms\n", direct);
    std::printf("  bare reply handler (floor) %8.3f ms\n", floor);
    // A floor that is not positive prints both ratios as 0 instead of dividing by it.
    std::printf("  ratio home/floor %.2fx, direct/floor %.2fx; target: home median under 1 ms: %s\n",
                floor > 0 ? relay / floor : 0.0, floor > 0 ? direct / floor : 0.0, relay < 1.0 ? "met" : "missed");

    // The bridge is detached while the view still exists; the window, which holds the view, goes
    // before the session, manager and context the view was built with.
    bridge.detach(view);
    gtk_window_destroy(GTK_WINDOW(window));
    g_object_unref(session);
    g_object_unref(manager);
    g_object_unref(context);
  }
  // Runs after the inner scope closes, so no object still writes into the folder.
  std::filesystem::remove_all(scratch);
  return 0;
}
