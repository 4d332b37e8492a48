#pragma once
// The main WebKitWebView as the media commands' page: the probe runs in the
// focus world (the record must be a plain object returned synchronously: a
// promise or an undefined value is not a record), downloads run in the view's
// network session.
#include <memory>

#include "app/MediaActions.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitDownload WebKitDownload;

namespace mrf::gui {

// Holds `view` weakly; a view gone makes the probe fail and the URL absent.
std::shared_ptr<MediaPage> mediaPage(WebKitWebView* view);

// A network session's download-started hand-off: the pipeline's own downloads
// pass untouched, a page download of `main` goes to `downloads` (which refuses
// what it does not take), any other download is cancelled at once.
void handOffDownload(WebKitDownload* download, WebKitWebView* main, MediaDownloads* downloads);

}  // namespace mrf::gui
