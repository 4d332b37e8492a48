/*
 * Checks how MediaFileValidator::inspect judges image files written to a temporary folder.
 * Complete fixtures of each format must yield their own extension. Cut, damaged, or hugely sized
 * images must fail with the empty kind. Randomly mangled bytes must always end in a verdict from a
 * known set. The `check` helper turns each outcome into one string, so results compare directly
 * with EXPECT_EQ.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <set>
#include <string>

#include "downloads/MediaDownloadError.h"
#include "downloads/MediaFileValidator.h"
#include "platform/Error.h"
#include "tests/downloads/ImageFixtures.h"
#include "tests/support/TempDir.h"

namespace mrf {
namespace {

namespace img = test::images;

class ImageCheckTest : public ::testing::Test {
 protected:
  // Passes the byte count as the expected size along with the preferred extension. An error of the
  // empty kind becomes "error:empty", any other MediaDownloadError becomes "error:other", and
  // exceptions of other types are not caught.
  std::string check(const std::string& bytes, std::string_view preferred = "download") {
    auto file = dir.writeFile("image.download", bytes);
    try {
      return MediaFileValidator::inspect(file, static_cast<std::int64_t>(bytes.size()), preferred);
    } catch (const MediaDownloadError& e) {
      return e.kind() == MediaDownloadError::empty ? "error:empty" : "error:other";
    }
  }
  test::TempDir dir{"mrf-image-"};
};

struct Fixture {
  const char* name;
  std::string bytes;
  const char* extension;
};

// Each fixture pairs an image built in memory with the extension the validator must report for it.
std::vector<Fixture> fixtures() {
  std::vector<Fixture> list = {
      {"png", img::png(40, 30), "png"},
      {"interlaced png", img::png(33, 17, true), "png"},
      {"baseline jpeg", img::jpeg(48, 40), "jpeg"},
      {"progressive jpeg", img::jpeg(48, 40, true), "jpeg"},
      {"single-frame gif", img::gif(20, 10, 1), "gif"},
      {"animated gif", img::gif(20, 10, 4), "gif"},
      {"lossy webp", img::webpLossy(64, 48), "webp"},
      {"lossless webp", img::webpLossless(30, 20), "webp"},
      {"animated webp", img::webpAnimated(16, 12, 3), "webp"},
      {"animated png", img::apng(16, 12, 3), "png"},
  };
  return list;
}

TEST_F(ImageCheckTest, CompleteImagesGiveTheirOwnExtension) {
  // "jpg" is passed as the preferred extension, so a match proves the detected format wins over
  // the preference.
  for (const Fixture& f : fixtures()) EXPECT_EQ(check(f.bytes, "jpg"), f.extension) << f.name;
}

// HEIC and AVIF fixtures need an encoder in libheif, which a system may lack.
TEST_F(ImageCheckTest, Heic) {
  std::optional<std::string> heic = img::heic(64, 48);
  // The fixture builder gives nullopt when libheif cannot encode, and the test is skipped rather
  // than failed.
  if (!heic) GTEST_SKIP() << "libheif has no HEVC encoder";
  EXPECT_EQ(check(*heic, "jpg"), "heic");
  EXPECT_EQ(check(heic->substr(0, heic->size() - 1)), "error:empty");
  EXPECT_EQ(check(heic->substr(0, heic->size() / 2)), "error:empty");
}

TEST_F(ImageCheckTest, Avif) {
  std::optional<std::string> avif = img::avif(64, 48);
  if (!avif) GTEST_SKIP() << "libheif has no AV1 encoder";
  EXPECT_EQ(check(*avif, "jpg"), "avif");
  EXPECT_EQ(check(avif->substr(0, avif->size() - 1)), "error:empty");
  EXPECT_EQ(check(avif->substr(0, avif->size() / 2)), "error:empty");
}

TEST_F(ImageCheckTest, TruncatedImagesAreIncomplete) {
  for (const Fixture& f : fixtures()) {
    // Removes 1 byte, 2 bytes, a third or half of the file from its end.
    for (std::size_t cut : {std::size_t{1}, std::size_t{2}, f.bytes.size() / 3, f.bytes.size() / 2}) {
      EXPECT_EQ(check(f.bytes.substr(0, f.bytes.size() - cut)), "error:empty") << f.name << " cut " << cut;
    }
  }
}

TEST_F(ImageCheckTest, AnimatedWebpIsJudgedByFirstAndLastFrame) {
  // As the results show, the fourth argument picks the damaged frame counted from 1: frame 3 of 5
  // passes, while frame 1 or frame 5 fails, as does the only frame of a one-frame animation.
  EXPECT_EQ(check(img::webpAnimated(16, 12, 5, 3)), "webp");  // a damaged middle frame is not looked at
  EXPECT_EQ(check(img::webpAnimated(16, 12, 5, 1)), "error:empty");
  EXPECT_EQ(check(img::webpAnimated(16, 12, 5, 5)), "error:empty");
  EXPECT_EQ(check(img::webpAnimated(16, 12, 1, 1)), "error:empty");
}

TEST_F(ImageCheckTest, AnimatedPngIsJudgedByFirstAndLastFrame) {
  EXPECT_EQ(check(img::apng(33, 17, 4, true)), "png");  // interlaced frames
  EXPECT_EQ(check(img::apng(16, 12, 1)), "png");
  EXPECT_EQ(check(img::apng(16, 12, 5, false, 3)), "png");  // a damaged middle frame is not looked at
  EXPECT_EQ(check(img::apng(16, 12, 5, false, 5)), "error:empty");
  EXPECT_EQ(check(img::apng(16, 12, 5, true, 5)), "error:empty");
  // With a default image outside the animation, the first frame is the first fdAT frame.
  EXPECT_EQ(check(img::apng(16, 12, 3, false, std::nullopt, false)), "png");
  EXPECT_EQ(check(img::apng(16, 12, 3, false, 1, false)), "error:empty");
  // A last frame whose chunk CRC does not match.
  std::string bytes = img::apng(16, 12, 3);
  // rfind picks the last fdAT chunk, which belongs to the last frame.
  std::size_t at = bytes.rfind("fdAT");
  // Offset 10 from the type is past the 4-byte type and the 4-byte sequence number, so one bit of
  // frame data flips and the stored CRC no longer matches.
  bytes[at + 10] = static_cast<char>(bytes[at + 10] ^ 1);
  EXPECT_EQ(check(bytes), "error:empty");
  // ... while a bad CRC in a middle frame is not looked at either.
  bytes = img::apng(16, 12, 5);
  // find picks the first fdAT chunk. With five frames and the default image as frame 1, that chunk
  // belongs to frame 2, a middle frame.
  at = bytes.find("fdAT");
  bytes[at + 10] = static_cast<char>(bytes[at + 10] ^ 1);
  EXPECT_EQ(check(bytes), "png");
  // A last frame that declares more rows than its data holds.
  bytes = img::apng(16, 12, 3);
  at = bytes.rfind("fcTL");
  // fcTL data holds a 4-byte sequence number and then width and height, 4 bytes each. At+4+4+7 is
  // the low byte of the height.
  bytes[at + 4 + 4 + 7] = 13;  // height 12 -> 13
  std::uint32_t crc = static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(bytes.data() + at), 4 + 26));
  for (int i = 0; i < 4; ++i) bytes[at + 30 + i] = static_cast<char>((crc >> (24 - 8 * i)) & 0xFF);
  EXPECT_EQ(check(bytes), "error:empty");
}

void putBe16(std::string& s, std::size_t at, unsigned v) {
  s[at] = static_cast<char>(v >> 8);
  s[at + 1] = static_cast<char>(v & 0xFF);
}
void putBe32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}
void putLe16(std::string& s, std::size_t at, unsigned v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}

TEST_F(ImageCheckTest, HugeDeclaredImagesFailWithoutDecoding) {
  // PNG: IHDR of 60000 x 60000 with a valid CRC, followed by the small image's data.
  std::string png = img::png(8, 8);
  // Width sits at offset 16 and height at offset 20: 8 bytes of signature, 4 of length and 4 for
  // "IHDR".
  putBe32(png, 16, 60000);
  putBe32(png, 20, 60000);
  // The CRC covers "IHDR" plus its 13 data bytes (17 bytes from offset 12) and sits at offset 29.
  // A valid CRC means the refusal comes from the declared size.
  putBe32(png, 29, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17)));
  EXPECT_EQ(check(png), "error:empty");

  // JPEG: SOF0 of 60000 x 60000.
  std::string jpeg = img::jpeg(16, 16);
  std::size_t sof = jpeg.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  // After the FF C0 marker come a 2-byte length and a 1-byte precision, so the height is at sof+5
  // and the width at sof+7.
  putBe16(jpeg, sof + 5, 60000);
  putBe16(jpeg, sof + 7, 60000);
  EXPECT_EQ(check(jpeg), "error:empty");

  // Just over the pixel cap, with a valid header: refused as well.
  std::string justOver = img::png(8, 8);
  // 8192 × 8193 is exactly 8192 pixels more than 8192 × 8192.
  putBe32(justOver, 16, 8192);
  putBe32(justOver, 20, 8193);
  putBe32(justOver, 29, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(justOver.data() + 12), 17)));
  EXPECT_EQ(check(justOver), "error:empty");

  // GIF: screen and frame of 65535 x 65535.
  std::string gif = img::gif(8, 8, 1);
  // The logical screen width and height are little-endian at offsets 6 and 8.
  putLe16(gif, 6, 65535);
  putLe16(gif, 8, 65535);
  std::size_t descriptor = gif.find('\x2C');
  ASSERT_NE(descriptor, std::string::npos);
  // After the 0x2C separator come 2-byte left and top positions, so the frame width is at +5 and
  // the height at +7.
  putLe16(gif, descriptor + 5, 65535);
  putLe16(gif, descriptor + 7, 65535);
  EXPECT_EQ(check(gif), "error:empty");

  // WebP: animated canvas of 16384 x 16384 around a small frame.
  std::string webp = img::webpAnimated(16, 12, 1);
  ASSERT_EQ(webp.substr(12, 4), "VP8X");
  // VP8X stores canvas width minus 1 and height minus 1 as 24-bit little-endian values at offsets
  // 24 and 27. FF 3F 00 is 16383, which makes a 16384 × 16384 canvas.
  for (std::size_t at : {std::size_t{24}, std::size_t{27}}) {
    webp[at] = static_cast<char>(0xFF);
    webp[at + 1] = static_cast<char>(0x3F);
    webp[at + 2] = 0;
  }
  EXPECT_EQ(check(webp), "error:empty");
}

TEST_F(ImageCheckTest, MangledImagesGetAVerdictNeverACrash) {
  const std::set<std::string> allowed = {"jpeg", "png", "gif", "webp", "heic", "heif", "avif", "mp4", "webm",
                                         "error:empty", "error:other"};
  // A fixed seed makes every run apply the same edits, so a failure can be reproduced.
  std::mt19937 random(20261216);
  std::vector<Fixture> all = fixtures();
  if (auto heic = img::heic(32, 32)) all.push_back({"heic", *heic, "heic"});
  if (auto avif = img::avif(32, 32)) all.push_back({"avif", *avif, "avif"});
  for (const Fixture& f : all) {
    for (int round = 0; round < 60; ++round) {
      std::string bytes = f.bytes;
      int edits = 1 + static_cast<int>(random() % 4);
      for (int e = 0; e < edits; ++e) {
        // Each edit either writes a random byte, writes 0xFF, truncates at the position, or
        // inserts 1 to 8 copies of a random byte.
        std::size_t at = random() % bytes.size();
        switch (random() % 4) {
          case 0: bytes[at] = static_cast<char>(random()); break;
          case 1: bytes[at] = static_cast<char>(0xFF); break;
          // The length is kept at 1 or more, so the next `random() % bytes.size()` never divides
          // by zero.
          case 2: bytes.resize(std::max<std::size_t>(1, at)); break;
          default: bytes.insert(at, std::string(1 + random() % 8, static_cast<char>(random()))); break;
        }
      }
      std::string verdict = check(bytes);
      // Video types are in the allowed set because mangled bytes may happen to look like an MP4 or
      // WebM file.
      EXPECT_TRUE(allowed.contains(verdict)) << f.name << ": " << verdict;
    }
  }
}

}  // namespace
}  // namespace mrf
