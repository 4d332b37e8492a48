// A plain GTK 4 entry, to tell a working input-method set-up from a fault of
// ours: prints each pre-edit and each text the entry holds, one per line.
#include <gtk/gtk.h>

#include <cstdio>

namespace {

void flushLine(const char* kind, const char* text) {
  std::printf("%s:%s\n", kind, text ? text : "");
  std::fflush(stdout);
}

void changed(GtkEditable* entry, gpointer) { flushLine("text", gtk_editable_get_text(entry)); }

void preedit(GtkText*, const char* text, gpointer) { flushLine("preedit", text); }

void activate(GtkApplication* application, gpointer) {
  GtkWidget* window = gtk_application_window_new(application);
  gtk_window_set_title(GTK_WINDOW(window), "mrf-im-probe");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 80);
  GtkWidget* entry = gtk_entry_new();
  g_signal_connect(entry, "changed", G_CALLBACK(changed), nullptr);
  g_signal_connect(gtk_editable_get_delegate(GTK_EDITABLE(entry)), "preedit-changed", G_CALLBACK(preedit),
                   nullptr);
  gtk_window_set_child(GTK_WINDOW(window), entry);
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(entry);
}

}  // namespace

int main(int argc, char** argv) {
  GtkApplication* application = gtk_application_new("org.example.MrfImProbe", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(application, "activate", G_CALLBACK(activate), nullptr);
  const int status = g_application_run(G_APPLICATION(application), argc, argv);
  g_object_unref(application);
  return status;
}
