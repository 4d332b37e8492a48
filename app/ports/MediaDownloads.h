#pragma once
// The media-download pipeline as the shell uses it: the page downloads that
// the navigation policy hands over, the workspace's media commands ("download",
// "folder", "video", "cancel") and the save folder. The application holds one
// for its whole run; until a pipeline is installed, `UnavailableMediaDownloads`
// refuses every download with the pipeline's own "unsupported" message.
#include "downloads/MediaDownloadError.h"

#include <functional>
#include <string>

typedef struct _WebKitDownload WebKitDownload;

namespace mrf {

class MediaDownloadFolder;

class MediaDownloads {
 public:
  // One status record for the workspace's download bubble.
  struct Update {
    std::string title;
    std::string detail;
    std::string file;  // the saved file, empty when none
    bool busy = false;
    std::string progress;  // empty when none
    bool cancellable = true;
  };
  using UpdateCallback = std::function<void(const Update&)>;

  virtual ~MediaDownloads() = default;
  virtual void setOnUpdate(UpdateCallback callback) = 0;
  virtual bool isBusy() const = 0;
  virtual void showError(MediaDownloadError error) = 0;
  // Adopts a download the main view started; false when it was not taken.
  virtual bool attach(WebKitDownload* download) = 0;
  // A media command word of the workspace.
  virtual void perform(const std::string& command) = 0;
  virtual MediaDownloadFolder* folder() = 0;
};

class UnavailableMediaDownloads final : public MediaDownloads {
 public:
  explicit UnavailableMediaDownloads(MediaDownloadFolder* folder) : folder_(folder) {}
  void setOnUpdate(UpdateCallback callback) override { onUpdate_ = std::move(callback); }
  bool isBusy() const override { return false; }
  void showError(MediaDownloadError error) override {
    if (onUpdate_) onUpdate_(Update{"无法保存", error.errorDescription(), {}, false, {}, false});
  }
  bool attach(WebKitDownload*) override {
    showError(MediaDownloadError(MediaDownloadError::unsupported));
    return false;
  }
  void perform(const std::string& command) override {
    if (command == "download" || command == "video") showError(MediaDownloadError(MediaDownloadError::unsupported));
  }
  MediaDownloadFolder* folder() override { return folder_; }

 private:
  MediaDownloadFolder* folder_;
  UpdateCallback onUpdate_;
};

}  // namespace mrf
