/*
 * Tests UpdateArchive against zip bytes built with the test ZipWriter, often corrupted afterwards
 * by patching fields at the offsets the writer records. applicationRoot must name the single
 * bundle folder or throw InstallIssueError with issue archive for any refused structure. extract
 * must write only central-directory entries and report identity when the content or an existing
 * destination does not match. MappedArchive must map regular files only, and extractFile goes from
 * a path to a finished extraction.
 */
#include "tests/support/TempDir.h"
#include "tests/update/ZipWriter.h"
#include "update/InstallIssue.h"
#include "update/UpdateArchive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

namespace mrf {
namespace {

namespace fs = std::filesystem;
using test::ZipWriter;

// Entries in order: index 0 is the bundle folder, 1 is Contents, 2 is the 2000-byte Info.plist and
// 3 is the stored executable with mode 0100755. Later tests rely on these indices in localOffsets
// and centralOffsets.
ZipWriter bundle() {
  ZipWriter z;
  z.folder("Marrowfinch.app/");
  z.folder("Marrowfinch.app/Contents/");
  z.file("Marrowfinch.app/Contents/Info.plist", std::string(2000, 'p'));
  z.add({.name = "Marrowfinch.app/Contents/MacOS/Marrowfinch", .data = "#!binary", .method = 0, .unixMode = 0100755});
  return z;
}

// Yields the issue carried by a thrown InstallIssueError, or nullopt when the bytes are accepted.
// Any other exception propagates to gtest.
std::optional<InstallIssue> issueOf(const std::string& bytes) {
  try {
    UpdateArchive::applicationRoot(bytes);
  } catch (const InstallIssueError& e) {
    return e.issue;
  }
  return std::nullopt;
}

struct Case {
  const char* name;
  std::function<std::string()> archive;
};

TEST(UpdateArchive, AcceptsPlainBundles) {
  // The bundle prefix "Marrowfinch.app/" is 16 bytes, so 1024 - 16 filler bytes make a name of
  // exactly 1024 bytes, the largest accepted. An end signature inside the comment must not be
  // mistaken for the real end record.
  const std::vector<Case> cases = {
      {"bundle", [] { return bundle().bytes(); }},
      {"resource forks beside the bundle",
       [] { auto z = bundle(); z.folder("__MACOSX/"); z.file("__MACOSX/Marrowfinch.app/._Info.plist", "x"); return z.bytes(); }},
      {"data descriptor",
       [] { auto z = bundle(); z.add({.name = "Marrowfinch.app/Contents/d.txt", .data = "described", .dataDescriptor = true}); return z.bytes(); }},
      {"no unix mode",
       [] { auto z = bundle(); z.add({.name = "Marrowfinch.app/Plain/", .method = 0, .unixMode = 0}); z.add({.name = "Marrowfinch.app/Plain/f", .data = "f", .unixMode = 0}); return z.bytes(); }},
      {"nested folder entry", [] { auto z = bundle(); z.folder("Marrowfinch.app/Contents/Resources/"); return z.bytes(); }},
      {"U+007F in a name", [] { auto z = bundle(); z.file("Marrowfinch.app/a\x7f" "b", "x"); return z.bytes(); }},
      {"name of 1024 bytes",
       [] { auto z = bundle(); z.file("Marrowfinch.app/" + std::string(1024 - 16, 'n'), "x"); return z.bytes(); }},
      {"comment holding an end signature",
       [] { auto z = bundle(); z.comment = std::string("PK\x05\x06", 4) + std::string(30, 'c'); return z.bytes(); }},
      {"hidden local entry between listed entries",
       [] {
         // The hidden entry has a local header but no central record. It is accepted because only
         // listed entries count.
         ZipWriter z;
         z.file("Marrowfinch.app/a", "a");
         z.add({.name = "Marrowfinch.app/hidden", .data = "hidden", .hidden = true});
         z.file("Marrowfinch.app/b", "b");
         return z.bytes();
       }},
  };
  for (const auto& c : cases) {
    std::string bytes = c.archive();
    EXPECT_FALSE(issueOf(bytes)) << c.name;
    // applicationRoot is called directly only when it did not refuse. A refusal is then reported
    // once, by the EXPECT above, rather than also escaping as an exception.
    if (!issueOf(bytes)) {
      EXPECT_EQ(UpdateArchive::applicationRoot(bytes), "Marrowfinch.app") << c.name;
    }
  }
}

TEST(UpdateArchive, RefusesBrokenOrHostileArchives) {
  // Unix modes carry the file type in their high bits: 0100 is a regular file, 0120 a symbolic
  // link, 0020 a character device and 040 a directory. DOS attribute 0x10 marks a directory.
  auto adding = [](std::string name, std::uint32_t mode = 0100644, std::uint32_t dos = 0) {
    return [=] {
      auto z = bundle();
      z.add({.name = name, .data = "x", .unixMode = mode, .dosAttributes = dos});
      return z.bytes();
    };
  };
  // The edit receives the writer as well as the bytes, so it can find records through the offsets
  // the writer recorded.
  auto patched = [](std::function<void(ZipWriter&, std::string&)> edit) {
    return [=] {
      auto z = bundle();
      std::string bytes = z.bytes();
      edit(z, bytes);
      return bytes;
    };
  };
  // 67108865 is 64 MiB plus one byte, padded in at the front. Patched fields follow the zip
  // layout. In the end record, +4 is the disk number, +8 the entries on this disk, +10 the total
  // entries and +12 the directory size. In a local header, +6 is the flags, +14 the CRC and +30
  // the name. In a central record, +42 is the local header offset. Flag bit 0 marks encryption.
  const std::vector<Case> cases = {
      {"21 bytes", [] { return std::string(21, '\0'); }},
      {"over 64 MiB", [] { auto b = bundle().bytes(); b.insert(0, std::string(67108865 - b.size(), '\0')); return b; }},
      {"stray byte after the end record", [] { return bundle().bytes() + "x"; }},
      {"no entries", [] { return ZipWriter().bytes(); }},
      {"traversal", adding("Marrowfinch.app/../../evil")},
      {"dot piece", adding("Marrowfinch.app/./x")},
      {"doubled slash", adding("Marrowfinch.app//x")},
      {"absolute", adding("/Marrowfinch.app/x")},
      {"colon", adding("Marrowfinch.app/a:b")},
      {"tab", adding("Marrowfinch.app/a\tb")},
      {"backslash", adding("Marrowfinch.app\\x")},
      {"invalid UTF-8", adding("Marrowfinch.app/\xff")},
      {"name of 1025 bytes", adding("Marrowfinch.app/" + std::string(1025 - 16, 'n'))},
      {"duplicate by case", adding("Marrowfinch.app/Contents/info.plist")},
      {"duplicate by composition",
       [] { auto z = bundle(); z.file("Marrowfinch.app/caf\xc3\xa9", "a"); z.file("Marrowfinch.app/cafe\xcc\x81", "b"); return z.bytes(); }},
      {"symbolic link", adding("Marrowfinch.app/link", 0120755)},
      {"device", adding("Marrowfinch.app/dev", 0020644)},
      {"directory type without slash", adding("Marrowfinch.app/dir", 040755)},
      {"DOS directory without slash", adding("Marrowfinch.app/dir", 0100644, 0x10)},
      {"only resource forks", [] { ZipWriter z; z.file("__MACOSX/x", "x"); return z.bytes(); }},
      {"second application", adding("Other.app/x")},
      {"upper-case extension", [] { ZipWriter z; z.file("Marrowfinch.APP/x", "x"); return z.bytes(); }},
      {"top-level file outside the bundle", adding("readme.txt")},
      {"encrypted", [] { auto z = bundle(); z.add({.name = "Marrowfinch.app/e", .data = "x", .flags = 1}); return z.bytes(); }},
      {"method 12", [] { auto z = bundle(); z.add({.name = "Marrowfinch.app/m", .data = "x", .method = 12}); return z.bytes(); }},
      {"total zero in the end record", patched([](ZipWriter& z, std::string& b) { test::put16(b, z.endOffset + 10, 0); test::put16(b, z.endOffset + 8, 0); })},
      {"disk counts differ", patched([](ZipWriter& z, std::string& b) { test::put16(b, z.endOffset + 8, 1); })},
      {"second disk", patched([](ZipWriter& z, std::string& b) { test::put16(b, z.endOffset + 4, 1); })},
      {"directory size off", patched([](ZipWriter& z, std::string& b) { test::put32(b, z.endOffset + 12, test::get32(b, z.endOffset + 12) - 1); })},
      {"local name differs", patched([](ZipWriter& z, std::string& b) { b[z.localOffsets[2] + 30 + 5] = 'X'; })},
      {"local CRC differs", patched([](ZipWriter& z, std::string& b) { test::put32(b, z.localOffsets[2] + 14, 0); })},
      {"local flags differ", patched([](ZipWriter& z, std::string& b) { test::put16(b, z.localOffsets[2] + 6, 2); })},
      {"local header offset outside", patched([](ZipWriter& z, std::string& b) { test::put32(b, z.centralOffsets[2] + 42, 0xFFFFFFF0u); })},
      {"not a central record", patched([](ZipWriter& z, std::string& b) { b[z.centralOffsets[1]] = 'X'; })},
      {"overlapping extents",
       [] {
         // Entry a is stored with a data descriptor; entry b follows it.
         ZipWriter z;
         z.add({.name = "Marrowfinch.app/a", .data = "aaaa", .method = 0, .dataDescriptor = true});
         z.file("Marrowfinch.app/b", "b");
         std::string b = z.bytes();
         // The descriptor lies between the two; growing a's data by 17 bytes reaches one byte into b.
         test::put32(b, z.centralOffsets[0] + 20, 4 + 16 + 1);
         return b;
       }},
  };
  for (const auto& c : cases) {
    // Every case must be refused with archive specifically, not with some other issue.
    EXPECT_EQ(issueOf(c.archive()), InstallIssue::archive) << c.name;
  }
}

TEST(UpdateArchive, ExtentsMayTouchAndEntryCountIsCapped) {
  // a's data grown over its 16-byte descriptor ends exactly where b starts.
  ZipWriter touching;
  touching.add({.name = "Marrowfinch.app/a", .data = "aaaa", .method = 0, .dataDescriptor = true});
  touching.file("Marrowfinch.app/b", "b");
  std::string b = touching.bytes();
  // A compressed size of 4 + 16 covers a's four data bytes and its 16-byte descriptor, ending
  // exactly where b's header starts. This is accepted, one byte less than the overlapping case
  // above.
  test::put32(b, touching.centralOffsets[0] + 20, 4 + 16);
  EXPECT_FALSE(issueOf(b));

  ZipWriter many;
  // The entries carry no data, so only their count matters: 10000 are accepted and the 10001st is
  // refused.
  for (int i = 0; i < 10000; ++i) many.add({.name = "Marrowfinch.app/f" + std::to_string(i), .method = 0});
  EXPECT_FALSE(issueOf(many.bytes()));
  many.add({.name = "Marrowfinch.app/one-more", .method = 0});
  EXPECT_EQ(issueOf(many.bytes()), InstallIssue::archive);
}

// Paths are relative to root, with a trailing slash on directories. They are sorted so the
// comparison does not depend on the order the iterator walks the tree.
std::vector<std::string> listTree(const fs::path& root) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    out.push_back(fs::relative(it->path(), root).string() + (it->is_directory() ? "/" : ""));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Extraction must skip the hidden local entry and the __MACOSX fork while writing the
// data-descriptor entry in full. File modes must come from each entry's unix mode.
TEST(UpdateArchiveExtract, WritesExactlyTheListedEntries) {
  test::TempDir dir;
  ZipWriter z = bundle();
  z.add({.name = "Marrowfinch.app/Contents/hidden", .data = "hidden", .hidden = true});
  z.add({.name = "Marrowfinch.app/Contents/Resources/described.txt", .data = std::string(5000, 'd'), .dataDescriptor = true});
  z.file("__MACOSX/Marrowfinch.app/._Info.plist", "fork");
  fs::create_directory(dir / "out");
  EXPECT_EQ(UpdateArchive::extract(z.bytes(), dir / "out"), "Marrowfinch.app");
  EXPECT_EQ(listTree(dir / "out"),
            (std::vector<std::string>{"Marrowfinch.app/", "Marrowfinch.app/Contents/", "Marrowfinch.app/Contents/Info.plist",
                                      "Marrowfinch.app/Contents/MacOS/", "Marrowfinch.app/Contents/MacOS/Marrowfinch",
                                      "Marrowfinch.app/Contents/Resources/",
                                      "Marrowfinch.app/Contents/Resources/described.txt"}));
  EXPECT_EQ(test::readFile(dir / "out/Marrowfinch.app/Contents/Info.plist"), std::string(2000, 'p'));
  EXPECT_EQ(test::readFile(dir / "out/Marrowfinch.app/Contents/MacOS/Marrowfinch"), "#!binary");
  EXPECT_EQ(test::readFile(dir / "out/Marrowfinch.app/Contents/Resources/described.txt"), std::string(5000, 'd'));
  EXPECT_EQ(test::fileMode(dir / "out/Marrowfinch.app/Contents/MacOS/Marrowfinch"), 0755u);
  EXPECT_EQ(test::fileMode(dir / "out/Marrowfinch.app/Contents/Info.plist"), 0644u);
}

// Each refusal must happen before anything is written. The output directory is checked as still
// empty after the traversal, absolute and symbolic-link archives.
TEST(UpdateArchiveExtract, RefusedArchivesWriteNothing) {
  test::TempDir dir;
  fs::create_directory(dir / "out");
  for (const char* name : {"Marrowfinch.app/../../escape", "/tmp/absolute-escape"}) {
    auto z = bundle();
    z.file(name, "x");
    try {
      UpdateArchive::extract(z.bytes(), dir / "out");
      ADD_FAILURE() << name;
    } catch (const InstallIssueError& e) {
      EXPECT_EQ(e.issue, InstallIssue::archive);
    }
  }
  auto z = bundle();
  z.add({.name = "Marrowfinch.app/link", .data = "/etc/passwd", .unixMode = 0120777});
  EXPECT_THROW(UpdateArchive::extract(z.bytes(), dir / "out"), InstallIssueError);
  EXPECT_TRUE(fs::is_empty(dir / "out"));
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escape"));
}

// A symbolic link already sitting where the bundle would go is refused with identity rather than
// archive, and nothing is written into its target.
TEST(UpdateArchiveExtract, NeverFollowsALinkAlreadyInTheDestination) {
  test::TempDir dir;
  fs::create_directory(dir / "out");
  fs::create_directory(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", dir / "out/Marrowfinch.app");
  try {
    UpdateArchive::extract(bundle().bytes(), dir / "out");
    ADD_FAILURE() << "extracted through a link";
  } catch (const InstallIssueError& e) {
    EXPECT_EQ(e.issue, InstallIssue::identity);
  }
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

// Each edit changes the central and local records alike, so the structure still agrees and only
// checking content against the directory catches it. That check reports identity. Info.plist is
// 2000 bytes, so 1999 is wrong. "#!binary" is stored as 8 bytes, so an uncompressed size of 7
// differs from its stored size.
TEST(UpdateArchiveExtract, ChecksContentAgainstTheDirectory) {
  test::TempDir dir;
  struct Bad {
    const char* name;
    std::function<void(ZipWriter&, std::string&)> edit;
  };
  const std::vector<Bad> cases = {
      {"CRC", [](ZipWriter& z, std::string& b) {
         test::put32(b, z.centralOffsets[2] + 16, 1);
         test::put32(b, z.localOffsets[2] + 14, 1);
       }},
      {"uncompressed size", [](ZipWriter& z, std::string& b) {
         test::put32(b, z.centralOffsets[2] + 24, 1999);
         test::put32(b, z.localOffsets[2] + 22, 1999);
       }},
      {"stored sizes differ", [](ZipWriter& z, std::string& b) {
         test::put32(b, z.centralOffsets[3] + 24, 7);
         test::put32(b, z.localOffsets[3] + 22, 7);
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto z = bundle();
    std::string bytes = z.bytes();
    c.edit(z, bytes);
    // Each case gets a fresh output directory, so files left by one case cannot affect the next.
    const fs::path out = dir / ("out" + std::to_string(n++));
    fs::create_directory(out);
    try {
      UpdateArchive::extract(bytes, out);
      ADD_FAILURE() << c.name;
    } catch (const InstallIssueError& e) {
      EXPECT_EQ(e.issue, InstallIssue::identity) << c.name;
    }
  }
}

TEST(MappedArchive, MapsRegularFilesOnly) {
  test::TempDir dir;
  const std::string bytes = bundle().bytes();
  auto file = dir.writeFile("a.zip", bytes);
  // The mapped bytes must equal the file's bytes and must be usable by applicationRoot directly.
  MappedArchive mapped(file);
  EXPECT_EQ(mapped.bytes(), bytes);
  EXPECT_EQ(UpdateArchive::applicationRoot(mapped.bytes()), "Marrowfinch.app");
  fs::create_symlink(file, dir / "link.zip");
  // A symbolic link is refused even though it points to a valid archive.
  EXPECT_THROW(MappedArchive{dir / "link.zip"}, InstallIssueError);
  fs::create_directory(dir / "out");
  EXPECT_EQ(UpdateArchive::extractFile(file, dir / "out"), "Marrowfinch.app");
  EXPECT_TRUE(fs::is_regular_file(dir / "out/Marrowfinch.app/Contents/Info.plist"));
}

}  // namespace
}  // namespace mrf
