/*
 * Exercises MediaFileValidator::inspect, which reads a downloaded file's bytes and either returns
 * the extension to save it with or throws. Each test writes bytes built by the media fixtures into
 * a temporary folder, runs the check and compares a one-word verdict. The tests cover ISO base
 * media box walks, WebM element walks, counter limits, size checks and cancellation, mostly as
 * tables of expected strings. The verdict helper folds the validator's two exception types into
 * text, which is why expected values mix extensions with "error:" and "system:" prefixes. The last
 * tests pass a MediaCheckStats to see how many reads and bytes a walk costs.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <optional>
#include <string>
#include <variant>

#include "downloads/MediaDownloadError.h"
#include "downloads/MediaFileValidator.h"
#include "platform/Error.h"
#include "tests/downloads/MediaFixtures.h"
#include "tests/support/TempDir.h"

namespace mrf {
namespace {

using namespace test::media;

// The verdict as text: an extension, or "error:<kind>", or "system:<domain>".
std::string verdict(const std::filesystem::path& file, std::optional<std::int64_t> expected = std::nullopt,
                    std::string_view preferred = "mp4", GCancellable* cancellable = nullptr) {
  // Only MediaDownloadError and SystemError are turned into text; any other exception type escapes
  // to the test framework and fails the test.
  try {
    return MediaFileValidator::inspect(file, expected, preferred, cancellable);
  } catch (const MediaDownloadError& e) {
    // These tests expect only the empty and unsupported kinds. Every other kind collapses to
    // error:other, which no expected value uses, so it always shows up as a mismatch.
    return e.kind() == MediaDownloadError::empty ? "error:empty"
           : e.kind() == MediaDownloadError::unsupported ? "error:unsupported"
                                                         : "error:other";
  } catch (const SystemError& e) {
    // Cancellation is tested before the domain, so a cancelled check reads "cancelled" whatever
    // domain it carries. Other system errors keep their domain: a missing file gives "system:"
    // followed by errordomain::cocoa.
    return e.error.isCancellation() ? "cancelled" : "system:" + e.error.domain;
  }
}

// One table row: a label printed on failure, the file content, the extension the caller prefers,
// and the expected verdict text.
struct Case {
  const char* name;
  std::string bytes;
  std::string preferred;
  std::string expected;
};

class ContainerTest : public ::testing::Test {
 protected:
  // Each row is written under the same name, file.download, with no expected length, so only the
  // content and the preference vary.
  std::string check(const std::string& bytes, std::string_view preferred = "mp4") {
    return verdict(dir.writeFile("file.download", bytes), std::nullopt, preferred);
  }
  test::TempDir dir{"mrf-media-"};
};

// A "qt  " brand gives mov whatever the preference. With an mp4 brand or no ftyp, an mp4 or m4v
// preference is kept, while mov or a non-media preference such as download gives mp4. Every
// structural fault, from a missing moov, mdat or trak to sizes that overrun or undershoot, reads
// as empty rather than unsupported.
TEST_F(ContainerTest, IsoBaseMediaCases) {
  // A moov that holds only this 100-byte mvhd has no trak. This shows that a trak counts only
  // inside moov and that a moov child may not run past its parent.
  const std::string mvhd = box("mvhd", std::string(100, '\0'));
  const Case cases[] = {
      {"moov after mdat", mp4(), "mp4", "mp4"},
      {"moov first (fast start)", ftyp() + moov() + mdat(), "mp4", "mp4"},
      {"m4v preferred", mp4(), "m4v", "m4v"},
      {"no ftyp", mdat() + moov(), "mp4", "mp4"},
      {"no ftyp, m4v preferred", mdat() + moov(), "m4v", "m4v"},
      {"quicktime brand wins over preference", mp4("qt  "), "mp4", "mov"},
      {"mov preferred but mp4 brand", mp4(), "mov", "mp4"},
      {"placeholder preferred", mp4(), "download", "mp4"},
      {"fragmented", ftyp() + moov() + box("moof", box("mfhd", be(1, 8))) + mdat() + box("moof", "x") + mdat(), "mp4",
       "mp4"},
      {"mdat of size 0 runs to the end", ftyp() + moov() + openBox("mdat", std::string(100, 'z')), "mp4", "mp4"},
      {"64-bit mdat size", ftyp() + largeBox("mdat", std::string(40, 'z')) + moov(), "mp4", "mp4"},
      {"free boxes between", ftyp() + box("free", "") + mdat() + box("skip", "abc") + moov(), "mp4", "mp4"},
      {"last mdat empty", ftyp() + mdat() + moov() + box("mdat", ""), "mp4", "error:empty"},
      {"empty mdat then data", ftyp() + box("mdat", "") + moov() + mdat(), "mp4", "mp4"},
      {"no moov", ftyp() + mdat(), "mp4", "error:empty"},
      {"no mdat", ftyp() + moov(), "mp4", "error:empty"},
      {"moov without trak", ftyp() + mdat() + moov(false), "mp4", "error:empty"},
      {"trak outside moov", ftyp() + mdat() + box("trak", "") + box("moov", mvhd), "mp4", "error:empty"},
      {"truncated last box", (ftyp() + mdat() + moov()).substr(0, (ftyp() + mdat() + moov()).size() - 3), "mp4",
       "error:empty"},
      {"box larger than file", ftyp() + moov() + be(1000000, 4) + "mdat" + "short", "mp4", "error:empty"},
      {"box smaller than its header", ftyp() + moov() + be(4, 4) + "mdat" + mdat(), "mp4", "error:empty"},
      {"64-bit size smaller than 16", ftyp() + moov() + be(1, 4) + "mdat" + be(15, 8) + mdat(), "mp4", "error:empty"},
      {"64-bit size of 2^64-1", ftyp() + moov() + be(1, 4) + "mdat" + be(~std::uint64_t{0}, 8) + "zz", "mp4",
       "error:empty"},
      {"64-bit size cut short", ftyp() + moov() + mdat() + be(1, 4) + "mdat" + "abc", "mp4", "error:empty"},
      {"trailing bytes fewer than a header", mp4() + "abc", "mp4", "error:empty"},
      {"moov child runs past moov", ftyp() + mdat() + box("moov", mvhd + be(500, 4) + "trak"), "mp4", "error:empty"},
      {"moov child of size 0 runs to moov end", ftyp() + mdat() + box("moov", mvhd + openBox("trak", "x")), "mp4",
       "mp4"},
      {"html error page", "<!DOCTYPE html><html><body>403 Forbidden</body></html>", "mp4", "error:empty"},
      {"one byte", "x", "mp4", "error:empty"},
      {"tiff is no image we save", std::string("II*\0", 4) + std::string(200, '\0'), "mp4", "error:empty"},
  };
  // The row name is streamed into the failure message, so a mismatch names its case.
  for (const Case& c : cases) EXPECT_EQ(check(c.bytes, c.preferred), c.expected) << c.name;
}

TEST_F(ContainerTest, BoxCounterLimit) {
  // The limit is 99,999 box headers. core gives 5, so 99,994 free boxes reach exactly 99,999 and
  // still pass, while one more free box gives unsupported rather than a structural verdict.
  const std::string core = ftyp() + mdat() + moov();  // 5 headers: ftyp, mdat, moov, mvhd, trak
  const std::string tiny = box("free", "");
  std::string atLimit = core;
  for (int i = 0; i < 99'999 - 5; ++i) atLimit += tiny;
  EXPECT_EQ(check(atLimit), "mp4");
  EXPECT_EQ(check(atLimit + tiny), "error:unsupported");
  std::string hundredThousand;
  for (int i = 0; i < 100'000; ++i) hundredThousand += tiny;
  // A file made only of free boxes has neither moov nor mdat, yet it reports unsupported rather
  // than empty, so the counter limit is seen before the missing boxes are judged.
  EXPECT_EQ(check(hundredThousand), "error:unsupported");
}

// The DocType must be webm, and the result is webm whatever the preference. A file needs a
// non-empty Info, a Tracks and at least one block longer than 4 bytes. A later empty Tracks
// replaces an earlier good one. Unknown sizes are accepted only for Segment and Cluster.
TEST_F(ContainerTest, WebmCases) {
  const std::string body = info() + tracks();
  const Case cases[] = {
      {"plain", webm(), "webm", "webm"},
      {"preference does not matter", webm(), "mp4", "webm"},
      {"clusters of unknown size", webm(body + clusterUnknown(simpleBlock()) + clusterUnknown(simpleBlock(8))), "webm",
       "webm"},
      {"unknown cluster ended by cues", webm(body + clusterUnknown(simpleBlock()) + el(Cues, "cues")), "webm", "webm"},
      {"unknown cluster ended by tags", webm(info() + clusterUnknown(simpleBlock()) + el(Tags, "") + tracks()), "webm",
       "webm"},
      {"segment of unknown size", ebmlHeader() + elUnknown(Segment, body + cluster(simpleBlock())), "webm", "webm"},
      {"block group", webm(body + cluster(el(BlockGroup, el(Block, std::string(9, 'b'))))), "webm", "webm"},
      {"info after clusters", webm(tracks() + cluster(simpleBlock()) + info()), "webm", "webm"},
      {"void elements", webm(el(Void, "") + body + cluster(el(Void, "xx") + simpleBlock())), "webm", "webm"},
      {"no blocks", webm(body + cluster("")), "webm", "error:empty"},
      {"blocks of 4 bytes only", webm(body + cluster(simpleBlock(4) + el(BlockGroup, "abcd"))), "webm", "error:empty"},
      {"no info", webm(tracks() + cluster(simpleBlock())), "webm", "error:empty"},
      {"no tracks", webm(info() + cluster(simpleBlock())), "webm", "error:empty"},
      {"empty info", webm(el(Info, "") + tracks() + cluster(simpleBlock())), "webm", "error:empty"},
      {"later empty tracks overwrites", webm(body + cluster(simpleBlock()) + el(Tracks, "")), "webm", "error:empty"},
      {"matroska doc type", ebmlHeader("matroska") + el(Segment, body + cluster(simpleBlock())), "webm",
       "error:empty"},
      {"head shorter than 24 bytes", std::string("\x1A\x45\xDF\xA3\x84webm", 9), "webm", "error:empty"},
      {"ebml header of unknown size", elUnknown(EBML, el(DocType, "webm")) + el(Segment, body), "webm", "error:empty"},
      {"no segment after header", ebmlHeader() + el(Info, body) + std::string("\x18\x53\x80\x67", 4), "webm",
       "error:empty"},
      {"truncated", webm().substr(0, webm().size() - 2), "webm", "error:empty"},
      {"child past segment end", ebmlHeader() + el(Segment, body + ebmlId(Cluster) + ebmlSize(1000) + "x"), "webm",
       "error:empty"},
      {"other child of unknown size", webm(body + elUnknown(Cues, "") + cluster(simpleBlock())), "webm",
       "error:empty"},
      {"cluster child of unknown size", webm(body + cluster(elUnknown(SimpleBlock, "abcdefgh"))), "webm",
       "error:empty"},
      {"cluster child past cluster end",
       webm(body + el(Cluster, ebmlId(SimpleBlock) + ebmlSize(50) + std::string(10, 'x')) + std::string(60, 'y')),
       "webm", "error:empty"},
      {"zero first byte", webm(body + std::string("\x00\x81", 2) + cluster(simpleBlock())), "webm", "error:empty"},
      {"id longer than four bytes", webm(body + std::string("\x08\x01\x02\x03\x04\x81x", 7)), "webm", "error:empty"},
      {"size of 2^56-2", webm(body + ebmlId(Void) + ebmlSize((std::uint64_t{1} << 56) - 2, 8) + "x"), "webm",
       "error:empty"},
  };
  for (const Case& c : cases) EXPECT_EQ(check(c.bytes, c.preferred), c.expected) << c.name;
}

TEST_F(ContainerTest, ElementCounterLimit) {
  // Segment children and cluster children count; the header and Segment do not.
  const std::string voidElement = el(Void, "");
  // withVoids(n) builds Info, Tracks, n Void elements and one cluster holding a timecode and a
  // block, which makes n + 5 counted elements.
  auto withVoids = [&](int voids) {
    std::string children = info() + tracks();  // 2
    std::string blocks = simpleBlock();        // cluster (1) + timecode (1) + block (1)
    for (int i = 0; i < voids; ++i) children += voidElement;
    return webm(children + cluster(blocks));
  };
  // 999,994 voids give 999,999 counted elements, the most that passes; one more gives 1,000,000
  // and unsupported.
  EXPECT_EQ(check(withVoids(999'999 - 5), "webm"), "webm");
  EXPECT_EQ(check(withVoids(999'999 - 4), "webm"), "error:unsupported");
}

// When an expected length is given, it must equal the file size exactly: one byte over or one byte
// under both give empty.
TEST_F(ContainerTest, SizeAndExpectedLength) {
  auto file = dir.writeFile("a.download", mp4());
  const auto size = static_cast<std::int64_t>(mp4().size());
  EXPECT_EQ(verdict(file, size), "mp4");
  EXPECT_EQ(verdict(file, size + 1), "error:empty");
  EXPECT_EQ(verdict(file, size - 1), "error:empty");
  // The size decides before any content: a bad file of the wrong size is "empty" too.
  EXPECT_EQ(verdict(dir.writeFile("z.download", std::string(100000, '\0')), 1), "error:empty");
  EXPECT_EQ(verdict(dir.writeFile("empty.download", "")), "error:empty");
  EXPECT_EQ(verdict(dir.path()), "error:empty");  // a folder has no file size
  // A missing file is not a content verdict. It surfaces as a SystemError in the cocoa domain.
  EXPECT_EQ(verdict(dir / "missing.download"), std::string("system:") + errordomain::cocoa);
}

// A cancellable that is not yet cancelled changes nothing. Once it is cancelled, both a valid file
// and a missing one report cancelled, so cancellation is seen before the missing file's error.
TEST_F(ContainerTest, CancelledCheckStopsWithCancellation) {
  GCancellable* cancellable = g_cancellable_new();
  auto file = dir.writeFile("a.download", webm());
  EXPECT_EQ(verdict(file, std::nullopt, "webm", cancellable), "webm");
  g_cancellable_cancel(cancellable);
  EXPECT_EQ(verdict(file, std::nullopt, "webm", cancellable), "cancelled");
  EXPECT_EQ(verdict(dir / "missing", std::nullopt, "webm", cancellable), "cancelled");
  g_object_unref(cancellable);
}

TEST_F(ContainerTest, CancellationStopsALongWalk) {
  // A walk of a million elements is cancelled while it runs, before one of its headers.
  std::string children = info() + tracks();
  // 999,000 Voids keep the count under the 999,999 element limit, so only cancellation can end the
  // walk early; the walk is long enough for the 100 ms timer to fire during it.
  for (int i = 0; i < 999'000; ++i) children += el(Void, "");
  auto file = dir.writeFile("long.download", webm(children + cluster(simpleBlock())));
  GCancellable* cancellable = g_cancellable_new();
  // The thread holds the raw pointer. It is joined before g_object_unref, so it never cancels a
  // freed object.
  std::thread canceller([cancellable] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    g_cancellable_cancel(cancellable);
  });
  MediaCheckStats stats;
  std::string result;
  try {
    result = MediaFileValidator::inspect(file, std::nullopt, "webm", cancellable, &stats);
  } catch (const SystemError& e) {
    result = e.error.isCancellation() ? "cancelled" : "system";
  }
  canceller.join();
  g_object_unref(cancellable);
  EXPECT_EQ(result, "cancelled");
  // More than two reads shows the walk was already under way when it stopped, so cancellation is
  // checked inside the walk and not only on entry.
  EXPECT_GT(stats.reads, 2u);
}

TEST_F(ContainerTest, WalksReadHeadersNotPayloads) {
  // 64 MiB of payload in a sparse file: the check reads the head and a few headers only.
  const std::string head = ftyp() + moov();
  auto path = dir.writeFile("big.download", head);
  const std::uint64_t payload = std::uint64_t{64} << 20;
  {
    FILE* f = std::fopen(path.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    // A 64-bit mdat header. Size field 1 means the real size follows in 8 bytes, and 16 + payload
    // counts the 16-byte header itself, so the box ends exactly at the end of the file.
    std::string header = be(1, 4) + "mdat" + be(16 + payload, 8);
    std::fwrite(header.data(), 1, header.size(), f);
    std::fclose(f);
    // resize_file extends the file with zeros without writing them, which keeps the 64 MiB cheap
    // where the file system supports sparse files.
    std::filesystem::resize_file(path, head.size() + 16 + payload);
  }
  MediaCheckStats stats;
  EXPECT_EQ(MediaFileValidator::inspect(path, std::nullopt, "mp4", nullptr, &stats), "mp4");
  // The bound allows one 4096-byte head read plus about 200 bytes of headers, so the mdat payload
  // must have been skipped over rather than read.
  EXPECT_LT(stats.bytesRead, 4096u + 200u);
}

}  // namespace
}  // namespace mrf
