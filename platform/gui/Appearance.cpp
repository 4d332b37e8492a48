/*
 * Works out the light or dark scheme windows use from three sources: the forced choice, the
 * settings portal over the session bus, and GtkSettings' prefer-dark flag and theme name. Portal
 * holds the bus connection, the signal subscription and the GtkSettings handler ids, and its
 * static callbacks feed answers into setPortalValue and fallbackChanged. Each state change first
 * records current(); apply() then writes gtk-application-prefer-dark-theme to match and emits
 * changed_ only when current() differs. writing_ keeps that write from being read back as the
 * settings' own answer. The bus comes from a registered GApplication, or else from a worker thread
 * through a GTask.
 */
#include "platform/gui/Appearance.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace mrf {

namespace {
constexpr const char* portalName = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* settingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* appearanceNamespace = "org.freedesktop.appearance";
constexpr const char* schemeKey = "color-scheme";

// Case-insensitive, e.g. "Adwaita-Dark" counts as dark. A null theme counts as light.
bool containsDark(const char* theme) {
  if (!theme) return false;
  std::string name(theme);
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name.find("-dark") != std::string::npos || name.find(":dark") != std::string::npos;
}

// Unwraps nested variants ("Read" wraps the value twice, "ReadOne" once).
GVariant* unwrap(GVariant* value) {
  // Takes its own reference, so the caller's stays valid. Each step swaps to the inner value and
  // drops the outer one, and the single reference returned must be unreferenced by the caller.
  GVariant* current = g_variant_ref(value);
  while (g_variant_is_of_type(current, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(current);
    g_variant_unref(current);
    current = inner;
  }
  return current;
}

// Accepts uint32 or int32. An int32 of -1 is reinterpreted as 4294967295, which schemeFromPortal
// then maps to nullopt. Any other type gives nullopt.
std::optional<std::uint32_t> schemeNumber(GVariant* value) {
  GVariant* plain = unwrap(value);
  std::optional<std::uint32_t> result;
  if (g_variant_is_of_type(plain, G_VARIANT_TYPE_UINT32)) result = g_variant_get_uint32(plain);
  else if (g_variant_is_of_type(plain, G_VARIANT_TYPE_INT32)) result = static_cast<std::uint32_t>(g_variant_get_int32(plain));
  g_variant_unref(plain);
  return result;
}
}  // namespace

struct Appearance::Portal {
  Appearance* owner = nullptr;
  // Cancelled by the destructor, so in-flight bus lookups and reads end with a cancellation that
  // onBus and finishRead handle without touching Portal.
  GCancellable* cancellable = g_cancellable_new();
  GDBusConnection* connection = nullptr;
  guint subscription = 0;
  gulong themeHandler = 0;
  gulong preferHandler = 0;

  ~Portal() {
    g_cancellable_cancel(cancellable);
    if (connection && subscription) g_dbus_connection_signal_unsubscribe(connection, subscription);
    if (connection) g_object_unref(connection);
    g_object_unref(cancellable);
  }

  static void findBus(GTask* task, gpointer, gpointer, GCancellable* cancellable) {
    GError* error = nullptr;
    if (GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, &error)) {
      g_task_return_pointer(task, connection, g_object_unref);
    } else {
      g_task_return_error(task, error);
    }
  }

  // Runs on the main context once findBus is done. Without a connection, portalAnswered_ stays
  // false and the GTK fallback keeps deciding.
  static void onBus(GObject*, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    auto* connection = static_cast<GDBusConnection*>(g_task_propagate_pointer(G_TASK(result), &error));
    if (!connection) {
      // No session bus: the GTK settings decide.
      g_error_free(error);
      return;
    }
    static_cast<Portal*>(data)->listen(connection);
  }

  // Takes the reference to `bus`.
  void listen(GDBusConnection* bus) {
    connection = bus;
    // Filters on sender, interface, member, path and first argument, so only appearance-namespace
    // changes arrive. onChanged still checks the key.
    subscription = g_dbus_connection_signal_subscribe(
        connection, portalName, settingsInterface, "SettingChanged", portalPath, appearanceNamespace,
        G_DBUS_SIGNAL_FLAGS_NONE, &Portal::onChanged, this, nullptr);
    // Subscribing first means a change made while this read is in flight still arrives as a
    // signal.
    read("ReadOne");
  }

  void read(const char* method) {
    // Uses a 2000 ms timeout. The callback is chosen by method name so that only a failed ReadOne
    // can retry with Read.
    g_dbus_connection_call(connection, portalName, portalPath, settingsInterface, method,
                           g_variant_new("(ss)", appearanceNamespace, schemeKey), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 2000, cancellable,
                           std::string(method) == "ReadOne" ? &Portal::onReadOne : &Portal::onRead, this);
  }

  static void finishRead(GObject* source, GAsyncResult* result, gpointer data, bool retryWithRead) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    // A cancellation returns before self is used. Any other error other than ReadOne's unknown
    // method leaves the portal state untouched.
    if (!reply) {
      const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      const bool unknownMethod = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
      g_error_free(error);
      if (cancelled) return;
      auto* self = static_cast<Portal*>(data);
      if (retryWithRead && unknownMethod) self->read("Read");
      return;
    }
    auto* self = static_cast<Portal*>(data);
    GVariant* value = nullptr;
    // The reply is "(v)". Its value is wrapped once more for Read than for ReadOne, which
    // schemeNumber unwraps either way.
    g_variant_get(reply, "(v)", &value);
    const auto number = schemeNumber(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    // Marks the portal as answered even when the value maps to nullopt (e.g. 0). portalAvailable()
    // is then true while the fallback still decides current().
    self->owner->setPortalValue(number ? schemeFromPortal(*number) : std::nullopt, true);
  }
  static void onReadOne(GObject* source, GAsyncResult* result, gpointer data) { finishRead(source, result, data, true); }
  static void onRead(GObject* source, GAsyncResult* result, gpointer data) { finishRead(source, result, data, false); }

  static void onChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                        gpointer data) {
    // Checked before g_variant_get, whose format string needs exactly this type.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    // The &s strings are borrowed from parameters. value is an owned reference, released below.
    g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
    if (std::string(ns) == appearanceNamespace && std::string(key) == schemeKey) {
      const auto number = schemeNumber(value);
      static_cast<Portal*>(data)->owner->setPortalValue(number ? schemeFromPortal(*number) : std::nullopt, true);
    }
    g_variant_unref(value);
  }

  // One handler serves both properties; the property name tells fallbackChanged which one to
  // re-read.
  static void onSettingsNotify(GObject*, GParamSpec* pspec, gpointer data) {
    static_cast<Portal*>(data)->owner->fallbackChanged(g_strcmp0(g_param_spec_get_name(pspec),
                                                                 "gtk-application-prefer-dark-theme") == 0);
  }
};

Appearance& Appearance::shared() {
  // Lives for the whole process: callbacks of the bus and of GtkSettings point at it.
  static Appearance* instance = [] {
    auto* created = new Appearance();
    // Runs after construction, when Portal::owner is already set for the callbacks.
    created->connectPortal();
    return created;
  }();
  return *instance;
}

// Without default GtkSettings, both fallback flags stay false, so the fallback is light.
Appearance::Appearance() : portal_(std::make_unique<Portal>()) {
  portal_->owner = this;
  if (GtkSettings* settings = gtk_settings_get_default()) {
    gboolean prefer = FALSE;
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer, "gtk-theme-name", &theme, nullptr);
    settingsPrefer_ = prefer;
    settingsThemeDark_ = containsDark(theme);
    g_free(theme);
    portal_->themeHandler =
        g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(&Portal::onSettingsNotify), portal_.get());
    portal_->preferHandler = g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme",
                                              G_CALLBACK(&Portal::onSettingsNotify), portal_.get());
  }
}

Appearance::~Appearance() {
  if (GtkSettings* settings = gtk_settings_get_default()) {
    if (portal_->themeHandler) g_signal_handler_disconnect(settings, portal_->themeHandler);
    if (portal_->preferHandler) g_signal_handler_disconnect(settings, portal_->preferHandler);
  }
}

void Appearance::connectPortal() {
  // A function-level static, so the portal is started at most once per process.
  static bool started = false;
  if (started) return;
  started = true;
  // A registered application already asked for the session bus: its answer,
  // connection or none, is the one a second look would get. Looking again
  // without a bus address in the environment forks a helper-starting child
  // from this large process, and a fork holds the allocator's locks, so the
  // main thread stalled for its length (15-20 ms, strace) even with the look
  // on a worker thread.
  if (GApplication* application = g_application_get_default();
      application && g_application_get_is_registered(application)) {
    // Adds a reference because listen takes ownership. A registered application without a
    // connection leaves the GTK fallback deciding.
    if (GDBusConnection* bus = g_application_get_dbus_connection(application))
      portal_->listen(G_DBUS_CONNECTION(g_object_ref(bus)));
    return;
  }
  // Not registered (yet): a worker thread finds the bus, off the main thread,
  // and the answer comes back here.
  GTask* task = g_task_new(nullptr, portal_->cancellable, &Portal::onBus, portal_.get());
  g_task_run_in_thread(task, &Portal::findBus);
  // Drops this reference; g_task_run_in_thread holds its own until the task completes.
  g_object_unref(task);
}

// For example, 1 gives dark, 2 gives light, and 0 or 7 give nullopt.
std::optional<AppearanceScheme> Appearance::schemeFromPortal(std::uint32_t value) {
  if (value == 1) return AppearanceScheme::dark;
  if (value == 2) return AppearanceScheme::light;
  return std::nullopt;
}

AppearanceScheme Appearance::fallbackScheme() const {
  return settingsPrefer_ || settingsThemeDark_ ? AppearanceScheme::dark : AppearanceScheme::light;
}

// The portal's scheme rules only while it is set; a value of 0 clears it.
AppearanceScheme Appearance::systemScheme() const { return portalScheme_ ? *portalScheme_ : fallbackScheme(); }

AppearanceScheme Appearance::current() const {
  switch (choice_) {
    case AppearanceChoice::light: return AppearanceScheme::light;
    case AppearanceChoice::dark: return AppearanceScheme::dark;
    case AppearanceChoice::system: break;
  }
  return systemScheme();
}

void Appearance::setChoice(AppearanceChoice choice) {
  const auto before = current();
  choice_ = choice;
  apply(before);
}

void Appearance::setPortalValue(std::optional<AppearanceScheme> scheme, bool answered) {
  const auto before = current();
  portalScheme_ = scheme;
  // Sticky: once any answer has come, later calls cannot reset it.
  portalAnswered_ = portalAnswered_ || answered;
  apply(before);
}

void Appearance::fallbackChanged(bool preferChanged) {
  // Ignores the notification that apply's own g_object_set raises.
  if (writing_) return;
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  const auto before = current();
  // The prefer-dark flag holds our own value once we have written it; only a
  // change made by someone else tells what the settings themselves ask for.
  if (preferChanged) {
    gboolean prefer = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer, nullptr);
    settingsPrefer_ = prefer;
  } else {
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-theme-name", &theme, nullptr);
    settingsThemeDark_ = containsDark(theme);
    g_free(theme);
  }
  apply(before);
}

// Writes the prefer flag even for a forced choice, so stock widgets follow. It writes only on a
// difference, which avoids needless notifications. For example, if the system is dark and the user
// forces dark, there is no write and no emit.
void Appearance::apply(AppearanceScheme before) {
  const auto now = current();
  if (GtkSettings* settings = gtk_settings_get_default()) {
    gboolean prefer = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer, nullptr);
    const gboolean wanted = now == AppearanceScheme::dark;
    if (prefer != wanted) {
      // GObject notifications fire synchronously inside g_object_set, so the flag is up for
      // exactly that notify.
      writing_ = true;
      g_object_set(settings, "gtk-application-prefer-dark-theme", wanted, nullptr);
      writing_ = false;
    }
  }
  if (now != before) changed_.emit();
}

}  // namespace mrf
