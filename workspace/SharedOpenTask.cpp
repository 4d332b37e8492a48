/*
 * Creates the task's cancellable alongside the resolver, and cancels it when cancel() is called or
 * the task is destroyed; cancelled() reads that same flag.
 */
#include "workspace/SharedOpenTask.h"

#include <gio/gio.h>

#include "web/SharedNoteResolver.h"

namespace mrf {

SharedOpenTask::SharedOpenTask(std::shared_ptr<SharedNoteResolver> r)
    : resolver(std::move(r)), cancellable(g_cancellable_new()) {}

SharedOpenTask::~SharedOpenTask() {
  g_cancellable_cancel(cancellable);
  g_object_unref(cancellable);
}

void SharedOpenTask::cancel() { g_cancellable_cancel(cancellable); }

bool SharedOpenTask::cancelled() const { return g_cancellable_is_cancelled(cancellable); }

}  // namespace mrf
