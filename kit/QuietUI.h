#pragma once
// Kit-wide helpers: dynamic colours, appearance, the symbol-image cache and the
// drawing helpers. Main thread only.
#include "kit/QuietPalette.h"

#include <gtkmm.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace mrf {

class QuietButton;

// Kit-wide helpers; never instantiated.
struct QuietUI {
  QuietUI() = delete;

  static const QuietDynamicColor& red() { return QuietPalette::red(); }
  static const QuietDynamicColor& surface() { return QuietPalette::surface(); }
  static const QuietDynamicColor& well() { return QuietPalette::well(); }
  // A colour that is the same in both appearances (white content tints and such).
  static QuietDynamicColor fixed(const QuietRGBA& rgba);

  // The appearance a widget is drawn in: the nearest forced appearance on it or
  // an ancestor (setAppearance), else the application's (platform Appearance).
  static QuietAppearance effectiveAppearance(const Gtk::Widget& widget);
  // Forces (or with none, clears) the appearance of a widget and its subtree and
  // re-resolves the colours there.
  static void setAppearance(Gtk::Widget& widget, std::optional<QuietAppearance> appearance);
  static std::optional<QuietAppearance> forcedAppearance(const Gtk::Widget& widget);
  static Gdk::RGBA resolve(const QuietDynamicColor& color, const Gtk::Widget& widget);
  static Gdk::RGBA rgba(const QuietRGBA& color);

  // Re-resolves dynamic colours in a subtree: kit views refresh their surfaces,
  // every widget is redrawn. Runs over every toplevel when the application's
  // appearance changes.
  static void propagateAppearance(Gtk::Widget& root);
  // Emitted after the application's appearance changed and every toplevel was
  // refreshed.
  static sigc::signal<void()>& signalAppearanceChanged();

  // Accessibility settings the painter honours (GtkSettings gtk-enable-animations
  // off counts as reduced motion; a high-contrast theme as increased contrast).
  static bool reducedMotion();
  static bool increasedContrast();
  static void overrideAccessibility(std::optional<bool> reducedMotion, std::optional<bool> increasedContrast);

  // Folder of our symbolic icons ("<name>-symbolic.svg", with the build's
  // renderings of them in symbolic/<px>/ and the window buttons' in
  // window/<theme>/<px>/). Defaults to the bundle's Contents/Resources/icons; added to
  // the display's icon theme.
  static void setSymbolFolder(const std::filesystem::path& folder);
  static std::filesystem::path symbolFolder();

  // The symbol `name` at `size` points, from the symbol cache; none when we
  // have no such symbol (nothing is cached then). Read from the build's PNG
  // at exactly that many device pixels when there is one, else from the SVG.
  static Glib::RefPtr<Gdk::Paintable> symbol(const std::string& name, double size);
  // The window buttons' symbol `iconName` (window-close-symbolic, …) of the
  // icon theme `theme` at `size` pixels and `scale`, as the build pre-rendered
  // it; none when the build made none for that theme and size.
  static Glib::RefPtr<Gdk::Paintable> windowSymbol(const std::string& theme, const std::string& iconName, int size,
                                                   int scale);
  // Gives a button the kit's plain look; with a symbol name, also its image
  // (which may be none, clearing it).
  static void configure(QuietButton& button, const std::optional<std::string>& symbol = std::nullopt, double size = 15);

  // Drawing helpers that keep to the renderer's plain texture shader, so a
  // window's first frame prepares as few shaders as it can (each costs a
  // compile where the GPU is emulated):
  // `colours` painted in turn over a rectangle with round corners, drawn from
  // a cached texture at the widget's `scale`;
  static void appendRoundedFill(GtkSnapshot* snapshot, const graphene_rect_t& rect, double radius,
                                const std::vector<GdkRGBA>& colours, int scale);
  // `image` at width × height, every pixel in `colour` with the image's
  // coverage times the colour's alpha (from a tinted copy of the image's
  // texture, kept with that texture).
  static void appendTinted(GtkSnapshot* snapshot, GdkPaintable* image, double width, double height,
                           const QuietRGBA& colour);

  // System font of the kit (size in points; weight as Pango weight).
  static Pango::FontDescription systemFont(double size, Pango::Weight weight = Pango::Weight::NORMAL);
  static Pango::FontDescription monospacedFont(double size);

  // Cache introspection for tests and diagnostics.
  static std::size_t cachedSymbolCount();
  static bool isSymbolCached(const std::string& name, double size);
  static std::size_t symbolQueries();  // lookups that reached the icon folder
  static void clearSymbolCache();
  static std::size_t cachedSymbolBytes();
  static std::size_t cachedFillCount();
  static std::size_t cachedFillBytes();

  // Limits of the symbol and fill caches, in entries and in the bytes of their pixels.
  static constexpr std::size_t symbolCacheLimit = 64;
  static constexpr std::size_t symbolCacheBytes = 4 * 1024 * 1024;
  static constexpr std::size_t fillCacheLimit = 256;
  static constexpr std::size_t fillCacheBytes = 8 * 1024 * 1024;
};

}  // namespace mrf
