#pragma once
// The bundle's code seal, our stand-in for the system's code signature.
//
// A sealed bundle carries "Contents/_CodeSignature/seal.json": a signed list
// of every entry below Contents/ (type, mode, size and SHA-256 of each file).
// Each executable also ends in a trailer that signs its own content, so one
// file can be checked alone. Both are Ed25519 signatures by the maker's key;
// verification pins the key of the build unless a caller names another.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

typedef struct evp_pkey_st EVP_PKEY;

namespace mrf {

enum class SealProblem {
  none,
  notSealed,        // no seal file, or an executable without a trailer
  malformedSeal,    // the seal or trailer cannot be read as one
  badSignature,     // not signed by the expected key (or the build has none)
  missingEntry,     // listed but absent
  extraEntry,       // present but not listed
  changedEntry,     // type, mode, size or content differs
  unreadableEntry,  // cannot be opened or read
  symbolicLink,
  specialFile,      // neither a regular file nor a directory
  tooManyEntries,
};

const char* caseName(SealProblem problem);

// What a verification found: the first problem and the bundle-relative path
// it concerns ("" for the seal as a whole).
struct SealVerdict {
  SealProblem problem = SealProblem::none;
  std::string path;
  bool ok() const { return problem == SealProblem::none; }
};

// A sealing failure (a link or special file in the bundle, a bad key file).
struct SealError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The maker's private key, used only by packaging and by tests.
class SealSigner {
 public:
  // Reads an Ed25519 private key in PEM (PKCS#8). Throws SealError.
  static SealSigner fromFile(const std::filesystem::path& pem);
  // A fresh throwaway key pair.
  static SealSigner generate();
  ~SealSigner();
  SealSigner(SealSigner&& other) noexcept;
  SealSigner& operator=(SealSigner&&) = delete;
  SealSigner(const SealSigner&) = delete;

  // The 32 raw bytes of the public half.
  const std::string& publicKey() const { return publicKey_; }
  // The 64-byte signature of `message`.
  std::string sign(std::string_view message) const;

 private:
  explicit SealSigner(EVP_PKEY* key);
  EVP_PKEY* key_;
  std::string publicKey_;
};

struct CodeSeal {
  // The signed bytes start with these lines.
  static constexpr std::string_view sealTag = "marrowfinch-bundle-seal-v1\n";
  static constexpr std::string_view fileTag = "marrowfinch-file-seal-v1\n";
  // Relative to the bundle folder.
  static constexpr const char* sealFile = "Contents/_CodeSignature/seal.json";
  // signature (64) + content length (8, little-endian) + magic (8).
  static constexpr std::size_t trailerSize = 80;
  static constexpr std::string_view trailerMagic = "MRFSEAL1";
  static constexpr std::size_t maximumEntries = 100000;

  // The build's pinned key (32 raw bytes), empty when the build has none;
  // then nothing verifies.
  static const std::string& pinnedKey();

  // "--verify --deep --strict": the bundle folder holds only Contents/, and
  // everything below it is exactly what the seal lists, signed by
  // `publicKey`. Never follows a link; reads every file in full. A mode may
  // be narrower than sealed (a stricter umask) but never wider, and the
  // owner's execute bit must match.
  static SealVerdict verifyBundle(const std::filesystem::path& bundle, std::string_view publicKey = pinnedKey());
  // "--verify --strict": one file's trailer signs its content under `publicKey`.
  static SealVerdict verifyFile(const std::filesystem::path& file, std::string_view publicKey = pinnedKey());
  // The same check of a file already open for reading: what passes is what
  // this descriptor reads, whatever its path names later. `shown` names the
  // file in the verdict.
  static SealVerdict verifyFile(int descriptor, const std::string& shown, std::string_view publicKey = pinnedKey());

  // Adds (or replaces) a file's trailer. Throws SealError or SystemError.
  static void signFile(const std::filesystem::path& file, const SealSigner& signer);
  // Signs every executable (any execute bit) below Contents/, then writes the
  // seal over the final bytes. Throws SealError or SystemError.
  static void sealBundle(const std::filesystem::path& bundle, const SealSigner& signer);
};

}  // namespace mrf
