// The workspace around a real WebKitWebView: the local home page from the
// application's resources in both window modes, scripts in the workspace's
// content world, and the load time-out on virtual time.
#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include "platform/gui/WebView.h"
#include "store/LocalStore.h"
#include "tests/kit/KitTestSupport.h"
#include "tests/support/MainLoop.h"
#include "tests/support/SourceTree.h"
#include "tests/support/TempDir.h"
#include "tests/workspace/WorkspaceFakes.h"
#include "web/BundleResources.h"
#include "web/gui/BundleResourcesScheme.h"
#include "workspace/WebKitViewPort.h"
#include "workspace/WorkspaceController.h"

namespace mrf {
namespace {

using namespace std::chrono_literals;

// A scheme whose requests never get an answer, to hold a load open.
std::vector<WebKitURISchemeRequest*>& stalledRequests() {
  // Requests are kept with an added reference and never answered, which holds their loads open;
  // the time-out test releases them at its end.
  static std::vector<WebKitURISchemeRequest*> requests;
  return requests;
}

void registerSchemesOnce() {
  // Every web view test calls this, and the flag makes repeat calls no-ops, so schemes are
  // registered once on the default context.
  static bool done = false;
  if (done) return;
  done = true;
  WebKitWebContext* context = webkit_web_context_get_default();
  const auto root = test::resourcePath("Web");
  const Json metadata = json::parse(test::readFile(root / "app-metadata.json"));
  // Serves only the paths the metadata allows, read from the source tree's Web resources.
  registerBundleResources(context, std::make_shared<BundleResources>(root, BundleResources::allowedPaths(metadata)));
  webkit_web_context_register_uri_scheme(
      context, "mrf-stall",
      [](WebKitURISchemeRequest* request, gpointer) { stalledRequests().push_back(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))); },
      nullptr, nullptr);
}

std::shared_ptr<gui::WebView> makeWebView(Clock& clock) {
  registerSchemesOnce();
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  return std::make_shared<gui::WebView>(view, clock);
}

// The web view's area of the workspace shows the page: its text and cards
// stand out from the background, not a blank rectangle.
void expectPageDrawn(Gtk::Widget& web, Gtk::Widget& root, const char* what) {
  graphene_rect_t area;
  ASSERT_TRUE(gtk_widget_compute_bounds(web.gobj(), root.gobj(), &area)) << what;
  // The view must cover more than 10000 square pixels before its drawing is checked.
  ASSERT_GT(area.size.width * area.size.height, 10000) << what;
  int marked = 0;
  // WebKit paints in its own process: the first frames after a resize may still be empty.
  test::runUntil(
      [&] {
        marked = kittest::Rendering(root).markedPixels(int(area.origin.x), int(area.origin.y), int(area.size.width),
                                                       int(area.size.height));
        // Polls for up to ten seconds until at least 300 marked pixels appear inside the view's
        // area, measured in root coordinates.
        return marked >= 300;
      },
      10s);
  EXPECT_GE(marked, 300) << what;
}

class RealWebViewTest : public ::testing::Test {
 protected:
  void SetUp() override { kittest::prepareKit(); }
  test::TempDir dir;
};

TEST_F(RealWebViewTest, WorkspaceShowsTheLocalHomePageInBothModes) {
  // The count of GTK problems is taken first so that only problems from this test fail the final
  // check.
  const int problemsBefore = kittest::loggedProblems();
  auto web = makeWebView(Clock::system());
  auto port = std::make_shared<WebKitViewPort>(web);
  // Settings live in the temporary folder, seeded with the shipped metadata.
  auto store = std::make_shared<LocalStore>(dir / "settings.json",
                                            json::parse(test::readFile(test::resourcePath("Web/app-metadata.json"))));
  test::RecordingShell shell;
  auto* recorder = &shell;
  WorkspaceEnvironment environment;
  environment.resourceFolder = test::resourcePath(".");
  {
    // The callbacks record outgoing payloads and window commands in the shell; the remaining
    // callbacks are stubs.
    WorkspaceController controller(
        port, store, [recorder](const Json& payload) { recorder->sent.push_back(payload); }, [] {},
        [recorder](const std::string& command) { recorder->windowActions.push_back(command); },
        [] { return Json::object(); }, [](const Json&) {}, [](bool) {}, environment);
    Gtk::Window window;
    window.set_default_size(1100, 760);
    window.set_child(controller.root);
    controller.setSmallWindow(false, 1100, false);
    kittest::showAndSettle(window);

    port->load(WorkspacePage::localHome());
    ASSERT_TRUE(test::runUntil(
        [&] { return !port->isLoading() && port->url() && *port->url() == WorkspacePage::localHome(); }, 20s));
    controller.refresh();
    kittest::settle(200);
    EXPECT_GT(web->widget().get_width(), 0);
    EXPECT_GE(controller.browserHost.get_height(), 220);

    // Scripts run in the workspace's world and answer as JSON.
    std::optional<ScriptResult> sum;
    port->evaluate("1 + 1", [&](const ScriptResult& result) { sum = result; });
    std::optional<ScriptResult> called;
    // The arguments include a non-ASCII word, checking that text survives the trip to the page and
    // back unchanged.
    port->callAsyncFunction("return {total: a + b, word: w};", Json{{"a", 2}, {"b", 3}, {"w", "词"}},
                            [&](const ScriptResult& result) { called = result; });
    ASSERT_TRUE(test::runUntil([&] { return sum && called; }, 10s));
    ASSERT_TRUE(sum->ok()) << sum->error->description;
    EXPECT_EQ(sum->value, 2);
    ASSERT_TRUE(called->ok()) << called->error->description;
    EXPECT_EQ(called->value, (Json{{"total", 5}, {"word", "词"}}));

    // The page really is the bundle's home page, seen from the workspace's world.
    std::optional<ScriptResult> dom;
    port->evaluate("[location.href, document.body.children.length > 0]", [&](const ScriptResult& result) { dom = result; });
    ASSERT_TRUE(test::runUntil([&] { return dom.has_value(); }, 10s));
    EXPECT_EQ(dom->value, (Json{"marrowfinch://app/home.html", true}));

    std::optional<ScriptResult> failed;
    // A thrown exception comes back as a result that is not ok rather than as a missing callback.
    port->evaluate("throw new Error('nope')", [&](const ScriptResult& result) { failed = result; });
    ASSERT_TRUE(test::runUntil([&] { return failed.has_value(); }, 10s));
    EXPECT_FALSE(failed->ok());

    // The page has no capture function: the resize still goes on, once.
    int continued = 0;
    controller.prepareResize([&] { ++continued; });
    ASSERT_TRUE(test::runUntil([&] { return continued > 0; }, 10s));
    kittest::settle(50);
    // The extra settle shows that the continuation is not called a second time.
    EXPECT_EQ(continued, 1);

    // Small window and back, laid out and drawn each time.
    window.set_default_size(420, 700);
    controller.setSmallWindow(true, 420, true);
    kittest::settle(250);
    // The small window shifts the header inset to 78 and the context column to 166; the standard
    // window brings the inset back to 88.
    EXPECT_EQ(controller.header.leadingInset(), 78);
    EXPECT_EQ(controller.contextWidth->constant(), 166);
    expectPageDrawn(web->widget(), controller.root, "small window");
    kittest::renderToPng(controller.root, "workspace-small-home");
    controller.setSmallWindow(false, 1100, false);
    window.set_default_size(1100, 760);
    kittest::settle(250);
    expectPageDrawn(web->widget(), controller.root, "standard window");
    kittest::renderToPng(controller.root, "workspace-standard-home");
    EXPECT_EQ(controller.header.leadingInset(), 88);

    // The controller is shut down and unparented inside the block, before it is destroyed at the
    // closing brace.
    controller.shutdown();
    window.unset_child();
  }
  // The web view outlives the workspace, out of any parent.
  EXPECT_EQ(web->widget().get_parent(), nullptr);
  // The whole test must add no GTK warning or critical.
  EXPECT_EQ(kittest::loggedProblems(), problemsBefore);
}

TEST_F(RealWebViewTest, LoadWithoutAnswerTimesOutOnce) {
  // Virtual time lets the 60-second time-out be crossed without waiting.
  test::VirtualClock clock;
  auto web = makeWebView(clock);
  Gtk::Window window;
  window.set_child(web->widget());
  window.set_default_size(300, 200);
  kittest::showAndSettle(window);

  std::vector<PortableError> failures;
  web->setLoadFailedHandler([&](const PortableError& error, const std::string&) { failures.push_back(error); });
  web->load("mrf-stall://held/page", 60);
  ASSERT_TRUE(test::runUntil([&] { return !stalledRequests().empty(); }, 10s));
  // At 59.9 seconds the load is still open and nothing has failed.
  clock.advance(59.9);
  test::runFor(100ms);
  EXPECT_TRUE(failures.empty());
  EXPECT_TRUE(web->isLoading());
  // Crossing 60 seconds fails the load once with a URL time-out, and the time-out timer is then
  // gone.
  clock.advance(0.2);
  test::runFor(300ms);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].domain, errordomain::url);
  EXPECT_EQ(failures[0].code, urlerror::timedOut);
  EXPECT_EQ(clock.pendingTimers(), 0u);

  // A load that answers in time leaves no timer behind.
  web->load("marrowfinch://app/home.html", 60);
  ASSERT_TRUE(test::runUntil([&] { return !web->isLoading() && web->uri(); }, 20s));
  EXPECT_EQ(clock.pendingTimers(), 0u);
  // Advancing well past the limit after a completed load adds no second failure.
  clock.advance(120);
  test::runFor(50ms);
  EXPECT_EQ(failures.size(), 1u);
  window.unset_child();
  // Drops the references the stalling scheme took, and empties the list for any later test.
  for (auto* request : stalledRequests()) g_object_unref(request);
  stalledRequests().clear();
}

TEST_F(RealWebViewTest, HistoryEntriesAreTheirOwnIdentity) {
  auto web = makeWebView(Clock::system());
  auto port = std::make_shared<WebKitViewPort>(web);
  Gtk::Window window;
  window.set_child(web->widget());
  window.set_default_size(300, 200);
  kittest::showAndSettle(window);
  // A fresh view has no history yet.
  EXPECT_FALSE(port->currentHistoryItem());

  // home, settings, home again: the two home entries share a URL, not an identity.
  const char* pages[] = {"marrowfinch://app/home.html", "marrowfinch://app/settings.html",
                         "marrowfinch://app/home.html"};
  for (const char* address : pages) {
    port->load(Url::parse(address).value());
    ASSERT_TRUE(test::runUntil([&] { return !port->isLoading() && port->url() && port->url()->toString() == address; },
                               20s));
    // A short pause after each load lets the history list settle before the next load.
    test::runFor(50ms);
  }
  auto back = port->backList();
  ASSERT_EQ(back.size(), 2u);
  // back[1] is the first home entry, the oldest in the list.
  EXPECT_EQ(back[0]->url()->toString(), "marrowfinch://app/settings.html");  // most recent first
  auto current = port->currentHistoryItem();
  ASSERT_TRUE(current);
  EXPECT_EQ(*current->url(), *back[1]->url());
  // Same URL, different entry, while the current item matches itself even through a new handle.
  EXPECT_FALSE(current->sameEntry(*back[1]));
  EXPECT_TRUE(current->sameEntry(*port->currentHistoryItem()));

  port->goTo(*back[1]);
  // Going to the oldest entry empties the back list and moves both later entries forward.
  ASSERT_TRUE(test::runUntil([&] { return !port->isLoading() && port->backList().empty(); }, 20s));
  ASSERT_EQ(port->forwardList().size(), 2u);
  EXPECT_TRUE(port->currentHistoryItem()->sameEntry(*back[1]));
  // The forward list is nearest first, so its second item is the entry that was current before.
  EXPECT_TRUE(port->forwardList()[1]->sameEntry(*current));
  window.unset_child();
}

TEST(WebViewArgumentsTest, JsonBecomesVariantArguments) {
  // Object keys become dictionary entries in sorted order, integers become int64, each value is
  // boxed in a variant, and the null entry is left out.
  GVariant* variant = gui::WebView::argumentsVariant(Json{{"entry", "red"}, {"n", 2}, {"x", 1.5}, {"on", true},
                                                          {"list", {1, "a"}}, {"none", nullptr}});
  // Takes ownership of the floating reference so the unref below frees the variant.
  g_variant_ref_sink(variant);
  gchar* text = g_variant_print(variant, FALSE);
  EXPECT_STREQ(text, "{'entry': <'red'>, 'list': <[<int64 1>, <'a'>]>, 'n': <int64 2>, 'on': <true>, 'x': <1.5>}");
  g_free(text);
  g_variant_unref(variant);
}

}  // namespace
}  // namespace mrf
