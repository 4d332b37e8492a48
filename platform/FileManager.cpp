/*
 * Asks the desktop file manager on the session bus to show a file selected, and falls back to
 * opening the file's folder with the default handler; it also wraps GIO for URIs and display
 * names. showItem puts a Request on the heap and passes its ownership down the callback chain:
 * g_bus_get calls connected, which sends ShowItems, whose reply lands in shown. Each callback
 * adopts the pointer into a unique_ptr, so it is freed on every path. Either failing step ends in
 * openFolderOf, which reports false. launchDefault passes a heap-allocated callback to launched in
 * the same way.
 */
#include "platform/FileManager.h"
#include "platform/InputMethodMode.h"

#include <gio/gio.h>

#include <memory>

namespace mrf::filemanager {
namespace {

// Holds everything the asynchronous show needs and belongs to whichever callback holds the
// pointer. Both URIs are computed before the first call, so no later step does any path work.
struct Request {
  std::string itemUri;
  std::string folderUri;
  std::function<void(bool)> done;
  std::function<void(const std::string&)> openFolder;
};

// Fallback path: the test hook replaces the default handler when one is given. done gets false
// because the file manager did not show the item, even if the folder opens. done runs before that
// launch finishes, because launchDefault is asynchronous and is given no callback here.
void openFolderOf(Request& request) {
  if (request.openFolder) {
    request.openFolder(request.folderUri);
  } else {
    launchDefault(request.folderUri);
  }
  if (request.done) request.done(false);
}

// Completes launchDefault by adopting the callback allocated there, so it is deleted even when it
// is empty. The failure reason is only logged; done gets just the boolean.
void launched(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::function<void(bool)>> done(static_cast<std::function<void(bool)>*>(data));
  GError* error = nullptr;
  const bool ok = g_app_info_launch_default_for_uri_finish(result, &error);
  if (error) {
    g_log_structured("Marrowfinch", G_LOG_LEVEL_WARNING, "MESSAGE", "default handler not started: %s",
                     error->message);
    g_error_free(error);
  }
  if (*done) (*done)(ok);
}

// Any reply counts as shown, and its body is never inspected. An error reply, including a timeout
// after the 10000 ms set in connected, falls back to opening the folder.
void shown(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) {
    g_variant_unref(reply);
    if (request->done) request->done(true);
    return;
  }
  g_clear_error(&error);
  openFolderOf(*request);
}

// Builds a NULL-terminated one-element URI array plus an empty string for ShowItems.
// request.release() moves ownership to shown, so the local unique_ptr frees nothing on this path.
// Without a bus, it falls back at once.
void connected(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (!bus) {
    g_clear_error(&error);
    openFolderOf(*request);
    return;
  }
  const char* uris[] = {request->itemUri.c_str(), nullptr};
  GVariant* arguments = g_variant_new("(^ass)", uris, "");
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", arguments, nullptr, G_DBUS_CALL_FLAGS_NONE,
                         10000, nullptr, shown, request.release());
  g_object_unref(bus);
}

}  // namespace

// The launch context is handed to GIO and then released here. done is moved into a heap
// std::function that launched deletes.
void launchDefault(const std::string& uri, std::function<void(bool)> done) {
  GAppLaunchContext* context = inputmethod::launchContext();
  g_app_info_launch_default_for_uri_async(uri.c_str(), context, nullptr, launched,
                                          new std::function<void(bool)>(std::move(done)));
  g_object_unref(context);
}

std::string fileUri(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  gchar* uri = g_file_get_uri(file);
  // Yields an empty string when GIO returns no URI.
  std::string text = uri ? uri : "";
  g_free(uri);
  g_object_unref(file);
  return text;
}

// Takes the display name from GIO file info. If the query fails or gives nothing, it falls back to
// GLib's display form of the base name.
std::string displayName(const std::filesystem::path& folder) {
  GFile* file = g_file_new_for_path(folder.c_str());
  std::string name;
  if (GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_DISPLAY_NAME, G_FILE_QUERY_INFO_NONE,
                                          nullptr, nullptr)) {
    if (const char* shown = g_file_info_get_display_name(info)) name = shown;
    g_object_unref(info);
  }
  g_object_unref(file);
  if (name.empty()) {
    gchar* base = g_filename_display_basename(folder.c_str());
    name = base;
    g_free(base);
  }
  return name;
}

// Returns at once; done runs later, from shown or openFolderOf.
void showItem(const std::filesystem::path& file, std::function<void(bool)> done,
              std::function<void(const std::string&)> openFolder) {
  auto* request = new Request{fileUri(file), fileUri(file.parent_path()), std::move(done), std::move(openFolder)};
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, connected, request);
}

}  // namespace mrf::filemanager
