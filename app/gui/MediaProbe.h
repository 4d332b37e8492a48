#pragma once
// The main WebKitWebView as the media commands' page: the probe runs in the
// focus world (the record must be a plain object returned synchronously: a
// promise or an undefined value is not a record), downloads run in the view's
// network session.
#include <memory>

#include "app/MediaActions.h"

typedef struct _WebKitWebView WebKitWebView;

namespace mrf::gui {

// Holds `view` weakly; a view gone makes the probe fail and the URL absent.
std::shared_ptr<MediaPage> mediaPage(WebKitWebView* view);

}  // namespace mrf::gui
