/*
 * Seals an application bundle, or a single file, with Ed25519 and checks those seals. A single
 * file gets a trailer: the signature in the first 64 bytes, the content length at 64 and the magic
 * at 72. That signature covers a tag, the length and the SHA-256 of the content. A bundle's
 * Contents/ gets _CodeSignature/seal.json, a JSON envelope whose base64 payload lists each entry's
 * path, type, mode, size and hash, signed over a tag plus that payload. sealBundle puts trailers
 * on executables first and then lists the tree; verifyBundle walks the same tree through
 * descriptors, never following links, and matches each entry against the signed listing.
 */
#include "platform/CodeSeal.h"

#include "mrf/BuildConfig.h"
#include "platform/Crypto.h"
#include "platform/Descriptor.h"
#include "platform/Error.h"
#include "platform/Files.h"
#include "platform/Json.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

namespace mrf {

namespace fs = std::filesystem;

// Names each SealProblem for messages; a value outside the enumerators falls through to
// "malformedSeal".
const char* caseName(SealProblem problem) {
  switch (problem) {
    case SealProblem::none: return "none";
    case SealProblem::notSealed: return "notSealed";
    case SealProblem::malformedSeal: return "malformedSeal";
    case SealProblem::badSignature: return "badSignature";
    case SealProblem::missingEntry: return "missingEntry";
    case SealProblem::extraEntry: return "extraEntry";
    case SealProblem::changedEntry: return "changedEntry";
    case SealProblem::unreadableEntry: return "unreadableEntry";
    case SealProblem::symbolicLink: return "symbolicLink";
    case SealProblem::specialFile: return "specialFile";
    case SealProblem::tooManyEntries: return "tooManyEntries";
  }
  return "malformedSeal";
}

// ---- Signer ----

SealSigner::SealSigner(EVP_PKEY* key) : key_(key) {
  unsigned char raw[32];
  std::size_t size = sizeof raw;
  // An Ed25519 public key is 32 raw bytes. The key is freed here on failure because a constructor
  // that throws never runs the destructor that would otherwise free it.
  if (EVP_PKEY_get_raw_public_key(key_, raw, &size) != 1 || size != sizeof raw) {
    EVP_PKEY_free(key_);
    throw SealError("the key has no Ed25519 public half");
  }
  publicKey_.assign(reinterpret_cast<const char*>(raw), size);
}

SealSigner::~SealSigner() { EVP_PKEY_free(key_); }

// Leaves the moved-from signer with a null key, so its destructor frees nothing a second time.
SealSigner::SealSigner(SealSigner&& other) noexcept
    : key_(std::exchange(other.key_, nullptr)), publicKey_(std::move(other.publicKey_)) {}

SealSigner SealSigner::fromFile(const fs::path& pem) {
  // The key file is read up to 65536 bytes. Its bytes are wiped with OPENSSL_cleanse once parsing
  // is done, whether or not parsing succeeded.
  auto read = files::readBounded(pem, 65536);
  if (read.status != files::ReadStatus::ok) throw SealError("cannot read the seal key " + pem.string());
  BIO* bio = BIO_new_mem_buf(read.data.data(), static_cast<int>(read.data.size()));
  if (!bio) throw SealError("out of memory");
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  OPENSSL_cleanse(read.data.data(), read.data.size());
  // Any other key type is refused, since sign and the verifiers expect 64-byte Ed25519 signatures.
  if (!key || EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
    EVP_PKEY_free(key);
    throw SealError("the seal key " + pem.string() + " is not an Ed25519 private key");
  }
  return SealSigner(key);
}

SealSigner SealSigner::generate() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (!key) throw SealError("cannot make an Ed25519 key");
  return SealSigner(key);
}

// Ed25519 is used without a separate digest (null md), so EVP_DigestSign takes the whole message
// in one call; any length other than 64 counts as failure.
std::string SealSigner::sign(std::string_view message) const {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  std::string signature(64, '\0');
  std::size_t size = signature.size();
  const bool ok = context && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_) == 1 &&
                  EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &size,
                                 reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1 &&
                  size == 64;
  EVP_MD_CTX_free(context);
  if (!ok) throw SealError("signing failed");
  return signature;
}

// ---- Shared pieces ----

namespace {

// 32 MiB cap on seal.json; a larger file is reported as malformedSeal before anything is allocated
// for it.
constexpr std::size_t maximumSealBytes = 32u << 20;

// Builds the SystemError from the current errno, so it must run before any other call can change
// errno.
[[noreturn]] void failErrno(const std::string& what) {
  PortableError e = classifyErrno(errno);
  e.description = what + ": " + e.description;
  throw SystemError(std::move(e));
}

// Least significant byte first: 0x0102 becomes 02 01 00 00 00 00 00 00; readLittleEndian64
// reverses this.
std::string littleEndian64(std::uint64_t v) {
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  return out;
}

std::uint64_t readLittleEndian64(const char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

// SHA-256 of the first `length` bytes of an open file; false on a read error
// or a file shorter than `length`.
bool hashPrefix(int fd, std::uint64_t length, crypto::Sha256Digest& digest) {
  // One 1 MiB buffer per thread, reused across calls; pread at explicit offsets leaves the
  // descriptor's file position untouched.
  static thread_local std::string buffer(1 << 20, '\0');
  crypto::Sha256 hash;
  std::uint64_t done = 0;
  while (done < length) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - done));
    const ssize_t n = pread(fd, buffer.data(), want, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 means end of file before `length`, so a file that shrank fails instead of
    // yielding a hash of fewer bytes.
    if (n <= 0) return false;
    hash.update(buffer.data(), static_cast<std::size_t>(n));
    done += static_cast<std::uint64_t>(n);
  }
  digest = hash.finish();
  return true;
}

// The signed file message is fileTag, the 8-byte length and then the digest; including the length
// ties the signature to exactly that prefix.
std::string fileMessage(std::uint64_t length, const crypto::Sha256Digest& digest) {
  std::string message(CodeSeal::fileTag);
  message += littleEndian64(length);
  message.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  return message;
}

// A key that is not 32 bytes, or one the crypto layer rejects with CryptoError, yields false
// instead of an exception.
bool validSignature(std::string_view publicKey, std::string_view signature, std::string_view message) {
  if (publicKey.size() != 32) return false;
  try {
    crypto::Ed25519PublicKey key(publicKey);
    return key.isValidSignature(signature, message);
  } catch (const crypto::CryptoError&) {
    return false;
  }
}

struct Trailer {
  std::uint64_t contentLength = 0;
  std::string signature;
};

// The trailer at the end of a file of `size` bytes, if it carries one.
std::optional<Trailer> readTrailer(int fd, std::uint64_t size) {
  if (size < CodeSeal::trailerSize) return std::nullopt;
  char raw[CodeSeal::trailerSize];
  std::size_t got = 0;
  while (got < sizeof raw) {
    const ssize_t n = pread(fd, raw + got, sizeof raw - got, static_cast<off_t>(size - sizeof raw + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  // Without the magic, the file counts as having no trailer, and verifyFile reports notSealed.
  if (std::string_view(raw + 72, 8) != CodeSeal::trailerMagic) return std::nullopt;
  Trailer t;
  t.signature.assign(raw, 64);
  t.contentLength = readLittleEndian64(raw + 64);
  // The stored length must equal the bytes before the trailer, so a trailer copied onto a file of
  // another size is not accepted.
  if (t.contentLength != size - CodeSeal::trailerSize) return std::nullopt;
  return t;
}

// Anything that is not a directory is called "file"; links and special files are rejected before
// this name is compared or recorded.
std::string typeName(mode_t mode) { return S_ISDIR(mode) ? "directory" : "file"; }

// One entry below Contents/, as sealed.
struct SealEntry {
  std::string type;
  std::int64_t mode = 0;
  std::int64_t size = 0;
  std::string sha256;
  // Set when the verifying walk meets the entry; any entry still unseen afterwards is reported as
  // missingEntry.
  bool seen = false;
};

// Walks the tree below `root` (an open directory), depth first, without
// following links. `visit(parentFd, name, relativePath, stat)` returns false
// to stop; a directory is entered after its visit when `recurse`.
// `unreadable(path)` is called for a directory that cannot be listed and
// stops the walk.
template <typename Visit, typename Unreadable>
bool walk(int root, const std::string& prefix, Visit&& visit, Unreadable&& unreadable, bool recurse = true) {
  struct Frame {
    Descriptor fd;
    std::string path;
  };
  std::vector<Frame> stack;
  // The root is duplicated because fdopendir and closedir take ownership of the copy, and the
  // caller's descriptor must stay open.
  stack.push_back({Descriptor(dup(root)), prefix});
  if (!stack.back().fd) {
    unreadable(prefix);
    return false;
  }
  while (!stack.empty()) {
    // Taking from the back makes the walk depth first. Subdirectories of one directory are pushed
    // in sorted order, so they are entered last name first.
    Frame frame = std::move(stack.back());
    stack.pop_back();
    DIR* dir = fdopendir(frame.fd.get());
    if (!dir) {
      unreadable(frame.path);
      return false;
    }
    frame.fd.release();  // owned by dir now
    rewinddir(dir);      // a duplicated descriptor shares the position of an earlier walk
    std::vector<std::string> names;
    // Cleared so that, once readdir returns null, a nonzero errno tells a read error from the end
    // of the listing.
    errno = 0;
    while (dirent* d = readdir(dir)) {
      if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
      names.emplace_back(d->d_name);
    }
    const bool listed = errno == 0;
    const int dirFd = dirfd(dir);
    if (!listed) {
      closedir(dir);
      unreadable(frame.path);
      return false;
    }
    // Sorting makes the visit order within a directory independent of the filesystem's listing
    // order.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      struct stat st {};
      const std::string path = frame.path.empty() ? name : frame.path + "/" + name;
      // AT_SYMLINK_NOFOLLOW stats a link itself, so visit sees S_ISLNK rather than its target.
      if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        closedir(dir);
        unreadable(path);
        return false;
      }
      if (!visit(dirFd, name, path, st)) {
        closedir(dir);
        return false;
      }
      if (recurse && S_ISDIR(st.st_mode)) {
        // O_NOFOLLOW and O_DIRECTORY make this open fail if the entry became a link or a
        // non-directory after fstatat; the failure is reported as unreadable.
        Descriptor child(openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!child) {
          closedir(dir);
          unreadable(path);
          return false;
        }
        stack.push_back({std::move(child), path});
      }
    }
    closedir(dir);
  }
  return true;
}

// The seal cannot list itself, so verification skips this path and leaves it out of the entry
// count.
const std::string sealRelative = "_CodeSignature/seal.json";

// Reaches seal.json only through descriptors, never following links. On failure it leaves a
// verdict: a link is symbolicLink, a missing folder or file is notSealed, and other errors are
// unreadableEntry.
std::optional<std::string> readSealFile(int contents, SealVerdict& verdict) {
  Descriptor signatureDir(openat(contents, "_CodeSignature", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!signatureDir) {
    struct stat st {};
    if (fstatat(contents, "_CodeSignature", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      verdict = {SealProblem::symbolicLink, "Contents/_CodeSignature"};
    } else {
      verdict = {SealProblem::notSealed, "Contents/_CodeSignature"};
    }
    return std::nullopt;
  }
  // O_NONBLOCK keeps a FIFO at this path from blocking the open; fstat below rejects it as
  // specialFile.
  Descriptor file(openat(signatureDir.get(), "seal.json", O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file) {
    // ELOOP is what O_NOFOLLOW gives for a link.
    verdict = {errno == ELOOP ? SealProblem::symbolicLink : errno == ENOENT ? SealProblem::notSealed
                                                                               : SealProblem::unreadableEntry,
               CodeSeal::sealFile};
    return std::nullopt;
  }
  struct stat st {};
  if (fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    verdict = {SealProblem::specialFile, CodeSeal::sealFile};
    return std::nullopt;
  }
  if (static_cast<std::uint64_t>(st.st_size) > maximumSealBytes) {
    verdict = {SealProblem::malformedSeal, CodeSeal::sealFile};
    return std::nullopt;
  }
  // The buffer is sized from fstat; a file that shrinks during the read ends as unreadableEntry
  // when pread returns 0.
  std::string data(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < data.size()) {
    const ssize_t n = pread(file.get(), data.data() + got, data.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      verdict = {SealProblem::unreadableEntry, CodeSeal::sealFile};
      return std::nullopt;
    }
    got += static_cast<std::size_t>(n);
  }
  return data;
}

// Checks the alphabet and that the length is a multiple of 4 before decoding, so "QUJD" is
// accepted and "QUJ" is refused.
std::optional<std::string> base64Decode(const std::string& text) {
  for (char c : text) {
    if (!(g_ascii_isalnum(c) || c == '+' || c == '/' || c == '=')) return std::nullopt;
  }
  if (text.size() % 4 != 0) return std::nullopt;
  gsize size = 0;
  guchar* raw = g_base64_decode(text.c_str(), &size);
  std::string out(reinterpret_cast<const char*>(raw), size);
  g_free(raw);
  return out;
}

std::string base64Encode(std::string_view bytes) {
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(text);
  g_free(text);
  return out;
}

// The signed listing of a seal file, or a verdict.
std::optional<std::map<std::string, SealEntry>> readListing(const std::string& sealText, std::string_view publicKey,
                                                            SealVerdict& verdict) {
  // The verdict starts as malformedSeal, so each bare return of nullopt below reports that; only a
  // bad signature or success overwrites it.
  verdict = {SealProblem::malformedSeal, CodeSeal::sealFile};
  auto envelope = json::tryParse(sealText);
  if (!envelope || !envelope->is_object()) return std::nullopt;
  auto payloadText = json::stringAt(*envelope, "payload");
  auto signatureText = json::stringAt(*envelope, "signature");
  if (!payloadText || !signatureText) return std::nullopt;
  auto payload = base64Decode(*payloadText);
  auto signature = base64Decode(*signatureText);
  if (!payload || !signature) return std::nullopt;
  // The signature covers sealTag followed by the decoded payload bytes, not the envelope, so the
  // envelope's layout does not affect it.
  std::string message(CodeSeal::sealTag);
  message += *payload;
  if (!validSignature(publicKey, *signature, message)) {
    verdict = {SealProblem::badSignature, CodeSeal::sealFile};
    return std::nullopt;
  }
  // Signed by the maker from here on; still read defensively.
  auto listing = json::tryParse(*payload);
  // Only format 1 is understood; anything else is malformed.
  if (!listing || !listing->is_object() || json::integerAt(*listing, "format") != 1) return std::nullopt;
  const Json* entries = json::arrayAt(*listing, "entries");
  // A listing longer than maximumEntries is refused before any entry is parsed.
  if (!entries || entries->size() > CodeSeal::maximumEntries) return std::nullopt;
  std::map<std::string, SealEntry> out;
  for (const Json& item : *entries) {
    if (!item.is_object()) return std::nullopt;
    auto path = json::stringAt(item, "path");
    auto type = json::stringAt(item, "type");
    auto mode = json::integerAt(item, "mode");
    if (!path || !type || !mode || (*type != "file" && *type != "directory")) return std::nullopt;
    SealEntry entry;
    entry.type = *type;
    entry.mode = *mode;
    // Directories carry only path, type and mode; files also need size and sha256.
    if (*type == "file") {
      auto size = json::integerAt(item, "size");
      auto sha = json::stringAt(item, "sha256");
      if (!size || !sha) return std::nullopt;
      entry.size = *size;
      entry.sha256 = *sha;
    }
    // A path listed twice makes the whole seal malformed.
    if (!out.emplace(*path, std::move(entry)).second) return std::nullopt;
  }
  verdict = {};
  return out;
}

// A mode may have lost bits since sealing (a copy made under a stricter
// umask) but never gained one, and the owner's execute bit stays as sealed.
bool modeHolds(std::int64_t sealed, mode_t actual) {
  // Checks permission and special bits only. For sealed 0755, actual 0750 holds (bits only lost),
  // 0775 fails (group write gained) and 0655 fails (owner execute lost).
  const std::int64_t bits = actual & 07777;
  return (bits & ~sealed) == 0 && ((bits & 0100) != 0) == ((sealed & 0100) != 0);
}

// Opens `name` in `dir` as a regular file, never following a link.
Descriptor openRegular(int dir, const std::string& name, int flags = O_RDONLY) {
  // O_NONBLOCK keeps the open of a FIFO from blocking; callers still compare the opened file's
  // stat.
  return Descriptor(openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
}

}  // namespace

const std::string& CodeSeal::pinnedKey() {
  // Decoded once from the build's hex. Malformed hex, or a length other than 32 bytes, leaves the
  // key empty, and validSignature rejects every signature against it.
  static const std::string key = [] {
    std::string raw;
    if (!crypto::unhex(build::sealPublicKeyHex, raw) || raw.size() != 32) return std::string();
    return raw;
  }();
  return key;
}

// ---- Verification ----

SealVerdict CodeSeal::verifyBundle(const fs::path& bundle, std::string_view publicKey) {
  // The bundle folder itself must be a real directory; a link there is reported as symbolicLink
  // with an empty path.
  Descriptor top(open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!top) {
    struct stat st {};
    if (lstat(bundle.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return {SealProblem::symbolicLink, ""};
    return {SealProblem::unreadableEntry, ""};
  }
  // The bundle folder holds Contents/ and nothing else.
  SealVerdict verdict;
  bool haveContents = false;
  // This walk only checks the top level (recurse is false) and stops at the first name other than
  // Contents.
  walk(top.get(), "",
       [&](int, const std::string& name, const std::string& path, const struct stat& st) {
         if (name != "Contents") {
           verdict = {S_ISLNK(st.st_mode) ? SealProblem::symbolicLink : SealProblem::extraEntry, path};
           return false;
         }
         // Contents as a link or a non-directory ends the walk with that verdict, which is
         // returned before haveContents is looked at.
         if (S_ISLNK(st.st_mode)) verdict = {SealProblem::symbolicLink, path};
         else if (!S_ISDIR(st.st_mode)) verdict = {SealProblem::changedEntry, path};
         haveContents = true;
         return verdict.ok();
       },
       [&](const std::string& path) { verdict = {SealProblem::unreadableEntry, path}; }, false);
  if (!verdict.ok()) return verdict;
  // An empty bundle folder is notSealed.
  if (!haveContents) return {SealProblem::notSealed, "Contents"};
  Descriptor contents(openat(top.get(), "Contents", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!contents) return {SealProblem::unreadableEntry, "Contents"};

  auto sealText = readSealFile(contents.get(), verdict);
  if (!sealText) return verdict;
  auto listing = readListing(*sealText, publicKey, verdict);
  if (!listing) return verdict;

  // count excludes seal.json itself, since the walk skips it before counting.
  std::size_t count = 0;
  walk(contents.get(), "",
       [&](int dir, const std::string& name, const std::string& path, const struct stat& st) {
         const std::string shown = "Contents/" + path;
         if (path == sealRelative) return true;
         if (++count > maximumEntries) {
           verdict = {SealProblem::tooManyEntries, shown};
           return false;
         }
         if (S_ISLNK(st.st_mode)) {
           verdict = {SealProblem::symbolicLink, shown};
           return false;
         }
         if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
           verdict = {SealProblem::specialFile, shown};
           return false;
         }
         // Looked up by the path relative to Contents, the same form sealBundle records.
         auto it = listing->find(path);
         if (it == listing->end()) {
           verdict = {SealProblem::extraEntry, shown};
           return false;
         }
         SealEntry& entry = it->second;
         entry.seen = true;
         if (entry.type != typeName(st.st_mode) || !modeHolds(entry.mode, st.st_mode)) {
           verdict = {SealProblem::changedEntry, shown};
           return false;
         }
         // A directory needs only a matching type and mode; what it holds is checked through its
         // own entries.
         if (S_ISDIR(st.st_mode)) return true;
         if (entry.size != static_cast<std::int64_t>(st.st_size)) {
           verdict = {SealProblem::changedEntry, shown};
           return false;
         }
         // The file is reopened by name and compared with the walk's stat (inode, device, type,
         // size), so a swap between fstatat and the open shows up as changedEntry.
         Descriptor file = openRegular(dir, name);
         struct stat opened {};
         if (!file || fstat(file.get(), &opened) != 0) {
           verdict = {SealProblem::unreadableEntry, shown};
           return false;
         }
         if (opened.st_ino != st.st_ino || opened.st_dev != st.st_dev || !S_ISREG(opened.st_mode) ||
             opened.st_size != st.st_size) {
           verdict = {SealProblem::changedEntry, shown};
           return false;
         }
         // Only a hint for the single sequential pass the hash makes; its result is not checked.
         posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
         crypto::Sha256Digest digest;
         if (!hashPrefix(file.get(), static_cast<std::uint64_t>(opened.st_size), digest)) {
           verdict = {SealProblem::unreadableEntry, shown};
           return false;
         }
         // Compared as lowercase-or-not hex text exactly as crypto::hex produced it when sealing.
         if (crypto::hex(digest) != entry.sha256) {
           verdict = {SealProblem::changedEntry, shown};
           return false;
         }
         return true;
       },
       [&](const std::string& path) { verdict = {SealProblem::unreadableEntry, "Contents/" + path}; });
  if (!verdict.ok()) return verdict;
  // Anything listed but never met by the walk is missing; iterating the map reports the smallest
  // such path first.
  for (const auto& [path, entry] : *listing) {
    if (!entry.seen) return {SealProblem::missingEntry, "Contents/" + path};
  }
  return {};
}

// O_NOFOLLOW makes the open fail with ELOOP on a link, which is reported as symbolicLink.
SealVerdict CodeSeal::verifyFile(const fs::path& file, std::string_view publicKey) {
  Descriptor fd(open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return {errno == ELOOP ? SealProblem::symbolicLink : SealProblem::unreadableEntry, file.string()};
  return verifyFile(fd.get(), file.string(), publicKey);
}

// A regular file without a valid trailer is notSealed. Only the bytes before the trailer are
// hashed, so the trailer never covers itself.
SealVerdict CodeSeal::verifyFile(int descriptor, const std::string& shown, std::string_view publicKey) {
  struct stat st {};
  if (fstat(descriptor, &st) != 0) return {SealProblem::unreadableEntry, shown};
  if (!S_ISREG(st.st_mode)) return {SealProblem::specialFile, shown};
  auto trailer = readTrailer(descriptor, static_cast<std::uint64_t>(st.st_size));
  if (!trailer) return {SealProblem::notSealed, shown};
  crypto::Sha256Digest digest;
  if (!hashPrefix(descriptor, trailer->contentLength, digest)) return {SealProblem::unreadableEntry, shown};
  if (!validSignature(publicKey, trailer->signature, fileMessage(trailer->contentLength, digest))) {
    return {SealProblem::badSignature, shown};
  }
  return {};
}

// ---- Sealing ----

void CodeSeal::signFile(const fs::path& file, const SealSigner& signer) {
  // Opened read-write because an existing trailer is cut off and the new one is written in place.
  Descriptor fd(open(file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
  if (!fd) failErrno("cannot open " + file.string());
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) failErrno("cannot read " + file.string());
  if (!S_ISREG(st.st_mode)) throw SealError(file.string() + " is not a regular file");
  std::uint64_t length = static_cast<std::uint64_t>(st.st_size);
  // An existing trailer is truncated first, so re-signing replaces it instead of stacking a second
  // one, and the signature again covers only the content.
  if (auto old = readTrailer(fd.get(), length)) {
    length = old->contentLength;
    if (ftruncate(fd.get(), static_cast<off_t>(length)) != 0) failErrno("cannot truncate " + file.string());
  }
  crypto::Sha256Digest digest;
  if (!hashPrefix(fd.get(), length, digest)) failErrno("cannot read " + file.string());
  // Same order readTrailer expects: signature, length, magic, written right after the content.
  std::string trailer = signer.sign(fileMessage(length, digest));
  trailer += littleEndian64(length);
  trailer += trailerMagic;
  std::size_t done = 0;
  while (done < trailer.size()) {
    const ssize_t n = pwrite(fd.get(), trailer.data() + done, trailer.size() - done, static_cast<off_t>(length + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) failErrno("cannot write " + file.string());
    done += static_cast<std::size_t>(n);
  }
  // fsync and the close result are both checked, so a write error that surfaces only there still
  // throws.
  if (fsync(fd.get()) != 0 || fd.close() != 0) failErrno("cannot write " + file.string());
}

void CodeSeal::sealBundle(const fs::path& bundle, const SealSigner& signer) {
  const fs::path contentsPath = bundle / "Contents";
  struct stat st {};
  if (lstat(contentsPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    throw SealError(contentsPath.string() + " is not a folder");
  }
  const fs::path signatureDir = contentsPath / "_CodeSignature";
  // An existing _CodeSignature folder is reused. The old seal.json is removed so it is neither
  // listed nor signed, and its absence is not an error.
  if (mkdir(signatureDir.c_str(), 0755) != 0 && errno != EEXIST) failErrno("cannot create " + signatureDir.string());
  unlink((signatureDir / "seal.json").c_str());

  Descriptor contents(open(contentsPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!contents) failErrno("cannot open " + contentsPath.string());
  std::string problem;
  auto unreadable = [&](const std::string& path) { problem = "cannot read Contents/" + path; };
  // First the trailers, since they change the bytes the seal lists.
  walk(contents.get(), "",
       [&](int, const std::string&, const std::string& path, const struct stat& s) {
         // Links and special files stop sealing with an error; a regular file with any execute bit
         // gets a trailer before anything is listed.
         if (S_ISLNK(s.st_mode)) problem = "symbolic link Contents/" + path;
         else if (!S_ISREG(s.st_mode) && !S_ISDIR(s.st_mode)) problem = "special file Contents/" + path;
         else if (S_ISREG(s.st_mode) && (s.st_mode & 0111)) signFile(contentsPath / path, signer);
         return problem.empty();
       },
       unreadable);
  if (!problem.empty()) throw SealError(problem);

  // The second walk lists the tree as it now is, with the trailers already in place.
  Json entries = Json::array();
  walk(contents.get(), "",
       [&](int dir, const std::string& name, const std::string& path, const struct stat& s) {
         // The mode keeps only permission and special bits (07777), the same bits modeHolds
         // compares.
         Json item = {{"path", path}, {"type", typeName(s.st_mode)}, {"mode", s.st_mode & 07777}};
         if (S_ISREG(s.st_mode)) {
           Descriptor file = openRegular(dir, name);
           crypto::Sha256Digest digest;
           if (!file || !hashPrefix(file.get(), static_cast<std::uint64_t>(s.st_size), digest)) {
             problem = "cannot read Contents/" + path;
             return false;
           }
           item["size"] = static_cast<std::int64_t>(s.st_size);
           item["sha256"] = crypto::hex(digest);
         }
         entries.push_back(std::move(item));
         // Returning false once the count passes maximumEntries stops the walk; the check below
         // turns that into an error.
         return entries.size() <= maximumEntries;
       },
       unreadable);
  if (!problem.empty()) throw SealError(problem);
  if (entries.size() > maximumEntries) throw SealError("too many entries to seal");
  // Sorted by path so the listing follows path order rather than the walk's stack order.
  std::sort(entries.begin(), entries.end(),
            [](const Json& a, const Json& b) { return a["path"].get<std::string>() < b["path"].get<std::string>(); });
  // The payload is canonical JSON, signed as sealTag plus those exact bytes; readListing rebuilds
  // the same concatenation after base64 decoding.
  const std::string payload = json::canonical(Json{{"entries", entries}, {"format", 1}});
  std::string message(sealTag);
  message += payload;
  const Json envelope = {{"payload", base64Encode(payload)}, {"signature", base64Encode(signer.sign(message))}};
  // The envelope holds the base64 payload and the base64 signature, written through
  // files::writeAtomically with mode 0644.
  files::writeAtomically(signatureDir / "seal.json", json::canonical(envelope), 0644);
}

}  // namespace mrf
