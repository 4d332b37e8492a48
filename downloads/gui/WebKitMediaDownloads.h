#pragma once
// The media-download pipeline's web-view side on WebKitGTK: downloads started
// with webkit_web_view_download_uri (the view's network session, so the
// account's cookies apply) and page downloads the shell hands over.
//
// WebKitGTK's downloads differ from the pipeline's model in a few ways, made
// good here: the destination is always decided by us (never WebKit's default
// of the Downloads folder); a credential request for the download's host is
// answered with no credential, so the server's 401 reaches the policy and no
// dialog appears; a bad certificate fails the download (the session's TLS
// policy); redirects are seen only as the final response URL; there is no
// request time-out, so one of our own stops a download that receives nothing
// for the request's time-out; a failure after our own cancel is never
// reported; a destination write error on a full disk is reported as ENOSPC.
#include <memory>

#include "downloads/MediaDownloads.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitDownload WebKitDownload;

namespace mrf::gui {

class WebKitMediaDownloads {
 public:
  WebKitMediaDownloads() = delete;

  // `view` as a download source, held weakly.
  static std::unique_ptr<MediaDownloadSource> source(WebKitWebView* view);
  // A download a page started, for MediaDownloads::attach. Dropping the last
  // reference to an unfinished transfer cancels it.
  static std::shared_ptr<MediaTransfer> transfer(WebKitDownload* download);
  // True for a download a source started: the network session's
  // download-started hand-off must leave it alone.
  static bool owns(WebKitDownload* download);
};

}  // namespace mrf::gui
