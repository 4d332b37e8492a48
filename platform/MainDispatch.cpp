#include "platform/MainDispatch.h"

#include <glib.h>

#include <atomic>
#include <exception>
#include <thread>

namespace mrf {

namespace {

std::atomic<std::thread::id> mainThread{};

gboolean runWork(gpointer data) {
  auto* work = static_cast<std::function<void()>*>(data);
  // An exception must not unwind through GLib's C frames.
  try {
    (*work)();
  } catch (const std::exception& e) {
    g_critical("work on the main context threw: %s", e.what());
  } catch (...) {
    g_critical("work on the main context threw");
  }
  return G_SOURCE_REMOVE;
}

void destroyWork(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void markMainThread() { mainThread.store(std::this_thread::get_id()); }

bool isMainThread() {
  const std::thread::id id = mainThread.load();
  return id != std::thread::id{} && id == std::this_thread::get_id();
}

void runOnMain(std::function<void()> work) {
  if (!work) return;
  if (!isMainThread()) {
    // g_main_context_invoke would run the work on this thread whenever it can
    // acquire the default context (no loop running at that moment); work meant
    // for the main thread must never run elsewhere, so it is queued.
    postToMain(std::move(work));
    return;
  }
  g_main_context_invoke_full(g_main_context_default(), G_PRIORITY_DEFAULT, runWork,
                             new std::function<void()>(std::move(work)), destroyWork);
}

void postToMain(std::function<void()> work) {
  if (!work) return;
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, runWork, new std::function<void()>(std::move(work)), destroyWork);
  g_source_set_static_name(source, "mrf::postToMain");
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace mrf
