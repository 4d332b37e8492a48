// Build tool: draws the application's mark (a red rounded square with a
// white crescent and a dark dot, as on the local pages) into a hicolor theme
// folder, one PNG per usual size plus a scalable SVG, named after the
// application id so the desktop entry and the window find it by name; with a
// third argument, also the search editor's logo, the same mark as one PNG.
//   mrf-icons <hicolor folder> <icon name> [<logo png>]
#include <cairo-svg.h>
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int sizes[] = {16, 24, 32, 48, 64, 128, 256, 512};
// The editor shows the logo in a 90 by 40 box: twice the box's height keeps
// the square mark sharp at display scale 2.
constexpr int logoSide = 80;

// The mark in a square of side `side`.
void drawMark(cairo_t* cr, double side) {
  const double inset = side / 128.0;
  const double extent = side - 2 * inset;
  const double radius = extent * 0.22;
  cairo_new_sub_path(cr);
  cairo_arc(cr, inset + extent - radius, inset + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, inset + extent - radius, inset + extent - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, inset + radius, inset + extent - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, inset + radius, inset + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  cairo_pattern_t* fill = cairo_pattern_create_linear(0, 0, side, side);
  cairo_pattern_add_color_stop_rgb(fill, 0, 0xfd / 255.0, 0x4a / 255.0, 0x5b / 255.0);
  cairo_pattern_add_color_stop_rgb(fill, 1, 0xe3 / 255.0, 0x26 / 255.0, 0x48 / 255.0);
  cairo_set_source(cr, fill);
  cairo_fill(cr);

  // The crescent: a white disc, then the square's own gradient over a disc
  // moved up and to the right (no clip: SVG renderers differ on clip rules).
  cairo_arc(cr, side * 0.46, side * 0.56, side * 0.27, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_fill(cr);
  cairo_arc(cr, side * 0.585, side * 0.44, side * 0.235, 0, 2 * M_PI);
  cairo_set_source(cr, fill);
  cairo_fill(cr);
  cairo_pattern_destroy(fill);

  cairo_arc(cr, side * 0.43, side * 0.45, side * 0.04, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, 0x1f / 255.0, 0x1a / 255.0, 0x1c / 255.0);
  cairo_fill(cr);
}

bool check(cairo_status_t status, const fs::path& file) {
  if (status == CAIRO_STATUS_SUCCESS) return true;
  std::fprintf(stderr, "mrf-icons: %s: %s\n", file.c_str(), cairo_status_to_string(status));
  return false;
}

bool writePng(const fs::path& file, int size) {
  std::error_code error;
  fs::create_directories(file.parent_path(), error);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  drawMark(cr, size);
  cairo_destroy(cr);
  const bool written = check(cairo_surface_write_to_png(surface, file.c_str()), file);
  cairo_surface_destroy(surface);
  return written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: mrf-icons <hicolor folder> <icon name> [<logo png>]\n");
    return 2;
  }
  const fs::path root = argv[1];
  const std::string name = std::string(argv[2]);
  std::error_code error;
  for (int size : sizes) {
    const fs::path folder = root / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
    if (!writePng(folder / (name + ".png"), size)) return 1;
  }
  if (argc == 4 && !writePng(argv[3], logoSide)) return 1;
  const fs::path folder = root / "scalable" / "apps";
  fs::create_directories(folder, error);
  const fs::path file = folder / (name + ".svg");
  cairo_surface_t* surface = cairo_svg_surface_create(file.c_str(), 128, 128);
  cairo_t* cr = cairo_create(surface);
  drawMark(cr, 128);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  const bool written = check(cairo_surface_status(surface), file);
  cairo_surface_destroy(surface);
  return written ? 0 : 1;
}
