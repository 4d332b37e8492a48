#pragma once
// Owning pointer for GObject references handed out by the fixtures.
#include <glib-object.h>

#include <memory>

namespace mrf::test {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};

// Holds one reference; get() borrows it, release() hands it over.
template <typename T>
using GRef = std::unique_ptr<T, GObjectUnref>;

// Adopts a reference the caller already owns (a *_new result).
template <typename T>
GRef<T> adopt(T* object) {
  return GRef<T>(object);
}

// Takes an extra reference to a borrowed object.
template <typename T>
GRef<T> retain(T* object) {
  return GRef<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

}  // namespace mrf::test
