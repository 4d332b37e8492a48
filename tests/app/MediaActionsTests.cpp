// The media commands against a fake main web view and the real pipeline.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "app/MediaActions.h"
#include "downloads/MediaDownloadError.h"
#include "platform/UserDefaults.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TempDir.h"

namespace mrf {
namespace {

namespace fs = std::filesystem;

// Reports the URL of the FakePage it points to. It records each request and never calls the
// transfer callback, so no transfer starts here.
class FakeSource final : public MediaDownloadSource {
 public:
  std::optional<Url> currentUrl() const override { return page ? *page : std::nullopt; }
  void download(const Request& request, std::function<void(std::shared_ptr<MediaTransfer>)>) override {
    requests.push_back(request);
  }
  const std::optional<Url>* page = nullptr;
  std::vector<Request> requests;
};

// Each probe is queued with its script and completion. `answer` completes the oldest one, and
// needs at least one pending.
class FakePage final : public MediaPage {
 public:
  // The source reads this page's `url`, so changing `url` in a test changes both reports.
  FakePage() { source.page = &url; }
  std::optional<Url> currentUrl() const override { return url; }
  void probe(const std::string& script, const std::string& world,
             std::function<void(std::optional<Json>)> done) override {
    scripts.push_back(script + " @ " + world);
    pending.push_back(std::move(done));
  }
  MediaDownloadSource& downloadSource() override { return source; }
  // The page answers the oldest probe.
  void answer(std::optional<Json> value) {
    auto done = pending.front();
    pending.erase(pending.begin());
    done(std::move(value));
  }

  std::optional<Url> url = Url::parse("https://www.xiaohongshu.com/explore/n1");
  std::vector<std::string> scripts;
  std::vector<std::function<void(std::optional<Json>)>> pending;
  FakeSource source;
};

// `actions` is declared last because `ports()` captures `this` and reads `current`, `bubble` and
// the folder fields, which must already be built.
class MediaActionsTest : public ::testing::Test {
 protected:
  MediaActionsTest() {
    fs::create_directories(saveFolder);
    downloads.setOnUpdate([this](const MediaDownloadUpdate& u) { pipelineRecords.push_back(u); });
  }
  // Three ports: the current page, which a test may swap or null; a sink for bubble messages; and
  // a folder opener. The opener counts calls, throws while `folderFails` is set, and otherwise
  // keeps the completion so the test can answer later.
  MediaActionsPorts ports() {
    return {[this] { return current; }, [this](const MediaDownloadUpdate& u) { bubble.push_back(u); },
            [this](std::function<void(bool)> done) {
              ++folderOpened;
              if (folderFails) throw std::runtime_error("no file manager");
              folderAnswer = std::move(done);
            }};
  }
  std::string unsupported() const { return MediaDownloadError::message(MediaDownloadError::unsupported); }

  test::TempDir dir{"mrf-media-actions-"};
  fs::path saveFolder = dir / "Downloads";
  UserDefaults defaults{dir / "config" / "user-defaults.json"};
  MediaDownloadFolder folder{defaults, saveFolder};
  MediaDownloads downloads{folder, {.temporaryFolder = dir / "cache"}};
  std::shared_ptr<FakePage> page = std::make_shared<FakePage>();
  std::shared_ptr<MediaPage> current = page;
  std::vector<MediaDownloadUpdate> pipelineRecords;
  std::vector<MediaDownloadUpdate> bubble;
  int folderOpened = 0;
  bool folderFails = false;
  std::function<void(bool)> folderAnswer;  // the file manager's answer, given later
  MediaActions actions{downloads, ports()};
};

// Each row gives a command word and the page's record, then one expected outcome. A start must
// send a request with that URL and the site root as referer, with a busy pipeline record and no
// bubble. A bubble row expects only that bubble. An unsupported row expects only the pipeline's
// failure record. "video" needs kind "video", so an image kind, a missing kind or a non-string
// kind gets the closed-video bubble, even when the record has an error. "download" passes its
// error text on as the bubble detail.
TEST_F(MediaActionsTest, EachAnswerOfThePage) {
  const std::string media = "https://sns-img-qc.xhscdn.com/notes/a1";
  struct Case {
    const char* word;
    std::optional<Json> record;
    // One of: the URL and title started, a bubble text, or the pipeline's failure.
    std::optional<std::string> startedUrl;
    std::optional<std::string> startedTitle;
    std::optional<MediaDownloadUpdate> bubble;
    bool unsupported = false;
  } cases[] = {
      {"download", Json{{"kind", "image"}, {"url", media}, {"title", "猫"}}, media, "猫"},
      {"download", Json{{"url", media}, {"title", 7}}, media, std::nullopt},
      {"video", Json{{"kind", "video"}, {"url", media}}, media, std::nullopt},
      {"video", Json{{"kind", "image"}, {"url", media}}, std::nullopt, std::nullopt,
       MediaDownloadUpdate{"视频已关闭", "请重新打开视频后下载。"}},
      {"video", Json{{"url", media}, {"error", "x"}}, std::nullopt, std::nullopt,
       MediaDownloadUpdate{"视频已关闭", "请重新打开视频后下载。"}},
      {"video", Json{{"kind", true}, {"url", media}}, std::nullopt, std::nullopt,
       MediaDownloadUpdate{"视频已关闭", "请重新打开视频后下载。"}},
      {"download", Json{{"error", "<b>登录</b>后可下载"}, {"url", media}}, std::nullopt, std::nullopt,
       MediaDownloadUpdate{"暂时无法下载", "<b>登录</b>后可下载"}},
      {"download", Json{{"url", ""}}, std::nullopt, std::nullopt, std::nullopt, true},
      {"download", Json{{"url", "not a url"}}, std::nullopt, std::nullopt, std::nullopt, true},
      {"download", Json{{"url", 3}}, std::nullopt, std::nullopt, std::nullopt, true},
      {"download", Json{{"kind", "image"}}, std::nullopt, std::nullopt, std::nullopt, true},
      {"download", Json(nullptr), std::nullopt, std::nullopt, std::nullopt, true},  // no probe function
      {"download", Json::array({media}), std::nullopt, std::nullopt, std::nullopt, true},
      {"download", std::nullopt, std::nullopt, std::nullopt, std::nullopt, true},  // the evaluation failed
  };
  // Records and requests are cleared per case so each case's checks see only its own effects.
  for (const auto& c : cases) {
    const std::string label = std::string(c.word) + " " + (c.record ? c.record->dump() : "(failed)");
    pipelineRecords.clear();
    bubble.clear();
    page->source.requests.clear();
    actions.mediaAction(c.word);
    ASSERT_EQ(page->pending.size(), 1u) << label;
    // The probe is always this optional call in the application's focus world.
    EXPECT_EQ(page->scripts.back(), "window.__mrfMacMedia?.current() @ marrowfinch.focus");
    page->answer(c.record);
    if (c.startedUrl) {
      ASSERT_EQ(page->source.requests.size(), 1u) << label;
      EXPECT_EQ(page->source.requests[0].url.toString(), *c.startedUrl) << label;
      EXPECT_EQ(page->source.requests[0].referer, std::optional<std::string>("https://www.xiaohongshu.com/"));
      ASSERT_FALSE(pipelineRecords.empty());
      EXPECT_EQ(pipelineRecords.back().title, "正在下载…") << label;
      EXPECT_TRUE(bubble.empty()) << label;
      // The started save is cancelled so the pipeline is idle again. A busy pipeline would not
      // probe for the next case.
      downloads.cancel();
    } else {
      EXPECT_TRUE(page->source.requests.empty()) << label;
    }
    if (c.bubble) {
      ASSERT_EQ(bubble.size(), 1u) << label;
      EXPECT_EQ(bubble[0], *c.bubble) << label;
      EXPECT_TRUE(pipelineRecords.empty()) << label;
    }
    if (c.unsupported) {
      ASSERT_EQ(pipelineRecords.size(), 1u) << label;
      EXPECT_EQ(pipelineRecords[0], (MediaDownloadUpdate{"未能保存文件", unsupported()})) << label;
      EXPECT_TRUE(bubble.empty()) << label;
    }
  }
}

// An answer is dropped when the page's URL differs from the one at asking time: changed, lost, or
// gained. It is also dropped when the current page is another page or none. The null answer at
// step three would otherwise produce an unsupported record, so the empty results show it was
// dropped.
TEST_F(MediaActionsTest, StaleAnswersAreDropped) {
  const Json record{{"kind", "video"}, {"url", "https://sns-video-qc.xhscdn.com/v.mp4"}};
  // Another note meanwhile.
  actions.mediaAction("download");
  page->url = Url::parse("https://www.xiaohongshu.com/explore/n2");
  page->answer(record);
  // The page lost its URL meanwhile, and the other way round.
  actions.mediaAction("download");
  page->url.reset();
  page->answer(record);
  actions.mediaAction("download");
  page->url = Url::parse("https://www.xiaohongshu.com/explore/n2");
  page->answer(Json(nullptr));
  // Another main web view (an account switch), or none.
  actions.mediaAction("download");
  current = std::make_shared<FakePage>();
  page->answer(record);
  current = page;
  actions.mediaAction("video");
  current = nullptr;
  page->answer(record);
  EXPECT_TRUE(pipelineRecords.empty());
  EXPECT_TRUE(bubble.empty());
  EXPECT_TRUE(page->source.requests.empty());

  // Both absent counts as the same page.
  current = page;
  page->url.reset();
  actions.mediaAction("download");
  page->answer(Json(nullptr));
  EXPECT_EQ(pipelineRecords.size(), 1u);
}

// With no view, an unknown word, an empty word, or a cancel while idle, nothing is probed and
// nothing is recorded.
TEST_F(MediaActionsTest, BusyNoViewAndOtherWords) {
  current = nullptr;
  actions.mediaAction("download");
  current = page;
  actions.mediaAction("whatever");
  actions.mediaAction("");
  actions.mediaAction("cancel");  // nothing running
  EXPECT_TRUE(page->pending.empty());
  EXPECT_TRUE(pipelineRecords.empty());

  // Two commands before the first answer: each is answered; the second start is ignored by the pipeline.
  const Json record{{"url", "https://sns-img-qc.xhscdn.com/a.jpg"}};
  // Both commands probe. Both answers reach the pipeline, but only the first starts a request
  // because the pipeline is then busy.
  actions.mediaAction("download");
  actions.mediaAction("download");
  page->answer(record);
  page->answer(record);
  EXPECT_EQ(page->source.requests.size(), 1u);
  ASSERT_TRUE(downloads.isBusy());

  // While a save runs: nothing is asked.
  actions.mediaAction("video");
  EXPECT_TRUE(page->pending.empty());
  pipelineRecords.clear();
  actions.mediaAction("cancel");
  EXPECT_EQ(pipelineRecords.back().title, "下载已取消");
  EXPECT_FALSE(downloads.isBusy());
}

// A true answer records nothing. A false answer records the folder failure only when it arrives.
// An opener that throws records it at once, giving two records.
TEST_F(MediaActionsTest, ShowingTheFolder) {
  actions.mediaAction("folder");
  EXPECT_EQ(folderOpened, 1);
  ASSERT_TRUE(folderAnswer);
  std::exchange(folderAnswer, nullptr)(true);
  EXPECT_TRUE(pipelineRecords.empty());
  // A refusal arrives after the command has returned; it shows the folder failure.
  actions.mediaAction("folder");
  EXPECT_TRUE(pipelineRecords.empty());
  std::exchange(folderAnswer, nullptr)(false);
  ASSERT_EQ(pipelineRecords.size(), 1u);
  EXPECT_EQ(pipelineRecords[0].detail, MediaDownloadError::message(MediaDownloadError::folder));
  folderFails = true;
  actions.mediaAction("folder");
  ASSERT_EQ(pipelineRecords.size(), 2u);
  EXPECT_EQ(pipelineRecords[1].detail, MediaDownloadError::message(MediaDownloadError::folder));
  // An answer for actions that are gone shows nothing.
  folderFails = false;
  {
    // These actions are destroyed before their answer, so the false answer below adds no record.
    MediaActions gone{downloads, ports()};
    gone.mediaAction("folder");
  }
  std::exchange(folderAnswer, nullptr)(false);
  EXPECT_EQ(pipelineRecords.size(), 2u);

  // The shell's own step: resolve, validate, then the file manager, whose answer is passed on.
  std::vector<fs::path> shown;
  auto show = [&](const fs::path& p, std::function<void(bool)> done) {
    shown.push_back(p);
    done(false);
  };
  std::vector<bool> answers;
  // The folder's path goes to `show`, and its false answer goes unchanged to the completion. With
  // no `show` function the call throws MediaDownloadError.
  MediaActions::openSaveFolder(folder, show, [&](bool ok) { answers.push_back(ok); });
  EXPECT_EQ(shown, std::vector<fs::path>{saveFolder});
  EXPECT_EQ(answers, std::vector<bool>{false});
  EXPECT_THROW(MediaActions::openSaveFolder(folder, nullptr, [](bool) {}), MediaDownloadError);
}

TEST_F(MediaActionsTest, ShowingMakesOnlyTheDefaultFolder) {
  std::vector<fs::path> shown;
  auto show = [&](const fs::path& p, std::function<void(bool)> done) {
    shown.push_back(p);
    done(true);
  };
  // A fresh account before its first save: the default folder and its parent are made as for a save.
  const fs::path fresh = dir / "home" / "Downloads";
  MediaDownloadFolder missing{defaults, fresh};
  // The umask is fixed at 022 so the made folder's mode is predictably 0755, then restored.
  const mode_t mask = ::umask(022);
  MediaActions::openSaveFolder(missing, show, [](bool) {});
  ::umask(mask);
  EXPECT_EQ(shown, std::vector<fs::path>{fresh});
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  // A chosen folder that was removed is not made again and is not shown.
  const fs::path chosen = dir / "chosen";
  fs::create_directory(chosen);
  missing.select(chosen);
  fs::remove(chosen);
  try {
    MediaActions::openSaveFolder(missing, show, [](bool) {});
    ADD_FAILURE() << "a removed chosen folder was shown";
  } catch (const MediaDownloadError& e) {
    EXPECT_EQ(e.kind(), MediaDownloadError::folder);
  }
  EXPECT_FALSE(fs::exists(chosen));
  EXPECT_EQ(shown.size(), 1u);
}

}  // namespace
}  // namespace mrf
