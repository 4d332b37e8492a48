// A plain GTK 4 entry, to tell a working input-method set-up from a fault of
// ours: prints each pre-edit and each text the entry holds, each activation
// and each Escape the entry let through to its window, one per line. An
// argument is the entry's first text, selected, as a prompt offers a name.
#include <gtk/gtk.h>

#include <cstdio>

namespace {

const char* initial = nullptr;

void flushLine(const char* kind, const char* text) {
  std::printf("%s:%s\n", kind, text ? text : "");
  std::fflush(stdout);
}

void changed(GtkEditable* entry, gpointer) { flushLine("text", gtk_editable_get_text(entry)); }

void preedit(GtkText*, const char* text, gpointer) { flushLine("preedit", text); }

void activated(GtkEntry* entry, gpointer) {
  flushLine("activate", gtk_editable_get_text(GTK_EDITABLE(entry)));
}

gboolean escaped(GtkEventControllerKey*, guint keyval, guint, GdkModifierType, gpointer entry) {
  if (keyval != GDK_KEY_Escape) return FALSE;
  flushLine("escape", gtk_editable_get_text(GTK_EDITABLE(entry)));
  return TRUE;
}

void activate(GtkApplication* application, gpointer) {
  GtkWidget* window = gtk_application_window_new(application);
  gtk_window_set_title(GTK_WINDOW(window), "mrf-im-probe");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 80);
  GtkWidget* entry = gtk_entry_new();
  if (initial) gtk_editable_set_text(GTK_EDITABLE(entry), initial);
  g_signal_connect(entry, "changed", G_CALLBACK(changed), nullptr);
  g_signal_connect(entry, "activate", G_CALLBACK(activated), nullptr);
  g_signal_connect(gtk_editable_get_delegate(GTK_EDITABLE(entry)), "preedit-changed", G_CALLBACK(preedit),
                   nullptr);
  GtkEventController* keys = gtk_event_controller_key_new();
  g_signal_connect(keys, "key-pressed", G_CALLBACK(escaped), entry);
  gtk_widget_add_controller(window, keys);
  gtk_window_set_child(GTK_WINDOW(window), entry);
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(entry);
  if (initial) gtk_editable_select_region(GTK_EDITABLE(entry), 0, -1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) initial = argv[1];
  GtkApplication* application = gtk_application_new("org.example.MrfImProbe", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(application, "activate", G_CALLBACK(activate), nullptr);
  // Only our own argument; GApplication would take it for a file to open.
  const int status = g_application_run(G_APPLICATION(application), 1, argv);
  g_object_unref(application);
  return status;
}
