/*
 * Builds throwaway application bundles and update jobs for the installer and helper tests.
 * makeBundle writes a bundle's plist, metadata, page and two copies of the dummy application.
 * makeSealedBundle seals it with the build key, zipBundle packs it, and releaseFor describes that
 * archive. UpdateScenario chains these into an installed old bundle, a signed archive and envelope
 * of the new one, and job folders that point at both. versionAt and versionOfRunning read back
 * what ended up on disk, and outcome turns whatever a call throws into a short string that test
 * tables can compare.
 */
#include "tests/update/BundleFixture.h"

#include "platform/Crypto.h"
#include "platform/Error.h"
#include "platform/Uuid.h"
#include "update/InstallIssue.h"
#include "update/UpdateError.h"
#include "platform/Json.h"
#include "tests/update/ReleaseSigner.h"
#include "tests/update/ZipWriter.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace mrf::test {

namespace fs = std::filesystem;

namespace {

std::string cutVersion(const std::string& version) {
  std::string out;
  int parts = 0;
  std::size_t start = 0;
  while (start <= version.size() && parts < 3) {
    std::size_t end = version.find('.', start);
    if (end == std::string::npos) end = version.size();
    if (end > start) {
      if (parts++) out += '.';
      out += version.substr(start, end - start);
    }
    // When end is version.size(), start passes the end of the string and the loop stops.
    start = end + 1;
  }
  return out;
}

}  // namespace

void writeText(const fs::path& file, const std::string& text, fs::perms mode) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing first flushes the buffer, so a failed write shows in the stream state before the
  // check.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + file.string());
  // The mode is set after writing because a truncated existing file would otherwise keep its old
  // permissions.
  fs::permissions(file, mode);
}

std::string infoPlist(const BundleRecipe& recipe) {
  auto entry = [](const std::string& key, const std::string& value) {
    return "  <key>" + key + "</key>\n  <string>" + value + "</string>\n";
  };
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n" +
         entry("CFBundleIdentifier", recipe.identifier) + entry("CFBundleExecutable", recipe.executable) +
         entry("CFBundleShortVersionString", recipe.shortVersion.empty() ? cutVersion(recipe.version) : recipe.shortVersion) +
         entry("CFBundleVersion", recipe.build) + "</dict>\n</plist>\n";
}

fs::path makeBundle(const fs::path& folder, const BundleRecipe& recipe) {
  const fs::path bundle = folder / recipe.name;
  const fs::path contents = bundle / "Contents";
  fs::create_directories(contents);
  writeText(contents / "Info.plist", infoPlist(recipe));
  for (const char* exe : {"MacOS/Marrowfinch", "Helpers/MarrowfinchUpdater"}) {
    fs::create_directories((contents / exe).parent_path());
    // Both executables are copies of the dummy application, which answers --version from this
    // bundle's own metadata file.
    fs::copy_file(MRF_TEST_DUMMY_APP, contents / exe, fs::copy_options::overwrite_existing);
    fs::permissions(contents / exe, fs::perms(0755));
  }
  Json metadata = {{"version", recipe.version},
                   {"build", recipe.build},
                   {"architecture", recipe.architecture},
                   {"resources", Json::array({"home.html"})}};
  // An empty edition leaves the key out entirely rather than writing an empty string.
  if (!recipe.edition.empty()) metadata["edition"] = recipe.edition;
  // The dummy application looks for the exact text "version":" in this file, so the written JSON
  // must have no space after that colon.
  writeText(contents / "Resources/Web/app-metadata.json", json::canonical(metadata));
  writeText(contents / "Resources/Web/home.html", "<!doctype html><title>" + recipe.version + "</title>\n");
  return bundle;
}

const SealSigner& buildSealSigner() {
  // A function-local static, so the key file is read once per process and every caller gets the
  // same signer.
  static const SealSigner signer = SealSigner::fromFile(MRF_TEST_SEAL_KEY_FILE);
  return signer;
}

const SealSigner& otherSealSigner() {
  // Generated once, so every call in one test process returns the same foreign key.
  static const SealSigner signer = SealSigner::generate();
  return signer;
}

fs::path makeSealedBundle(const fs::path& folder, const BundleRecipe& recipe) {
  const fs::path bundle = makeBundle(folder, recipe);
  CodeSeal::sealBundle(bundle, buildSealSigner());
  return bundle;
}

std::string zipBundle(const fs::path& bundle) {
  ZipWriter zip;
  const std::string root = bundle.filename().string();
  // The root folder entry comes first with a directory mode, and every other name is prefixed by
  // it.
  zip.add({.name = root + "/", .data = "", .method = 0, .unixMode = 040755});
  std::vector<fs::path> paths;
  for (auto it = fs::recursive_directory_iterator(bundle); it != fs::recursive_directory_iterator(); ++it) {
    paths.push_back(it->path());
  }
  // Sorting makes the entry order repeatable and puts each folder before its contents.
  std::sort(paths.begin(), paths.end());
  for (const fs::path& p : paths) {
    struct stat st {};
    // lstat does not follow links, so the stored mode is that of the entry itself.
    lstat(p.c_str(), &st);
    const std::string name = root + "/" + p.lexically_relative(bundle).string();
    if (S_ISDIR(st.st_mode)) {
      // Folders are stored (method 0) with no data, and files are deflated (method 8).
      zip.add({.name = name + "/", .data = "", .method = 0, .unixMode = st.st_mode});
    } else {
      std::ifstream in(p, std::ios::binary);
      std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      zip.add({.name = name, .data = std::move(data), .method = 8, .unixMode = st.st_mode});
    }
  }
  return zip.bytes();
}

SignedRelease releaseFor(const BundleRecipe& recipe, const std::string& archive) {
  // Size and hash come from the exact archive bytes, and build is copied separately because
  // goodRelease is given only the version.
  SignedRelease r = goodRelease(recipe.version, static_cast<std::int64_t>(archive.size()), crypto::sha256Hex(archive));
  r.build = recipe.build;
  return r;
}

std::string versionOfRunning(const fs::path& bundle) {
  // The path is single-quoted for the shell that popen uses, so spaces in the temporary folder do
  // not split it.
  const std::string command = "'" + (bundle / "Contents/MacOS/Marrowfinch").string() + "' --version";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "";
  char line[256] = {};
  std::string out;
  // Only the first line, up to 255 characters, is kept.
  if (fgets(line, sizeof line, pipe)) out = line;
  const int status = pclose(pipe);
  // A non-zero exit or a death by signal counts as a failure even when a line was printed.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "";
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// dir is declared before applications, so it exists when applications is built from it.
UpdateScenario::UpdateScenario() : applications(dir / "Applications") {
  fs::create_directories(applications);
  target = makeSealedBundle(applications, oldRecipe);
  fs::create_directories(dir / "release");
  // The archive must exist before release takes its size and hash, and release must exist before
  // the envelope signs it.
  archive = zipBundle(makeSealedBundle(dir / "release", newRecipe));
  release = releaseFor(newRecipe, archive);
  envelope = signer.envelope(release);
}

InstallJob UpdateScenario::jobFor(const fs::path& jobDirectory) const {
  InstallJob job;
  job.id = jobDirectory.filename().string();
  job.target = target.string();
  job.currentVersion = oldRecipe.version;
  job.currentBuild = oldRecipe.build;
  // The archive name deliberately includes non-ASCII characters.
  job.archive = "Marrowfinch-" + newRecipe.version + "-公开版-1a2b3c4d.zip";
  job.manifest = "manifest.json";
  job.device = device;
  job.createdAt = 1.7e9;
  return job;
}

fs::path UpdateScenario::writeJob(const std::function<void(InstallJob&)>& change) {
  const fs::path root = UpdateInstaller::root();
  // The updates root is prepared before the job folder inside it.
  UpdateInstaller::privateDirectory(root);
  const fs::path jobDirectory = root / Uuid::random().string();
  UpdateInstaller::privateDirectory(jobDirectory);
  InstallJob job = jobFor(jobDirectory);
  // The archive and manifest are written under the unchanged names, so a change to job.archive
  // makes job.json point at a different file.
  std::ofstream(jobDirectory / job.archive, std::ios::binary) << archive;
  std::ofstream(jobDirectory / "manifest.json", std::ios::binary) << envelope;
  // change runs after the files are written, so it can alter only the job record.
  if (change) change(job);
  UpdateInstaller::write(job, jobDirectory / "job.json");
  return jobDirectory;
}

std::string UpdateScenario::versionAt(const fs::path& path) const {
  for (const BundleRecipe* recipe : {&oldRecipe, &newRecipe}) {
    try {
      // Both tries use the new archive's size and hash with the recipe's version and build. The
      // first recipe that validates wins, and every exception is treated as "not this one".
      UpdateInstaller::validateApplication(path, releaseFor(*recipe, archive));
      return recipe->version;
    } catch (...) {
    }
  }
  return "";
}

// Handlers are tried in order, so the specific types must stay above std::exception. Anything not
// derived from std::exception propagates.
std::string outcome(const std::function<void()>& call) {
  try {
    call();
    return "ok";
  } catch (const InstallIssueError& e) {
    return caseName(e.issue);
  } catch (const SystemError& e) {
    return "system " + e.error.domain + " " + std::to_string(e.error.code);
  } catch (const UpdateException& e) {
    return std::string("update ") + caseName(e.error);
  } catch (const JsonError&) {
    return "json";
  } catch (const std::exception& e) {
    return std::string("other ") + e.what();
  }
}

}  // namespace mrf::test
