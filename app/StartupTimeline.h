#pragma once
// Where start-up spends its time: one debug line per step under the
// "Marrowfinch" log domain (G_MESSAGES_DEBUG=Marrowfinch), each with the time
// since main() was entered, the time since the step before, and the monotonic
// clock, so a run can be read step by step and lined up with a profile.
namespace mrf::startuptime {

// At main() entry: the origin of every later line.
void begin();
// A step that has just ended. Costs nothing while the debug domain is off.
void mark(const char* step);

}  // namespace mrf::startuptime
