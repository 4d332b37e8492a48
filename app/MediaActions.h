#pragma once
// The shell's handler of the workspace's media commands: "download" and
// "video" ask the page which image or video is current (the probe in the focus
// world), drop an answer that no longer belongs to the page that was asked,
// and hand the media URL to the download pipeline; "folder" shows the save
// folder; "cancel" cancels the running save. Main thread only; the web view,
// the workspace's bubble and the file manager sit behind small ports.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "downloads/MediaDownloads.h"
#include "platform/Json.h"
#include "platform/MainDispatch.h"
#include "platform/Url.h"

namespace mrf {

// The main web view as the media commands see it.
class MediaPage {
 public:
  virtual ~MediaPage() = default;
  virtual std::optional<Url> currentUrl() const = 0;
  // Evaluates `script` in the main frame, content world `world`; `done` gets
  // its value on the main thread, or nullopt when the evaluation failed.
  virtual void probe(const std::string& script, const std::string& world,
                     std::function<void(std::optional<Json>)> done) = 0;
  // The view's networking, for the pipeline.
  virtual MediaDownloadSource& downloadSource() = 0;
};

struct MediaActionsPorts {
  // The current main web view; the same object for as long as that view is
  // the main one, null when there is none.
  std::function<std::shared_ptr<MediaPage>()> mainPage;
  // The workspace's download bubble (WorkspaceController::showDownload).
  std::function<void(const MediaDownloadUpdate&)> showDownload;
  // Shows the save folder in the file manager; throws when it cannot, else
  // tells `done` later whether the file manager took it.
  std::function<void(std::function<void(bool shown)> done)> openFolder;
};

class MediaActions {
 public:
  // `downloads` must outlive this object.
  MediaActions(MediaDownloads& downloads, MediaActionsPorts ports);
  MediaActions(const MediaActions&) = delete;
  MediaActions& operator=(const MediaActions&) = delete;

  // One command word from the workspace; other words do nothing.
  void mediaAction(const std::string& word);

  // Showing the save folder: resolved as for a save (a missing default
  // folder is made, a chosen one never) and validated (else it throws
  // MediaDownloadError(folder)), then handed to `show` (the file manager),
  // which answers `done` later; a refusal is false.
  using FolderShower = std::function<void(const std::filesystem::path&, std::function<void(bool shown)> done)>;
  static void openSaveFolder(const MediaDownloadFolder& folder, const FolderShower& show,
                             std::function<void(bool shown)> done);

  static constexpr const char* probeScript = "window.__mrfMacMedia?.current()";
  static constexpr const char* world = "marrowfinch.focus";

 private:
  void probed(const std::string& word, const std::weak_ptr<MediaPage>& asked, const std::optional<Url>& askedUrl,
              const std::optional<Json>& record);
  void show(const char* title, const std::string& detail);

  MediaDownloads& downloads_;
  MediaActionsPorts ports_;
  Liveness alive_;
};

}  // namespace mrf
