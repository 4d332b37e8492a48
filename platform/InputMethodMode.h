#pragma once
// The input-method mode this process asks of ibus, and what programs it starts
// inherit of it.
#include <gio/gio.h>

namespace mrf::inputmethod {

// Before GTK makes its first input-method context: asks ibus's GTK 4 module
// for its synchronous mode unless the user chose a mode (IBUS_ENABLE_SYNC_MODE).
// Its default waits for each key's answer in a nested main loop inside the key
// handler; a key arriving meanwhile re-enters WebKitGTK's key handling, which
// then reads an event already gone (GTK criticals, in a bare WebKitGTK window too).
void preferSynchronousIbus();

// A launch context for another program: without the mode set here, so that
// program gets the user's own. The caller owns the result.
GAppLaunchContext* launchContext();

}  // namespace mrf::inputmethod
