#pragma once
// One running resolution of a shared link: the resolver and the cancellable
// that ends its requests. Dropping the task cancels it.
#include <memory>

typedef struct _GCancellable GCancellable;

namespace mrf {

class SharedNoteResolver;

struct SharedOpenTask {
  explicit SharedOpenTask(std::shared_ptr<SharedNoteResolver> resolver);
  ~SharedOpenTask();
  SharedOpenTask(const SharedOpenTask&) = delete;
  SharedOpenTask& operator=(const SharedOpenTask&) = delete;

  void cancel();
  bool cancelled() const;

  const std::shared_ptr<SharedNoteResolver> resolver;
  GCancellable* const cancellable;
};

}  // namespace mrf
