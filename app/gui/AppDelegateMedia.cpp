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
    return self && self->browserView_ ? self->mediaPage_ : nullptr;
  };
  ports.showDownload = show;
  ports.openFolder = [weakSelf](std::function<void(bool)> done) {
    auto self = weakSelf.lock();
    if (!self) throw MediaDownloadError(MediaDownloadError::folder);
    self->openMediaDownloadFolder(std::move(done));
  };
  mediaActions_ = std::make_unique<MediaActions>(*mediaDownloads_, std::move(ports));
}

void AppDelegate::mediaPageChanged() {
  // A probe answer for the previous view no longer matches and is dropped.
  mediaPage_ = browserView_ ? gui::mediaPage(browserView_) : nullptr;
}

void AppDelegate::mediaAction(const std::string& word) {
  if (mediaActions_) mediaActions_->mediaAction(word);
}

bool AppDelegate::mediaDownloadBusy() const { return mediaDownloads_ && mediaDownloads_->isBusy(); }

void AppDelegate::showMediaDownloadError(MediaDownloadError::Kind kind) {
  if (mediaDownloads_) mediaDownloads_->showError(kind);
}

bool AppDelegate::adoptDownload(WebKitDownload* download) {
  if (!mediaDownloads_) return false;
  // The pipeline refuses (and cancels) what it does not take.
  mediaDownloads_->attach(gui::WebKitMediaDownloads::transfer(download));
  return true;
}

void AppDelegate::openMediaDownloadFolder(std::function<void(bool)> done) {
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
