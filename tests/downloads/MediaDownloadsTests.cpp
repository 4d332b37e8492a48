// The pipeline's state machine against a fake web view: real files in a
// temporary folder, the real checker and move on worker threads.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "downloads/MediaDownloads.h"
#include "platform/UserDefaults.h"
#include "tests/downloads/ImageFixtures.h"
#include "tests/downloads/MediaFixtures.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TempDir.h"

namespace mrf {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Default media address for start() and for each fake response. Tests that expect a refusal switch
// to another host or to http, so this address stands for one the pipeline accepts.
constexpr const char* kMedia = "https://sns-img-qc.xhscdn.com/notes/a1";

// Time stands still at t until a test moves it, so progress throttling is driven by hand.
// schedule() drops its callback and returns nullptr, so no timer the pipeline asks for ever fires
// here.
class FakeClock final : public Clock {
 public:
  double now() const override { return t; }
  double uptime() const override { return t; }
  std::shared_ptr<Timer> schedule(double, std::function<void()>) override { return nullptr; }
  // Starting value only; the progress test adds 0.25 s or 0.249 s steps to it to land on either
  // side of the reporting gap.
  double t = 5000;
};

// Keeps the delegate the pipeline installs, so tests can call its callbacks directly. cancel()
// only counts the call, so nothing is really stopped.
class FakeTransfer final : public MediaTransfer {
 public:
  explicit FakeTransfer(std::optional<Url> u) : url(std::move(u)) {}
  std::optional<Url> originalUrl() const override { return url; }
  void setDelegate(MediaTransferDelegate* d) override { delegate = d; }
  void cancel() override { ++cancels; }

  std::optional<Url> url;
  MediaTransferDelegate* delegate = nullptr;
  // Tests expect 1 when the pipeline stopped this transfer and 0 when it was left running.
  int cancels = 0;
};

// download() only queues the request and its hand-over callback. Nothing is delivered until a test
// calls a queued callback, which lets CancelAtEachStage act between start() and the hand-over.
class FakeSource final : public MediaDownloadSource {
 public:
  std::optional<Url> currentUrl() const override { return page; }
  void download(const Request& request, std::function<void(std::shared_ptr<MediaTransfer>)> delivered) override {
    requests.push_back(request);
    pending.push_back(std::move(delivered));
  }
  // Returned as the current page; RefererOnlyFromTheServicePages sets it to choose the referer the
  // pipeline sends.
  std::optional<Url> page;
  std::vector<Request> requests;
  std::vector<std::function<void(std::shared_ptr<MediaTransfer>)>> pending;
};

// Builds the answer a transfer reports. A length of -1 stands for an unknown length. A url other
// than kMedia plays a final address reached after a redirect.
MediaResponse response(std::string mime, std::int64_t length, unsigned status = 200,
                       std::vector<std::pair<std::string, std::string>> headers = {}, const char* url = kMedia) {
  MediaResponse r;
  r.url = Url::parse(url);
  r.mimeType = std::move(mime);
  r.statusCode = static_cast<int>(status);
  r.headers = std::move(headers);
  r.expectedContentLength = length;
  return r;
}

// Reduces the records to their titles so a test can look for one title anywhere in the sequence.
std::vector<std::string> titles(const std::vector<MediaDownloadUpdate>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.title);
  return out;
}

// Each test gets a fresh temporary tree with a save folder and a transfer folder, and a pipeline
// wired to the fake clock.
class MediaDownloadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(saveFolder);
    make();
  }
  // Replaces any earlier pipeline, destroying it. It always injects the fake clock and the current
  // value of temporary, so tests that change temporary or pass beforeMove call make() again. Every
  // update is recorded and then passed to onRecord, which lets a test react in the middle of a
  // run.
  void make(MediaDownloadsEnvironment environment = {}) {
    environment.clock = &clock;
    environment.temporaryFolder = temporary;
    pipeline = std::make_unique<MediaDownloads>(folder, std::move(environment));
    pipeline->setOnUpdate([this](const MediaDownloadUpdate& u) {
      records.push_back(u);
      if (onRecord) onRecord(u);
    });
  }
  // start() and the web view's hand-over.
  std::shared_ptr<FakeTransfer> started(const std::optional<std::string>& title = "猫", const char* url = kMedia) {
    // start() only queues a request in FakeSource. The transfer is built here and passed to the
    // latest queued callback, standing in for the web view handing its download over.
    pipeline->start(*Url::parse(url), title, source);
    auto transfer = std::make_shared<FakeTransfer>(Url::parse(url));
    // With nothing queued, the transfer comes back undelivered and never gets a delegate, so
    // respond() on it returns nullopt.
    if (source.pending.empty()) return transfer;
    auto deliver = source.pending.back();
    deliver(transfer);
    return transfer;
  }
  // The response arrives; with `bytes` the body is written where the pipeline said.
  std::optional<fs::path> respond(FakeTransfer& t, const MediaResponse& r, const std::optional<std::string>& bytes = {},
                                  std::optional<std::string> suggested = std::nullopt) {
    // A null result means the pipeline refused the response. Writing the bytes to the returned
    // path mimics the web view writing the body there.
    if (!t.delegate) return std::nullopt;
    auto file = t.delegate->decideDestination(t, r, suggested);
    if (file && bytes) {
      std::ofstream(*file, std::ios::binary) << *bytes;
    }
    return file;
  }
  // The transfer finished; waits for the pipeline to become idle.
  void finish(FakeTransfer& t) {
    // finished() starts the check and move on worker threads. Their results come back through the
    // main loop, so it is spun until the pipeline is idle, for up to 10 s.
    ASSERT_TRUE(t.delegate);
    t.delegate->finished(t);
    ASSERT_TRUE(test::runUntil([&] { return !pipeline->isBusy(); }, 10s));
  }
  // A full run whose body length matches the announced length, so the checker accepts it.
  std::shared_ptr<FakeTransfer> saved(const std::string& bytes, const std::optional<std::string>& title = "猫") {
    auto t = started(title);
    respond(*t, response("image/jpeg", static_cast<std::int64_t>(bytes.size())), bytes);
    finish(*t);
    return t;
  }
  // Counts every entry, directories too. A missing folder counts as 0 because the error_code form
  // does not throw, which matters after tests remove folders.
  std::size_t filesIn(const fs::path& folder) const {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); ++it) ++n;
    return n;
  }
  const MediaDownloadUpdate& last() const { return records.back(); }

  test::TempDir dir{"mrf-pipeline-"};
  fs::path saveFolder = dir / "Downloads";
  // The pipeline creates this folder itself; the first test expects mode 0700 and no files left in
  // it after a save.
  fs::path temporary = dir / "cache" / "marrowfinch-media-downloads";
  UserDefaults defaults{dir / "config" / "user-defaults.json"};
  MediaDownloadFolder folder{defaults, saveFolder};
  FakeClock clock;
  FakeSource source;
  std::vector<MediaDownloadUpdate> records;
  // Optional hook called after each record is stored, for example to cancel from inside an update.
  std::function<void(const MediaDownloadUpdate&)> onRecord;
  std::unique_ptr<MediaDownloads> pipeline;
  // A real 16×16 image, so the checker accepts it and names the file with its detected extension.
  const std::string jpeg = test::images::jpeg(16, 16);
};

TEST_F(MediaDownloadsTest, SavesUnderTheTitleThenUnderTheNextFreeName) {
  saved(jpeg);
  const fs::path file = saveFolder / "猫.jpeg";
  // Two identical records come before the response. The third appears once decideDestination has
  // chosen the name. Checking follows finished(), then saving, and the last record carries the
  // saved path with busy off.
  const std::vector<MediaDownloadUpdate> expected = {
      {"正在下载…", "完成后可在文件管理器中显示", std::nullopt, true},
      {"正在下载…", "完成后可在文件管理器中显示", std::nullopt, true},
      {"正在下载：猫.jpeg", saveFolder.string(), std::nullopt, true},
      {"正在检查文件…", "确认完整后保存", std::nullopt, true},
      {"正在保存文件…", saveFolder.string(), std::nullopt, true, std::nullopt, false},
      {"已保存：猫.jpeg", saveFolder.string(), file, false},
  };
  EXPECT_EQ(records, expected);
  EXPECT_EQ(test::readFile(file), jpeg);
  // After the move, the transfer folder remains private and holds nothing.
  EXPECT_EQ(test::fileMode(temporary), 0700u);
  EXPECT_EQ(filesIn(temporary), 0u);

  // 猫.jpeg now exists, so the same title is saved under the first free suffixed name, 猫 (1).jpeg.
  records.clear();
  saved(jpeg);
  EXPECT_EQ(last().file, saveFolder / "猫 (1).jpeg");
  EXPECT_EQ(last().title, "已保存：猫 (1).jpeg");
  EXPECT_EQ(filesIn(saveFolder), 2u);
}

TEST_F(MediaDownloadsTest, NamesComeFromTitleOrSuggestedNameWithTheDetectedExtension) {
  struct Case {
    std::optional<std::string> title;
    std::optional<std::string> suggested;
    std::string mime;
    std::string expected;
  } cases[] = {
      {"猫", std::nullopt, "image/png", "猫.jpeg"},          // the file decides the extension
      {"v1.2 final", std::nullopt, "image/jpeg", "v1.2 final.jpeg"},  // a dot stays in the stem
      {std::nullopt, "photo.jpe", "application/octet-stream", "photo.jpeg"},
      {"", "a/b.jpg", "application/octet-stream", "a-b.jpeg"},
      {"a/b\\c:d", std::nullopt, "image/jpeg", "a-b-c-d.jpeg"},
  };
  for (const auto& c : cases) {
    records.clear();
    auto t = started(c.title);
    MediaResponse r = response(c.mime, static_cast<std::int64_t>(jpeg.size()));
    respond(*t, r, jpeg, c.suggested);
    finish(*t);
    EXPECT_EQ(last().file, saveFolder / c.expected) << c.title.value_or("(none)") << " / " << c.suggested.value_or("");
    // Removed after each case so the next case with the same stem is not given a " (1)" name.
    fs::remove(saveFolder / c.expected);
  }
  EXPECT_EQ(filesIn(saveFolder), 0u);
}

TEST_F(MediaDownloadsTest, RefererOnlyFromTheServicePages) {
  struct Case {
    std::optional<std::string> page;
    std::optional<std::string> referer;
  } cases[] = {
      {"https://www.xiaohongshu.com/explore/abc?x=1", "https://www.xiaohongshu.com/"},
      {"https://WWW.xiaohongshu.com/", "https://www.xiaohongshu.com/"},
      {"https://creator.xiaohongshu.com/", std::nullopt},
      {"marrowfinch://app/home.html", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    source.page = c.page ? Url::parse(*c.page) : std::nullopt;
    auto t = started();
    ASSERT_FALSE(source.requests.empty());
    EXPECT_EQ(source.requests.back().referer, c.referer) << c.page.value_or("(none)");
    EXPECT_EQ(source.requests.back().timeoutSeconds, 60);
    // Ends the run so the next started() is not turned away as busy.
    pipeline->cancel();
  }
}

// Each answer is refused inside decideDestination, so no path is given and the "x" body is never
// written. The run ends idle and the delegate is cleared. 401 and 403 give login, 500 gives
// network, a playlist type gives streaming, HTML and TIFF give unsupported, a 206 part gives
// empty, and a final address off the media hosts gives unsupported.
TEST_F(MediaDownloadsTest, RefusedAnswersEndWithThePolicyMessage) {
  struct Case {
    const char* name;
    MediaResponse response;
    MediaDownloadError::Kind expected;
  } cases[] = {
      {"403", response("text/html", 10, 403), MediaDownloadError::login},
      {"401", response("text/plain", 10, 401), MediaDownloadError::login},
      {"500", response("image/jpeg", 10, 500), MediaDownloadError::network},
      {"hls", response("application/vnd.apple.mpegurl", 10), MediaDownloadError::streaming},
      {"html", response("text/html", 10), MediaDownloadError::unsupported},
      {"tiff", response("image/tiff", 10), MediaDownloadError::unsupported},
      {"partial", response("video/mp4", 10, 206, {{"Content-Range", "bytes 5-14/15"}}), MediaDownloadError::empty},
      {"redirected away", response("image/jpeg", 10, 200, {}, "https://cdn.example.com/a.jpg"),
       MediaDownloadError::unsupported},
  };
  for (const auto& c : cases) {
    records.clear();
    auto t = started();
    EXPECT_FALSE(respond(*t, c.response, std::string("x"))) << c.name;
    EXPECT_EQ(last(), (MediaDownloadUpdate{"未能保存文件", MediaDownloadError::message(c.expected)})) << c.name;
    EXPECT_FALSE(pipeline->isBusy()) << c.name;
    EXPECT_EQ(t->delegate, nullptr) << c.name;
  }
  EXPECT_EQ(filesIn(saveFolder), 0u);
}

// An announced length is held against the file unless the body was encoded. With gzip, the 41 is
// ignored and the whole mp4 is saved. "Identity" counts as no encoding whatever its case, so the
// 41 is checked and the run fails. With -1, the octet-stream file is still named .mp4 from its
// content. Every failure here is the empty kind.
TEST_F(MediaDownloadsTest, TheCheckerDecidesWithTheTrustworthyLength) {
  const std::string mp4 = test::media::mp4();
  struct Case {
    const char* name;
    std::string body;
    MediaResponse response;
    std::optional<std::string> saved;  // file name, or the failure's kind below
    MediaDownloadError::Kind failure = MediaDownloadError::empty;
  } cases[] = {
      {"one byte short", jpeg.substr(0, jpeg.size() - 1), response("image/jpeg", static_cast<std::int64_t>(jpeg.size())),
       std::nullopt},
      {"truncated mp4", mp4.substr(0, mp4.size() - 20), response("video/mp4", static_cast<std::int64_t>(mp4.size() - 20)),
       std::nullopt},
      {"gzip length ignored", mp4, response("video/mp4", 41, 200, {{"Content-Encoding", "gzip"}}), "猫.mp4"},
      {"identity length kept", mp4, response("video/mp4", 41, 200, {{"Content-Encoding", "Identity"}}), std::nullopt},
      {"unknown length", mp4, response("application/octet-stream", -1), "猫.mp4"},
      {"empty file", "", response("video/mp4", -1), std::nullopt},
      {"html as jpeg", "<html>error</html>", response("image/jpeg", 18), std::nullopt},
  };
  for (const auto& c : cases) {
    records.clear();
    auto t = started();
    respond(*t, c.response, c.body);
    finish(*t);
    if (c.saved) {
      EXPECT_EQ(last().file, saveFolder / *c.saved) << c.name << ": " << last().detail;
      fs::remove(saveFolder / *c.saved);
    } else {
      EXPECT_EQ(last(), (MediaDownloadUpdate{"未能保存文件", MediaDownloadError::message(c.failure)})) << c.name;
    }
  }
  EXPECT_EQ(filesIn(saveFolder), 0u);
  // Checked files are removed from the transfer folder whether they were saved or refused.
  EXPECT_EQ(filesIn(temporary), 0u);
}

// Progress is reported only after at least 0.25 s since the previous report and once a byte has
// arrived. The percentage rounds down (999/1000 gives 99%) and stops at 100% (1500/1000). Sizes
// use 1000-based units: 2,500,000 gives 2.5 MB and 1500 gives 2 KB. A total of 0 or -1 counts as
// unknown and shows only the amount downloaded. The detail is the folder, a newline, then the
// sizes.
TEST_F(MediaDownloadsTest, ProgressTextsAndSpacing) {
  struct Case {
    std::int64_t completed, total;
    std::string progress, sizes;
  } cases[] = {
      {500, 1000, "50% · 500 字节", "500 字节 / 1 KB"},
      {999, 1000, "99% · 999 字节", "999 字节 / 1 KB"},
      {1500, 1000, "100% · 2 KB", "2 KB / 1 KB"},
      {2'500'000, 0, "已下载 2.5 MB", "2.5 MB"},
      {700, -1, "已下载 700 字节", "700 字节"},
  };
  auto t = started();
  respond(*t, response("image/jpeg", 1000));
  for (const auto& c : cases) {
    records.clear();
    // Exactly the smallest gap that still produces a report.
    clock.t += 0.25;
    t->delegate->receivedData(*t, c.completed, c.total);
    ASSERT_EQ(records.size(), 1u) << c.progress;
    EXPECT_EQ(last(), (MediaDownloadUpdate{"正在下载：猫.jpeg", saveFolder.string() + "\n" + c.sizes, std::nullopt, true,
                                           c.progress}));
  }
  records.clear();
  clock.t += 0.249;
  t->delegate->receivedData(*t, 800, 1000);  // too soon
  clock.t += 0.3;
  // 0.549 s have passed since the last report, yet a zero count still stays silent.
  t->delegate->receivedData(*t, 0, 1000);  // nothing arrived yet
  EXPECT_TRUE(records.empty());
  // Same total, now with bytes and enough time since the last report, so exactly one record
  // appears.
  t->delegate->receivedData(*t, 900, 1000);
  EXPECT_EQ(records.size(), 1u);
}

TEST_F(MediaDownloadsTest, CancelAtEachStage) {
  // Starting: the record at once; the download handed over later is cancelled silently.
  pipeline->start(*Url::parse(kMedia), "猫", source);
  pipeline->cancel();
  EXPECT_EQ(last(), (MediaDownloadUpdate{"下载已取消", "可以重新下载这张图片或视频"}));
  auto late = std::make_shared<FakeTransfer>(Url::parse(kMedia));
  records.clear();
  // The callback queued before the cancel delivers late. The pipeline cancels that transfer
  // without sending another record.
  source.pending.back()(late);
  EXPECT_EQ(late->cancels, 1);
  EXPECT_TRUE(records.empty());
  EXPECT_FALSE(pipeline->isBusy());

  // Downloading: the web view's download is stopped and its file removed.
  auto t = started();
  // The partial body really exists on disk, so the cancel below must delete it.
  auto partial = respond(*t, response("image/jpeg", 1000), std::string(10, 'x'));
  ASSERT_TRUE(partial && fs::exists(*partial));
  pipeline->cancel();
  EXPECT_EQ(t->cancels, 1);
  EXPECT_EQ(last().title, "下载已取消");
  EXPECT_FALSE(fs::exists(*partial));
  EXPECT_FALSE(pipeline->isBusy());

  // Checking: the check's answer is dropped; the finished download is not cancelled again.
  t = started();
  respond(*t, response("image/jpeg", static_cast<std::int64_t>(jpeg.size())), jpeg);
  // The transfer has finished and the check is running, so cancelling must not call the transfer's
  // cancel again.
  t->delegate->finished(*t);
  EXPECT_EQ(last().title, "正在检查文件…");
  pipeline->cancel();
  EXPECT_EQ(t->cancels, 0);
  EXPECT_EQ(last().title, "下载已取消");
  records.clear();
  // Gives the worker's answer time to come back; it must be dropped and nothing saved.
  test::runFor(300ms);
  EXPECT_TRUE(records.empty());
  EXPECT_EQ(filesIn(saveFolder), 0u);

  // Saving: ignored; the file is saved.
  onRecord = [this](const MediaDownloadUpdate& u) {
    if (u.title == "正在保存文件…") pipeline->cancel();
  };
  saved(jpeg);
  const auto seen = titles(records);
  EXPECT_EQ(seen.back(), "已保存：猫.jpeg");
  EXPECT_EQ(std::count(seen.begin(), seen.end(), std::string("下载已取消")), 0);

  // Nothing running: nothing happens.
  records.clear();
  pipeline->cancel();
  EXPECT_TRUE(records.empty());
}

TEST_F(MediaDownloadsTest, OneDownloadAtATime) {
  auto t = started();
  records.clear();
  // A start while busy neither queues a request nor sends a record.
  pipeline->start(*Url::parse(kMedia), "狗", source);  // busy: nothing
  EXPECT_EQ(source.requests.size(), 1u);
  auto second = std::make_shared<FakeTransfer>(Url::parse(kMedia));
  // A download the page starts by itself during a run is cancelled silently. attach() with the
  // transfer already running leaves it alone.
  pipeline->attach(second);  // a page download meanwhile: cancelled, no record
  EXPECT_EQ(second->cancels, 1);
  pipeline->attach(t);  // the same one: left alone
  EXPECT_EQ(t->cancels, 0);
  EXPECT_TRUE(records.empty());
  pipeline->cancel();

  records.clear();
  // A host outside the media hosts is refused at start(), before any request is made.
  pipeline->start(*Url::parse("https://example.com/a.jpg"), "x", source);
  EXPECT_EQ(last(), (MediaDownloadUpdate{"未能保存文件", MediaDownloadError::message(MediaDownloadError::unsupported)}));
  EXPECT_FALSE(pipeline->isBusy());

  // A page download with no address or with plain http is cancelled, reported as unsupported, and
  // leaves the pipeline idle.
  for (auto url : {std::optional<Url>(), Url::parse("http://sns-img-qc.xhscdn.com/a.jpg")}) {
    records.clear();
    auto page = std::make_shared<FakeTransfer>(url);
    pipeline->attach(page);
    EXPECT_EQ(page->cancels, 1);
    EXPECT_EQ(last().detail, MediaDownloadError::message(MediaDownloadError::unsupported));
    EXPECT_FALSE(pipeline->isBusy());
  }

  // A page download keeps its suggested name.
  records.clear();
  // An accepted page download starts its own run without a title, so the suggested IMG_0001.jpg
  // gives the stem and the content gives .jpeg.
  auto page = std::make_shared<FakeTransfer>(Url::parse(kMedia));
  pipeline->attach(page);
  EXPECT_EQ(last().title, "正在下载…");
  respond(*page, response("image/jpeg", static_cast<std::int64_t>(jpeg.size())), jpeg, "IMG_0001.jpg");
  finish(*page);
  EXPECT_EQ(last().file, saveFolder / "IMG_0001.jpeg");
}

TEST_F(MediaDownloadsTest, TransferFailuresAreClassified) {
  struct Case {
    PortableError error;
    MediaDownloadError::Kind expected;
  } cases[] = {
      {{errordomain::url, urlerror::timedOut, ""}, MediaDownloadError::network},
      {{errordomain::posix, 28, ""}, MediaDownloadError::space},
      {{errordomain::url, urlerror::cannotWriteToFile, ""}, MediaDownloadError::folder},
      {{errordomain::url, urlerror::userAuthenticationRequired, ""}, MediaDownloadError::login},
  };
  for (const auto& c : cases) {
    auto t = started();
    auto file = respond(*t, response("image/jpeg", 1000), std::string(10, 'x'));
    t->delegate->failed(*t, c.error);
    EXPECT_EQ(last(), (MediaDownloadUpdate{"未能保存文件", MediaDownloadError::message(c.expected)})) << c.error.code;
    EXPECT_FALSE(pipeline->isBusy());
    // The partial file written before the failure is deleted in every case.
    EXPECT_FALSE(fs::exists(*file));
  }
  // A redirect to a disallowed address ends the download; an allowed one goes on.
  auto t = started();
  // A redirect to another media host continues; one to any other host returns false, ends the run
  // as unsupported and leaves it idle.
  EXPECT_TRUE(t->delegate->willRedirect(*t, Url::parse("https://sns-video-qc.xhscdn.com/b.mp4")));
  EXPECT_FALSE(t->delegate->willRedirect(*t, Url::parse("https://evil.example/b.mp4")));
  EXPECT_EQ(last().detail, MediaDownloadError::message(MediaDownloadError::unsupported));
  EXPECT_FALSE(pipeline->isBusy());
}

TEST_F(MediaDownloadsTest, SaveFolderProblems) {
  // Removed while the bytes arrive.
  auto t = started();
  respond(*t, response("image/jpeg", static_cast<std::int64_t>(jpeg.size())), jpeg);
  // The folder disappears after the body is written. The move then fails with the folder kind, the
  // folder is not made again, and the transfer file is still removed.
  fs::remove_all(saveFolder);
  finish(*t);
  EXPECT_EQ(last().detail, MediaDownloadError::message(MediaDownloadError::folder));
  EXPECT_FALSE(fs::exists(saveFolder));
  EXPECT_EQ(filesIn(temporary), 0u);

  // Missing before the response: the default folder is made again and the save goes on;
  t = started();
  // A missing save folder is recreated when the destination is decided.
  EXPECT_TRUE(respond(*t, response("image/jpeg", 10)));
  EXPECT_TRUE(fs::is_directory(saveFolder));
  pipeline->cancel();
  // one that cannot be made (a file in its place) is refused at once.
  fs::remove_all(saveFolder);
  // A plain file now takes the folder's place, so the folder cannot be made and the response is
  // refused with the folder kind.
  std::ofstream(saveFolder.string()) << "x";
  t = started();
  EXPECT_FALSE(respond(*t, response("image/jpeg", 10)));
  EXPECT_EQ(last().detail, MediaDownloadError::message(MediaDownloadError::folder));
  fs::remove(saveFolder);

  // A transfer folder another user could enter is refused (the system error shows the network text).
  fs::create_directories(saveFolder);
  fs::create_directories(temporary);
  // A group-readable transfer folder is refused before any path is given.
  fs::permissions(temporary, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  t = started();
  EXPECT_FALSE(respond(*t, response("image/jpeg", 10)));
  EXPECT_EQ(last().detail, MediaDownloadError::message(MediaDownloadError::network));

  // Inside the user's cache folder a link planted on the way is refused,
  // private as the folder it leads to is.
  test::TempDir cache("mrf-test-", g_get_user_cache_dir());
  fs::create_directory(dir / "elsewhere");
  fs::permissions(dir / "elsewhere", fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directory_symlink(dir / "elsewhere", cache / "Marrowfinch");
  temporary = cache / "Marrowfinch/marrowfinch-media-downloads";
  make();
  t = started();
  EXPECT_FALSE(respond(*t, response("image/jpeg", 10)));
  EXPECT_EQ(last().detail, MediaDownloadError::message(MediaDownloadError::network));
  EXPECT_EQ(filesIn(dir / "elsewhere"), 0u);
}

TEST_F(MediaDownloadsTest, TransferFilesOfAnInterruptedRunAreRemovedAndOtherFilesStay) {
  // The name the pipeline itself chooses is one of them.
  auto t = started();
  const auto chosen = respond(*t, response("image/jpeg", 10));
  ASSERT_TRUE(chosen);
  // The name the pipeline picks passes its own leftover test, so a crashed run's files are found
  // later.
  EXPECT_TRUE(MediaDownloads::isTransferFileName(chosen->filename().string())) << *chosen;
  pipeline->cancel();

  // Only an upper-case, dashed UUID followed by exactly ".download" is removed. Lower case, an
  // added extension, no suffix, no dashes and other stems all stay.
  const std::vector<std::pair<std::string, bool>> entries = {  // name, removed
      {"0B7C2E4A-9D1F-4E3B-8A6C-5F2D1E0C9B8A.download", true},
      {"0b7c2e4a-9d1f-4e3b-8a6c-5f2d1e0c9b8a.download", false},
      {"0B7C2E4A-9D1F-4E3B-8A6C-5F2D1E0C9B8A.download.jpg", false},
      {"0B7C2E4A-9D1F-4E3B-8A6C-5F2D1E0C9B8A", false},
      {"0B7C2E4A9D1F4E3B8A6C5F2D1E0C9B8A.download", false},
      {"猫.download", false},
      {".download", false},
  };
  for (const auto& [name, removed] : entries) std::ofstream(temporary / name) << "x";
  // A directory with a matching name is kept; only files are removed.
  fs::create_directory(temporary / "1C7C2E4A-9D1F-4E3B-8A6C-5F2D1E0C9B8A.download");
  // A fresh pipeline cleans up what an earlier run left behind, as at startup.
  make();
  pipeline->removeLeftovers();
  for (const auto& [name, removed] : entries) EXPECT_NE(fs::exists(temporary / name), removed) << name;
  EXPECT_TRUE(fs::is_directory(temporary / "1C7C2E4A-9D1F-4E3B-8A6C-5F2D1E0C9B8A.download"));

  // A transfer folder that is not private is left alone.
  std::ofstream(temporary / entries[0].first) << "x";
  // A transfer folder that is not private is skipped entirely, and a missing one does not throw.
  fs::permissions(temporary, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  pipeline->removeLeftovers();
  EXPECT_TRUE(fs::exists(temporary / entries[0].first));
  fs::remove_all(temporary);
  EXPECT_NO_THROW(pipeline->removeLeftovers());
}

TEST_F(MediaDownloadsTest, AFileCreatedBeforeTheMoveIsKept) {
  int intrusions = 0;
  // beforeMove runs just before each move attempt with its target. Creating a file there makes the
  // pipeline move to the next free name instead of overwriting.
  make({.beforeMove = [&](const fs::path& target) {
    if (intrusions++ == 0) std::ofstream(target) << "the user's own file";
  }});
  saved(jpeg);
  EXPECT_EQ(test::readFile(saveFolder / "猫.jpeg"), "the user's own file");
  EXPECT_EQ(test::readFile(saveFolder / "猫 (1).jpeg"), jpeg);
  EXPECT_EQ(last().file, saveFolder / "猫 (1).jpeg");

  // Ten names taken in a row: the folder error, and every file kept.
  make({.beforeMove = [&](const fs::path& target) { std::ofstream(target) << "taken"; }});
  saved(jpeg);
  EXPECT_EQ(last().detail, MediaDownloadError::message(MediaDownloadError::folder));
  EXPECT_EQ(filesIn(saveFolder), 12u);
  EXPECT_EQ(filesIn(temporary), 0u);
}

// The pipeline is destroyed while the check runs on a worker. Its late answer sends no record and
// saves no file.
TEST_F(MediaDownloadsTest, APipelineGoneMidCheckSendsNothing) {
  auto t = started();
  respond(*t, response("image/jpeg", static_cast<std::int64_t>(jpeg.size())), jpeg);
  t->delegate->finished(*t);
  pipeline.reset();
  records.clear();
  test::runFor(300ms);
  EXPECT_TRUE(records.empty());
  EXPECT_EQ(filesIn(saveFolder), 0u);
}

}  // namespace
}  // namespace mrf
