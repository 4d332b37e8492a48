/*
 * Bridges the kit's pure layout to GTK widgets. QuietUI holds shared services: a forced appearance
 * stored as object data and looked up along the parent chain, accessibility overrides, an LRU of
 * symbol paintables, an LRU of pre-rendered rounded fills, and image tinting. QuietButton gathers
 * its state into a paint input, asks QuietButtonLayout::plan for geometry, then paints fills,
 * outline, tinted image, title, check mark and focus ring in that order. QuietFloatingButton
 * paints a pill before that. One hook, installed by the first widget or subscriber, carries
 * appearance changes to every toplevel. The code expects the main thread and logs a critical
 * message otherwise.
 */
#include "kit/QuietControls.h"

#include "platform/Files.h"
#include "platform/MainDispatch.h"
#include "platform/gui/Appearance.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <list>
#include <mutex>
#include <unordered_map>

namespace mrf {

namespace {

// The value under this key is an int stored as a pointer: 0 means inherit, 1 light, 2 dark.
constexpr const char* appearanceKey = "mrf-quiet-appearance";

// Only logs; the caller still runs.
void checkMainThread(const char* where) {
  if (!isMainThread()) g_critical("%s called off the main thread", where);
}

// An LRU limited in entries and in bytes, as the platform's evicting cache.
// An entry larger than the whole byte limit is not kept.
template <typename Value, std::size_t limit, std::size_t byteLimit>
struct LruCache {
  struct Entry {
    std::string key;
    Value value;
    std::size_t bytes;
  };
  // The front is the most recent entry, so eviction always pops from the back.
  std::list<Entry> entries;  // most recent first
  std::unordered_map<std::string, typename std::list<Entry>::iterator> index;
  std::size_t bytes = 0;

  // A miss returns a default Value (a null RefPtr, which callers test as false). A hit moves the
  // entry to the front.
  Value find(const std::string& key) {
    auto it = index.find(key);
    if (it == index.end()) return {};
    entries.splice(entries.begin(), entries, it->second);
    return it->second->value;
  }
  // Storing an existing key first removes the old entry and its bytes, so a key never appears
  // twice. A value over the byte limit is then dropped, which also forgets the earlier value for
  // that key.
  void store(const std::string& key, const Value& value, std::size_t size) {
    if (auto it = index.find(key); it != index.end()) {
      bytes -= it->second->bytes;
      entries.erase(it->second);
      index.erase(it);
    }
    if (size > byteLimit) return;
    entries.push_front({key, value, size});
    index[key] = entries.begin();
    bytes += size;
    // Evicts from the least recent end until both limits hold. With a limit of 2, a third store
    // removes the oldest entry.
    while (entries.size() > limit || bytes > byteLimit) {
      bytes -= entries.back().bytes;
      index.erase(entries.back().key);
      entries.pop_back();
    }
  }
  void clear() {
    entries.clear();
    index.clear();
    bytes = 0;
  }
};

// `queries` counts lookups that reach the file system. `folderSet` tells a folder deliberately set
// to empty apart from one not yet resolved.
struct SymbolCache : LruCache<Glib::RefPtr<Gdk::Paintable>, QuietUI::symbolCacheLimit, QuietUI::symbolCacheBytes> {
  std::size_t queries = 0;
  std::filesystem::path folder;
  bool folderSet = false;
};

// Allocated once and never deleted, so the cache outlives static destruction. call_once makes the
// first creation race-free.
SymbolCache& symbolCache() {
  static std::once_flag once;
  static SymbolCache* cache = nullptr;
  std::call_once(once, [] { cache = new SymbolCache(); });
  return *cache;
}

// When set, these replace the GTK settings lookups in reducedMotion() and increasedContrast().
std::optional<bool> reducedMotionOverride;
std::optional<bool> increasedContrastOverride;

sigc::signal<void()>& appearanceSignal() {
  static sigc::signal<void()> signal;
  return signal;
}

// One connection to the application's appearance for the whole kit.
void ensureAppearanceHook() {
  // A plain flag with no lock, which relies on main-thread calls. The connection is never dropped,
  // and each change redraws every toplevel before emitting the kit's signal.
  static bool hooked = false;
  if (hooked) return;
  hooked = true;
  Appearance::shared().signalChanged().connect([] {
    for (Gtk::Window* window : Gtk::Window::list_toplevels()) QuietUI::propagateAppearance(*window);
    appearanceSignal().emit();
  });
}

// Adds the folder only once. Without a default display (headless), nothing is added.
void addFolderToIconTheme(const std::filesystem::path& folder) {
  if (folder.empty()) return;
  auto display = Gdk::Display::get_default();
  if (!display) return;
  auto theme = Gtk::IconTheme::get_for_display(display);
  for (const auto& existing : theme->get_search_path())
    if (existing == folder.string()) return;
  theme->add_search_path(folder.string());
}

// Empty when the executable is not inside a bundle, which turns symbol lookup off.
std::filesystem::path defaultSymbolFolder() {
  const auto bundle = files::bundleOfExecutable();
  if (bundle.empty()) return {};
  return files::bundleResources(bundle) / "icons";
}

// Takes the largest scale of any monitor, at least 1, so symbols rasterise for the sharpest
// screen.
int displayScale() {
  int scale = 1;
  if (auto display = Gdk::Display::get_default()) {
    auto monitors = display->get_monitors();
    for (guint i = 0; i < monitors->get_n_items(); ++i) {
      auto monitor = std::dynamic_pointer_cast<Gdk::Monitor>(monitors->get_object(i));
      if (monitor) scale = std::max(scale, monitor->get_scale_factor());
    }
  }
  return scale;
}

graphene_rect_t grect(const QuietRect& r) { return GRAPHENE_RECT_INIT(float(r.x), float(r.y), float(r.width), float(r.height)); }

GdkRGBA crgba(const QuietRGBA& c) {
  return GdkRGBA{float(c.red), float(c.green), float(c.blue), float(c.alpha)};
}

}  // namespace

// ---- QuietUI ----------------------------------------------------------------

QuietDynamicColor QuietUI::fixed(const QuietRGBA& rgba) { return QuietDynamicColor{"fixed", rgba, rgba}; }

// Reads only this widget's own mark; effectiveAppearance() also walks the ancestors.
std::optional<QuietAppearance> QuietUI::forcedAppearance(const Gtk::Widget& widget) {
  const auto value = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(const_cast<GtkWidget*>(widget.gobj())), appearanceKey));
  if (value == 1) return QuietAppearance::light;
  if (value == 2) return QuietAppearance::dark;
  return std::nullopt;
}

// The nearest ancestor with a mark wins. With none, the application's appearance applies.
QuietAppearance QuietUI::effectiveAppearance(const Gtk::Widget& widget) {
  for (GtkWidget* w = const_cast<GtkWidget*>(widget.gobj()); w; w = gtk_widget_get_parent(w)) {
    const auto value = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(w), appearanceKey));
    if (value == 1) return QuietAppearance::light;
    if (value == 2) return QuietAppearance::dark;
  }
  return Appearance::shared().isDark() ? QuietAppearance::dark : QuietAppearance::light;
}

void QuietUI::setAppearance(Gtk::Widget& widget, std::optional<QuietAppearance> appearance) {
  checkMainThread("QuietUI::setAppearance");
  // nullopt stores 0, which clears the override. An unchanged value returns early and spares a
  // redraw of the whole subtree.
  const int value = !appearance ? 0 : (*appearance == QuietAppearance::dark ? 2 : 1);
  if (GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget.gobj()), appearanceKey)) == value) return;
  g_object_set_data(G_OBJECT(widget.gobj()), appearanceKey, GINT_TO_POINTER(value));
  propagateAppearance(widget);
}

Gdk::RGBA QuietUI::rgba(const QuietRGBA& color) {
  Gdk::RGBA out;
  out.set_rgba(color.red, color.green, color.blue, color.alpha);
  return out;
}

Gdk::RGBA QuietUI::resolve(const QuietDynamicColor& color, const Gtk::Widget& widget) {
  return rgba(color.resolve(effectiveAppearance(widget)));
}

// Appearance-aware widgets repaint themselves; others just queue a draw. The recursion covers the
// whole subtree depth first.
void QuietUI::propagateAppearance(Gtk::Widget& root) {
  if (auto* aware = dynamic_cast<QuietAppearanceAware*>(&root)) aware->viewDidChangeEffectiveAppearance();
  else root.queue_draw();
  for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) propagateAppearance(*child);
}

sigc::signal<void()>& QuietUI::signalAppearanceChanged() {
  // Subscribing installs the hook, so the signal fires even before any kit widget exists.
  ensureAppearanceHook();
  return appearanceSignal();
}

// With no settings object, animations count as enabled.
bool QuietUI::reducedMotion() {
  if (reducedMotionOverride) return *reducedMotionOverride;
  auto settings = Gtk::Settings::get_default();
  return settings && !settings->property_gtk_enable_animations().get_value();
}

// Increased contrast is inferred from the GTK theme name containing "highcontrast", compared
// case-insensitively.
bool QuietUI::increasedContrast() {
  if (increasedContrastOverride) return *increasedContrastOverride;
  auto settings = Gtk::Settings::get_default();
  if (!settings) return false;
  const Glib::ustring theme = settings->property_gtk_theme_name().get_value();
  return theme.lowercase().find("highcontrast") != Glib::ustring::npos;
}

// Passing nullopt restores the system lookup for that setting.
void QuietUI::overrideAccessibility(std::optional<bool> reduced, std::optional<bool> increased) {
  reducedMotionOverride = reduced;
  increasedContrastOverride = increased;
}

// The cache key does not include the folder, so changing the folder must clear the cache. Setting
// `folderSet` stops the bundle default from replacing this folder later.
void QuietUI::setSymbolFolder(const std::filesystem::path& folder) {
  auto& cache = symbolCache();
  cache.folder = folder;
  cache.folderSet = true;
  cache.clear();
  addFolderToIconTheme(folder);
}

// Resolved lazily on first use and registered with the icon theme at that moment.
std::filesystem::path QuietUI::symbolFolder() {
  auto& cache = symbolCache();
  if (!cache.folderSet) {
    cache.folder = defaultSymbolFolder();
    cache.folderSet = true;
    addFolderToIconTheme(cache.folder);
  }
  return cache.folder;
}

// A cache hit skips the file system. A name whose file is missing is never stored, so it is
// searched again and counted in `queries` on every call.
Glib::RefPtr<Gdk::Paintable> QuietUI::symbol(const std::string& name, double size) {
  checkMainThread("QuietUI::symbol");
  auto& cache = symbolCache();
  const std::string key = QuietPalette::symbolKey(name, size);
  if (auto hit = cache.find(key)) return hit;
  ++cache.queries;
  const auto folder = symbolFolder();
  // Only names of our own icon set; a name with a path separator is never one.
  if (folder.empty() || name.empty() || name.find('/') != std::string::npos || name.front() == '.') return {};
  const auto file = folder / (name + "-symbolic.svg");
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return {};
  // The size rounds up to whole pixels, at least 1: 15.5 → 16.
  const int pixels = std::max(1, static_cast<int>(std::ceil(size)));
  const int scale = displayScale();
  auto paintable = Gtk::IconPaintable::create(Gio::File::create_for_path(file.string()), pixels, scale);
  if (!paintable) return {};
  Glib::RefPtr<Gdk::Paintable> image = paintable;
  // What its texture holds once drawn: four bytes a device pixel.
  const auto side = static_cast<std::size_t>(pixels) * static_cast<std::size_t>(scale);
  cache.store(key, image, side * side * 4);
  return image;
}

namespace {

using FillCache = LruCache<Glib::RefPtr<Gdk::Texture>, QuietUI::fillCacheLimit, QuietUI::fillCacheBytes>;

FillCache& fillCache() {
  // Unlike the symbol cache, this one is a function-local static with normal destruction.
  static FillCache cache;
  return cache;
}

// Four decimals per channel, so nearly equal float colours share a key.
std::string colourKey(const GdkRGBA& c) {
  char text[64];
  std::snprintf(text, sizeof text, "%.4f,%.4f,%.4f,%.4f", c.red, c.green, c.blue, c.alpha);
  return text;
}

// Returns a texture of a rounded rect filled with each colour in turn. It is keyed on size,
// radius, scale and the ordered colours, so a different overlay order is a separate entry.
Glib::RefPtr<Gdk::Texture> roundedFillTexture(double width, double height, double radius,
                                              const std::vector<GdkRGBA>& colours, int scale) {
  auto& cache = fillCache();
  std::string key = std::to_string(width) + "x" + std::to_string(height) + "r" + std::to_string(radius) + "@" +
                    std::to_string(scale);
  for (const auto& c : colours) key += ";" + colourKey(c);
  if (auto hit = cache.find(key)) return hit;
  // Pixel sizes round up, and the scale below maps logical units onto them exactly. Example: width
  // 30.5 at scale 2 gives 61 px.
  const int pw = std::max(1, static_cast<int>(std::ceil(width * scale)));
  const int ph = std::max(1, static_cast<int>(std::ceil(height * scale)));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, double(pw) / width, double(ph) / height);
  // The radius is clamped to half the shorter side so the four arcs meet. A 30-high pill asking
  // for 16 gets 15.
  const double r = std::clamp(radius, 0.0, std::min(width, height) / 2);
  // The four arcs trace the outline clockwise from the top-right corner.
  cairo_new_sub_path(cr);
  cairo_arc(cr, width - r, r, r, -G_PI / 2, 0);
  cairo_arc(cr, width - r, height - r, r, 0, G_PI / 2);
  cairo_arc(cr, r, height - r, r, G_PI / 2, G_PI);
  cairo_arc(cr, r, r, r, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
  for (const auto& c : colours) {
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
    // fill_preserve keeps the path, so each colour composites over the previous ones in the same
    // shape.
    cairo_fill_preserve(cr);
  }
  cairo_destroy(cr);
  // Flushing is needed before reading the pixels directly. g_bytes_new copies them, so the surface
  // can be destroyed right after.
  cairo_surface_flush(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  GBytes* bytes = g_bytes_new(cairo_image_surface_get_data(surface), static_cast<gsize>(stride) * ph);
  cairo_surface_destroy(surface);
  // Cairo's ARGB32 is premultiplied B, G, R, A in memory on little-endian machines.
  auto texture = Glib::wrap(
      gdk_memory_texture_new(pw, ph, G_BYTE_ORDER == G_LITTLE_ENDIAN ? GDK_MEMORY_B8G8R8A8_PREMULTIPLIED
                                                                      : GDK_MEMORY_A8R8G8B8_PREMULTIPLIED,
                             bytes, static_cast<gsize>(stride)));
  // The texture holds its own reference to the bytes.
  g_bytes_unref(bytes);
  cache.store(key, texture, static_cast<std::size_t>(stride) * static_cast<std::size_t>(ph));
  return texture;
}

// The tinted copy is cached as object data on the source texture, keyed by colour, and freed
// together with the source. Each distinct colour adds another copy.
GdkTexture* tintedTexture(GdkTexture* source, const QuietRGBA& colour) {
  const std::string key = "mrf-tinted-" + colourKey(GdkRGBA{float(colour.red), float(colour.green),
                                                             float(colour.blue), float(colour.alpha)});
  if (auto* hit = static_cast<GdkTexture*>(g_object_get_data(G_OBJECT(source), key.c_str()))) return hit;
  const int w = gdk_texture_get_width(source);
  const int h = gdk_texture_get_height(source);
  // Four bytes a pixel, tightly packed.
  const gsize stride = static_cast<gsize>(w) * 4;
  // Downloads come as premultiplied B, G, R, A bytes (GDK_MEMORY_DEFAULT).
  std::vector<guchar> pixels(stride * static_cast<gsize>(h));
  gdk_texture_download(source, pixels.data(), stride);
  const double red = std::clamp(colour.red, 0.0, 1.0), green = std::clamp(colour.green, 0.0, 1.0),
               blue = std::clamp(colour.blue, 0.0, 1.0), alpha = std::clamp(colour.alpha, 0.0, 1.0);
  // Every pixel takes the tint colour with alpha = coverage × tint alpha, stored premultiplied.
  // Example: coverage 128 with opaque red gives a ≈ 0.502 and bytes B 0, G 0, R 128, A 128.
  for (gsize i = 0; i < pixels.size(); i += 4) {
    const double a = pixels[i + 3] / 255.0 * alpha;
    pixels[i] = static_cast<guchar>(std::lround(blue * a * 255));
    pixels[i + 1] = static_cast<guchar>(std::lround(green * a * 255));
    pixels[i + 2] = static_cast<guchar>(std::lround(red * a * 255));
    pixels[i + 3] = static_cast<guchar>(std::lround(a * 255));
  }
  GBytes* bytes = g_bytes_new(pixels.data(), pixels.size());
  GdkTexture* tinted = gdk_memory_texture_new(w, h, GDK_MEMORY_DEFAULT, bytes, stride);
  g_bytes_unref(bytes);
  g_object_set_data_full(G_OBJECT(source), key.c_str(), tinted, g_object_unref);
  return tinted;
}

}  // namespace

void QuietUI::appendRoundedFill(GtkSnapshot* snapshot, const graphene_rect_t& rect, double radius,
                                const std::vector<GdkRGBA>& colours, int scale) {
  // Empty rects and empty colour lists draw nothing; the scale is at least 1.
  if (rect.size.width <= 0 || rect.size.height <= 0 || colours.empty()) return;
  auto texture = roundedFillTexture(rect.size.width, rect.size.height, radius, colours, std::max(1, scale));
  gtk_snapshot_append_texture(snapshot, texture->gobj(), &rect);
}

void QuietUI::appendTinted(GtkSnapshot* snapshot, GdkPaintable* image, double width, double height,
                           const QuietRGBA& colour) {
  // Our symbols draw as one texture node: that texture is tinted once. Any
  // other image goes through a colour matrix.
  GtkSnapshot* probe = gtk_snapshot_new();
  // The image is first snapshotted into a throwaway probe so its node type can be inspected.
  gdk_paintable_snapshot(image, GDK_SNAPSHOT(probe), width, height);
  GskRenderNode* node = gtk_snapshot_free_to_node(probe);
  // A theme's symbolic icon comes recoloured in its own colour matrix: its
  // texture's coverage is all that counts here.
  GskRenderNode* drawn = node;
  // Only one colour-matrix wrapper is peeled off.
  if (drawn && gsk_render_node_get_node_type(drawn) == GSK_COLOR_MATRIX_NODE)
    drawn = gsk_color_matrix_node_get_child(drawn);
  if (drawn && gsk_render_node_get_node_type(drawn) == GSK_TEXTURE_NODE) {
    graphene_rect_t bounds;
    gsk_render_node_get_bounds(drawn, &bounds);
    // The tinted texture is drawn at the texture node's own bounds.
    gtk_snapshot_append_texture(snapshot, tintedTexture(gsk_texture_node_get_texture(drawn), colour), &bounds);
  } else if (node) {
    graphene_matrix_t matrix;
    // The matrix zeroes every input except alpha, which it scales by the tint's alpha, and the
    // offset adds the tint's RGB. The result is the tint colour with the source's coverage.
    const float values[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, float(colour.alpha)};
    graphene_matrix_init_from_float(&matrix, values);
    graphene_vec4_t offset;
    graphene_vec4_init(&offset, float(colour.red), float(colour.green), float(colour.blue), 0);
    gtk_snapshot_push_color_matrix(snapshot, &matrix, &offset);
    gtk_snapshot_append_node(snapshot, node);
    gtk_snapshot_pop(snapshot);
  }
  // The probe's node is released whichever branch ran.
  if (node) gsk_render_node_unref(node);
}

// Applies the kit defaults: 13-point system font, label tint, accessible name from the title, and
// a symbol image when a name is given. An unknown symbol sets a null image.
void QuietUI::configure(QuietButton& button, const std::optional<std::string>& symbolName, double size) {
  checkMainThread("QuietUI::configure");
  // Not bordered and without the platform's focus ring: the kit paints both.
  button.setFont(systemFont(13));
  button.setContentTintColor(QuietPalette::label());
  if (!button.title().empty()) button.setAccessibilityLabel(button.title());
  if (symbolName) button.setImage(symbol(*symbolName, size));
}

// Absolute size, so `size` is in device-independent units rather than points scaled by the font
// DPI. The family string is a fallback list.
Pango::FontDescription QuietUI::systemFont(double size, Pango::Weight weight) {
  Pango::FontDescription font("Noto Sans CJK SC, Noto Sans, Cantarell, sans-serif");
  font.set_absolute_size(size * PANGO_SCALE);
  font.set_weight(weight);
  return font;
}

Pango::FontDescription QuietUI::monospacedFont(double size) {
  Pango::FontDescription font("Noto Sans Mono CJK SC, DejaVu Sans Mono, monospace");
  font.set_absolute_size(size * PANGO_SCALE);
  return font;
}

// This and the following counters expose cache state without changing recency.
std::size_t QuietUI::cachedSymbolCount() { return symbolCache().entries.size(); }

bool QuietUI::isSymbolCached(const std::string& name, double size) {
  return symbolCache().index.count(QuietPalette::symbolKey(name, size)) > 0;
}

std::size_t QuietUI::symbolQueries() { return symbolCache().queries; }

std::size_t QuietUI::cachedSymbolBytes() { return symbolCache().bytes; }

std::size_t QuietUI::cachedFillCount() { return fillCache().entries.size(); }

std::size_t QuietUI::cachedFillBytes() { return fillCache().bytes; }

// Only the symbol cache can be cleared this way.
void QuietUI::clearSymbolCache() { symbolCache().clear(); }

// ---- QuietButton ------------------------------------------------------------
// Every handler connected with `this` is tracked (sigc::track_obj), so it ends
// with the button: GTK may keep the widget itself alive past its C++ object
// (a window keeps its focus widget), and a focus-leave then must find nothing.

QuietButton::QuietButton() : Glib::ObjectBase("MrfQuietButton") {
  // Clicking does not take focus, and hidden overflow clips painting to the allocation.
  ensureAppearanceHook();
  set_focusable(true);
  set_focus_on_click(false);
  set_overflow(Gtk::Overflow::HIDDEN);
  g_object_set(G_OBJECT(gobj()), "accessible-role", GTK_ACCESSIBLE_ROLE_BUTTON, nullptr);
  installControllers();
}

// `alive_` is shared with performClick(), so an action that destroys the button stops the clicked
// signal that would follow.
QuietButton::~QuietButton() {
  *alive_ = false;
  focusVisibleWatch_.disconnect();
  // The handlers end here, before the members they use: taking the widget out
  // of its parent below still emits focus-leave, and a window may keep the
  // widget itself alive as its focus.
  if (!gobj() || !GTK_IS_WIDGET(gobj())) return;
  // The controllers are collected first, because removing them while walking the live list model
  // would shift its indices. Each get_item reference is dropped after removal.
  std::vector<GtkEventController*> controllers;
  GListModel* list = gtk_widget_observe_controllers(GTK_WIDGET(gobj()));
  for (guint i = 0, n = g_list_model_get_n_items(list); i < n; ++i) {
    auto* controller = static_cast<GtkEventController*>(g_list_model_get_item(list, i));
    controllers.push_back(controller);
  }
  g_object_unref(list);
  for (auto* controller : controllers) {
    gtk_widget_remove_controller(GTK_WIDGET(gobj()), controller);
    g_object_unref(controller);
  }
}

// The ring follows the window's focus-visible state, so it shows while the
// keyboard is used and not merely because a button got the initial focus.
void QuietButton::root_vfunc() {
  Gtk::Widget::root_vfunc();
  // Dropping any earlier watch keeps a re-rooted button from holding two connections.
  focusVisibleWatch_.disconnect();
  if (auto* window = dynamic_cast<Gtk::Window*>(get_root()))
    focusVisibleWatch_ = window->property_focus_visible().signal_changed().connect([this] { queue_draw(); });
}

void QuietButton::unroot_vfunc() {
  focusVisibleWatch_.disconnect();
  Gtk::Widget::unroot_vfunc();
}

QuietButton* QuietButton::withTitle(const Glib::ustring& title, std::function<void()> action) {
  // Managed, so the parent container that receives it owns it.
  auto* button = Gtk::make_managed<QuietButton>();
  button->setTitle(title);
  button->setAction(std::move(action));
  return button;
}

void QuietButton::installControllers() {
  tracking_ = Gtk::EventControllerMotion::create();
  tracking_->signal_enter().connect(sigc::track_obj([this](double, double) {
    checkMainThread("QuietButton::mouseEntered");
    hovering_ = true;
    queue_draw();
  }, *this));
  tracking_->signal_leave().connect(sigc::track_obj([this] {
    checkMainThread("QuietButton::mouseExited");
    hovering_ = false;
    queue_draw();
  }, *this));
  add_controller(tracking_);

  auto click = Gtk::GestureClick::create();
  click->set_button(GDK_BUTTON_PRIMARY);
  // The press is claimed only when enabled, so a disabled button lets the gesture go elsewhere.
  click->signal_pressed().connect(sigc::track_obj([this, gesture = click.get()](int, double, double) {
    checkMainThread("QuietButton::mouseDown");
    if (!isEnabled()) return;
    gesture->set_state(Gtk::EventSequenceState::CLAIMED);
    trackingPress_ = true;
    queue_draw();
  }, *this));
  click->signal_released().connect(sigc::track_obj([this](int, double x, double y) {
    const bool wasTracking = trackingPress_;
    trackingPress_ = false;
    queue_draw();
    // The click fires only when the press started here and is released inside the bounds, so
    // dragging out cancels it. performClick() checks enabled again.
    if (wasTracking && x >= 0 && y >= 0 && x < get_width() && y < get_height()) performClick();
  }, *this));
  click->signal_cancel().connect(sigc::track_obj([this](Gdk::EventSequence*) {
    trackingPress_ = false;
    queue_draw();
  }, *this));
  add_controller(click);

  auto keys = Gtk::EventControllerKey::create();
  // A key already in `pressedKeys_` counts as a repeat, so holding Return or space fires once. The
  // `false` connects this handler before the default one, and returning true stops the key there.
  keys->signal_key_pressed().connect(sigc::track_obj(
      [this](guint keyval, guint, Gdk::ModifierType) {
        checkMainThread("QuietButton::keyDown");
        const bool repeat = std::find(pressedKeys_.begin(), pressedKeys_.end(), keyval) != pressedKeys_.end();
        if (!repeat) pressedKeys_.push_back(keyval);
        return handleKey(keyval, repeat);
      }, *this),
      false);
  keys->signal_key_released().connect(sigc::track_obj([this](guint keyval, guint, Gdk::ModifierType) {
    // Removes the key so its next press counts as fresh.
    pressedKeys_.erase(std::remove(pressedKeys_.begin(), pressedKeys_.end(), keyval), pressedKeys_.end());
  }, *this));
  add_controller(keys);

  auto focus = Gtk::EventControllerFocus::create();
  focus->signal_enter().connect(sigc::track_obj([this] { queue_draw(); }, *this));
  focus->signal_leave().connect(sigc::track_obj([this] {
    // Releases may arrive elsewhere after focus leaves, so held keys are forgotten here.
    pressedKeys_.clear();
    queue_draw();
  }, *this));
  add_controller(focus);
}

bool QuietButton::handleKey(guint keyval, bool repeat) {
  switch (keyval) {
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
      // Arrow keys are consumed even with no move handler, so they never move focus away from the
      // button.
      if (onMove()) onMove()(+1);
      return true;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
      if (onMove()) onMove()(-1);
      return true;
    case GDK_KEY_Return:
    case GDK_KEY_space:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
      // A disabled button passes activation keys on.
      if (!isEnabled()) return false;
      if (!repeat) performClick();
      return true;
    default:
      return false;
  }
}

void QuietButton::performClick() {
  if (!isEnabled()) return;
  // Toggling happens before the action runs, so the action sees the new state.
  if (toggles_) setOn(!on_);
  const auto alive = alive_;
  sendAction();
  if (*alive) clicked_.emit();
}

void QuietButton::sendAction() {
  if (action_) {
    // Calling a copy keeps the running closure alive if the action replaces `action_` from inside.
    auto action = action_;  // the action may replace itself
    action();
  }
}

void QuietButton::setInvertsOnHover(bool value) {
  if (invertsOnHover_ == value) return;
  invertsOnHover_ = value;
  queue_draw();
}

void QuietButton::setTitleLineBreakMode(QuietLineBreakMode mode) {
  titleLineBreakMode_ = mode;
  queue_draw();
}

void QuietButton::setSecondary(bool value) {
  secondary_ = value;
  queue_draw();
}

void QuietButton::setTitle(const Glib::ustring& title) {
  if (title_ == title) return;
  // Title, image and image position change the intrinsic size, so they queue a resize; alignment
  // and colours only redraw.
  title_ = title;
  queue_resize();
}

void QuietButton::setImage(const Glib::RefPtr<Gdk::Paintable>& image) {
  if (image_ == image) return;
  image_ = image;
  queue_resize();
}

void QuietButton::setImagePosition(QuietImagePosition position) {
  if (imagePosition_ == position) return;
  imagePosition_ = position;
  queue_resize();
}

void QuietButton::setAlignment(QuietTextAlignment alignment) {
  alignment_ = alignment;
  queue_draw();
}

void QuietButton::setOn(bool on) {
  if (on_ == on) return;
  on_ = on;
  // Keeps the accessible pressed state in step with `on_`.
  gtk_accessible_update_state(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_STATE_PRESSED,
                              on ? GTK_ACCESSIBLE_TRISTATE_TRUE : GTK_ACCESSIBLE_TRISTATE_FALSE, -1);
  queue_draw();
}

void QuietButton::setEnabled(bool enabled) {
  set_sensitive(enabled);
  // Clearing hover and tracking stops a re-enabled button from showing a stale press or hover.
  if (!enabled) {
    trackingPress_ = false;
    hovering_ = false;
  }
  queue_draw();
}

void QuietButton::highlight(bool flag) {
  highlighted_ = flag;
  queue_draw();
}

void QuietButton::setFont(const std::optional<Pango::FontDescription>& font) {
  font_ = font;
  queue_resize();
}

void QuietButton::setContentTintColor(const std::optional<QuietDynamicColor>& color) {
  contentTint_ = color;
  queue_draw();
}

void QuietButton::setIdentifier(const std::string& identifier) {
  identifier_ = identifier;
  set_name(identifier);
}

void QuietButton::setAccessibilityLabel(const Glib::ustring& label) {
  accessibilityLabel_ = label;
  gtk_accessible_update_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, label.c_str(), -1);
}

void QuietButton::setAccessibilityValue(const std::optional<Glib::ustring>& value) {
  accessibilityValue_ = value;
  if (value)
    gtk_accessible_update_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, value->c_str(), -1);
  else
    gtk_accessible_reset_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION);
}

void QuietButton::setFixedSize(std::optional<int> width, std::optional<int> height) {
  fixedWidth_ = width;
  fixedHeight_ = height;
  queue_resize();
}

Glib::RefPtr<Pango::Layout> QuietButton::titleLayout() const {
  // A fresh layout each call, using the set font or the 13-point default, on one line.
  auto layout = const_cast<QuietButton*>(this)->create_pango_layout(title_);
  layout->set_font_description(font_ ? *font_ : QuietUI::systemFont(13));
  layout->set_single_paragraph_mode(true);
  return layout;
}

QuietSize QuietButton::intrinsicContentSize() const {
  double titleWidth = 0;
  // The title is measured under the same condition that plan() uses for showing it.
  if (imagePosition_ != QuietImagePosition::imageOnly && !title_.empty()) {
    int w = 0, h = 0;
    titleLayout()->get_size(w, h);
    titleWidth = double(w) / PANGO_SCALE;
  }
  return QuietButtonLayout::intrinsicSize(static_cast<bool>(image_), imagePosition_, titleWidth);
}

Gtk::SizeRequestMode QuietButton::get_request_mode_vfunc() const { return Gtk::SizeRequestMode::CONSTANT_SIZE; }

void QuietButton::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural, int& minimum_baseline,
                                int& natural_baseline) const {
  checkMainThread("QuietButton::intrinsicContentSize");
  minimum_baseline = natural_baseline = -1;
  const QuietSize size = intrinsicContentSize();
  if (orientation == Gtk::Orientation::HORIZONTAL) {
    if (fixedWidth_) {
      minimum = natural = *fixedWidth_;
    } else {
      // Fixed sizes override the measured ones. The minimum width is 32, or the natural width if
      // smaller, so a natural 88 can squeeze to 32.
      natural = static_cast<int>(std::ceil(size.width));
      minimum = std::min(natural, 32);  // titles may be squeezed and truncate
    }
  } else {
    minimum = natural = fixedHeight_ ? *fixedHeight_ : static_cast<int>(size.height);
  }
}

QuietButtonPaintPlan QuietButton::paintPlan() const {
  QuietButtonPaintInput in;
  in.style = quietStyle();
  // `flipped` is always true because GTK's y grows downward.
  in.bounds = {double(get_width()), double(get_height())};
  in.flipped = true;
  in.appearance = QuietUI::effectiveAppearance(*this);
  in.enabled = isEnabled();
  in.highlighted = highlighted_;
  in.trackingPress = trackingPress_;
  in.hovering = hovering_;
  in.on = on_;
  in.invertsOnHover = invertsOnHover();
  in.secondary = secondary();
  if (contentTint_) in.contentTint = contentTint_->resolve(in.appearance);
  in.increasedContrast = QuietUI::increasedContrast();
  in.reducedMotion = QuietUI::reducedMotion();
  auto* window = dynamic_cast<const Gtk::Window*>(get_root());
  // The ring shows only while the window is showing focus visibly; a root that is not a window
  // counts as visible.
  in.firstResponder = is_focus() && (!window || window->get_focus_visible());
  in.imagePosition = imagePosition_;
  in.hasImageObject = static_cast<bool>(image_);
  if (image_) {
    // An image without an intrinsic size is treated as 16 on that side.
    in.imageSize = {image_->get_intrinsic_width() > 0 ? double(image_->get_intrinsic_width()) : 16.0,
                    image_->get_intrinsic_height() > 0 ? double(image_->get_intrinsic_height()) : 16.0};
  }
  in.titleNotEmpty = !title_.empty();
  if (in.titleNotEmpty) {
    int w = 0, h = 0;
    titleLayout()->get_size(w, h);
    in.titleWidth = double(w) / PANGO_SCALE;
    in.titleHeight = double(h) / PANGO_SCALE;
  }
  in.alignment = alignment_;
  return QuietButtonLayout::plan(in);
}

void QuietButton::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  checkMainThread("QuietButton::draw");
  paintButton(snapshot);
}

void QuietButton::paintButton(const Glib::RefPtr<Gtk::Snapshot>& snapshotRef) {
  GtkSnapshot* snapshot = snapshotRef->gobj();
  // The plan is built from the current allocation on each draw, and parts paint in plan order,
  // each over the one before.
  const QuietButtonPaintPlan plan = paintPlan();
  const QuietAppearance appearance = QuietUI::effectiveAppearance(*this);

  graphene_rect_t shapeRect = grect(plan.shape);
  if (!plan.fills.empty()) {
    std::vector<GdkRGBA> colours;
    for (const auto& fill : plan.fills) colours.push_back(crgba(fill));
    QuietUI::appendRoundedFill(snapshot, shapeRect, plan.radius, colours, get_scale_factor());
  }
  if (plan.outline) {
    // A 1-point stroke centred on the shape's edge.
    GskRoundedRect outer;
    // The rect is grown by 0.5 and given a 1-point inward border, so the stroke is centred on the
    // shape's edge.
    graphene_rect_t outerRect = grect(plan.shape.insetBy(-0.5));
    gsk_rounded_rect_init_from_rect(&outer, &outerRect, float(plan.radius + 0.5));
    const float widths[4] = {1, 1, 1, 1};
    const GdkRGBA c = crgba(*plan.outline);
    const GdkRGBA colors[4] = {c, c, c, c};
    gtk_snapshot_append_border(snapshot, &outer, widths, colors);
  }

  if (plan.image && image_) {
    // Tint: every pixel takes the content colour, keeping the image's coverage.
    QuietRGBA tint = plan.content;
    // A disabled button's 0.45 image alpha multiplies the content alpha.
    tint.alpha = plan.content.alpha * plan.imageAlpha;
    gtk_snapshot_save(snapshot);
    graphene_point_t origin = GRAPHENE_POINT_INIT(float(plan.image->x), float(plan.image->y));
    gtk_snapshot_translate(snapshot, &origin);
    QuietUI::appendTinted(snapshot, image_->gobj(), plan.image->width, plan.image->height, tint);
    gtk_snapshot_restore(snapshot);
  }

  if (plan.title) {
    auto layout = titleLayout();
    // The plan's width lets Pango ellipsize and align within the title box.
    layout->set_width(static_cast<int>(plan.title->width * PANGO_SCALE));
    switch (titleLineBreakMode()) {
      case QuietLineBreakMode::byTruncatingTail: layout->set_ellipsize(Pango::EllipsizeMode::END); break;
      case QuietLineBreakMode::byTruncatingMiddle: layout->set_ellipsize(Pango::EllipsizeMode::MIDDLE); break;
      case QuietLineBreakMode::byTruncatingHead: layout->set_ellipsize(Pango::EllipsizeMode::START); break;
      default: layout->set_ellipsize(Pango::EllipsizeMode::NONE); break;
    }
    // Left, justified and natural all draw left-aligned.
    switch (plan.titleAlignment) {
      case QuietTextAlignment::center: layout->set_alignment(Pango::Alignment::CENTER); break;
      case QuietTextAlignment::right: layout->set_alignment(Pango::Alignment::RIGHT); break;
      default: layout->set_alignment(Pango::Alignment::LEFT); break;
    }
    gtk_snapshot_save(snapshot);
    // The clip allows 2 points of slack above and below the title box for tall glyphs.
    graphene_rect_t clip = grect(*plan.title);
    clip.origin.y -= 2;
    clip.size.height += 4;
    // A clip only where the glyphs reach past the title's box: each kind of
    // clip is one more shader for the renderer to prepare on a first frame.
    Pango::Rectangle ink, logical;
    layout->get_pixel_extents(ink, logical);
    const graphene_rect_t inked = GRAPHENE_RECT_INIT(float(plan.title->x + ink.get_x()), float(plan.title->y + ink.get_y()),
                                                     float(ink.get_width()), float(ink.get_height()));
    const bool clipped = !graphene_rect_contains_rect(&clip, &inked);
    if (clipped) gtk_snapshot_push_clip(snapshot, &clip);
    graphene_point_t origin = GRAPHENE_POINT_INIT(float(plan.title->x), float(plan.title->y));
    gtk_snapshot_translate(snapshot, &origin);
    const GdkRGBA color = crgba(plan.content);
    gtk_snapshot_append_layout(snapshot, layout->gobj(), &color);
    if (clipped) gtk_snapshot_pop(snapshot);
    gtk_snapshot_restore(snapshot);
  }

  if (plan.checkMark) {
    const auto points = *plan.checkMark;
    // The check mark is always red, whatever the content colour.
    const QuietRGBA red = QuietPalette::red().resolve(appearance);
    graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, float(get_width()), float(get_height()));
    cairo_t* cr = gtk_snapshot_append_cairo(snapshot, &bounds);
    cairo_set_source_rgba(cr, red.red, red.green, red.blue, red.alpha);
    cairo_set_line_width(cr, 1.5);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_move_to(cr, points[0].x, points[0].y);
    cairo_line_to(cr, points[1].x, points[1].y);
    cairo_line_to(cr, points[2].x, points[2].y);
    cairo_stroke(cr);
    cairo_destroy(cr);
  }

  if (plan.focusRing) {
    GskRoundedRect ring;
    // The rect is grown by 1 and given a 2-point inward border, so the ring is centred on the
    // plan's focus-ring edge; the radius grows to match.
    graphene_rect_t ringRect = grect(plan.focusRing->insetBy(-1));
    gsk_rounded_rect_init_from_rect(&ring, &ringRect, float(plan.focusRingRadius + 1));
    const float widths[4] = {2, 2, 2, 2};
    const GdkRGBA c = crgba(QuietPalette::keyboardFocusIndicator().resolve(appearance));
    const GdkRGBA colors[4] = {c, c, c, c};
    gtk_snapshot_append_border(snapshot, &ring, widths, colors);
  }
}

// ---- QuietFloatingButton ----------------------------------------------------

QuietFloatingButton::QuietFloatingButton() {
  auto scroll = Gtk::EventControllerScroll::create();
  // The `false` connects ahead of the default handler, so the handler's answer decides
  // propagation.
  scroll->set_flags(Gtk::EventControllerScroll::Flags::BOTH_AXES);
  scroll->signal_scroll().connect(sigc::track_obj([this](double dx, double dy) { return scrollWheel(dx, dy); }, *this),
                                  false);
  add_controller(scroll);
}

QuietFloatingButton* QuietFloatingButton::withTitle(const Glib::ustring& title, std::function<void()> action) {
  auto* button = Gtk::make_managed<QuietFloatingButton>();
  button->setTitle(title);
  button->setAction(std::move(action));
  return button;
}

bool QuietFloatingButton::scrollWheel(double dx, double dy) {
  checkMainThread("QuietFloatingButton::scrollWheel");
  // Without a handler the scroll returns false and passes on. A copy is called so the handler may
  // replace itself.
  if (!onScroll_) return false;
  auto handler = onScroll_;
  handler(dx, dy);
  return true;
}

void QuietFloatingButton::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshotRef) {
  checkMainThread("QuietFloatingButton::draw");
  GtkSnapshot* snapshot = snapshotRef->gobj();
  double radius = 0;
  // The pill's surface fill and 0.7-point border go under the normal button painting.
  const QuietRect pill = QuietButtonLayout::floatingPill({double(get_width()), double(get_height())}, radius);
  graphene_rect_t rect = grect(pill);
  const QuietAppearance appearance = QuietUI::effectiveAppearance(*this);
  QuietUI::appendRoundedFill(snapshot, rect, radius, {crgba(QuietPalette::surface().resolve(appearance))},
                             get_scale_factor());
  // 0.7-point stroke centred on the pill's edge.
  GskRoundedRect outer;
  // The rect is grown by 0.35 and given a 0.7-point inward border, so the stroke centres on the
  // pill's edge.
  graphene_rect_t outerRect = grect(pill.insetBy(-0.35));
  gsk_rounded_rect_init_from_rect(&outer, &outerRect, float(radius + 0.35));
  const float widths[4] = {0.7f, 0.7f, 0.7f, 0.7f};
  const GdkRGBA c = crgba(QuietPalette::separator().resolve(appearance));
  const GdkRGBA colors[4] = {c, c, c, c};
  gtk_snapshot_append_border(snapshot, &outer, widths, colors);
  paintButton(snapshotRef);
}

// ---- QuietActionButton ------------------------------------------------------

QuietActionButton::QuietActionButton() { setAction([this] { invoke(); }); }

QuietActionButton* QuietActionButton::withTitle(const Glib::ustring& title) {
  auto* button = Gtk::make_managed<QuietActionButton>();
  button->setTitle(title);
  return button;
}

void QuietActionButton::setHandler(std::function<void()> handler) {
  handler_ = std::move(handler);
  // The action is set again so it still routes to invoke().
  setAction([this] { invoke(); });
}

void QuietActionButton::invoke() {
  checkMainThread("QuietActionButton::invoke");
  // A copy is called so the handler may replace `handler_` while it runs.
  if (handler_) {
    auto handler = handler_;  // the handler may replace itself
    handler();
  }
}

// ---- QuietFloatingControls, QuietColumn ------------------------------------

QuietFloatingControls::QuietFloatingControls(Gtk::Orientation orientation, int spacing)
    : Glib::ObjectBase("MrfQuietFloatingControls"), Gtk::Box(orientation, spacing) {}

Gtk::Widget* QuietFloatingControls::hitChild(double x, double y) const {
  // Only visible children count, and points in gaps between them hit nothing.
  if (!get_visible() || x < 0 || y < 0 || x >= get_width() || y >= get_height()) return nullptr;
  for (auto* child = const_cast<QuietFloatingControls*>(this)->get_first_child(); child;
       child = child->get_next_sibling()) {
    if (!child->get_visible()) continue;
    const Gtk::Allocation frame = child->get_allocation();
    if (x >= frame.get_x() && y >= frame.get_y() && x < frame.get_x() + frame.get_width() &&
        y < frame.get_y() + frame.get_height())
      return child;
  }
  return nullptr;
}

// Points outside every child are not part of this widget, so clicks there reach whatever lies
// beneath.
bool QuietFloatingControls::contains_vfunc(double x, double y) const {
  checkMainThread("QuietFloatingControls::hitTest");
  return hitChild(x, y) != nullptr;
}

QuietColumn::QuietColumn(int spacing) : Gtk::Box(Gtk::Orientation::VERTICAL, spacing) {}

// ---- QuietLabel -------------------------------------------------------------

QuietLabel::QuietLabel(const Glib::ustring& text) : Gtk::Label(text) {
  ensureAppearanceHook();
  applyAttributes();
}

void QuietLabel::setTextColor(const std::optional<QuietDynamicColor>& color) {
  color_ = color;
  applyAttributes();
}

void QuietLabel::setFont(const std::optional<Pango::FontDescription>& font) {
  font_ = font;
  applyAttributes();
}

void QuietLabel::root_vfunc() {
  Gtk::Label::root_vfunc();
  // Re-rooting can change the inherited appearance, so the colour is resolved again.
  applyAttributes();
}

void QuietLabel::applyAttributes() {
  // A fresh list each time replaces every attribute set before.
  PangoAttrList* list = pango_attr_list_new();
  if (font_) pango_attr_list_insert(list, pango_attr_font_desc_new(font_->gobj()));
  if (color_) {
    const QuietRGBA c = color_->resolve(QuietUI::effectiveAppearance(*this));
    // Maps 0..1 onto Pango's 16-bit channels, clamped: 0.5 → lround(32767.5) = 32768.
    auto channel = [](double v) { return static_cast<guint16>(std::lround(std::clamp(v, 0.0, 1.0) * 65535)); };
    pango_attr_list_insert(list, pango_attr_foreground_new(channel(c.red), channel(c.green), channel(c.blue)));
    pango_attr_list_insert(list, pango_attr_foreground_alpha_new(channel(c.alpha)));
  }
  gtk_label_set_attributes(gobj(), list);
  pango_attr_list_unref(list);
}

// ---- QuietImageView ---------------------------------------------------------

QuietImageView::QuietImageView() : Glib::ObjectBase("MrfQuietImageView") { ensureAppearanceHook(); }

void QuietImageView::setImage(const Glib::RefPtr<Gdk::Paintable>& image) {
  image_ = image;
  queue_draw();
}

void QuietImageView::setTint(const std::optional<QuietDynamicColor>& tint) {
  tint_ = tint;
  queue_draw();
}

void QuietImageView::setSize(int width, int height) {
  width_ = width;
  height_ = height;
  queue_resize();
}

void QuietImageView::setIdentifier(const std::string& identifier) {
  identifier_ = identifier;
  set_name(identifier);
}

void QuietImageView::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural,
                                   int& minimum_baseline, int& natural_baseline) const {
  minimum_baseline = natural_baseline = -1;
  // Always requests exactly the size set through setSize().
  minimum = natural = orientation == Gtk::Orientation::HORIZONTAL ? width_ : height_;
}

void QuietImageView::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshotRef) {
  checkMainThread("QuietImageView::draw");
  if (!image_) return;
  GtkSnapshot* snapshot = snapshotRef->gobj();
  // Without an intrinsic size, the set size stands in for it.
  const double iw = image_->get_intrinsic_width() > 0 ? image_->get_intrinsic_width() : width_;
  const double ih = image_->get_intrinsic_height() > 0 ? image_->get_intrinsic_height() : height_;
  // Fits the image inside the allocation, keeping its aspect, centred. Example: 32×16 in 16×16
  // gives factor 0.5, a 16×8 image, and origin (0, 4).
  const double factor = std::min(get_width() / std::max(iw, 1.0), get_height() / std::max(ih, 1.0));
  const double w = iw * factor, h = ih * factor;
  gtk_snapshot_save(snapshot);
  graphene_point_t origin = GRAPHENE_POINT_INIT(float((get_width() - w) / 2), float((get_height() - h) / 2));
  gtk_snapshot_translate(snapshot, &origin);
  if (tint_) {
    QuietUI::appendTinted(snapshot, image_->gobj(), w, h, tint_->resolve(QuietUI::effectiveAppearance(*this)));
  } else {
    gdk_paintable_snapshot(image_->gobj(), GDK_SNAPSHOT(snapshot), w, h);
  }
  gtk_snapshot_restore(snapshot);
}

// ---- QuietSurface -----------------------------------------------------------

QuietSurface::QuietSurface() : Glib::ObjectBase("MrfQuietSurface") {
  ensureAppearanceHook();
  // BinLayout gives each child the full allocation.
  set_layout_manager(Gtk::BinLayout::create());
  // A managed surface is disposed from the C side: release the children there.
  signal_destroy().connect([this] {
    while (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(gobj()))) gtk_widget_unparent(child);
  });
}

QuietSurface::~QuietSurface() {
  // The same unparenting for a surface destroyed from C++, if the widget still exists.
  if (GTK_IS_WIDGET(gobj()))
    while (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(gobj()))) gtk_widget_unparent(child);
}

void QuietSurface::append(Gtk::Widget& child) { child.set_parent(*this); }

void QuietSurface::remove(Gtk::Widget& child) {
  // Ignores a child whose parent is some other widget.
  if (child.get_parent() == this) child.unparent();
}

void QuietSurface::viewDidChangeEffectiveAppearance() {
  checkMainThread("QuietSurface::viewDidChangeEffectiveAppearance");
  queue_draw();
  // Children are redrawn directly, without going further down the tree.
  for (auto* child = get_first_child(); child; child = child->get_next_sibling()) child->queue_draw();
}

void QuietSurface::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  checkMainThread("QuietSurface::draw");
  graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, float(get_width()), float(get_height()));
  const GdkRGBA color = crgba(QuietPalette::surface().resolve(QuietUI::effectiveAppearance(*this)));
  gtk_snapshot_append_color(snapshot->gobj(), &color, &bounds);
  // The surface colour covers the whole bounds, then each child is drawn over it in sibling order.
  for (auto* child = get_first_child(); child; child = child->get_next_sibling()) snapshot_child(*child, snapshot);
}

}  // namespace mrf
