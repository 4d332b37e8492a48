/*
 * Test key pair for signed release feeds, either generated fresh or read from a PEM private key
 * file, with the raw 32-byte public key kept as unpadded base64url for the verifier. sign puts
 * feedformat::updateTag before the text and signs the result with Ed25519. envelope
 * base64url-encodes the payload JSON, signs that encoded text and wraps both in a JSON object.
 * goodRelease fills each field of a release the rules accept.
 */
#include "tests/update/ReleaseSigner.h"

#include "mrf/BuildConfig.h"
#include "update/WebBase64.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <stdexcept>

namespace mrf::test {

ReleaseSigner::ReleaseSigner() {
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  // The context is freed on every path; the generated key lands in key_, which the destructor
  // frees.
  if (!context || EVP_PKEY_keygen_init(context) != 1 || EVP_PKEY_keygen(context, &key_) != 1) {
    EVP_PKEY_CTX_free(context);
    throw std::runtime_error("Ed25519 key generation failed");
  }
  EVP_PKEY_CTX_free(context);
  readPublicKey();
}

ReleaseSigner::ReleaseSigner(const std::filesystem::path& privateKeyPem) {
  FILE* file = std::fopen(privateKeyPem.c_str(), "rb");
  if (file) {
    key_ = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
    std::fclose(file);
  }
  // Refuses a missing file, unreadable PEM or a key of another type; EVP_PKEY_free does nothing on
  // null.
  if (!key_ || EVP_PKEY_id(key_) != EVP_PKEY_ED25519) {
    EVP_PKEY_free(key_);
    throw std::runtime_error("no Ed25519 private key in " + privateKeyPem.string());
  }
  readPublicKey();
}

void ReleaseSigner::readPublicKey() {
  unsigned char raw[32];
  std::size_t length = sizeof raw;
  // An Ed25519 public key is exactly 32 bytes, which encodes to 43 base64url characters.
  if (EVP_PKEY_get_raw_public_key(key_, raw, &length) != 1 || length != 32) {
    throw std::runtime_error("Ed25519 public key unavailable");
  }
  publicKey_ = WebBase64::encode(std::string(reinterpret_cast<char*>(raw), length));
}

ReleaseSigner::~ReleaseSigner() { EVP_PKEY_free(key_); }

std::string ReleaseSigner::sign(const std::string& payloadText) const {
  std::string message(feedformat::updateTag);
  message += payloadText;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  unsigned char signature[64];
  std::size_t length = sizeof signature;
  // Ed25519 signs in one pass, so EVP_DigestSignInit takes no digest and EVP_DigestSign takes the
  // whole message.
  bool ok = context && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_) == 1 &&
            EVP_DigestSign(context, signature, &length, reinterpret_cast<const unsigned char*>(message.data()),
                           message.size()) == 1;
  EVP_MD_CTX_free(context);
  if (!ok) throw std::runtime_error("signing failed");
  return std::string(reinterpret_cast<char*>(signature), length);
}

std::string ReleaseSigner::envelope(const std::string& payloadJson) const {
  const std::string payload = WebBase64::encode(payloadJson);
  // The signature covers the base64url payload text, not the decoded JSON, and is itself
  // base64url-encoded.
  Json envelope = {{"payload", payload}, {"signature", WebBase64::encode(sign(payload))}};
  return envelope.dump();
}

SignedRelease goodRelease(const std::string& version, std::int64_t size, const std::string& sha256) {
  SignedRelease r;
  r.schema = 1;
  r.app = "marrowfinch";
  r.channel = "public";
  r.version = version;
  r.build = "210";
  r.architecture = build::architecture;
  r.minimumSystemVersion = "13.0";
  r.sha256 = sha256;
  r.size = size;
  r.releasedAt = "2026-03-01T08:00:00Z";
  r.notarized = true;
  r.automaticInstall = true;
  r.rolloutPercent = 100;
  // Both URLs are derived from the version and architecture set above, so changing version later
  // leaves them naming the old one.
  r.downloadURL = r.expectedDownloadURL();
  r.releaseNotesURL = r.releaseNotesAddress();
  return r;
}

}  // namespace mrf::test
