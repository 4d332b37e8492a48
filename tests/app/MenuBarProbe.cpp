// A plain GTK 4 window with a GtkApplication menu bar, to tell a harness
// that cannot reach a menu bar from a fault of ours: menus "编辑", "浏览" and
// "窗口" like the application's, each row printing as it runs the line the
// application logs for a menu command.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {

const char* const rows[][2] = {{"撤销", "undo"},    {"剪切", "cut"},        {"复制", "copy"},
                               {"粘贴", "paste"},   {"全选", "select-all"}, {"后退", "back"},
                               {"前进", "forward"}, {"刷新", "reload"},     {"最小化", "minimize"}};

void ran(GSimpleAction* action, GVariant*, gpointer) {
  std::printf("Marrowfinch menu command: %s\n", g_action_get_name(G_ACTION(action)));
  std::fflush(stdout);
}

GMenu* menuOf(int first, int end) {
  GMenu* menu = g_menu_new();
  for (int i = first; i < end; ++i)
    g_menu_append(menu, rows[i][0], (std::string("app.") + rows[i][1]).c_str());
  return menu;
}

void startup(GApplication* application, gpointer) {
  for (const auto& row : rows) {
    GSimpleAction* action = g_simple_action_new(row[1], nullptr);
    g_signal_connect(action, "activate", G_CALLBACK(ran), nullptr);
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action));
    g_object_unref(action);
  }
  GMenu* bar = g_menu_new();
  GMenu* edit = menuOf(0, 5);
  GMenu* browse = menuOf(5, 8);
  GMenu* window = menuOf(8, 9);
  g_menu_append_submenu(bar, "编辑", G_MENU_MODEL(edit));
  g_menu_append_submenu(bar, "浏览", G_MENU_MODEL(browse));
  g_menu_append_submenu(bar, "窗口", G_MENU_MODEL(window));
  gtk_application_set_menubar(GTK_APPLICATION(application), G_MENU_MODEL(bar));
  g_object_unref(edit);
  g_object_unref(browse);
  g_object_unref(window);
  g_object_unref(bar);
}

void activate(GtkApplication* application, gpointer) {
  GtkWidget* window = gtk_application_window_new(application);
  gtk_window_set_title(GTK_WINDOW(window), "mrf-menu-bar-probe");
  gtk_window_set_default_size(GTK_WINDOW(window), 600, 400);
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), TRUE);
  gtk_window_present(GTK_WINDOW(window));
}

}  // namespace

int main(int argc, char** argv) {
  GtkApplication* application = gtk_application_new("org.example.MrfMenuBarProbe", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(application, "startup", G_CALLBACK(startup), nullptr);
  g_signal_connect(application, "activate", G_CALLBACK(activate), nullptr);
  const int status = g_application_run(G_APPLICATION(application), argc, argv);
  g_object_unref(application);
  return status;
}
