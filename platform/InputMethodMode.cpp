/*
 * Sets the ibus synchronous-mode variable only when it is unset, and strips it again from the
 * environments of launched programs.
 */
#include "platform/InputMethodMode.h"

#include <atomic>

namespace mrf::inputmethod {
namespace {
constexpr const char* variable = "IBUS_ENABLE_SYNC_MODE";
// True only when the variable was set here, so a value the user chose still passes on.
std::atomic<bool> chosenHere{false};
}  // namespace

void preferSynchronousIbus() {
  if (g_getenv(variable)) return;
  g_setenv(variable, "1", TRUE);
  chosenHere = true;
}

GAppLaunchContext* launchContext() {
  GAppLaunchContext* context = g_app_launch_context_new();
  if (chosenHere) g_app_launch_context_unsetenv(context, variable);
  return context;
}

}  // namespace mrf::inputmethod
