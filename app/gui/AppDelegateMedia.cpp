// The delegate's media downloads: the one pipeline of the run, the
// workspace's media commands and the page downloads the main view hands over.
#include "app/gui/AppDelegate.h"

#include "app/gui/MediaProbe.h"
#include "downloads/MediaDownloadFolder.h"
#include "downloads/gui/WebKitMediaDownloads.h"
#include "platform/FileManager.h"
#include "workspace/WorkspaceController.h"

#include <webkit/webkit.h>

namespace mrf {

namespace gui {

// Routes page downloads from the web session into the delegate's one media download pipeline, and
// ties that pipeline to the workspace. watchPageDownloads connects once per network session, and
// each started download goes through handOffDownload. Downloads already owned by
// WebKitMediaDownloads are left alone, ones started by the main view are transferred to
// mediaDownloads_, and all others are cancelled. makeMediaActions gives MediaActions its ports:
// the current media page, progress display and the folder opener. Each port resolves the delegate
// through a weak reference at call time, so it follows whichever workspace and view exist.
// mediaPageChanged must run when browserView_ changes so the probe page matches the view.
void handOffDownload(WebKitDownload* download, WebKitWebView* main, MediaDownloads* downloads) {
  if (WebKitMediaDownloads::owns(download)) return;
  WebKitWebView* origin = webkit_download_get_web_view(download);
  if (downloads && main && origin == main) {
    downloads->attach(WebKitMediaDownloads::transfer(download));
    return;
  }
  webkit_download_cancel(download);
}

}  // namespace gui

void AppDelegate::watchPageDownloads(WebKitNetworkSession* session) {
  // A flag stored on the session keeps a second call from connecting a second handler to the same
  // session.
  if (g_object_get_data(G_OBJECT(session), "mrf-downloads-watched")) return;
  g_object_set_data(G_OBJECT(session), "mrf-downloads-watched", GINT_TO_POINTER(1));
  // The heap weak_ptr is the handler's data, and the destroy notify deletes it. When the lock
  // fails, the main view and downloads passed on are null, so the download is cancelled.
  auto* token = new std::weak_ptr<AppDelegate>(weak());
  g_signal_connect_data(
      session, "download-started", G_CALLBACK(+[](WebKitNetworkSession*, WebKitDownload* download, gpointer data) {
        auto self = static_cast<std::weak_ptr<AppDelegate>*>(data)->lock();
        gui::handOffDownload(download, self ? self->browserView_ : nullptr, self ? self->mediaDownloads_.get() : nullptr);
      }),
      token, +[](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<AppDelegate>*>(data); },
      GConnectFlags(0));
}

void AppDelegate::makeMediaActions() {
  auto weakSelf = weak();
  // Records follow whichever workspace is current, so an account switch keeps the pipeline.
  auto show = [weakSelf](const MediaDownloadUpdate& update) {
    auto self = weakSelf.lock();
    if (!self || !self->workspace_) return;
    self->workspace_->showDownload(update.title, update.detail, update.file, update.busy, update.progress,
                                   update.cancellable);
  };
  mediaDownloads_->setOnUpdate(show);
  MediaActionsPorts ports;
  ports.mainPage = [weakSelf]() -> std::shared_ptr<MediaPage> {
    auto self = weakSelf.lock();
    // With no view there is no page to act on, even if mediaPage_ still holds one.
    return self && self->browserView_ ? self->mediaPage_ : nullptr;
  };
  ports.showDownload = show;
  ports.openFolder = [weakSelf](std::function<void(bool)> done) {
    auto self = weakSelf.lock();
    // Throws the same folder error that openMediaDownloadFolder throws when no download folder is
    // set.
    if (!self) throw MediaDownloadError(MediaDownloadError::folder);
    self->openMediaDownloadFolder(std::move(done));
  };
  // Built after setOnUpdate, so pipeline updates and the actions' showDownload both go through the
  // same show.
  mediaActions_ = std::make_unique<MediaActions>(*mediaDownloads_, std::move(ports));
}

void AppDelegate::mediaPageChanged() {
  // A probe answer for the previous view no longer matches and is dropped.
  mediaPage_ = browserView_ ? gui::mediaPage(browserView_) : nullptr;
}

void AppDelegate::mediaAction(const std::string& word) {
  if (mediaActions_) mediaActions_->mediaAction(word);
}

// False when the pipeline was never made; switchAccount relies on this to refuse a switch during a
// download.
bool AppDelegate::mediaDownloadBusy() const { return mediaDownloads_ && mediaDownloads_->isBusy(); }

void AppDelegate::showMediaDownloadError(MediaDownloadError::Kind kind) {
  if (mediaDownloads_) mediaDownloads_->showError(kind);
}

void AppDelegate::openMediaDownloadFolder(std::function<void(bool)> done) {
  // Throws when no download folder is set; otherwise done is handed on to openSaveFolder.
  if (!downloadFolder_) throw MediaDownloadError(MediaDownloadError::folder);
  // The default handler starts without holding up the main thread.
  MediaActions::openSaveFolder(
      *downloadFolder_,
      [](const std::filesystem::path& folder, std::function<void(bool)> shown) {
        filemanager::launchDefault(filemanager::fileUri(folder), std::move(shown));
      },
      std::move(done));
}

}  // namespace mrf
