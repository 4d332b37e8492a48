/*
 * Support for the kit's GTK tests: a log writer that counts GTK warnings, criticals and errors and
 * fails the running test on each one, plus software rendering of a widget into a texture.
 * renderTexture snapshots a widget at its current size and draws it with a Cairo renderer;
 * renderToPng saves that texture and sample averages its pixels. prepareKit installs the log
 * writer once per process, and loggedProblems reads the counter that the writer keeps, so tests
 * compare counts before and after.
 */
#include "tests/workspace/KitTestSupport.h"

#include "tests/support/MainLoop.h"
#include "tests/support/SourceTree.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>

#include <cstdlib>
#include <vector>

namespace mrf::kittest {

namespace {
int problems = 0;

// Every message is still passed to the default writer after counting, so output is unchanged.
GLogWriterOutput writer(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  if (level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR)) {
    ++problems;
    std::string message;
    for (gsize i = 0; i < count; ++i)
      if (std::string(fields[i].key) == "MESSAGE") message = static_cast<const char*>(fields[i].value);
    ADD_FAILURE() << "GTK logged a problem: " << message;
  }
  return g_log_writer_default(level, fields, count, nullptr);
}

// Returns null when the widget produced no render node, which happens before its first frame;
// otherwise the caller owns the texture and must unref it.
GdkTexture* renderTexture(Gtk::Widget& widget) {
  const int width = widget.get_width();
  const int height = widget.get_height();
  auto paintable = Gtk::WidgetPaintable::create(widget);
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(GDK_PAINTABLE(paintable->gobj()), GDK_SNAPSHOT(snapshot), width, height);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  if (!node) return nullptr;
  GskRenderer* renderer = gsk_cairo_renderer_new();
  // The Cairo renderer is realized without a surface, so it renders off screen into a texture.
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
  // Guards the gtkmm setup and the writer install so they happen once however many suites call
  // this; the icon folder is set again on each call.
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
  // The wait's result is ignored: after up to five seconds the fixed 120ms settle runs anyway.
  test::runUntil([&] { return window.get_mapped() && window.get_width() > 0; }, std::chrono::seconds(5));
  settle(120);
}

std::filesystem::path renderToPng(Gtk::Widget& widget, const std::string& name) {
  const char* binary = std::getenv("MRF_BINARY_DIR");
  const std::filesystem::path folder = std::filesystem::path(binary ? binary : ".") / "screenshots";
  std::filesystem::create_directories(folder);
  const auto path = folder / (name + ".png");
  // A widget that was just resized draws nothing until its next frame; on a
  // loaded machine that can take a while.
  GdkTexture* texture = renderTexture(widget);
  // Up to 50 retries of 100ms each, about five seconds, before the test records a missing texture.
  for (int tries = 0; !texture && tries < 50; ++tries) {
    settle(100);
    texture = renderTexture(widget);
  }
  EXPECT_NE(texture, nullptr);
  if (texture) {
    EXPECT_TRUE(gdk_texture_save_to_png(texture, path.c_str()));
    g_object_unref(texture);
  }
  return path;
}

// Returns all zeros when nothing rendered or the rectangle lies wholly outside the texture; parts
// of the rectangle past the edge are clipped away.
Pixel sample(Gtk::Widget& widget, int x, int y, int width, int height) {
  Pixel out;
  GdkTexture* texture = renderTexture(widget);
  if (!texture) return out;
  const int w = gdk_texture_get_width(texture);
  const int h = gdk_texture_get_height(texture);
  std::vector<guchar> data(static_cast<size_t>(w) * h * 4);
  gdk_texture_download(texture, data.data(), static_cast<gsize>(w) * 4);
  g_object_unref(texture);
  int n = 0;
  for (int j = y; j < y + height && j < h; ++j)
    for (int i = x; i < x + width && i < w; ++i) {
      const guchar* p = &data[(static_cast<size_t>(j) * w + i) * 4];  // premultiplied BGRA (cairo ARGB32)
      const double a = p[3] / 255.0;
      out.a += a;
      // Colour is un-premultiplied by dividing by alpha, for example a red byte of 64 at alpha 0.5
      // gives 64/255/0.5, about 0.5. Fully transparent pixels add nothing to r, g or b yet still
      // count in n, which pulls the mean colour toward zero.
      if (a > 0) {
        out.r += p[2] / 255.0 / a;
        out.g += p[1] / 255.0 / a;
        out.b += p[0] / 255.0 / a;
      }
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

}  // namespace mrf::kittest
