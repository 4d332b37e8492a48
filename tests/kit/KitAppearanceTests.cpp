// The appearance layer against a real settings portal on a private session bus,
// and the forced choice written through the GTK settings.
#include "platform/gui/Appearance.h"
#include "platform/MainDispatch.h"
#include "tests/support/MainLoop.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>

#include <string>

namespace mrf {
namespace {

constexpr const char* introspection =
    "<node><interface name='org.freedesktop.portal.Settings'>"
    "<method name='ReadOne'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method>"
    "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
    "</interface></node>";

// A stand-in for the desktop's portal: answers color-scheme with `scheme`.
struct FakePortal {
  GTestDBus* bus = nullptr;
  GDBusConnection* connection = nullptr;
  guint owner = 0;
  guint registration = 0;
  guint32 scheme = 1;
  int reads = 0;

  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakePortal*>(data);
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    g_variant_get(parameters, "(&s&s)", &ns, &key);
    if (std::string(method) == "ReadOne" && std::string(ns) == "org.freedesktop.appearance" &&
        std::string(key) == "color-scheme") {
      ++self->reads;
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(v)", g_variant_new_uint32(self->scheme)));
    } else {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound", "none");
    }
  }

  void start() {
    connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(connection, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakePortal::onCall, nullptr, nullptr, {}};
    registration = g_dbus_connection_register_object(connection, "/org/freedesktop/portal/desktop",
                                                     info->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    bool owned = false;
    owner = g_bus_own_name_on_connection(
        connection, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer flag) { *static_cast<bool*>(flag) = true; }, nullptr, &owned,
        nullptr);
    ASSERT_TRUE(test::runUntil([&] { return owned; }));
  }

  void change(guint32 value) {
    scheme = value;
    g_dbus_connection_emit_signal(connection, nullptr, "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.portal.Settings", "SettingChanged",
                                  g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                                g_variant_new_uint32(value)),
                                  nullptr);
  }
};

bool gtkPrefersDark() {
  gboolean prefer = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer, nullptr);
  return prefer;
}

TEST(KitAppearance, FollowsThePortalAndTheForcedChoice) {
  FakePortal portal;
  portal.start();
  if (HasFatalFailure()) return;

  auto& appearance = Appearance::shared();  // first use: connects to the portal
  int changes = 0;
  appearance.signalChanged().connect([&] { ++changes; });
  ASSERT_TRUE(test::runUntil([&] { return appearance.portalAvailable(); }));
  EXPECT_GE(portal.reads, 1);  // GTK itself may read the same setting
  EXPECT_EQ(appearance.systemScheme(), AppearanceScheme::dark);
  EXPECT_TRUE(appearance.isDark());
  EXPECT_TRUE(gtkPrefersDark());  // stock widgets follow

  const int before = changes;
  portal.change(2);
  ASSERT_TRUE(test::runUntil([&] { return !appearance.isDark(); }));
  EXPECT_EQ(changes, before + 1);
  EXPECT_FALSE(gtkPrefersDark());

  appearance.setChoice(AppearanceChoice::dark);  // forced over the desktop's light
  EXPECT_TRUE(appearance.isDark());
  EXPECT_TRUE(gtkPrefersDark());
  EXPECT_EQ(changes, before + 2);
  portal.change(1);  // the desktop turns dark too: nothing visible changes
  test::runFor(std::chrono::milliseconds(100));
  EXPECT_EQ(changes, before + 2);
  EXPECT_EQ(appearance.systemScheme(), AppearanceScheme::dark);

  appearance.setChoice(AppearanceChoice::light);
  EXPECT_FALSE(appearance.isDark());
  EXPECT_FALSE(gtkPrefersDark());
  appearance.setChoice(AppearanceChoice::system);
  EXPECT_TRUE(appearance.isDark());

  portal.change(0);  // no preference: the GTK settings' own answer (light here)
  ASSERT_TRUE(test::runUntil([&] { return !appearance.isDark(); }));

  // A theme change while dark is forced: the prefer-dark flag we wrote is not
  // taken for the settings' own wish.
  appearance.setChoice(AppearanceChoice::dark);
  g_object_set(gtk_settings_get_default(), "gtk-theme-name", "Adwaita", nullptr);
  appearance.setChoice(AppearanceChoice::system);
  EXPECT_FALSE(appearance.isDark());
  EXPECT_FALSE(gtkPrefersDark());

  // The process-wide appearance keeps its bus connection; the private bus is
  // left up and is reaped by GTestDBus's watcher when the process ends.
}

}  // namespace
}  // namespace mrf

// The whole process, GTK included, talks to a private session bus with no
// services on it, so the fake owns the portal's name and no desktop portal runs.
int main(int argc, char** argv) {
  mrf::markMainThread();
  ::testing::InitGoogleTest(&argc, argv);
  const char* display = g_getenv("DISPLAY");
  const std::string keptDisplay = display ? display : "";
  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(bus);  // unsets DISPLAY against bus autolaunch
  if (!keptDisplay.empty()) g_setenv("DISPLAY", keptDisplay.c_str(), TRUE);
  gtk_init();
  Gtk::init_gtkmm_internals();
  return RUN_ALL_TESTS();
}
