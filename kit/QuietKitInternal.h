#pragma once
// Helpers the kit's own sources share; nothing outside kit/ includes this.
#include "kit/QuietButtonLayout.h"
#include "kit/QuietPalette.h"
#include "platform/MainDispatch.h"

#include <gtk/gtk.h>

namespace mrf::kit_internal {

inline void checkMainThread(const char* where) {
  if (!isMainThread()) g_critical("%s called off the main thread", where);
}

// One connection to the application's appearance for the whole kit.
void ensureAppearanceHook();

inline graphene_rect_t grect(const QuietRect& r) {
  return GRAPHENE_RECT_INIT(float(r.x), float(r.y), float(r.width), float(r.height));
}

inline GdkRGBA crgba(const QuietRGBA& c) { return GdkRGBA{float(c.red), float(c.green), float(c.blue), float(c.alpha)}; }

}  // namespace mrf::kit_internal
