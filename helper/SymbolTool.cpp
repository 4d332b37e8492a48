// Build tool: renders symbolic SVG icons once, at the pixel sizes the
// interface draws them, into PNGs in GTK's pre-rendered symbolic form
// (black, coverage in alpha), so the application draws them through GTK's
// PNG loader and never loads an SVG renderer. Each one goes through GTK's own
// icon loader, as the application would load the SVG, so the pixels match.
//   mrf-symbols <svg folder> <out folder> <px>...
//     every "<name>-symbolic.svg" to <out>/<px>/<name>.symbolic.png
//   mrf-symbols --theme <theme> <out folder> <size>@<scale>... -- <icon name>...
//     the named icons of an icon theme, as a lookup at that size and scale
//     finds them, to <out>/<size × scale>/<icon name>.symbolic.png
#include "kit/SymbolNode.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

bool save(GdkPaintable* paintable, int pixels, const fs::path& file) {
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, GDK_SNAPSHOT(snapshot), pixels, pixels);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  bool saved = false;
  if (GskRenderNode* drawn = mrf::symbolTextureNode(node)) {
    GdkTexture* texture = gsk_texture_node_get_texture(drawn);
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    saved = gdk_texture_save_to_png(texture, file.c_str());
  }
  if (node) gsk_render_node_unref(node);
  if (!saved) std::fprintf(stderr, "mrf-symbols: cannot render %s\n", file.c_str());
  return saved;
}

int usage() {
  std::fprintf(stderr,
               "usage: mrf-symbols <svg folder> <out folder> <px>...\n"
               "       mrf-symbols --theme <theme> <out folder> <size>@<scale>... -- <icon name>...\n");
  return 2;
}

int renderFolder(const fs::path& source, const fs::path& out, const std::vector<int>& sizes) {
  const std::string suffix = "-symbolic.svg";
  std::error_code error;
  int rendered = 0;
  for (const auto& entry : fs::directory_iterator(source, error)) {
    const std::string file = entry.path().filename().string();
    if (file.size() <= suffix.size() || file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    const std::string name = file.substr(0, file.size() - suffix.size());
    GFile* svg = g_file_new_for_path(entry.path().c_str());
    for (int px : sizes) {
      GtkIconPaintable* icon = gtk_icon_paintable_new_for_file(svg, px, 1);
      const bool saved = save(GDK_PAINTABLE(icon), px, out / std::to_string(px) / (name + ".symbolic.png"));
      g_object_unref(icon);
      if (!saved) return 1;
      ++rendered;
    }
    g_object_unref(svg);
  }
  if (rendered == 0) {
    std::fprintf(stderr, "mrf-symbols: no symbolic SVG in %s\n", source.c_str());
    return 1;
  }
  return 0;
}

int renderTheme(const char* themeName, const fs::path& out, const std::vector<std::pair<int, int>>& sizes,
                const std::vector<std::string>& names) {
  GtkIconTheme* theme = gtk_icon_theme_new();
  gtk_icon_theme_set_theme_name(theme, themeName);
  int status = 0;
  for (const auto& name : names) {
    if (!gtk_icon_theme_has_icon(theme, name.c_str())) {
      std::fprintf(stderr, "mrf-symbols: theme %s has no icon %s\n", themeName, name.c_str());
      status = 1;
      break;
    }
    for (const auto& [size, scale] : sizes) {
      GtkIconPaintable* icon =
          gtk_icon_theme_lookup_icon(theme, name.c_str(), nullptr, size, scale, GTK_TEXT_DIR_NONE, GtkIconLookupFlags(0));
      const int px = size * scale;
      const bool saved = save(GDK_PAINTABLE(icon), px, out / std::to_string(px) / (name + ".symbolic.png"));
      g_object_unref(icon);
      if (!saved) status = 1;
    }
    if (status) break;
  }
  g_object_unref(theme);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Registers the render node types that snapshots build (gtk_init does, but needs a display).
  g_type_ensure(GSK_TYPE_TEXTURE_NODE);
  if (argc >= 2 && std::strcmp(argv[1], "--theme") == 0) {
    if (argc < 4) return usage();
    std::vector<std::pair<int, int>> sizes;
    std::vector<std::string> names;
    int i = 4;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
      int size = 0, scale = 0;
      if (std::sscanf(argv[i], "%d@%d", &size, &scale) != 2 || size < 1 || scale < 1) return usage();
      sizes.emplace_back(size, scale);
    }
    for (++i; i < argc; ++i) names.emplace_back(argv[i]);
    if (sizes.empty() || names.empty()) return usage();
    return renderTheme(argv[2], argv[3], sizes, names);
  }
  if (argc < 4) return usage();
  std::vector<int> sizes;
  for (int i = 3; i < argc; ++i) {
    const int px = std::atoi(argv[i]);
    if (px < 1) return usage();
    sizes.push_back(px);
  }
  return renderFolder(argv[1], argv[2], sizes);
}
