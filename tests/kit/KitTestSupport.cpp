/*
 * Helpers for rendering kit widgets in tests: GTK warnings, criticals and errors become test
 * failures, and the helpers wait on the main loop for a window to map or a widget to draw its
 * frames. A widget is drawn offscreen through a cairo renderer into a texture. Rendering downloads
 * that texture's premultiplied BGRA bytes and answers pixel, mean and marked-pixel queries in
 * un-premultiplied colour. renderToPng saves such a draw under the build folder. DecorationLayout
 * swaps the window-button layout setting for a scope.
 */
#include "tests/kit/KitTestSupport.h"

#include "tests/support/MainLoop.h"
#include "tests/support/SourceTree.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace mrf::kittest {

namespace {
int problems = 0;

GLogWriterOutput writer(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  // Each warning, critical or error is counted and reported with its MESSAGE field, and is still
  // passed on to the default writer so the log keeps it.
  if (level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR)) {
    ++problems;
    std::string message;
    for (gsize i = 0; i < count; ++i)
      if (std::string(fields[i].key) == "MESSAGE") message = static_cast<const char*>(fields[i].value);
    ADD_FAILURE() << "GTK logged a problem: " << message;
  }
  return g_log_writer_default(level, fields, count, nullptr);
}

// Draws at the widget's current size. Returns null when the snapshot holds no node, that is before
// the widget's first frame. The caller owns the returned texture.
GdkTexture* renderTexture(Gtk::Widget& widget) {
  const int width = widget.get_width();
  const int height = widget.get_height();
  auto paintable = Gtk::WidgetPaintable::create(widget);
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(GDK_PAINTABLE(paintable->gobj()), GDK_SNAPSHOT(snapshot), width, height);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  if (!node) return nullptr;
  GskRenderer* renderer = gsk_cairo_renderer_new();
  gsk_renderer_realize(renderer, nullptr, nullptr);
  graphene_rect_t viewport = GRAPHENE_RECT_INIT(0, 0, float(width), float(height));
  GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &viewport);
  gsk_renderer_unrealize(renderer);
  g_object_unref(renderer);
  gsk_render_node_unref(node);
  return texture;
}
}  // namespace

void prepareKit() {
  // The gtkmm setup and the log writer are installed once per process, while the symbol folder is
  // reset on every call.
  static bool once = false;
  if (!once) {
    once = true;
    Gtk::init_gtkmm_internals();
    g_log_set_writer_func(&writer, nullptr, nullptr);
  }
  QuietUI::setSymbolFolder(test::resourcePath("icons"));
}

int loggedProblems() { return problems; }

void settle(int milliseconds) { test::runFor(std::chrono::milliseconds(milliseconds)); }

void showAndSettle(Gtk::Window& window) {
  window.present();
  // Waits up to five seconds for the window to be mapped with a width, then runs the loop 120 ms
  // more.
  test::runUntil([&] { return window.get_mapped() && window.get_width() > 0; }, std::chrono::seconds(5));
  settle(120);
}

void awaitFrame(Gtk::Widget& widget) {
  auto frames = std::make_shared<int>(0);
  // The callback stays installed while it returns true, and is removed on the second frame when
  // the count reaches 2. The shared counter stays alive even if the wait times out.
  widget.add_tick_callback([frames](const Glib::RefPtr<Gdk::FrameClock>&) { return ++*frames < 2; });
  widget.queue_draw();
  test::runUntil([&] { return *frames >= 2; }, std::chrono::seconds(5));
}

namespace {

// A widget that was just shown or resized draws nothing until its next frame;
// on a loaded machine that can take a while.
GdkTexture* drawnTexture(Gtk::Widget& widget) {
  // Up to 51 tries in all, each after waiting for two more frames.
  GdkTexture* texture = renderTexture(widget);
  for (int tries = 0; !texture && tries < 50; ++tries) {
    awaitFrame(widget);
    texture = renderTexture(widget);
  }
  return texture;
}

}  // namespace

Rendering::Rendering(Gtk::Widget& widget) {
  GdkTexture* texture = drawnTexture(widget);
  EXPECT_NE(texture, nullptr) << "the widget drew no frame";
  if (!texture) return;
  // The wrapper takes over the texture's reference, so the texture is released with the Rendering.
  texture_ = Glib::wrap(texture);
  width_ = gdk_texture_get_width(texture);
  height_ = gdk_texture_get_height(texture);
  data_.resize(static_cast<std::size_t>(width_) * height_ * 4);
  gdk_texture_download(texture, data_.data(), static_cast<gsize>(width_) * 4);
}

Pixel Rendering::at(int x, int y) const {
  Pixel out;
  // A point outside the texture gives a default Pixel.
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return out;
  const unsigned char* p = &data_[(static_cast<std::size_t>(y) * width_ + x) * 4];
  // The bytes are BGRA and premultiplied, so colour is divided by alpha; for example alpha 128
  // with red byte 64 gives 0.251 / 0.502 = 0.5. A fully transparent pixel keeps the default
  // colour.
  out.a = p[3] / 255.0;
  if (out.a > 0) {
    out.r = p[2] / 255.0 / out.a;
    out.g = p[1] / 255.0 / out.a;
    out.b = p[0] / 255.0 / out.a;
  }
  return out;
}

Pixel Rendering::mean(int x, int y, int width, int height) const {
  Pixel out;
  int n = 0;
  // The rectangle is clipped to the texture; if nothing is left, the default Pixel is returned.
  for (int j = std::max(y, 0); j < y + height && j < height_; ++j)
    for (int i = std::max(x, 0); i < x + width && i < width_; ++i) {
      const Pixel p = at(i, j);
      out.r += p.r;
      out.g += p.g;
      out.b += p.b;
      out.a += p.a;
      ++n;
    }
  if (n) {
    out.r /= n;
    out.g /= n;
    out.b /= n;
    out.a /= n;
  }
  return out;
}

int Rendering::markedPixels(int x, int y, int width, int height, double contrast) const {
  std::vector<double> values;
  int histogram[64] = {};
  for (int j = std::max(y, 0); j < y + height && j < height_; ++j)
    for (int i = std::max(x, 0); i < x + width && i < width_; ++i) {
      const double l = at(i, j).luminance();
      values.push_back(l);
      ++histogram[std::min(63, static_cast<int>(l * 64))];
    }
  if (values.empty()) return 0;
  // The background is the centre of the most common of 64 luminance bins, the first such bin on a
  // tie; bin 60 gives 60.5 / 64 ≈ 0.945, so at contrast 0.1 a pixel of 0.8 counts. Luminance 1.0
  // falls into bin 63.
  const int common = static_cast<int>(std::max_element(std::begin(histogram), std::end(histogram)) - histogram);
  const double background = (common + 0.5) / 64;
  int marked = 0;
  for (double l : values)
    if (std::abs(l - background) > contrast) ++marked;
  return marked;
}

bool Rendering::savePng(const std::filesystem::path& path) const {
  return texture_ && texture_->save_to_png(path.string());
}

std::filesystem::path renderToPng(Gtk::Widget& widget, const std::string& name) {
  const char* binary = std::getenv("MRF_BINARY_DIR");
  const std::filesystem::path folder = std::filesystem::path(binary ? binary : ".") / "screenshots";
  std::filesystem::create_directories(folder);
  const auto path = folder / (name + ".png");
  // A fresh draw; when nothing was drawn no file is written, yet the path is still returned.
  const Rendering rendering(widget);
  if (rendering.drawn()) {
    EXPECT_TRUE(rendering.savePng(path));
  }
  return path;
}

Pixel sample(Gtk::Widget& widget, int x, int y, int width, int height) {
  return Rendering(widget).mean(x, y, width, height);
}

DecorationLayout::DecorationLayout(const std::string& layout) {
  // Remembers the setting in force so the destructor can restore it; each change is followed by a
  // 30 ms settle.
  previous_ = Gtk::Settings::get_default()->property_gtk_decoration_layout().get_value();
  set(layout);
}

DecorationLayout::~DecorationLayout() { set(previous_); }

void DecorationLayout::set(const std::string& layout) {
  Gtk::Settings::get_default()->property_gtk_decoration_layout() = layout;
  settle(30);
}

}  // namespace mrf::kittest
