// The kit's widgets driven through their signals and entry points under Xvfb.
#include "tests/kit/KitTestSupport.h"
#include "workspace/PopoverPanelViews.h"
#include "workspace/WorkspaceChrome.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <memory>
#include <string>
#include <thread>
#include <stdexcept>
#include <vector>

namespace mrf {
namespace {

// Premultiplied B, G, R, A bytes of a node rendered by GTK's cairo renderer.
std::vector<guchar> pixelsOf(GskRenderNode* node, int width, int height) {
  // A cairo renderer realized with no surface renders offscreen, so pixels can be read without a
  // window or GPU; the node is drawn in a viewport of width×height starting at the origin, and
  // anything outside it is cut away.
  GskRenderer* renderer = gsk_cairo_renderer_new();
  gsk_renderer_realize(renderer, nullptr, nullptr);
  graphene_rect_t viewport = GRAPHENE_RECT_INIT(0, 0, float(width), float(height));
  GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &viewport);
  // Rows are packed with a stride of width×4 bytes, so pixel (x, y) starts at byte (y×width +
  // x)×4; callers index the result this way.
  std::vector<guchar> out(static_cast<std::size_t>(width) * height * 4);
  gdk_texture_download(texture, out.data(), static_cast<gsize>(width) * 4);
  // The texture and the renderer are released here; the caller keeps only the byte copy, and the
  // renderer is unrealized before its last reference goes.
  g_object_unref(texture);
  gsk_renderer_unrealize(renderer);
  g_object_unref(renderer);
  return out;
}

// Records whatever `draw` puts into a fresh snapshot and returns it as one render node, which the
// caller must release with gsk_render_node_unref. When `draw` draws nothing the result is null,
// which the header test uses to tell that a widget has not drawn yet.
GskRenderNode* nodeOf(const std::function<void(GtkSnapshot*)>& draw) {
  GtkSnapshot* snapshot = gtk_snapshot_new();
  draw(snapshot);
  return gtk_snapshot_free_to_node(snapshot);
}

// Records the type of `node` and of every node reachable from it through containers and the
// single-child wrappers listed below; a null node adds nothing. Node types not listed are recorded
// but their children are not visited.
void collectTypes(GskRenderNode* node, std::set<GskRenderNodeType>& types) {
  if (!node) return;
  const GskRenderNodeType type = gsk_render_node_get_node_type(node);
  types.insert(type);
  switch (type) {
    case GSK_CONTAINER_NODE:
      for (guint i = 0; i < gsk_container_node_get_n_children(node); ++i)
        collectTypes(gsk_container_node_get_child(node, i), types);
      break;
    case GSK_TRANSFORM_NODE: collectTypes(gsk_transform_node_get_child(node), types); break;
    case GSK_CLIP_NODE: collectTypes(gsk_clip_node_get_child(node), types); break;
    case GSK_ROUNDED_CLIP_NODE: collectTypes(gsk_rounded_clip_node_get_child(node), types); break;
    case GSK_COLOR_MATRIX_NODE: collectTypes(gsk_color_matrix_node_get_child(node), types); break;
    case GSK_OPACITY_NODE: collectTypes(gsk_opacity_node_get_child(node), types); break;
    case GSK_SHADOW_NODE: collectTypes(gsk_shadow_node_get_child(node), types); break;
    case GSK_DEBUG_NODE: collectTypes(gsk_debug_node_get_child(node), types); break;
    case GSK_BLUR_NODE: collectTypes(gsk_blur_node_get_child(node), types); break;
    case GSK_REPEAT_NODE: collectTypes(gsk_repeat_node_get_child(node), types); break;
    // Leaves such as colour, texture, text and border nodes end the walk here.
    default: break;
  }
}

// Each test starts with the kit prepared and the light appearance forced, so that colour samples
// such as the surface's red of about 0.995 hold on any desktop; windows made through the helpers
// below are destroyed afterwards.
class KitWidgets : public ::testing::Test {
 protected:
  void SetUp() override {
    kittest::prepareKit();
    Appearance::shared().setChoice(AppearanceChoice::light);
  }
  void TearDown() override {
    // The windows were made with new and are held only here; destroying them and then iterating
    // the loop for 20 ms lets their teardown finish before the appearance goes back to following
    // the system.
    for (auto* window : windows_) window->destroy();
    kittest::settle(20);
    Appearance::shared().setChoice(AppearanceChoice::system);
  }
  // Shows `child` in an undecorated window of the given default size and returns only after it is
  // mapped and laid out, so sizes, picks and samples taken right after are of a settled layout.
  Gtk::Window& window(Gtk::Widget& child, int width = 400, int height = 200) {
    auto* w = new Gtk::Window();
    w->set_default_size(width, height);
    // Without decorations GTK adds no title bar of its own, and the child fills the window.
    w->set_decorated(false);
    w->set_child(child);
    // Recorded before it is shown, so TearDown destroys it even when a later assertion aborts the
    // test.
    windows_.push_back(w);
    kittest::showAndSettle(*w);
    return *w;
  }
  // Like the main window: our own title bar, so GTK shows its window buttons.
  Gtk::Window& headerWindow(Gtk::Widget& header) {
    auto* w = new Gtk::Window();
    windows_.push_back(w);
    // An invisible widget set as the titlebar keeps GTK from adding its default header bar, so the
    // header appended to the content box below is the only title bar the window has.
    auto* hidden = Gtk::make_managed<Gtk::Box>();
    hidden->set_visible(false);
    w->set_titlebar(*hidden);
    w->set_default_size(600, 120);
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    box->append(header);
    w->set_child(*box);
    kittest::showAndSettle(*w);
    return *w;
  }
  std::vector<Gtk::Window*> windows_;
};

// Each lookup that is not answered from the cache counts as a query, and failed lookups are not
// cached. Traced: the unknown name twice (+2), the path-like name (+3), xmark at 15 (+4), xmark at
// 15.0 answered from the cache (+4), xmark at 14 (+5).
TEST_F(KitWidgets, SymbolCacheKeysAndMisses) {
  QuietUI::clearSymbolCache();
  const auto before = QuietUI::symbolQueries();
  EXPECT_FALSE(QuietUI::symbol("no.such.symbol", 15));
  EXPECT_FALSE(QuietUI::isSymbolCached("no.such.symbol", 15));
  EXPECT_FALSE(QuietUI::symbol("no.such.symbol", 15));
  EXPECT_EQ(QuietUI::symbolQueries(), before + 2);  // asked the icon folder again
  // A name that climbs out of the icon folder yields no symbol.
  EXPECT_FALSE(QuietUI::symbol("../icons/xmark", 15));

  auto a = QuietUI::symbol("xmark", 15);
  ASSERT_TRUE(a);
  // 15 and 15.0 give the same key, so the same cached object comes back.
  EXPECT_EQ(QuietUI::symbol("xmark", 15.0), a);
  EXPECT_EQ(QuietUI::cachedSymbolCount(), 1u);
  EXPECT_TRUE(QuietUI::symbol("xmark", 14));
  EXPECT_EQ(QuietUI::cachedSymbolCount(), 2u);
  EXPECT_EQ(QuietUI::symbolQueries(), before + 5);
  // The symbol's intrinsic width is the size it was asked for.
  EXPECT_EQ(a->get_intrinsic_width(), 15);
}

// The cache is not cleared first, so entries from earlier tests may still be present alongside
// these 37 names; the count must stay within the limit regardless.
TEST_F(KitWidgets, EverySymbolTheWorkspaceUsesExists) {
  const char* names[] = {"arrow.clockwise", "arrow.down", "arrow.down.to.line", "arrow.up.right", "arrow.turn.up.left",
                         "arrow.up.left.and.arrow.down.right", "arrow.up.right.square", "arrow.up.to.line", "bell",
                         "bubble.left", "checkmark", "chevron.backward", "chevron.down", "chevron.forward",
                         "chevron.right", "chevron.up", "circle", "circle.dashed", "clock", "ellipsis",
                         "ellipsis.bubble", "gearshape", "house", "magnifyingglass", "pause", "pause.circle",
                         "person.crop.circle", "pin", "pin.fill", "play", "play.rectangle", "plus.square",
                         "rectangle.compress.vertical", "slider.horizontal.3", "text.bubble", "viewfinder", "xmark"};
  // Streaming the name makes a failure report which symbol was missing.
  for (const char* name : names) EXPECT_TRUE(QuietUI::symbol(name, 16)) << name;
  EXPECT_LE(QuietUI::cachedSymbolCount(), QuietUI::symbolCacheLimit);
}

TEST_F(KitWidgets, SymbolCacheEvictsBeyondItsLimit) {
  QuietUI::clearSymbolCache();
  // Seventy sizes of one name are seventy distinct keys, more than the limit holds; the first size
  // inserted is gone while the last remains, so older entries are dropped before the newest.
  for (int size = 1; size <= 70; ++size) QuietUI::symbol("xmark", size);
  EXPECT_EQ(QuietUI::cachedSymbolCount(), QuietUI::symbolCacheLimit);
  EXPECT_FALSE(QuietUI::isSymbolCached("xmark", 1));
  EXPECT_TRUE(QuietUI::isSymbolCached("xmark", 70));
  // An evicted key is rebuilt on request rather than reported missing.
  EXPECT_TRUE(QuietUI::symbol("xmark", 1));  // rebuilt on request
}

// Configuring with an empty title and no symbol leaves the existing accessibility label and image
// alone and only sets the content tint to the label colour.
TEST_F(KitWidgets, ConfigureKeepsWhatItIsNotGiven) {
  QuietButton button;
  button.setAccessibilityLabel("已有标签");
  auto image = QuietUI::symbol("house", 15);
  button.setImage(image);
  QuietUI::configure(button);
  EXPECT_EQ(button.accessibilityLabel(), "已有标签");  // empty title
  EXPECT_EQ(button.image(), image);                  // no symbol given
  ASSERT_TRUE(button.contentTintColor());
  EXPECT_EQ(button.contentTintColor()->name, QuietPalette::label().name);

  button.setTitle("主页");
  // With a title and an unknown symbol, the title becomes the accessibility label and the image is
  // cleared.
  QuietUI::configure(button, std::string("no.such.symbol"));
  EXPECT_EQ(button.accessibilityLabel(), "主页");
  EXPECT_FALSE(button.image());  // an unknown symbol clears the image
}

// Four activation keys give three clicks: Return, space and keypad Enter each click once, while
// Return flagged as held is consumed without clicking.
TEST_F(KitWidgets, ClicksAndKeys) {
  int clicks = 0;
  auto* button = QuietButton::withTitle("搜索", [&] { ++clicks; });
  // The button is put in a shown window before any key is sent to it.
  auto& win = window(*button);
  (void)win;

  EXPECT_TRUE(button->handleKey(GDK_KEY_Return, false));
  EXPECT_TRUE(button->handleKey(GDK_KEY_Return, true));  // held: auto-repeat ignored
  EXPECT_TRUE(button->handleKey(GDK_KEY_space, false));
  EXPECT_TRUE(button->handleKey(GDK_KEY_KP_Enter, false));
  EXPECT_EQ(clicks, 3);

  // Arrows without onMove are consumed and do nothing.
  EXPECT_TRUE(button->handleKey(GDK_KEY_Down, false));
  // Right and Down step by +1, Left and Up by −1, as the recorded vector shows; a letter key is
  // not consumed and returns false.
  std::vector<int> moves;
  button->setOnMove([&](int step) { moves.push_back(step); });
  button->handleKey(GDK_KEY_Right, false);
  button->handleKey(GDK_KEY_Down, false);
  button->handleKey(GDK_KEY_Left, false);
  button->handleKey(GDK_KEY_Up, false);
  EXPECT_EQ(moves, (std::vector<int>{1, 1, -1, -1}));
  EXPECT_FALSE(button->handleKey(GDK_KEY_a, false));

  // Disabled, Return returns false so GTK's default handling runs, performClick does nothing, and
  // the content paints in the disabled text colour's light value because the fixture forces the
  // light appearance.
  button->setEnabled(false);
  EXPECT_FALSE(button->handleKey(GDK_KEY_Return, false));  // default handling
  button->performClick();
  EXPECT_EQ(clicks, 3);
  EXPECT_EQ(button->paintPlan().content, QuietPalette::disabledControlText().light);

  // A toggle flips before its action runs.
  button->setEnabled(true);
  // From off, one click turns a toggling button on, and the action already sees the new state.
  button->setToggles(true);
  bool stateInAction = false;
  button->setAction([&] { stateInAction = button->isOn(); });
  button->performClick();
  EXPECT_TRUE(stateInAction);
}

// The focus ring follows the window's focus-visible flag, and key events emitted on the button's
// own key controller click it. Traced: press (1 click), a second press with no release between
// (repeat, no click), release, press (2 clicks).
TEST_F(KitWidgets, RealKeyEventsReachTheButton) {
  int clicks = 0;
  auto* button = QuietButton::withTitle("提交", [&] { ++clicks; });
  auto& win = window(*button);
  // Focus is applied during the main loop, hence the settle before asserting it.
  button->grab_focus();
  kittest::settle(30);
  ASSERT_TRUE(button->is_focus());
  win.set_focus_visible(false);
  EXPECT_FALSE(button->paintPlan().focusRing);
  win.set_focus_visible(true);  // keyboard in use: the ring shows
  EXPECT_TRUE(button->paintPlan().focusRing);
  // Through the window's key handling: a press and its release click once.
  auto controllers = button->observe_controllers();
  GtkEventController* keys = nullptr;
  for (guint i = 0; i < g_list_model_get_n_items(G_LIST_MODEL(controllers->gobj())); ++i) {
    // Each item comes back with a new reference, dropped at once; the widget still holds its
    // controllers, so the kept pointer stays valid.
    auto* c = GTK_EVENT_CONTROLLER(g_list_model_get_item(G_LIST_MODEL(controllers->gobj()), i));
    // When several key controllers are attached, the last one in the list is kept.
    if (GTK_IS_EVENT_CONTROLLER_KEY(c)) keys = c;
    g_object_unref(c);
  }
  ASSERT_NE(keys, nullptr);
  gboolean handled = FALSE;
  // `handled` receives the value the signal handler returns, which is true when the button
  // consumed the key.
  g_signal_emit_by_name(keys, "key-pressed", GDK_KEY_Return, 36u, GdkModifierType(0), &handled);
  EXPECT_TRUE(handled);
  g_signal_emit_by_name(keys, "key-pressed", GDK_KEY_Return, 36u, GdkModifierType(0), &handled);  // repeat
  g_signal_emit_by_name(keys, "key-released", GDK_KEY_Return, 36u, GdkModifierType(0));
  g_signal_emit_by_name(keys, "key-pressed", GDK_KEY_Return, 36u, GdkModifierType(0), &handled);
  EXPECT_EQ(clicks, 2);
}

// Returns the last controller of type `type` attached to `widget`, or null. The pointer is
// borrowed and stays valid only while the widget keeps that controller; the list model from
// gtk_widget_observe_controllers is released before returning.
GtkEventController* controllerOf(Gtk::Widget& widget, GType type) {
  GListModel* list = G_LIST_MODEL(gtk_widget_observe_controllers(GTK_WIDGET(widget.gobj())));
  GtkEventController* found = nullptr;
  for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
    auto* c = GTK_EVENT_CONTROLLER(g_list_model_get_item(list, i));
    if (G_TYPE_CHECK_INSTANCE_TYPE(c, type)) found = c;
    g_object_unref(c);
  }
  g_object_unref(list);
  return found;
}

// Hover and press are driven by emitting the motion controller's and click gesture's signals
// directly, with coordinates in the button's own space.
TEST_F(KitWidgets, HoverAndPressThroughTheControllers) {
  int clicks = 0;
  auto* button = QuietButton::withTitle("下载视频", [&] { ++clicks; });
  button->setQuietStyle(QuietButton::Style::text);
  // Aligned to the top left, the button keeps its natural size, so the point (5, 5) lies inside it
  // and x = 500 lies outside.
  button->set_halign(Gtk::Align::START);
  button->set_valign(Gtk::Align::START);
  window(*button);
  auto* motion = controllerOf(*button, GTK_TYPE_EVENT_CONTROLLER_MOTION);
  auto* click = controllerOf(*button, GTK_TYPE_GESTURE_CLICK);
  ASSERT_TRUE(motion && click);

  g_signal_emit_by_name(motion, "enter", 5.0, 5.0);
  EXPECT_TRUE(button->isHovering());
  EXPECT_EQ(button->paintPlan().fills.size(), 1u);  // the well under a hovered text button
  button->setInvertsOnHover(true);
  EXPECT_TRUE(button->paintPlan().inverted);
  button->setInvertsOnHover(false);
  // Leaving clears the hover state, and with it the well drawn under the text button.
  g_signal_emit_by_name(motion, "leave");
  EXPECT_FALSE(button->isHovering());
  EXPECT_TRUE(button->paintPlan().fills.empty());

  // Reduced motion is forced off first, so a press lifts the title by exactly 0.5 whatever the
  // desktop's setting.
  QuietUI::overrideAccessibility(false, false);
  const double rest = button->paintPlan().title->y;
  // The arguments are the press count and the position, here one press at (5, 5).
  g_signal_emit_by_name(click, "pressed", 1, 5.0, 5.0);
  EXPECT_TRUE(button->isTrackingPress());
  EXPECT_DOUBLE_EQ(button->paintPlan().title->y, rest - 0.5);
  QuietUI::overrideAccessibility(true, std::nullopt);  // reduced motion: content stays
  EXPECT_DOUBLE_EQ(button->paintPlan().title->y, rest);
  QuietUI::overrideAccessibility(std::nullopt, std::nullopt);
  // Released at the point of the press, the press completes as one click.
  g_signal_emit_by_name(click, "released", 1, 5.0, 5.0);
  EXPECT_FALSE(button->isTrackingPress());
  EXPECT_EQ(clicks, 1);

  g_signal_emit_by_name(click, "pressed", 1, 5.0, 5.0);
  g_signal_emit_by_name(click, "released", 1, 500.0, 5.0);  // released outside: no click
  EXPECT_EQ(clicks, 1);

  button->setEnabled(false);
  g_signal_emit_by_name(click, "pressed", 1, 5.0, 5.0);  // a disabled button ignores the press
  EXPECT_FALSE(button->isTrackingPress());
  g_signal_emit_by_name(click, "released", 1, 5.0, 5.0);
  EXPECT_EQ(clicks, 1);
}

// performClick and invoke each call the handler once, giving two calls; a click before any handler
// is set does nothing.
TEST_F(KitWidgets, ActionButtonInvokesItsHandler) {
  auto* button = QuietActionButton::withTitle("主页");
  int calls = 0;
  button->performClick();  // no handler: nothing
  button->setHandler([&] { ++calls; });
  button->performClick();
  button->invoke();
  EXPECT_EQ(calls, 2);
  delete button;  // never added to a parent
}

// Measured through GTK layout, an empty button is 32×32, and an image-only button with a title is
// 36 wide.
TEST_F(KitWidgets, IntrinsicSizesThroughGtk) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
  auto* empty = Gtk::make_managed<QuietButton>();
  auto* imageOnly = Gtk::make_managed<QuietButton>();
  QuietUI::configure(*imageOnly, std::string("xmark"));
  imageOnly->setImagePosition(QuietImagePosition::imageOnly);
  imageOnly->setTitle("关闭");
  // Aligned to the start, each button gets its natural size instead of being stretched by the box.
  for (auto* b : {empty, imageOnly}) {
    b->set_halign(Gtk::Align::START);
    b->set_valign(Gtk::Align::START);
    box->append(*b);
  }
  window(*box);
  EXPECT_EQ(empty->get_width(), 32);
  EXPECT_EQ(empty->get_height(), 32);
  EXPECT_EQ(imageOnly->get_width(), 36);
}

// Three 36-wide buttons with 40 between them, the third hidden: the first covers x 0 to 36, the
// gap 36 to 76, the second 76 to 112. So x 56 falls in the gap, x 86 on the second, and x 200 past
// the dock, where picks reach the box behind.
TEST_F(KitWidgets, FloatingControlsLetClicksThrough) {
  auto* overlay = Gtk::make_managed<Gtk::Overlay>();
  auto* behind = Gtk::make_managed<Gtk::Box>();
  behind->set_hexpand(true);
  behind->set_vexpand(true);
  overlay->set_child(*behind);
  auto* dock = Gtk::make_managed<QuietFloatingControls>(Gtk::Orientation::HORIZONTAL, 40);
  dock->set_halign(Gtk::Align::START);
  dock->set_valign(Gtk::Align::START);
  auto* first = Gtk::make_managed<QuietFloatingButton>();
  auto* second = Gtk::make_managed<QuietFloatingButton>();
  auto* third = Gtk::make_managed<QuietFloatingButton>();
  for (auto* b : {first, second, third}) {
    b->setFixedSize(36, 36);
    dock->append(*b);
  }
  overlay->add_overlay(*dock);
  window(*overlay);
  // The third button is hidden after the window is shown; the settle lets the dock lay out again
  // before picking.
  third->set_visible(false);
  kittest::settle(40);

  EXPECT_EQ(overlay->pick(10, 10), first);
  EXPECT_EQ(overlay->pick(36 + 20, 10), behind);  // the gap between two buttons
  EXPECT_EQ(overlay->pick(36 + 40 + 10, 10), second);
  EXPECT_EQ(overlay->pick(200, 10), behind);
  // hitChild answers null in the gap between buttons, which is how a pick there passes through to
  // the widget behind.
  EXPECT_EQ(dock->hitChild(36 + 20, 10), nullptr);
  // A hidden dock intercepts nothing, even over a button's former place.
  dock->set_visible(false);
  kittest::settle(20);
  EXPECT_EQ(overlay->pick(10, 10), behind);
}

// With no handler a scroll is not consumed (false) and can pass on; with one it is consumed and
// the handler gets the vertical delta.
TEST_F(KitWidgets, FloatingButtonHandsScrollsOn) {
  QuietFloatingButton button;
  EXPECT_FALSE(button.scrollWheel(0, 3));
  double seen = 0;
  button.setOnScroll([&](double, double dy) { seen = dy; });
  EXPECT_TRUE(button.scrollWheel(0, 3));
  EXPECT_EQ(seen, 3);
}

// refreshCount counts restylings. A search-control stack shows a 1.0 separator border, which turns
// red at alpha 0.55 while editing, costing one refresh; setBordered(false) takes the border width
// to 0.
TEST_F(KitWidgets, SurfaceStackBorderFollowsEditing) {
  auto* search = Gtk::make_managed<QuietSurfaceStack>();
  search->set_size_request(300, 54);
  search->setSearchControl(true);
  window(*search);
  EXPECT_GE(search->refreshCount(), 1u);  // moved into a window
  const auto light = QuietAppearance::light;
  EXPECT_EQ(search->layerBorderWidth(), 1.0);
  EXPECT_TRUE(search->layerBorderColor() == QuietUI::rgba(QuietPalette::separator().resolve(light)));

  auto count = search->refreshCount();
  search->setEditing(true);
  EXPECT_EQ(search->refreshCount(), count + 1);
  EXPECT_TRUE(search->layerBorderColor() == QuietUI::rgba(QuietPalette::red().resolve(light).withAlpha(0.55)));
  // Setting values the stack already has causes no refresh, so these three calls leave the count
  // at count + 1.
  search->setEditing(true);  // unchanged: no refresh
  search->setBordered(true);
  search->setSearchControl(true);
  EXPECT_EQ(search->refreshCount(), count + 1);
  search->setBordered(false);
  EXPECT_EQ(search->layerBorderWidth(), 0.0);

  QuietSurfaceStack plain;
  plain.setEditing(true);  // without searchControl nothing visible changes
  EXPECT_EQ(plain.layerBorderWidth(), 0.5);
  EXPECT_TRUE(plain.layerBorderColor() == QuietUI::rgba(QuietPalette::separator().resolve(light)));
}

// The surface's red reads about 0.995 in light and 0.135 in dark; the change signal fires once per
// actual change, and the palette entry stays the same object across the switch.
TEST_F(KitWidgets, AppearanceChangeReResolvesColours) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
  auto* surface = Gtk::make_managed<QuietSurface>();
  surface->set_size_request(100, 40);
  auto* bar = Gtk::make_managed<QuietSurfaceStack>();
  bar->set_size_request(100, 40);
  box->append(*surface);
  box->append(*bar);
  window(*box);
  const auto* lightSurface = &QuietPalette::surface();
  EXPECT_NEAR(kittest::sample(*surface, 50, 20).r, 0.995, 0.01);
  int changes = 0;
  auto connection = QuietUI::signalAppearanceChanged().connect([&] { ++changes; });
  Appearance::shared().setChoice(AppearanceChoice::dark);
  // The settle lets the surface redraw before it is sampled again.
  kittest::settle(40);
  EXPECT_EQ(changes, 1);
  EXPECT_NEAR(kittest::sample(*surface, 50, 20).r, 0.135, 0.01);
  EXPECT_TRUE(bar->layerBackground() == QuietUI::rgba(QuietPalette::surface().dark));
  EXPECT_EQ(&QuietPalette::surface(), lightSurface);  // the colours are not re-created
  Appearance::shared().setChoice(AppearanceChoice::dark);  // unchanged: no signal
  EXPECT_EQ(changes, 1);

  // A forced appearance on a subtree wins over the application's.
  QuietUI::setAppearance(*bar, QuietAppearance::light);
  EXPECT_TRUE(bar->layerBackground() == QuietUI::rgba(QuietPalette::surface().light));
  EXPECT_EQ(QuietUI::effectiveAppearance(*surface), QuietAppearance::dark);
  // The handler captures the local counter, so it is disconnected before the test returns.
  connection.disconnect();
}

// The button is 120×32 at the surface's top left, so the sample at (60, 16) is its centre. The
// search background must darken the red by more than 0.02, and turning it off must bring it back
// within 0.005.
TEST_F(KitWidgets, KeywordButtonBackground) {
  auto* button = Gtk::make_managed<WorkspaceKeywordButton>();
  button->setFixedSize(120, 32);
  button->set_halign(Gtk::Align::START);
  button->set_valign(Gtk::Align::START);
  auto* surface = Gtk::make_managed<QuietSurface>();
  surface->append(*button);
  window(*surface);
  // Each sample waits for a drawn frame: before the first one there is nothing to read.
  const double plain = kittest::sample(*surface, 60, 16).r;
  EXPECT_GT(plain, 0.5) << "a light surface";
  button->setShowsSearchBackground(true);
  // A change shows only after a new frame is drawn; sampling straight away could read the previous
  // frame.
  kittest::awaitFrame(*surface);
  const double shaded = kittest::sample(*surface, 60, 16).r;
  EXPECT_LT(shaded, plain - 0.02);
  button->setShowsSearchBackground(false);
  kittest::awaitFrame(*surface);
  EXPECT_NEAR(kittest::sample(*surface, 60, 16).r, plain, 0.005);
}

// With the window buttons laid out at the start, a header that is not in a window leaves the
// controls' offset at 0 and still lets a mouse-down move the window.
TEST_F(KitWidgets, HeaderAlignsWindowControlsOnlyInAWindow) {
  kittest::DecorationLayout layout("close,minimize,maximize:");
  WorkspaceChrome loose;
  loose.alignWindowControls();
  EXPECT_EQ(loose.windowControlsY(), 0);
  EXPECT_TRUE(loose.mouseDownCanMoveWindow());

  auto* header = Gtk::make_managed<WorkspaceChrome>();
  header->set_size_request(-1, 44);
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
  box->append(*header);
  window(*box, 600, 200);
  const double centred = header->windowControlsY();
  // The header is 44 high, so the controls are centred when their middle lies at 44 / 2 = 22.
  EXPECT_NEAR(centred + header->windowControls().get_height() / 2.0, 22, 0.6);
  header->alignWindowControls();  // already there: stays
  EXPECT_EQ(header->windowControlsY(), centred);
}

// Fitted with no width, a caption-only panel measures 252×64 and reports that size through its
// resize callback. Twenty rows fitted at 260 wide are clamped to the maximum height, giving
// 260×200.
TEST_F(KitWidgets, PanelSizing) {
  auto captionOnly = std::make_shared<QuietPanelController>();
  captionOnly->view();
  captionOnly->label("只有一行说明");
  std::optional<QuietSize> reported;
  captionOnly->setOnResize([&](QuietSize size) { reported = size; });
  captionOnly->fit();
  EXPECT_EQ(captionOnly->preferredContentSize(), (QuietSize{252, 64}));
  EXPECT_EQ(reported, (QuietSize{252, 64}));

  auto tall = std::make_shared<QuietPanelController>();
  tall->view();
  // The view was built first, as in every panel here, before any content is added.
  for (int i = 0; i < 20; ++i) tall->row("第 " + std::to_string(i) + " 行", "checkmark", false, nullptr, [] {});
  tall->setMaximumHeight(200);
  tall->fit(260);
  EXPECT_EQ(tall->preferredContentSize(), (QuietSize{260, 200}));
}

TEST_F(KitWidgets, LongCaptionsTruncateInsteadOfWideningThePanel) {
  auto panel = std::make_shared<FocusControlController>(
      "一个很长很长的搜索关键词，远远超过弹出面板的宽度，还要再长一些才行", FocusMode::active, true, false, 0);
  auto* popoverAnchor = QuietButton::withTitle("专注");
  auto* popover = Gtk::make_managed<Gtk::Popover>();
  popover->set_parent(*popoverAnchor);
  popover->set_autohide(false);
  // The popover hangs off the anchor, which is what the window shows; with autohide off it stays
  // open through the settles below.
  window(*popoverAnchor, 600, 400);
  popover->set_child(panel->view());
  panel->fit(260);
  popover->popup();
  kittest::settle(80);
  EXPECT_EQ(panel->view().get_width(), 260);
  int min = 0, nat = 0, minBase = -1, natBase = -1;
  // Measured for no particular height, the view's natural width must not exceed 260, or the long
  // caption would widen the popover instead of being truncated.
  panel->view().measure(Gtk::Orientation::HORIZONTAL, -1, min, nat, minBase, natBase);
  EXPECT_LE(nat, 260);
  // The popover was parented by hand, so it is closed and unparented before TearDown destroys the
  // window.
  popover->popdown();
  popover->unparent();
}

TEST_F(KitWidgets, PanelKeyboardWrapsAndSkipsDisabledRows) {
  auto panel = std::make_shared<FocusControlController>("咖啡", FocusMode::active, false, false, 0);
  int dismissed = 0;
  panel->setOnDismiss([&] { ++dismissed; });
  window(panel->view());
  const auto rows = panel->visibleRows();
  ASSERT_EQ(rows.size(), 2u);  // "结束本次搜索" is disabled
  EXPECT_EQ(rows[0]->identifier(), "focus-pause");
  EXPECT_EQ(rows[1]->identifier(), "focus-disable");
  EXPECT_FALSE(panel->rowWithIdentifier("focus-finish")->isEnabled());

  panel->focusFirst();
  EXPECT_TRUE(rows[0]->is_focus());
  EXPECT_TRUE(rows[0]->paintPlan().focusRing);  // the ring shows on the row the panel focused
  rows[0]->handleKey(GDK_KEY_Down, false);
  EXPECT_TRUE(rows[1]->is_focus());
  EXPECT_FALSE(rows[0]->paintPlan().focusRing);
  EXPECT_TRUE(rows[1]->paintPlan().focusRing);
  rows[1]->handleKey(GDK_KEY_Down, false);  // last -> first
  EXPECT_TRUE(rows[0]->is_focus());
  rows[0]->handleKey(GDK_KEY_Up, false);  // first -> last
  EXPECT_TRUE(rows[1]->is_focus());
  // Moving with no source row leaves the focus where it was, in either direction.
  panel->move(nullptr, 1);
  EXPECT_TRUE(rows[1]->is_focus());
  panel->move(nullptr, -1);
  EXPECT_TRUE(rows[1]->is_focus());

  // cancelOperation dismisses the panel through its dismiss callback, exactly once.
  panel->cancelOperation();
  EXPECT_EQ(dismissed, 1);

  std::vector<FocusAction> actions;
  panel->setOnAction([&](FocusAction a) { actions.push_back(a); });
  rows[1]->performClick();
  panel->rowWithIdentifier("focus-finish")->performClick();  // disabled: nothing
  EXPECT_EQ(actions, (std::vector<FocusAction>{FocusAction::disable}));
}

// The action removes the view and drops the test's only strong reference. The panel is gone by the
// time handleKey returns, and no GTK problem is logged, so the row's code after the action copes
// with its panel being released.
TEST_F(KitWidgets, ARowMayReleaseItsPanelFromItsAction) {
  // The workspace drops a panel when its popover closes, which a row's action may do.
  auto panel = QuietPanelController::make<FocusControlController>("咖啡", FocusMode::active, true, false, 0.0);
  // A bare box on the stack is enough; the panel need not be shown in a window here.
  Gtk::Box holder;
  holder.append(panel->view());
  std::weak_ptr<FocusControlController> watch = panel;
  // `panel` is captured by reference, so resetting it inside the action releases the test's
  // shared_ptr.
  panel->setOnAction([&](FocusAction) {
    holder.remove(panel->view());
    panel.reset();
  });
  // The locked pointer is a temporary that dies with the statement, so only the row pointer is
  // kept and the panel is held only by `panel`.
  auto* row = watch.lock()->rowWithIdentifier("focus-finish");
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->handleKey(GDK_KEY_Return, false));
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(kittest::loggedProblems(), 0);
}

// A disabled-mode panel shows a single row, and moving forward from it wraps back onto itself,
// keeping focus there.
TEST_F(KitWidgets, SingleRowPanelStaysOnItsRow) {
  auto panel = std::make_shared<FocusControlController>("", FocusMode::disabled, false, true, 0);
  window(panel->view());
  const auto rows = panel->visibleRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]->title(), "启用智能专注");
  panel->move(rows[0], 1);
  EXPECT_TRUE(rows[0]->is_focus());
}

// A patch callback that throws reverts the choice and sets a status message. Traced patches: large
// refused (1), large accepted (2), large again (3); the comment toggles go through the other
// callback and add none.
TEST_F(KitWidgets, ReadingChoicesRevertWhenRefused) {
  bool refuse = false;
  std::vector<Json> patches;
  auto panel = std::make_shared<ReadingControlController>(
      Json{{"readingText", "small"}, {"readingTheme", "page"}}, true, true,
      [&](const Json& patch) {
        patches.push_back(patch);
        if (refuse) throw std::runtime_error("invalid");
      },
      [&](bool) {
        if (refuse) throw std::runtime_error("store");
      },
      [] {});
  // Rows are found by identifiers of the form "choice-", the section title, "-", then the value;
  // the theme "page" matches none of the three appearance values.
  window(panel->view(), 300, 400);
  for (const char* value : {"system", "light", "dark"})  // "page" selects none
    EXPECT_FALSE(panel->rowWithIdentifier(std::string("choice-外观-") + value)->isOn());
  auto* small = panel->rowWithIdentifier("choice-笔记正文字号-small");
  auto* large = panel->rowWithIdentifier("choice-笔记正文字号-large");
  ASSERT_TRUE(small && large);
  EXPECT_TRUE(small->isOn());
  EXPECT_EQ(small->accessibilityLabel(), "笔记正文字号：小");
  EXPECT_EQ(small->accessibilityValue(), Glib::ustring("已选"));

  refuse = true;
  // The patch is still sent before it is refused; afterwards the selection is back on small.
  large->performClick();
  EXPECT_EQ(patches.back(), (Json{{"readingText", "large"}}));
  EXPECT_TRUE(small->isOn());
  EXPECT_FALSE(large->isOn());
  EXPECT_EQ(panel->status().get_text(), "阅读偏好未保存，请重试");

  auto* comments = panel->rowWithIdentifier("reading-comments");
  comments->performClick();
  EXPECT_EQ(panel->status().get_text(), "评论偏好未保存，请重试");
  EXPECT_EQ(comments->title(), "按需展开评论");

  refuse = false;
  // Accepted, the comment row turns on, takes the new title as its label too, and the status line
  // is cleared.
  comments->performClick();
  EXPECT_EQ(comments->title(), "显示评论");
  EXPECT_EQ(comments->accessibilityLabel(), "显示评论");
  EXPECT_TRUE(comments->isOn());
  EXPECT_EQ(panel->status().get_text(), "");

  large->performClick();
  EXPECT_TRUE(large->isOn());
  EXPECT_EQ(panel->preferences()["readingText"], "large");
  large->performClick();  // the selected option again still asks
  EXPECT_EQ(patches.size(), 3u);
}

// A click reaches the choice callback once, and selectChoice updates the other button's on state
// and accessibility value. Leaving the block drops the only shared_ptr to the panel, and no GTK
// problem may be logged as it goes.
TEST_F(KitWidgets, ChoiceButtonsHoldThePanelWeakly) {
  QuietActionButton* button = nullptr;
  int calls = 0;
  Gtk::Box holder;
  {
    auto panel = std::make_shared<QuietPanelController>();
    panel->view();
    panel->choices("外观", {{"浅色", "light"}, {"深色", "dark"}}, "light", [&](const std::string&) { ++calls; });
    // The cast checks that a choice row is an action button, which selectChoice updates.
    button = dynamic_cast<QuietActionButton*>(panel->rowWithIdentifier("choice-外观-dark"));
    ASSERT_NE(button, nullptr);
    button->performClick();
    EXPECT_EQ(calls, 1);
    panel->selectChoice("外观", "light");
    EXPECT_FALSE(button->isOn());
    EXPECT_EQ(button->accessibilityValue(), Glib::ustring("未选"));
  }
  EXPECT_EQ(kittest::loggedProblems(), 0);
}

// Two panels in turn in one popover, each fitted at 260, reporting that width, and able to focus
// its first row while shown. The first is removed explicitly; the second is still the child when
// its shared_ptr leaves scope at the end of the round.
TEST_F(KitWidgets, PanelInAPopoverComesAndGoes) {
  auto* anchor = QuietButton::withTitle("更多");
  anchor->set_halign(Gtk::Align::START);
  anchor->set_valign(Gtk::Align::START);
  auto* popover = Gtk::make_managed<Gtk::Popover>();
  popover->set_parent(*anchor);
  popover->set_autohide(false);
  window(*anchor, 400, 400);
  for (int round = 0; round < 2; ++round) {
    auto panel = std::make_shared<FocusControlController>("咖啡", FocusMode::paused, true, false, 0);
    std::optional<QuietSize> size;
    panel->setOnResize([&](QuietSize s) { size = s; });
    // The maximum height is set before fit, which measures against it.
    panel->setMaximumHeight(180);
    popover->set_child(panel->view());
    panel->fit(260);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 260);
    popover->popup();
    kittest::settle(80);
    panel->focusFirst();
    EXPECT_TRUE(panel->visibleRows().front()->is_focus());
    popover->popdown();
    kittest::settle(30);
    if (round == 0) popover->unset_child();  // the second panel goes while still inside
  }
  // Unparenting the popover takes the second panel's view away with it.
  popover->unparent();
  EXPECT_EQ(kittest::loggedProblems(), 0);
}

// The last reference is dropped on another thread, and the panel must still end up destroyed with
// no GTK problem logged.
TEST_F(KitWidgets, PanelReleasedElsewhereIsDestroyedOnTheMainThread) {
  auto panel = QuietPanelController::make<FocusControlController>("咖啡", FocusMode::active, true, false, 0.0);
  panel->view();
  std::weak_ptr<FocusControlController> watch = panel;
  // Moved into the worker, the lambda holds the only strong reference, and reset drops it on that
  // thread.
  std::thread worker([held = std::move(panel)]() mutable { held.reset(); });
  worker.join();
  kittest::settle(30);  // the deletion ran here; off the main thread it would log a critical
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(kittest::loggedProblems(), 0);
}

// The painting helpers against what GTK itself draws, and the chrome a window
// shows first drawn with plain colours, textures, text and borders only (no
// rounded clip, colour matrix or shadow for the renderer to prepare).
TEST_F(KitWidgets, RoundedFillPaintsItsColoursInTurnInsideTheCorners) {
  // White, then red at half alpha over it. At the centre, red stays 255 and green falls to 255 ×
  // (1 − 0.5) ≈ 128, with full alpha; the fill is a single texture node whose width is 40 × scale.
  const std::vector<GdkRGBA> colours{{1, 1, 1, 1}, {1, 0, 0, 0.5f}};
  for (int scale : {1, 2}) {
    GskRenderNode* node = nodeOf([&](GtkSnapshot* s) {
      QuietUI::appendRoundedFill(s, GRAPHENE_RECT_INIT(0, 0, 40, 20), 10, colours, scale);
    });
    ASSERT_EQ(gsk_render_node_get_node_type(node), GSK_TEXTURE_NODE);
    EXPECT_EQ(gdk_texture_get_width(gsk_texture_node_get_texture(node)), 40 * scale);
    // The texture is drawn into a 40×20 viewport, so at scale 2 it is read back at logical size.
    const auto pixels = pixelsOf(node, 40, 20);
    // Bytes come in B, G, R, A order, so index 2 is red, 1 green and 3 alpha.
    auto at = [&](int x, int y) { return &pixels[(static_cast<std::size_t>(y) * 40 + x) * 4]; };
    // White, then half red over it.
    EXPECT_NEAR(at(20, 10)[2], 255, 2) << scale;
    EXPECT_NEAR(at(20, 10)[1], 128, 3) << scale;
    EXPECT_NEAR(at(20, 10)[3], 255, 2) << scale;
    EXPECT_LT(at(0, 0)[3], 10) << "outside the corner's arc, scale " << scale;
    EXPECT_GT(at(20, 0)[3], 200) << "the straight top edge, scale " << scale;
    gsk_render_node_unref(node);
  }
  // The same fill again is the same texture.
  GskRenderNode* first = nodeOf([&](GtkSnapshot* s) {
    QuietUI::appendRoundedFill(s, GRAPHENE_RECT_INIT(0, 0, 40, 20), 10, colours, 1);
  });
  GskRenderNode* second = nodeOf([&](GtkSnapshot* s) {
    QuietUI::appendRoundedFill(s, GRAPHENE_RECT_INIT(5, 5, 40, 20), 10, colours, 1);
  });
  EXPECT_EQ(gsk_texture_node_get_texture(first), gsk_texture_node_get_texture(second));
  gsk_render_node_unref(first);
  gsk_render_node_unref(second);
}

// Fills of ever new sizes (a window resized live, a title of every width)
// and of a size beyond the whole limit: the cache stays within its entries
// and bytes, and what it let go is drawn again on request.
TEST_F(KitWidgets, FillCacheStaysWithinItsEntriesAndBytes) {
  // Widths 1 to 600 at height 10 are 600 new keys: the entry count never exceeds the limit and
  // ends at it. Forty much larger fills then bring the byte limit into play, which leaves fewer
  // entries than the count limit allows.
  const std::vector<GdkRGBA> colours{{0.2f, 0.4f, 0.6f, 1}};
  const auto draw = [&](float width, float height) {
    GskRenderNode* node = nodeOf([&](GtkSnapshot* s) {
      QuietUI::appendRoundedFill(s, GRAPHENE_RECT_INIT(0, 0, width, height), 8, colours, 1);
    });
    // The extra reference keeps the texture alive after its node is released, so its identity can
    // be compared; the caller releases it.
    GdkTexture* texture = GDK_TEXTURE(g_object_ref(gsk_texture_node_get_texture(node)));
    gsk_render_node_unref(node);
    return texture;
  };
  for (int width = 1; width <= 600; ++width) {
    g_object_unref(draw(float(width), 10));
    ASSERT_LE(QuietUI::cachedFillCount(), QuietUI::fillCacheLimit) << width;
  }
  EXPECT_EQ(QuietUI::cachedFillCount(), QuietUI::fillCacheLimit);
  for (int width = 1000; width < 1040; ++width) {
    g_object_unref(draw(float(width), 600));
    ASSERT_LE(QuietUI::cachedFillBytes(), QuietUI::fillCacheBytes) << width;
  }
  EXPECT_LT(QuietUI::cachedFillCount(), QuietUI::fillCacheLimit);
  // Larger than the whole limit: drawn, never kept.
  const std::size_t kept = QuietUI::cachedFillBytes();
  // A fill larger than the whole byte limit is drawn at full width but not kept, so the cached
  // bytes do not change.
  GdkTexture* huge = draw(4000, 1000);
  EXPECT_EQ(gdk_texture_get_width(huge), 4000);
  EXPECT_EQ(QuietUI::cachedFillBytes(), kept);
  g_object_unref(huge);
  // The most recent stays; one let go comes back drawn afresh.
  GdkTexture* recent = draw(1039, 600);
  GdkTexture* again = draw(1039, 600);
  EXPECT_EQ(recent, again);
  g_object_unref(recent);
  g_object_unref(again);
  // Width 1 was the first entry and was pushed out long ago; asking for it draws a fresh texture
  // of width 1.
  GdkTexture* early = draw(1, 10);
  EXPECT_EQ(gdk_texture_get_width(early), 1);
  g_object_unref(early);
}

// appendTinted must produce only texture nodes, yet match within 2 per byte what GTK draws through
// a colour matrix. At least 31 pixels must have non-zero alpha, so an empty drawing cannot pass.
TEST_F(KitWidgets, TintedSymbolHasTheColourMatrixPixelsWithoutTheMatrix) {
  auto symbol = QuietUI::symbol("house", 16);
  ASSERT_TRUE(symbol);
  for (const QuietRGBA tint : {QuietRGBA{0.8, 0.1, 0.2, 0.5}, QuietRGBA{0, 0, 0, 0.85}, QuietRGBA{1, 1, 1, 1}}) {
    GskRenderNode* ours = nodeOf([&](GtkSnapshot* s) { QuietUI::appendTinted(s, symbol->gobj(), 16, 16, tint); });
    GskRenderNode* matrix = nodeOf([&](GtkSnapshot* s) {
      graphene_matrix_t m;
      // Only the alpha-to-alpha entry is non-zero, so each output pixel takes its colour wholly
      // from the offset (the tint) and its alpha is the symbol's alpha times the tint's.
      const float values[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, float(tint.alpha)};
      graphene_matrix_init_from_float(&m, values);
      graphene_vec4_t offset;
      graphene_vec4_init(&offset, float(tint.red), float(tint.green), float(tint.blue), 0);
      gtk_snapshot_push_color_matrix(s, &m, &offset);
      gdk_paintable_snapshot(symbol->gobj(), GDK_SNAPSHOT(s), 16, 16);
      gtk_snapshot_pop(s);
    });
    std::set<GskRenderNodeType> types;
    collectTypes(ours, types);
    // No colour-matrix or other node may appear, only textures.
    EXPECT_EQ(types, std::set<GskRenderNodeType>{GSK_TEXTURE_NODE});
    const auto a = pixelsOf(ours, 16, 16);
    const auto b = pixelsOf(matrix, 16, 16);
    int covered = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_NEAR(a[i], b[i], 2) << "byte " << i << " of tint " << tint.red << "," << tint.alpha;
      // Every fourth byte, index 3 of each pixel, is alpha.
      if (i % 4 == 3 && a[i] > 0) ++covered;
    }
    EXPECT_GT(covered, 30) << "the symbol is drawn";
    gsk_render_node_unref(ours);
    gsk_render_node_unref(matrix);
  }
}

// The header's drawing may use only plain node types, yet its window buttons must still show a
// circle and a symbol each, and darken when hovered and again when pressed.
TEST_F(KitWidgets, HeaderWithWindowButtonsDrawsWithPlainShadersOnly) {
  kittest::DecorationLayout layout("close,minimize,maximize:");
  auto* header = Gtk::make_managed<WorkspaceChrome>();
  header->set_size_request(-1, 44);
  auto* leading = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
  auto* home = QuietButton::withTitle("搜索首页");
  QuietUI::configure(*home, std::string("house"));
  home->setFixedSize(32, 32);
  auto* search = QuietButton::withTitle("专注搜索");
  QuietUI::configure(*search, std::string("magnifyingglass"));
  search->setQuietStyle(QuietButton::Style::outlined);
  leading->append(*home);
  leading->append(*search);
  header->setLeading(leading);
  headerWindow(*header);

  // The header draws nothing until its first frame, which comes late on a loaded machine.
  GskRenderNode* node = nullptr;
  // A null node means the header has not drawn yet; each retry after the first waits for a frame,
  // up to 50 tries.
  for (int tries = 0; !node && tries < 50; ++tries) {
    if (tries > 0) kittest::awaitFrame(*header);
    node = nodeOf([&](GtkSnapshot* s) {
      // A widget paintable replays the header's current rendering into the snapshot.
      auto paintable = Gtk::WidgetPaintable::create(*header);
      gdk_paintable_snapshot(GDK_PAINTABLE(paintable->gobj()), GDK_SNAPSHOT(s), header->get_width(),
                             header->get_height());
    });
  }
  ASSERT_NE(node, nullptr) << "the header never drew";
  std::set<GskRenderNodeType> types;
  collectTypes(node, types);
  gsk_render_node_unref(node);
  // Once the plain types are removed, any type left is a failure, and the message reports the
  // first one's number.
  for (GskRenderNodeType plain : {GSK_CONTAINER_NODE, GSK_TRANSFORM_NODE, GSK_COLOR_NODE, GSK_TEXTURE_NODE,
                                  GSK_TEXT_NODE, GSK_BORDER_NODE, GSK_DEBUG_NODE})
    types.erase(plain);
  EXPECT_TRUE(types.empty()) << "a node of type " << (types.empty() ? -1 : int(*types.begin()));

  // The window buttons still show: a circle and a symbol each.
  const kittest::Rendering rendering(*header);
  graphene_rect_t controls;
  ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(header->windowControls().gobj()), GTK_WIDGET(header->gobj()), &controls));
  // Room for three buttons at least 16 wide each.
  ASSERT_GE(controls.size.width, 3 * 16);
  // The surface's luminance is read 4 px right of the controls and 8 down, beside the buttons.
  const double surface = rendering.at(int(controls.origin.x + controls.size.width + 4), int(controls.origin.y + 8)).luminance();
  for (int button = 0; button < 3; ++button) {
    // Buttons are taken at a stride of 23 px from the controls' left edge; the circle is sampled
    // at (x+8, y+2), and the 10×10 square at (x+3, y+3) must hold at least four marked pixels.
    const int x = int(controls.origin.x) + button * 23;
    const int y = int(controls.origin.y);
    EXPECT_LT(rendering.at(x + 8, y + 2).luminance(), surface - 0.03) << "circle of button " << button;
    EXPECT_GE(rendering.markedPixels(x + 3, y + 3, 10, 10), 4) << "symbol of button " << button;
  }
  // Under the pointer, and pressed, the circle darkens.
  GtkWidget* close = nullptr;
  // Descends through first children until the first GtkButton, the leftmost button here, where
  // this layout puts close.
  for (GtkWidget* at = GTK_WIDGET(header->windowControls().gobj()); at && !close;) {
    GtkWidget* child = gtk_widget_get_first_child(at);
    if (child && GTK_IS_BUTTON(child)) close = child;
    at = child;
  }
  ASSERT_NE(close, nullptr);
  // The same point at which button 0's circle was sampled above.
  const int cx = int(controls.origin.x) + 8, cy = int(controls.origin.y) + 2;
  const double plain = rendering.at(cx, cy).luminance();
  // FALSE adds the state without clearing the others, so the active state set next comes on top of
  // prelight; each step must darken the circle further.
  gtk_widget_set_state_flags(close, GTK_STATE_FLAG_PRELIGHT, FALSE);
  kittest::awaitFrame(*header);
  // A new Rendering is taken after the frame, because the earlier one keeps the old pixels.
  const double hovered = kittest::Rendering(*header).at(cx, cy).luminance();
  EXPECT_LT(hovered, plain - 0.02);
  gtk_widget_set_state_flags(close, GTK_STATE_FLAG_ACTIVE, FALSE);
  kittest::awaitFrame(*header);
  EXPECT_LT(kittest::Rendering(*header).at(cx, cy).luminance(), hovered - 0.01);
}

// The decoration layout is changed three times while the window is open. Each time, the window
// buttons must appear in the layout's order, on its side, at fixed offsets from the header's
// edges, centred vertically and drawn over a circle.
TEST_F(KitWidgets, HeaderPutsTheWindowButtonsWhereTheDesktopLayoutSaysAndFollowsItsChanges) {
  kittest::DecorationLayout layout("close,minimize,maximize:");
  auto* header = Gtk::make_managed<WorkspaceChrome>();
  header->set_size_request(-1, 44);
  auto* leading = QuietButton::withTitle("首页");
  leading->setFixedSize(32, 32);
  auto* trailing = QuietButton::withTitle("更多");
  trailing->setFixedSize(32, 32);
  header->setLeading(leading);
  header->setTrailing(trailing);
  headerWindow(*header);

  struct Case {
    const char* layout;
    bool atStart;
    std::vector<std::string> order;  // left to right
  };
  // Changed while the window is open, as a desktop's settings change it.
  for (const Case& c : {Case{"menu:minimize,maximize,close", false, {"minimize", "maximize", "close"}},
                        Case{"close,minimize,maximize:", true, {"close", "minimize", "maximize"}},
                        Case{":close", false, {"close"}}}) {
    layout.set(c.layout);
    kittest::awaitFrame(*header);
    const int width = header->get_width();
    // Controls at the start leave the end side empty, and the reverse.
    EXPECT_TRUE(header->windowControls(c.atStart ? Gtk::PackType::END : Gtk::PackType::START).get_empty()) << c.layout;
    struct Placed {
      std::string name;
      graphene_rect_t bounds;
    };
    std::vector<Placed> buttons;
    // A depth-first walk over the header's whole widget tree, with an explicit stack.
    std::vector<GtkWidget*> pending{GTK_WIDGET(header->gobj())};
    while (!pending.empty()) {
      GtkWidget* at = pending.back();
      pending.pop_back();
      for (GtkWidget* child = gtk_widget_get_first_child(at); child; child = gtk_widget_get_next_sibling(child))
        pending.push_back(child);
      // Only mapped GtkButtons inside a GtkWindowControls count, not other buttons anywhere in the
      // header.
      if (!GTK_IS_BUTTON(at) || !gtk_widget_get_mapped(at) || gtk_widget_get_ancestor(at, GTK_TYPE_WINDOW_CONTROLS) == nullptr)
        continue;
      graphene_rect_t bounds;
      ASSERT_TRUE(gtk_widget_compute_bounds(at, GTK_WIDGET(header->gobj()), &bounds));
      // A button is named by its CSS class; entries of the layout without one of these classes,
      // such as "menu", are not collected.
      for (const char* name : {"close", "minimize", "maximize"})
        if (gtk_widget_has_css_class(at, name)) buttons.push_back({name, bounds});
    }
    // Sorting by x gives the order from left to right.
    std::sort(buttons.begin(), buttons.end(),
              [](const Placed& a, const Placed& b) { return a.bounds.origin.x < b.bounds.origin.x; });
    std::vector<std::string> order;
    for (const auto& b : buttons) order.push_back(b.name);
    ASSERT_EQ(order, c.order) << c.layout;
    const float left = buttons.front().bounds.origin.x;
    const float right = buttons.back().bounds.origin.x + buttons.back().bounds.size.width;
    graphene_rect_t lead, trail;
    ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(leading->gobj()), GTK_WIDGET(header->gobj()), &lead));
    ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(trailing->gobj()), GTK_WIDGET(header->gobj()), &trail));
    // With the controls at the start they begin 10 in from the left, the leading content starts at
    // 88, and the trailing content ends 12 from the right. At the end they finish 10 from the
    // right, the leading content starts at 12, and the trailing content ends at least 6 before
    // them and no later than width − 88.
    if (c.atStart) {
      EXPECT_EQ(left, 10) << c.layout;
      EXPECT_EQ(lead.origin.x, 88) << c.layout;
      EXPECT_EQ(trail.origin.x + trail.size.width, width - 12) << c.layout;
    } else {
      EXPECT_EQ(right, width - 10) << c.layout;
      EXPECT_EQ(lead.origin.x, 12) << c.layout;
      EXPECT_LE(trail.origin.x + trail.size.width, std::min<float>(left - 6, width - 88)) << c.layout;
    }
    // Centred on the header and painted by it: a circle behind each.
    const kittest::Rendering rendering(*header);
    // The surface is read at the header's top middle (width / 2, y = 4).
    const double surface = rendering.at(width / 2, 4).luminance();
    for (const auto& b : buttons) {
      // Each button's middle lies at half the 44 px header height, 22.
      EXPECT_NEAR(b.bounds.origin.y + b.bounds.size.height / 2, 22, 0.6) << c.layout << " " << b.name;
      EXPECT_LT(rendering.at(int(b.bounds.origin.x + b.bounds.size.width / 2), int(b.bounds.origin.y + 2)).luminance(),
                surface - 0.03)
          << c.layout << ": circle of " << b.name;
    }
  }
}

}  // namespace
}  // namespace mrf
