// The floor of the cold-start benchmark: a bare GTK 4 window holding one
// WebKitWebView that loads the same local home page through a custom scheme
// served straight from the bundle's Web folder. Reports its first painted
// frame after the load and quits.
// With "--session" it is the floor of the session benchmark instead: it
// reads commands from standard input, one a line ("load <url>", "back"),
// and writes "MRF_LOADED <url>" for every load the view finishes; its view
// serves the same scheme, so it can start at the same home page.
#include "bench/startup/ShownReport.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>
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

// One command a line from standard input, on the main loop.
gboolean command(GIOChannel* channel, GIOCondition condition, gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  gchar* line = nullptr;
  gsize length = 0;
  const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR || (condition & (G_IO_HUP | G_IO_ERR) && !line)) {
    gtk_window_destroy(GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(view))));
    return G_SOURCE_REMOVE;
  }
  if (line) {
    std::string text(line, length);
    g_free(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.rfind("load ", 0) == 0) webkit_web_view_load_uri(view, text.c_str() + 5);
    else if (text == "back") webkit_web_view_go_back(view);
  }
  return G_SOURCE_CONTINUE;
}

int session() {
  gtk_init();
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GtkWidget* window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), "floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1380, 860);
  // The same home page as the bundle's first, through the same scheme.
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "marrowfinch", serve, nullptr, nullptr);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* web, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     std::printf("MRF_LOADED %s\n", webkit_web_view_get_uri(web));
                     std::fflush(stdout);
                   }),
                   nullptr);
  g_signal_connect_swapped(window, "destroy", G_CALLBACK(g_main_loop_quit), loop);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), command, view);
  gtk_window_present(GTK_WINDOW(window));
  std::printf("MRF_READY\n");
  std::fflush(stdout);
  g_main_loop_run(loop);
  g_io_channel_unref(input);
  g_object_unref(context);
  g_main_loop_unref(loop);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    g_printerr("usage: %s <Web folder> [--session]\n", argv[0]);
    return 2;
  }
  root = argv[1];
  if (argc > 2 && std::strcmp(argv[2], "--session") == 0) return session();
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
