// The floor of the cold-start benchmark: a bare GTK 4 window holding one
// WebKitWebView that loads the same local home page through a custom scheme
// served straight from the bundle's Web folder. Reports its first painted
// frame after the load and quits.
#include "bench/startup/ShownReport.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstring>
#include <string>

namespace {

std::string root;

const char* mimeType(const std::string& path) {
  auto ends = [&](const char* s) { return path.size() >= std::strlen(s) && path.compare(path.size() - std::strlen(s), std::string::npos, s) == 0; };
  if (ends(".html")) return "text/html";
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".png")) return "image/png";
  if (ends(".json")) return "application/json";
  return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = root + webkit_uri_scheme_request_get_path(request);
  gchar* data = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(path.c_str(), &data, &length, &error)) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(length), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), mimeType(path));
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    g_printerr("usage: %s <Web folder>\n", argv[0]);
    return 2;
  }
  root = argv[1];
  gtk_init();
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "marrowfinch", serve, nullptr, nullptr);
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 1380, 860);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* web, WebKitLoadEvent event, gpointer data) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     mrf::bench::reportWhenPainted(GTK_WIDGET(web), [data] { g_main_loop_quit(static_cast<GMainLoop*>(data)); });
                   }),
                   loop);
  webkit_web_view_load_uri(view, "marrowfinch://app/home.html");
  gtk_window_present(GTK_WINDOW(window));
  g_main_loop_run(loop);
  gtk_window_destroy(GTK_WINDOW(window));
  g_object_unref(context);
  g_main_loop_unref(loop);
  return 0;
}
