#pragma once
// A throwaway Ed25519 key pair that signs feed envelopes the way the maker's
// signing tool does, and a well-formed release for this build.
#include "update/SignedRelease.h"

#include <filesystem>
#include <string>

typedef struct evp_pkey_st EVP_PKEY;

namespace mrf::test {

class ReleaseSigner {
 public:
  // A fresh key pair.
  ReleaseSigner();
  // The pair of a private key file (PEM), e.g. the build's feed key.
  explicit ReleaseSigner(const std::filesystem::path& privateKeyPem);
  ~ReleaseSigner();
  ReleaseSigner(const ReleaseSigner&) = delete;
  ReleaseSigner& operator=(const ReleaseSigner&) = delete;

  // Unpadded base64url of the raw public key (43 characters).
  const std::string& publicKey() const { return publicKey_; }
  // 64-byte signature of the tag line followed by `payloadText`.
  std::string sign(const std::string& payloadText) const;
  // {"payload": ..., "signature": ...} for the payload JSON text.
  std::string envelope(const std::string& payloadJson) const;
  std::string envelope(const SignedRelease& release) const { return envelope(release.toJson().dump()); }

 private:
  void readPublicKey();

  EVP_PKEY* key_ = nullptr;
  std::string publicKey_;
};

// A release that passes every rule for `version`, archive of `size` bytes
// with digest `sha256`.
SignedRelease goodRelease(const std::string& version = "2.1.0", std::int64_t size = 1024,
                          const std::string& sha256 = std::string(64, 'a'));

}  // namespace mrf::test
