// Writes the seed corpus of every fuzz target, one folder per target, from
// the same builders the tests use:  fuzz_seeds <folder>
// The build runs it, so no seed is a file nobody can make again.
#include "platform/Json.h"
#include "tests/downloads/ImageFixtures.h"
#include "tests/downloads/MediaFixtures.h"
#include "tests/update/ReleaseSigner.h"
#include "tests/update/ZipWriter.h"
#include "update/WebBase64.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Seeds = std::vector<std::pair<std::string, std::string>>;  // file name, bytes

// Each seed is a whole share text as a user might paste it: a full note message with a token
// query, short links under several one-letter paths, bare hosts and broken URLs mixed into prose,
// and a custom-scheme wrapper whose inner URL is percent-encoded twice (the %25 escapes).
Seeds shareTextSeeds() {
  return {
      {"share", "39 小红书 发布了一篇小红书笔记，快来看吧！😆 https://www.xiaohongshu.com/explore/64a1b2c3d4e5f60718293a4b"
                "?xsec_token=AB1+c&xsec_source=pc_share 复制本条信息，打开【小红书】App查看精彩内容！"},
      {"short-a", "87 某某发布了一篇小红书笔记，快来看吧！😆 http://xhslink.com/a/AbCd1234，复制本条信息，打开【小红书】App查看精彩内容！"},
      {"short-o", "http://xhslink.com/o/9xYz0Q 复制本条信息，打开【小红书】App查看"},
      {"short-m", "【小红书】 https://xhslink.cn/m/7LmNoP 😆"},
      {"mixed", "www.xiaohongshu.com/discovery/item/64A1B2C3D4E5F60718293A4B和 e.g. a.b.cd:443/x https:// 【x】"},
      {"wrapper", "marrowfinch://open?url=https%3A%2F%2Fmarrowfinch.example%2Fapps%2Fmarrowfinch%2Fopen%2F%23url%3D"
                  "https%253A%252F%252Fxhslink.cn%252Fx"},
  };
}

// Image seeds come from the image fixtures and container seeds from the media fixtures, so each
// seed is a file the checker's own tests already build.
Seeds mediaSeeds() {
  namespace m = mrf::test::media;
  namespace img = mrf::test::images;
  // The variants cover layouts a single plain file would miss: interlaced and progressive images,
  // animated formats, an MP4 with moov placed before mdat, a fragmented MP4 whose second moof
  // holds only "x", a QuickTime brand, and WebM clusters built by clusterUnknown.
  Seeds seeds = {
      {"png", img::png(4, 3)},
      {"png-interlaced", img::png(9, 5, true)},
      {"apng", img::apng(4, 3, 2)},
      {"jpeg", img::jpeg(8, 8)},
      {"jpeg-progressive", img::jpeg(8, 8, true)},
      {"gif", img::gif(4, 3, 2)},
      {"webp-lossy", img::webpLossy(4, 4)},
      {"webp-lossless", img::webpLossless(4, 4)},
      {"webp-animated", img::webpAnimated(4, 4, 2)},
      {"mp4", m::mp4()},
      {"mp4-fast-start", m::ftyp() + m::moov() + m::mdat()},
      {"mov", m::mp4("qt  ")},
      {"fragmented", m::ftyp() + m::moov() + m::box("moof", m::box("mfhd", m::be(1, 8))) + m::mdat() +
                         m::box("moof", "x") + m::mdat()},
      {"webm", m::webm()},
      {"webm-unknown-clusters",
       m::webm(m::info() + m::tracks() + m::clusterUnknown(m::simpleBlock()) + m::clusterUnknown(m::simpleBlock(8)))},
  };
  // The heic and avif builders return an optional; a seed is added only when one yields a value,
  // so the corpus may lack these two.
  if (auto heic = img::heic(8, 8)) seeds.emplace_back("heic", *heic);
  if (auto avif = img::avif(8, 8)) seeds.emplace_back("avif", *avif);
  return seeds;
}

// A minimal accepted bundle: one .app folder with Info.plist and a stored (method 0) executable
// whose mode 0100755 is a regular file with rwxr-xr-x. Each call returns a fresh writer, so the
// variants below extend separate copies.
mrf::test::ZipWriter bundle() {
  mrf::test::ZipWriter z;
  z.folder("Marrowfinch.app/");
  z.folder("Marrowfinch.app/Contents/");
  z.file("Marrowfinch.app/Contents/Info.plist", "<plist><dict><key>CFBundleExecutable</key></dict></plist>");
  z.add({.name = "Marrowfinch.app/Contents/MacOS/Marrowfinch", .data = "\x7f" "ELF binary", .method = 0,
         .unixMode = 0100755});
  return z;
}

// The first seed is the plain bundle; each block after it adds one shape the archive reader must
// accept or refuse.
Seeds archiveSeeds() {
  Seeds seeds;
  seeds.emplace_back("bundle", bundle().bytes());
  {
    // Adds a resource-fork folder and an archive comment to the bundle.
    auto z = bundle();
    z.folder("__MACOSX/");
    z.file("__MACOSX/Marrowfinch.app/._Info.plist", "fork");
    z.comment = "release 2.1.0";
    seeds.emplace_back("resource-forks-and-comment", z.bytes());
  }
  {
    // Adds an entry written with a data descriptor inside a Resources folder that has no entry of
    // its own, plus an empty stored entry with mode 0.
    auto z = bundle();
    z.add({.name = "Marrowfinch.app/Contents/Resources/notes.txt", .data = std::string(300, 'n'),
           .dataDescriptor = true});
    z.add({.name = "Marrowfinch.app/Plain", .data = "", .method = 0, .unixMode = 0});
    seeds.emplace_back("descriptor-and-parents", z.bytes());
  }
  {
    // Two different top-level folders in one archive.
    mrf::test::ZipWriter z;
    z.file("Marrowfinch.app/a", "a");
    z.file("Other.app/b", "b");
    seeds.emplace_back("two-roots", z.bytes());
  }
  {
    // An entry name whose dot-dot segments climb above the .app folder.
    mrf::test::ZipWriter z;
    z.file("Marrowfinch.app/Contents/../../escape", "x");
    seeds.emplace_back("dot-dot", z.bytes());
  }
  return seeds;
}

// Payload seeds are the JSON of the test release builder, so they pass the feed's payload rules
// when signed.
Seeds feedSeeds() {
  Seeds seeds;
  const auto good = mrf::test::goodRelease();
  seeds.emplace_back("payload", good.toJson().dump());
  // A copy with both optional fields cleared, so the payload omits them.
  auto plain = good;
  plain.automaticInstall.reset();
  plain.rolloutPercent.reset();
  seeds.emplace_back("payload-without-rollout", plain.toJson().dump());
  // A second release with its own version, size and digest, staged to a 25 percent rollout.
  auto staged = mrf::test::goodRelease("10.0.3", 67108864, std::string(64, 'f'));
  staged.rolloutPercent = 25;
  seeds.emplace_back("payload-staged", staged.toJson().dump());
  // An envelope in the maker's shape; its signature is no key's.
  const mrf::Json envelope = {{"payload", mrf::WebBase64::encode(good.toJson().dump())},
                              {"signature", mrf::WebBase64::encode(std::string(64, '\0'))}};
  seeds.emplace_back("envelope", envelope.dump());
  return seeds;
}

// Each URL seed exercises one part of the grammar: userinfo and port, dot segments, an empty port,
// IPv6, IPv4-in-IPv6 and IPvFuture hosts, relative and network-path references, a bare scheme, raw
// non-ASCII and spaces, and malformed percent escapes.
Seeds urlSeeds() {
  return {
      {"note", "https://www.xiaohongshu.com/explore/64a1b2c3d4e5f60718293a4b?xsec_token=AB1%2Bc&xsec_source=pc_share"},
      {"userinfo-port", "https://user:pw@Host.Example:8443/a/./b/../c?x=1&y&=&z=#frag"},
      {"empty-port", "http://h:/"},
      {"ipv6", "https://[2001:db8::1]:443/p"},
      {"ipv4-in-ipv6", "http://[::ffff:192.0.2.1]/"},
      {"ipvfuture", "http://[v1.fe80::a+en1]/"},
      {"relative", "../../g;x?y#s"},
      {"network-path", "//xhslink.com/a/AbCd1234"},
      {"scheme-only", "marrowfinch:"},
      {"wrapper", "marrowfinch://open?url=https%3A%2F%2Fxhslink.cn%2Fx"},
      {"unencoded", "https://www.xiaohongshu.com/search_result?keyword=小红书 笔记#a#b"},
      {"bad-escape", "https://h/%zz%4"},
  };
}

// Seeds for number range edges, escapes and surrogate pairs, an empty key, nesting, a top-level
// scalar and surrounding whitespace.
Seeds jsonSeeds() {
  return {
      {"object", R"({"schema":1,"app":"marrowfinch","size":1024,"notarized":true,"rolloutPercent":null})"},
      {"numbers", R"([0,-0,45.0,1e300,-1.5e-7,9223372036854775807,9223372036854775808,18446744073709551616])"},
      {"strings", R"({"a":"\u00e9\ud83d\ude00\n\t\"\\\/","小红书":"😆","":""})"},
      {"nested", R"({"a":[{"b":[[1,2,{"c":[]}]]}],"d":{}})"},
      {"scalar", R"("top")"},
      {"whitespace", " \r\n\t[ true , false , null ] "},
  };
}

// The folder is removed first so seeds left from an earlier run do not linger. A failed open
// leaves the stream failed, so the single check after write catches both open and write errors;
// the filesystem calls throw on failure instead.
bool writeSeeds(const fs::path& folder, const Seeds& seeds) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  for (const auto& [name, bytes] : seeds) {
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "fuzz_seeds: cannot write %s\n", (folder / name).c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

// Takes exactly one argument, the parent folder under which each target gets its own folder.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const fs::path out(argv[1]);
  // Every builder runs before any file is written; the names are the per-target folder names.
  const std::pair<const char*, Seeds> corpora[] = {
      {"web_share_text", shareTextSeeds()}, {"media_checker", mediaSeeds()}, {"update_archive", archiveSeeds()},
      {"update_feed", feedSeeds()},         {"platform_url", urlSeeds()},    {"platform_json", jsonSeeds()},
  };
  // Stops at the first folder that cannot be written, leaving later targets unwritten.
  for (const auto& [target, seeds] : corpora) {
    if (!writeSeeds(out / target, seeds)) return 1;
  }
  return 0;
}
