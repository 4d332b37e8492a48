/*
 * Implements the kit's shared services. These are appearance tags on widgets and their
 * propagation, accessibility flags with test overrides, symbol images loaded from the bundled icon
 * folder, and rasterised rounded fills and tinted images for snapshots. Symbols, window-button
 * symbols and fills each go through an LRU cache bounded in entries and bytes. Tinted textures are
 * cached on their source texture instead. A platform appearance change reaches every toplevel
 * through propagateAppearance before the kit's own signal fires.
 */
#include "kit/QuietUI.h"

#include "kit/QuietButton.h"
#include "kit/QuietKitInternal.h"
#include "kit/SymbolNode.h"
#include "platform/Files.h"
#include "platform/gui/Appearance.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <list>
#include <mutex>
#include <unordered_map>

namespace mrf {

using kit_internal::checkMainThread;

namespace {

// Widget data key for a forced appearance: 1 means light, 2 means dark, and 0 or absent means
// none.
constexpr const char* appearanceKey = "mrf-quiet-appearance";

// An LRU limited in entries and in bytes, as the platform's evicting cache.
// An entry larger than the whole byte limit is not kept.
template <typename Value, std::size_t limit, std::size_t byteLimit>
struct LruCache {
  // bytes is the caller's estimate of the value's memory; it is not measured here.
  struct Entry {
    std::string key;
    Value value;
    std::size_t bytes;
  };
  std::list<Entry> entries;  // most recent first
  // Maps each key to its node in entries; list iterators stay valid across splice, so moving an
  // entry to the front leaves the map untouched.
  std::unordered_map<std::string, typename std::list<Entry>::iterator> index;
  std::size_t bytes = 0;

  Value find(const std::string& key) {
    auto it = index.find(key);
    // A miss returns a default Value, an empty RefPtr for every cache here, which callers test as
    // false.
    if (it == index.end()) return {};
    entries.splice(entries.begin(), entries, it->second);
    return it->second->value;
  }
  void store(const std::string& key, const Value& value, std::size_t size) {
    // An existing entry for the key is removed first, even when the new value is then rejected for
    // its size.
    if (auto it = index.find(key); it != index.end()) {
      bytes -= it->second->bytes;
      entries.erase(it->second);
      index.erase(it);
    }
    if (size > byteLimit) return;
    entries.push_front({key, value, size});
    index[key] = entries.begin();
    bytes += size;
    // Evicts from the least recent end until both limits hold; with a limit of 16, storing a 17th
    // entry drops the oldest.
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

struct SymbolCache : LruCache<Glib::RefPtr<Gdk::Paintable>, QuietUI::symbolCacheLimit, QuietUI::symbolCacheBytes> {
  // The window buttons' few symbols, apart from ours.
  LruCache<Glib::RefPtr<Gdk::Paintable>, 16, 64 * 1024> window;
  // Counts lookups that missed the main cache, including those that then fail to load;
  // symbolQueries reads it back.
  std::size_t queries = 0;
  std::filesystem::path folder;
  // Tells an explicitly set empty folder apart from a folder not yet chosen.
  bool folderSet = false;
};

SymbolCache& symbolCache() {
  static std::once_flag once;
  static SymbolCache* cache = nullptr;
  std::call_once(once, [] { cache = new SymbolCache(); });
  return *cache;
}

// When set, these replace the values read from the GTK settings; nullopt goes back to reading the
// settings.
std::optional<bool> reducedMotionOverride;
std::optional<bool> increasedContrastOverride;

sigc::signal<void()>& appearanceSignal() {
  static sigc::signal<void()> signal;
  return signal;
}

void addFolderToIconTheme(const std::filesystem::path& folder) {
  // An empty folder, a missing display, or a folder already on the search path adds nothing, so
  // repeated calls add a folder only once.
  if (folder.empty()) return;
  auto display = Gdk::Display::get_default();
  if (!display) return;
  auto theme = Gtk::IconTheme::get_for_display(display);
  for (const auto& existing : theme->get_search_path())
    if (existing == folder.string()) return;
  theme->add_search_path(folder.string());
}

std::filesystem::path defaultSymbolFolder() {
  const auto bundle = files::bundleOfExecutable();
  // Without a bundle there is no default folder, and symbol lookups then return empty.
  if (bundle.empty()) return {};
  return files::bundleResources(bundle) / "icons";
}

int displayScale() {
  int scale = 1;
  // Takes the largest scale across all monitors, at least 1; with no display the scale stays 1.
  if (auto display = Gdk::Display::get_default()) {
    auto monitors = display->get_monitors();
    for (guint i = 0; i < monitors->get_n_items(); ++i) {
      auto monitor = std::dynamic_pointer_cast<Gdk::Monitor>(monitors->get_object(i));
      if (monitor) scale = std::max(scale, monitor->get_scale_factor());
    }
  }
  return scale;
}

// `<folder>/<pixels>/<name>.symbolic.png`, which the build renders (app/Bundle.cmake)
// in GTK's pre-rendered symbolic form; empty when there is none.
std::filesystem::path prerenderedSymbol(const std::filesystem::path& folder, const std::string& name, int pixels) {
  // Refusing '/' and a leading '.' keeps the name a plain file name inside folder.
  if (folder.empty() || name.empty() || name.find('/') != std::string::npos || name.front() == '.') return {};
  auto file = folder / std::to_string(pixels) / (name + ".symbolic.png");
  std::error_code error;
  // Errors from the check are swallowed, so any failure counts as no file.
  return std::filesystem::is_regular_file(file, error) ? file : std::filesystem::path();
}

}  // namespace

void kit_internal::ensureAppearanceHook() {
  // Connects only once; later calls return at once.
  static bool hooked = false;
  if (hooked) return;
  hooked = true;
  Appearance::shared().signalChanged().connect([] {
    // Every toplevel is updated before listeners of the kit's signal run, so those listeners
    // already see the new appearance in the widgets.
    for (Gtk::Window* window : Gtk::Window::list_toplevels()) QuietUI::propagateAppearance(*window);
    appearanceSignal().emit();
  });
}

// ---- QuietUI ----------------------------------------------------------------

QuietDynamicColor QuietUI::fixed(const QuietRGBA& rgba) { return QuietDynamicColor{"fixed", rgba, rgba}; }

// Reads only this widget's own tag, never an ancestor's.
std::optional<QuietAppearance> QuietUI::forcedAppearance(const Gtk::Widget& widget) {
  const auto value = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(const_cast<GtkWidget*>(widget.gobj())), appearanceKey));
  if (value == 1) return QuietAppearance::light;
  if (value == 2) return QuietAppearance::dark;
  return std::nullopt;
}

QuietAppearance QuietUI::effectiveAppearance(const Gtk::Widget& widget) {
  // The nearest tagged widget wins, starting with the widget itself: a light tag below a dark one
  // gives light. With no tag anywhere, the shared platform appearance decides.
  for (GtkWidget* w = const_cast<GtkWidget*>(widget.gobj()); w; w = gtk_widget_get_parent(w)) {
    const auto value = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(w), appearanceKey));
    if (value == 1) return QuietAppearance::light;
    if (value == 2) return QuietAppearance::dark;
  }
  return Appearance::shared().isDark() ? QuietAppearance::dark : QuietAppearance::light;
}

void QuietUI::setAppearance(Gtk::Widget& widget, std::optional<QuietAppearance> appearance) {
  checkMainThread("QuietUI::setAppearance");
  // Storing 0 for nullopt reads back like an absent tag, which clears the override.
  const int value = !appearance ? 0 : (*appearance == QuietAppearance::dark ? 2 : 1);
  // When the tag is unchanged, the subtree is not redrawn.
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

void QuietUI::propagateAppearance(Gtk::Widget& root) {
  // Appearance-aware widgets handle the change themselves, while others just redraw; the children
  // are then visited depth-first either way.
  if (auto* aware = dynamic_cast<QuietAppearanceAware*>(&root)) aware->viewDidChangeEffectiveAppearance();
  else root.queue_draw();
  for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) propagateAppearance(*child);
}

sigc::signal<void()>& QuietUI::signalAppearanceChanged() {
  kit_internal::ensureAppearanceHook();
  return appearanceSignal();
}

bool QuietUI::reducedMotion() {
  if (reducedMotionOverride) return *reducedMotionOverride;
  auto settings = Gtk::Settings::get_default();
  // With no settings object the answer is false; otherwise reduced motion means animations are
  // turned off.
  return settings && !settings->property_gtk_enable_animations().get_value();
}

bool QuietUI::increasedContrast() {
  if (increasedContrastOverride) return *increasedContrastOverride;
  auto settings = Gtk::Settings::get_default();
  if (!settings) return false;
  const Glib::ustring theme = settings->property_gtk_theme_name().get_value();
  // A case-insensitive substring match on the theme name, so "HighContrastInverse" counts too.
  return theme.lowercase().find("highcontrast") != Glib::ustring::npos;
}

void QuietUI::overrideAccessibility(std::optional<bool> reduced, std::optional<bool> increased) {
  reducedMotionOverride = reduced;
  increasedContrastOverride = increased;
}

void QuietUI::setSymbolFolder(const std::filesystem::path& folder) {
  auto& cache = symbolCache();
  cache.folder = folder;
  cache.folderSet = true;
  // Both caches are emptied because their keys leave out the folder; otherwise images loaded from
  // the old folder would still be returned.
  cache.clear();
  cache.window.clear();
  addFolderToIconTheme(folder);
}

std::filesystem::path QuietUI::symbolFolder() {
  auto& cache = symbolCache();
  // The default folder is chosen only on first use; setSymbolFolder replaces it at any time.
  if (!cache.folderSet) {
    cache.folder = defaultSymbolFolder();
    cache.folderSet = true;
    addFolderToIconTheme(cache.folder);
  }
  return cache.folder;
}

Glib::RefPtr<Gdk::Paintable> QuietUI::symbol(const std::string& name, double size) {
  checkMainThread("QuietUI::symbol");
  auto& cache = symbolCache();
  // Keys come from the requested size, so 13.2 and 14 are separate entries even though both render
  // at 14 pixels.
  const std::string key = QuietPalette::symbolKey(name, size);
  // Failed lookups store nothing, so a missing symbol is searched for again on every call.
  if (auto hit = cache.find(key)) return hit;
  ++cache.queries;
  const auto folder = symbolFolder();
  // Only names of our own icon set; a name with a path separator is never one.
  if (folder.empty() || name.empty() || name.find('/') != std::string::npos || name.front() == '.') return {};
  const auto file = folder / (name + "-symbolic.svg");
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return {};
  // Pixels round up: size 13.2 gives 14, and with scale 2 the pre-rendered file is looked for at
  // 28 pixels.
  const int pixels = std::max(1, static_cast<int>(std::ceil(size)));
  const int scale = displayScale();
  // The build's rendering at exactly this size reads through GTK's PNG
  // loader; only a size it lacks loads the SVG (and with it an SVG renderer).
  const auto rendered = prerenderedSymbol(folder / "symbolic", name, pixels * scale);
  auto paintable = Gtk::IconPaintable::create(Gio::File::create_for_path((rendered.empty() ? file : rendered).string()),
                                              pixels, scale);
  if (!paintable) return {};
  Glib::RefPtr<Gdk::Paintable> image = paintable;
  // What its texture holds once drawn: four bytes a device pixel.
  const auto side = static_cast<std::size_t>(pixels) * static_cast<std::size_t>(scale);
  // The cost is the full device-pixel square at four bytes a pixel: 28x28 gives 3136 bytes.
  cache.store(key, image, side * side * 4);
  return image;
}

Glib::RefPtr<Gdk::Paintable> QuietUI::windowSymbol(const std::string& theme, const std::string& iconName, int size,
                                                   int scale) {
  checkMainThread("QuietUI::windowSymbol");
  auto& cache = symbolCache().window;
  // The theme name becomes a folder, so '/' and a leading '.' are refused; the icon name is
  // checked inside prerenderedSymbol.
  if (theme.empty() || theme.find('/') != std::string::npos || theme.front() == '.') return {};
  const int pixels = std::max(1, size) * std::max(1, scale);
  // Size 16 at scale 2 gives pixels 32, the key "<theme>/<icon>@32" and the file
  // <folder>/window/<theme>/32/<icon>.symbolic.png.
  const std::string key = theme + "/" + iconName + "@" + std::to_string(pixels);
  if (auto hit = cache.find(key)) return hit;
  const auto folder = symbolFolder();
  if (folder.empty()) return {};
  const auto file = prerenderedSymbol(folder / "window" / theme, iconName, pixels);
  if (file.empty()) return {};
  Glib::RefPtr<Gdk::Paintable> image =
      Gtk::IconPaintable::create(Gio::File::create_for_path(file.string()), std::max(1, size), std::max(1, scale));
  if (!image) return {};
  // A 32x32 image costs 4096 bytes, so this cache holds sixteen of them within its 64 KiB.
  cache.store(key, image, static_cast<std::size_t>(pixels) * static_cast<std::size_t>(pixels) * 4);
  return image;
}

namespace {

using FillCache = LruCache<Glib::RefPtr<Gdk::Texture>, QuietUI::fillCacheLimit, QuietUI::fillCacheBytes>;

FillCache& fillCache() {
  static FillCache cache;
  return cache;
}

std::string colourKey(const GdkRGBA& c) {
  char text[64];
  // Channels are printed to four decimals, so colours that print the same share a key.
  std::snprintf(text, sizeof text, "%.4f,%.4f,%.4f,%.4f", c.red, c.green, c.blue, c.alpha);
  return text;
}

Glib::RefPtr<Gdk::Texture> roundedFillTexture(double width, double height, double radius,
                                              const std::vector<GdkRGBA>& colours, int scale) {
  auto& cache = fillCache();
  // std::to_string prints six decimals, so sizes and radii that print the same share an entry.
  std::string key = std::to_string(width) + "x" + std::to_string(height) + "r" + std::to_string(radius) + "@" +
                    std::to_string(scale);
  for (const auto& c : colours) key += ";" + colourKey(c);
  if (auto hit = cache.find(key)) return hit;
  // Device pixels round up: a 40.5-wide rectangle at scale 2 gives 81, and the cairo_scale below
  // maps 40.5 logical units onto exactly 81 pixels.
  const int pw = std::max(1, static_cast<int>(std::ceil(width * scale)));
  const int ph = std::max(1, static_cast<int>(std::ceil(height * scale)));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, double(pw) / width, double(ph) / height);
  // The radius is clamped to half the shorter side: 80x24 with radius 20 is drawn with radius 12,
  // which gives fully round ends.
  const double r = std::clamp(radius, 0.0, std::min(width, height) / 2);
  cairo_new_sub_path(cr);
  cairo_arc(cr, width - r, r, r, -G_PI / 2, 0);
  cairo_arc(cr, width - r, height - r, r, 0, G_PI / 2);
  cairo_arc(cr, r, height - r, r, G_PI / 2, G_PI);
  cairo_arc(cr, r, r, r, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
  // fill_preserve keeps the path, so each colour is painted over the same shape in list order,
  // later colours over earlier ones.
  for (const auto& c : colours) {
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
    cairo_fill_preserve(cr);
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  // The pixels are copied out before the surface is destroyed; the byte count covers whole rows,
  // padding included.
  GBytes* bytes = g_bytes_new(cairo_image_surface_get_data(surface), static_cast<gsize>(stride) * ph);
  cairo_surface_destroy(surface);
  // Cairo's ARGB32 is premultiplied B, G, R, A in memory on little-endian machines.
  auto texture = Glib::wrap(
      gdk_memory_texture_new(pw, ph, G_BYTE_ORDER == G_LITTLE_ENDIAN ? GDK_MEMORY_B8G8R8A8_PREMULTIPLIED
                                                                      : GDK_MEMORY_A8R8G8B8_PREMULTIPLIED,
                             bytes, static_cast<gsize>(stride)));
  g_bytes_unref(bytes);
  // The cost is stride times rows, the same bytes the texture was given.
  cache.store(key, texture, static_cast<std::size_t>(stride) * static_cast<std::size_t>(ph));
  return texture;
}

GdkTexture* tintedTexture(GdkTexture* source, const QuietRGBA& colour) {
  const std::string key = "mrf-tinted-" + colourKey(GdkRGBA{float(colour.red), float(colour.green),
                                                             float(colour.blue), float(colour.alpha)});
  // A tint already made for this colour hangs off the source as object data and is returned as it
  // is; the source owns it, so the caller takes no reference.
  if (auto* hit = static_cast<GdkTexture*>(g_object_get_data(G_OBJECT(source), key.c_str()))) return hit;
  const int w = gdk_texture_get_width(source);
  const int h = gdk_texture_get_height(source);
  const gsize stride = static_cast<gsize>(w) * 4;
  // Downloads come as premultiplied B, G, R, A bytes (GDK_MEMORY_DEFAULT).
  std::vector<guchar> pixels(stride * static_cast<gsize>(h));
  gdk_texture_download(source, pixels.data(), stride);
  const double red = std::clamp(colour.red, 0.0, 1.0), green = std::clamp(colour.green, 0.0, 1.0),
               blue = std::clamp(colour.blue, 0.0, 1.0), alpha = std::clamp(colour.alpha, 0.0, 1.0);
  for (gsize i = 0; i < pixels.size(); i += 4) {
    // Only the source's coverage survives: the new alpha is its alpha times the colour's, written
    // premultiplied. An alpha byte of 255, with red 1.0 and colour alpha 0.5, gives a = 0.5 and
    // bytes red 128, alpha 128.
    const double a = pixels[i + 3] / 255.0 * alpha;
    pixels[i] = static_cast<guchar>(std::lround(blue * a * 255));
    pixels[i + 1] = static_cast<guchar>(std::lround(green * a * 255));
    pixels[i + 2] = static_cast<guchar>(std::lround(red * a * 255));
    pixels[i + 3] = static_cast<guchar>(std::lround(a * 255));
  }
  GBytes* bytes = g_bytes_new(pixels.data(), pixels.size());
  GdkTexture* tinted = gdk_memory_texture_new(w, h, GDK_MEMORY_DEFAULT, bytes, stride);
  g_bytes_unref(bytes);
  // The source owns the tinted texture and unrefs it when the source is finalised or the same key
  // is set again.
  g_object_set_data_full(G_OBJECT(source), key.c_str(), tinted, g_object_unref);
  return tinted;
}

}  // namespace

void QuietUI::appendRoundedFill(GtkSnapshot* snapshot, const graphene_rect_t& rect, double radius,
                                const std::vector<GdkRGBA>& colours, int scale) {
  // An empty rectangle or an empty colour list draws nothing.
  if (rect.size.width <= 0 || rect.size.height <= 0 || colours.empty()) return;
  auto texture = roundedFillTexture(rect.size.width, rect.size.height, radius, colours, std::max(1, scale));
  gtk_snapshot_append_texture(snapshot, texture->gobj(), &rect);
}

void QuietUI::appendTinted(GtkSnapshot* snapshot, GdkPaintable* image, double width, double height,
                           const QuietRGBA& colour) {
  // Our symbols draw as one texture node: that texture is tinted once. Any
  // other image goes through a colour matrix.
  GtkSnapshot* probe = gtk_snapshot_new();
  // Drawing into a throwaway snapshot exposes the node the paintable produces, and that node
  // decides which path below is taken.
  gdk_paintable_snapshot(image, GDK_SNAPSHOT(probe), width, height);
  GskRenderNode* node = gtk_snapshot_free_to_node(probe);
  // A theme's symbolic icon comes recoloured in its own colour matrix: its
  // texture's coverage is all that counts here.
  if (GskRenderNode* drawn = symbolTextureNode(node)) {
    graphene_rect_t bounds;
    gsk_render_node_get_bounds(drawn, &bounds);
    gtk_snapshot_append_texture(snapshot, tintedTexture(gsk_texture_node_get_texture(drawn), colour), &bounds);
  } else if (node) {
    graphene_matrix_t matrix;
    // Only the last entry is non-zero: output alpha is input alpha times the colour's alpha, and
    // the offset sets red, green and blue to the colour for every pixel.
    const float values[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, float(colour.alpha)};
    graphene_matrix_init_from_float(&matrix, values);
    graphene_vec4_t offset;
    graphene_vec4_init(&offset, float(colour.red), float(colour.green), float(colour.blue), 0);
    gtk_snapshot_push_color_matrix(snapshot, &matrix, &offset);
    gtk_snapshot_append_node(snapshot, node);
    gtk_snapshot_pop(snapshot);
  }
  // The probe node is released in every case; appending it takes a reference of its own.
  if (node) gsk_render_node_unref(node);
}

void QuietUI::configure(QuietButton& button, const std::optional<std::string>& symbolName, double size) {
  checkMainThread("QuietUI::configure");
  // Not bordered and without the platform's focus ring: the kit paints both.
  button.setFont(systemFont(13));
  button.setContentTintColor(QuietPalette::label());
  if (!button.title().empty()) button.setAccessibilityLabel(button.title());
  // A symbol that cannot be loaded is passed on as an empty image.
  if (symbolName) button.setImage(symbol(*symbolName, size));
}

Pango::FontDescription QuietUI::systemFont(double size, Pango::Weight weight) {
  Pango::FontDescription font("Noto Sans CJK SC, Noto Sans, Cantarell, sans-serif");
  // The absolute size is in device units times PANGO_SCALE: 13 gives 13312.
  font.set_absolute_size(size * PANGO_SCALE);
  font.set_weight(weight);
  return font;
}

Pango::FontDescription QuietUI::monospacedFont(double size) {
  Pango::FontDescription font("Noto Sans Mono CJK SC, DejaVu Sans Mono, monospace");
  font.set_absolute_size(size * PANGO_SCALE);
  return font;
}

// These counters read only the main symbol cache; the window-button cache is not included.
std::size_t QuietUI::cachedSymbolCount() { return symbolCache().entries.size(); }

bool QuietUI::isSymbolCached(const std::string& name, double size) {
  return symbolCache().index.count(QuietPalette::symbolKey(name, size)) > 0;
}

std::size_t QuietUI::symbolQueries() { return symbolCache().queries; }

std::size_t QuietUI::cachedSymbolBytes() { return symbolCache().bytes; }

std::size_t QuietUI::cachedFillCount() { return fillCache().entries.size(); }

std::size_t QuietUI::cachedFillBytes() { return fillCache().bytes; }

// Leaves the window-button cache and the query count as they are.
void QuietUI::clearSymbolCache() { symbolCache().clear(); }

}  // namespace mrf
