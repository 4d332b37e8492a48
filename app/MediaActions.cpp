/*
 * Turns workspace command words into actions. "cancel" and "folder" act at once, while "download"
 * and "video" evaluate a probe script in the main page and finish in probed. probed checks that
 * the same page is still the main one at the same URL before it reports an error or starts a save.
 * Each callback carries a watch from alive_, so nothing runs after this object is gone.
 */
#include "app/MediaActions.h"

#include "downloads/MediaDownloadError.h"

namespace mrf {

MediaActions::MediaActions(MediaDownloads& downloads, MediaActionsPorts ports)
    : downloads_(downloads), ports_(std::move(ports)) {}

void MediaActions::mediaAction(const std::string& word) {
  if (word == "cancel") {
    downloads_.cancel();
    return;
  }
  if (word == "folder") {
    try {
      if (!ports_.openFolder) throw MediaDownloadError(MediaDownloadError::folder);
      // The watch is checked before downloads_ is touched, so a late answer after destruction is
      // ignored; a refusal (false) shows the folder error.
      ports_.openFolder([watch = alive_.watch(), this](bool shown) {
        if (!shown && watch.lock()) downloads_.showError(MediaDownloadError::folder);
      });
    } catch (...) {
      downloads_.showError(MediaDownloadError::folder);
    }
    return;
  }
  if (word != "download" && word != "video") return;
  // A download or video request while a save runs is ignored, not queued.
  if (downloads_.isBusy()) return;
  std::shared_ptr<MediaPage> page = ports_.mainPage ? ports_.mainPage() : nullptr;
  if (!page) return;
  // Captured now so probed can drop an answer for a page that has since navigated.
  const std::optional<Url> askedUrl = page->currentUrl();
  page->probe(probeScript, world,
              [watch = alive_.watch(), this, word, asked = std::weak_ptr<MediaPage>(page),
               askedUrl](std::optional<Json> record) {
                if (watch.lock()) probed(word, asked, askedUrl, record);
              });
}

void MediaActions::probed(const std::string& word, const std::weak_ptr<MediaPage>& asked,
                          const std::optional<Url>& askedUrl, const std::optional<Json>& record) {
  // A stale answer is dropped before anything about it is shown.
  std::shared_ptr<MediaPage> page = asked.lock();
  if (!page || !ports_.mainPage || ports_.mainPage() != page) return;
  const std::optional<Url> nowUrl = page->currentUrl();
  // Both absent counts as unchanged; one absent and one present drops the answer.
  if (nowUrl.has_value() != askedUrl.has_value()) return;
  if (nowUrl && !(*nowUrl == *askedUrl)) return;

  if (!record || !record->is_object()) {
    downloads_.showError(MediaDownloadError::unsupported);
    return;
  }
  // A video request needs kind "video" in the record; an absent kind also fails this check.
  if (word == "video" && json::stringAt(*record, "kind") != std::optional<std::string>("video")) {
    show("视频已关闭", "请重新打开视频后下载。");
    return;
  }
  if (auto error = json::stringAt(*record, "error")) {
    // The page's own words, as plain text.
    show("暂时无法下载", *error);
    return;
  }
  // An absent url, or one that Url::parse rejects, falls through to the unsupported error.
  if (auto text = json::stringAt(*record, "url")) {
    if (auto url = Url::parse(*text)) {
      downloads_.start(*url, json::stringAt(*record, "title"), page->downloadSource());
      return;
    }
  }
  downloads_.showError(MediaDownloadError::unsupported);
}

void MediaActions::show(const char* title, const std::string& detail) {
  if (ports_.showDownload) ports_.showDownload({title, detail, std::nullopt, false, std::nullopt, true});
}

void MediaActions::openSaveFolder(const MediaDownloadFolder& folder, const FolderShower& show,
                                  std::function<void(bool)> done) {
  // The folder a save would use, made as a save would make it, so the default
  // one can be shown before anything was saved.
  const std::filesystem::path resolved = folder.resolveForSaving();
  // Runs before the port check, so an unusable folder throws even when no shower is given.
  MediaDownloadFolder::validate(resolved);
  if (!show) throw MediaDownloadError(MediaDownloadError::folder);
  show(resolved, std::move(done));
}

}  // namespace mrf
