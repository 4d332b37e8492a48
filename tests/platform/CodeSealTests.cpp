/*
 * Exercises CodeSeal, which seals a bundle directory with a SealSigner and verifies it against a
 * public key, and which signs or verifies single files through an appended trailer. Most tests
 * build a small bundle in a TempDir, seal it, then change it and check which SealProblem and
 * relative path verifyBundle or verifyFile reports. One process-wide signer supplies the key for
 * most tests, while freshly generated signers play the wrong key. Sealing also signs the
 * executable inside the bundle, and resealing replaces earlier trailers rather than stacking them.
 */
#include "platform/CodeSeal.h"
#include "tests/support/TempDir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace mrf {
namespace {

namespace fs = std::filesystem;

// Generated on first use and kept for the whole test process, so every test seals and verifies
// with the same key.
const SealSigner& signer() {
  static const SealSigner s = SealSigner::generate();
  return s;
}

// Creates missing parent folders and replaces any old content. It then sets the mode explicitly,
// so the sealed modes do not depend on the process umask.
void write(const fs::path& file, const std::string& text, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(file, mode);
}

// A small bundle with an executable, nested folders and a hidden file.
fs::path makeTree(const test::TempDir& dir) {
  const fs::path bundle = dir / "Marrowfinch.app";
  write(bundle / "Contents/Info.plist", "<plist/>");
  write(bundle / "Contents/MacOS/Marrowfinch", "\x7f" "ELF program bytes", fs::perms(0755));
  write(bundle / "Contents/Resources/Web/app-metadata.json", "{}");
  write(bundle / "Contents/Resources/Web/.hidden", "h");
  fs::create_directories(bundle / "Contents/Resources/empty");
  return bundle;
}

TEST(CodeSeal, SealedBundleVerifiesOnlyUnderItsKey) {
  test::TempDir dir;
  const fs::path bundle = makeTree(dir);
  CodeSeal::sealBundle(bundle, signer());
  EXPECT_TRUE(CodeSeal::verifyBundle(bundle, signer().publicKey()).ok());
  // Sealing again (as a rebuild does) gives a bundle that still verifies, with one trailer.
  const auto size = fs::file_size(bundle / "Contents/MacOS/Marrowfinch");
  CodeSeal::sealBundle(bundle, signer());
  // An unchanged size after resealing shows that the executable's old trailer was replaced instead
  // of a second one being appended.
  EXPECT_EQ(fs::file_size(bundle / "Contents/MacOS/Marrowfinch"), size);
  EXPECT_TRUE(CodeSeal::verifyBundle(bundle, signer().publicKey()).ok());

  const SealSigner other = SealSigner::generate();
  EXPECT_EQ(CodeSeal::verifyBundle(bundle, other.publicKey()).problem, SealProblem::badSignature);
  // An empty key is not reported separately; it fails like any wrong key.
  EXPECT_EQ(CodeSeal::verifyBundle(bundle, "").problem, SealProblem::badSignature);
  // Resealed by another key: the first key no longer accepts it.
  CodeSeal::sealBundle(bundle, other);
  EXPECT_EQ(CodeSeal::verifyBundle(bundle, signer().publicKey()).problem, SealProblem::badSignature);
}

TEST(CodeSeal, PinnedKeyIsTheBuildsKey) {
  // The build pins the public half of its seal key file (a throwaway key in
  // development builds); a freshly made key is never it.
  ASSERT_EQ(CodeSeal::pinnedKey().size(), 32u);
  EXPECT_NE(CodeSeal::pinnedKey(), SealSigner::generate().publicKey());
  test::TempDir dir;
  const fs::path bundle = makeTree(dir);
  CodeSeal::sealBundle(bundle, signer());
  // Without a key argument verifyBundle checks against the pinned key, so a bundle sealed by the
  // test signer is refused.
  EXPECT_EQ(CodeSeal::verifyBundle(bundle).problem, SealProblem::badSignature);
}

// One tampering case: the change applied to a freshly sealed bundle, the problem verification must
// report, and the bundle-relative path it must name (empty when nothing is wrong).
struct Tamper {
  const char* name;
  std::function<void(const fs::path&)> change;
  SealProblem expected;
  const char* path;
};

TEST(CodeSeal, EveryChangeAfterSealingIsFound) {
  const std::vector<Tamper> cases = {
      {"content changed, same size",
       [](const fs::path& b) { write(b / "Contents/Info.plist", "<plisT/>"); }, SealProblem::changedEntry,
       "Contents/Info.plist"},
      {"file grown", [](const fs::path& b) { write(b / "Contents/Info.plist", "<plist/> "); },
       SealProblem::changedEntry, "Contents/Info.plist"},
      {"mode changed",
       [](const fs::path& b) { fs::permissions(b / "Contents/Info.plist", fs::perms(0664)); },
       SealProblem::changedEntry, "Contents/Info.plist"},
      {"group write added",
       [](const fs::path& b) { fs::permissions(b / "Contents/Resources/Web", fs::perms(0775)); },
       SealProblem::changedEntry, "Contents/Resources/Web"},
      {"execute bit added",
       [](const fs::path& b) { fs::permissions(b / "Contents/Info.plist", fs::perms(0744)); },
       SealProblem::changedEntry, "Contents/Info.plist"},
      {"execute bit removed",
       [](const fs::path& b) { fs::permissions(b / "Contents/MacOS/Marrowfinch", fs::perms(0644)); },
       SealProblem::changedEntry, "Contents/MacOS/Marrowfinch"},
      {"narrower modes of a copy made under umask 077",
       [](const fs::path& b) {
         // As these cases expect, modes that only drop group and other bits still verify. Adding
         // any bit, or removing the owner's execute bit, counts as a change.
         fs::permissions(b / "Contents/Info.plist", fs::perms(0600));
         fs::permissions(b / "Contents/MacOS/Marrowfinch", fs::perms(0700));
         fs::permissions(b / "Contents/Resources", fs::perms(0700));
       },
       SealProblem::none, ""},
      {"file added", [](const fs::path& b) { write(b / "Contents/Resources/extra.js", "x"); },
       SealProblem::extraEntry, "Contents/Resources/extra.js"},
      {"hidden file added", [](const fs::path& b) { write(b / "Contents/MacOS/.x", ""); }, SealProblem::extraEntry,
       "Contents/MacOS/.x"},
      {"folder added", [](const fs::path& b) { fs::create_directories(b / "Contents/Plugins"); },
       SealProblem::extraEntry, "Contents/Plugins"},
      {"entry beside Contents", [](const fs::path& b) { write(b / "README", "x"); }, SealProblem::extraEntry,
       "README"},
      {"file removed", [](const fs::path& b) { fs::remove(b / "Contents/Resources/Web/.hidden"); },
       SealProblem::missingEntry, "Contents/Resources/Web/.hidden"},
      {"empty folder removed", [](const fs::path& b) { fs::remove(b / "Contents/Resources/empty"); },
       SealProblem::missingEntry, "Contents/Resources/empty"},
      {"file replaced by a folder",
       [](const fs::path& b) {
         // Same name but a different kind of entry is reported as a change to that entry, not as
         // one missing entry plus one extra.
         fs::remove(b / "Contents/Info.plist");
         fs::create_directories(b / "Contents/Info.plist");
       },
       SealProblem::changedEntry, "Contents/Info.plist"},
      {"file replaced by a link to a copy",
       [](const fs::path& b) {
         // The link points at an identical copy outside the bundle (relative to Contents, ../../
         // is the temp folder), so only the link itself can be what verification rejects.
         fs::copy_file(b / "Contents/Info.plist", b / "../copy.plist");
         fs::remove(b / "Contents/Info.plist");
         fs::create_symlink("../../copy.plist", b / "Contents/Info.plist");
       },
       SealProblem::symbolicLink, "Contents/Info.plist"},
      {"link added deep inside",
       [](const fs::path& b) { fs::create_symlink("/etc/passwd", b / "Contents/Resources/Web/passwd"); },
       SealProblem::symbolicLink, "Contents/Resources/Web/passwd"},
      {"named pipe added",
       [](const fs::path& b) { mkfifo((b / "Contents/Resources/pipe").c_str(), 0644); }, SealProblem::specialFile,
       "Contents/Resources/pipe"},
      {"seal removed", [](const fs::path& b) { fs::remove(b / "Contents/_CodeSignature/seal.json"); },
       SealProblem::notSealed, "Contents/_CodeSignature/seal.json"},
      {"seal not JSON", [](const fs::path& b) { write(b / "Contents/_CodeSignature/seal.json", "{"); },
       SealProblem::malformedSeal, "Contents/_CodeSignature/seal.json"},
      {"seal signature of other bytes",
       [](const fs::path& b) {
         // Flips one character of the payload value while keeping the JSON valid, so parsing
         // succeeds and only the signature check can fail. The key text with its quotes, colon and
         // opening quote is 11 characters, so +12 lands on the value's second character, and the
         // A/B swap makes it always differ.
         std::ifstream in(b / "Contents/_CodeSignature/seal.json");
         std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
         const auto at = text.find("\"payload\":\"") + 12;
         text[at] = text[at] == 'A' ? 'B' : 'A';
         write(b / "Contents/_CodeSignature/seal.json", text);
       },
       SealProblem::badSignature, "Contents/_CodeSignature/seal.json"},
  };
  // Each case gets its own temporary folder and bundle, so a change made by one case never reaches
  // the next.
  for (const Tamper& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path bundle = makeTree(dir);
    CodeSeal::sealBundle(bundle, signer());
    // A failure here ends the whole test, because the expected verdicts only hold for a bundle
    // that verified before the change.
    ASSERT_TRUE(CodeSeal::verifyBundle(bundle, signer().publicKey()).ok());
    c.change(bundle);
    const SealVerdict verdict = CodeSeal::verifyBundle(bundle, signer().publicKey());
    // Compares names rather than enum values so a mismatch prints readable problems.
    EXPECT_EQ(caseName(verdict.problem), std::string(caseName(c.expected)));
    EXPECT_EQ(verdict.path, c.path);
  }
}

TEST(CodeSeal, BundleReachedThroughALinkIsRefused) {
  test::TempDir dir;
  const fs::path bundle = makeTree(dir);
  CodeSeal::sealBundle(bundle, signer());
  // The link resolves to a validly sealed bundle, yet verification refuses a bundle path that is
  // itself a link.
  fs::create_symlink(bundle, dir / "Link.app");
  EXPECT_EQ(CodeSeal::verifyBundle(dir / "Link.app", signer().publicKey()).problem, SealProblem::symbolicLink);
}

TEST(CodeSeal, UnreadableFileFailsInsteadOfBeingSkipped) {
  // A seal over a file that the verifying account cannot read: made as root,
  // checked by an unprivileged child.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to seal a file the verifier cannot read";
  test::TempDir dir;
  // Opens the temp folder to other accounts so the unprivileged child can reach the bundle.
  fs::permissions(dir.path(), fs::perms(0755));
  const fs::path bundle = makeTree(dir);
  // Root can still read a file with no permission bits, so sealing succeeds and records it.
  fs::permissions(bundle / "Contents/Resources/Web/.hidden", fs::perms::none);
  CodeSeal::sealBundle(bundle, signer());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is changed before the user because a process that has given up root can no longer
    // change its group. Exit code 100 separates a failed drop from a wrong verdict.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    const SealVerdict v = CodeSeal::verifyBundle(bundle, signer().publicKey());
    // _exit skips the test framework's exit handling in the forked child; the parent learns the
    // result only from the exit status.
    _exit(v.problem == SealProblem::unreadableEntry && v.path == "Contents/Resources/Web/.hidden" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(CodeSeal, SealingRefusesLinksAndSpecialFiles) {
  test::TempDir dir;
  const fs::path bundle = makeTree(dir);
  fs::create_symlink("Info.plist", bundle / "Contents/Alias.plist");
  // Sealing throws on a symbolic link rather than recording it, in line with verification refusing
  // links.
  EXPECT_THROW(CodeSeal::sealBundle(bundle, signer()), SealError);
}

TEST(CodeSeal, SingleFileTrailer) {
  test::TempDir dir;
  const fs::path file = dir / "MarrowfinchUpdater";
  write(file, std::string(300000, 'e'), fs::perms(0755));
  // An unsigned file has no trailer, which verification reports as notSealed rather than as a bad
  // signature.
  EXPECT_EQ(CodeSeal::verifyFile(file, signer().publicKey()).problem, SealProblem::notSealed);
  CodeSeal::signFile(file, signer());
  // signFile appends exactly trailerSize bytes after the content, so the file is 300000 plus one
  // trailer.
  EXPECT_EQ(fs::file_size(file), 300000u + CodeSeal::trailerSize);
  EXPECT_TRUE(CodeSeal::verifyFile(file, signer().publicKey()).ok());
  EXPECT_EQ(CodeSeal::verifyFile(file, SealSigner::generate().publicKey()).problem, SealProblem::badSignature);
  // Signing again replaces the trailer.
  CodeSeal::signFile(file, signer());
  EXPECT_EQ(fs::file_size(file), 300000u + CodeSeal::trailerSize);
  EXPECT_TRUE(CodeSeal::verifyFile(file, signer().publicKey()).ok());

  fs::create_symlink(file, dir / "link");
  EXPECT_EQ(CodeSeal::verifyFile(dir / "link", signer().publicKey()).problem, SealProblem::symbolicLink);
  // A directory passed as a file counts as special, and a missing path as unreadable.
  EXPECT_EQ(CodeSeal::verifyFile(dir.path(), signer().publicKey()).problem, SealProblem::specialFile);
  EXPECT_EQ(CodeSeal::verifyFile(dir / "missing", signer().publicKey()).problem, SealProblem::unreadableEntry);

  // One byte of the content changed.
  {
    // Opened for reading and writing so the one byte is overwritten in place without truncating,
    // leaving the trailer at the end where verification looks.
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(1234);
    f.put('f');
  }
  EXPECT_EQ(CodeSeal::verifyFile(file, signer().publicKey()).problem, SealProblem::badSignature);
  // Bytes added after the trailer hide it.
  CodeSeal::signFile(file, signer());
  // Appended bytes move the trailer away from the end of the file, so verification finds no
  // trailer at all rather than a bad one.
  std::ofstream(file, std::ios::app | std::ios::binary) << "tail";
  EXPECT_EQ(CodeSeal::verifyFile(file, signer().publicKey()).problem, SealProblem::notSealed);
}

TEST(CodeSeal, AnOpenFileIsCheckedAsItsDescriptorReadsIt) {
  test::TempDir dir;
  const fs::path file = dir / "installer";
  write(file, std::string(5000, 'e'), fs::perms(0700));
  CodeSeal::signFile(file, signer());
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The path now names an unsealed file; the descriptor still reads the sealed one.
  write(dir / "other", std::string(5000, 'x'), fs::perms(0700));
  // rename swaps the directory entry while the already open descriptor keeps reading the original
  // signed file.
  fs::rename(dir / "other", file);
  EXPECT_EQ(CodeSeal::verifyFile(file, signer().publicKey()).problem, SealProblem::notSealed);
  // The descriptor form verifies the bytes the descriptor reads and takes the name to use in the
  // verdict.
  const SealVerdict verdict = CodeSeal::verifyFile(fd, "installer", signer().publicKey());
  EXPECT_TRUE(verdict.ok()) << caseName(verdict.problem);
  EXPECT_EQ(CodeSeal::verifyFile(fd, "installer", SealSigner::generate().publicKey()).problem,
            SealProblem::badSignature);
  close(fd);
}

TEST(CodeSeal, SealingSignsEveryExecutable) {
  test::TempDir dir;
  const fs::path bundle = makeTree(dir);
  CodeSeal::sealBundle(bundle, signer());
  // sealBundle also gives the executable its own trailer, so it verifies on its own, while the
  // non-executable Info.plist gets none.
  EXPECT_TRUE(CodeSeal::verifyFile(bundle / "Contents/MacOS/Marrowfinch", signer().publicKey()).ok());
  EXPECT_EQ(CodeSeal::verifyFile(bundle / "Contents/Info.plist", signer().publicKey()).problem,
            SealProblem::notSealed);
}

}  // namespace
}  // namespace mrf
