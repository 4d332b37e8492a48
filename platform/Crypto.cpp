/*
 * Wraps OpenSSL's EVP interface for SHA-256 hashing, hexadecimal encoding and decoding, secure
 * random bytes and Ed25519 signature checks. Sha256 owns one digest context for its whole life and
 * re-initialises it after each finish, so one object can hash several messages in turn; sha256 is
 * the one-shot form. Library failures throw CryptoError with code 1 and key problems code 0, while
 * a failed signature check is reported as false rather than thrown.
 */
#include "platform/Crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>

namespace mrf::crypto {

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (!context_ || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
    // The destructor does not run when a constructor throws, so a context that was created but
    // failed to initialise must be freed here; a null context is also accepted by EVP_MD_CTX_free.
    EVP_MD_CTX_free(context_);
    throw CryptoError(1, "SHA-256 unavailable");
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(context_); }

void Sha256::update(const void* data, std::size_t size) {
  // Returning before OpenSSL is called lets a null data pointer pass when size is zero.
  if (size == 0) return;
  if (EVP_DigestUpdate(context_, data, size) != 1) throw CryptoError(1, "SHA-256 update failed");
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  // A reported length other than 32 also fails; re-initialising straight after finalising is what
  // lets the same object start a new hash.
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_, digest.data(), &length) != 1 || length != digest.size() ||
      EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
    throw CryptoError(1, "SHA-256 finish failed");
  }
  return digest;
}

Sha256Digest sha256(std::string_view data) {
  Sha256 hasher;
  hasher.update(data);
  return hasher.finish();
}

std::string hex(const void* data, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // High nibble first: byte 0xA7 gives 'a' then '7'.
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 0x0F]);
  }
  return out;
}

bool unhex(std::string_view text, std::string& out) {
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // On any failure `out` keeps its old contents, since the result is only moved into it at the
  // end.
  if (text.size() % 2 != 0) return false;
  std::string result;
  result.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    // For "4F", hi is 4 and lo is 15, giving the byte 0x4F.
    int hi = value(text[i]), lo = value(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    result.push_back(static_cast<char>((hi << 4) | lo));
  }
  out = std::move(result);
  return true;
}

std::string randomBytes(std::size_t count) {
  std::string out(count, '\0');
  // RAND_bytes takes an int count, so larger sizes are refused; a count of zero skips the call and
  // returns an empty string.
  if (count > static_cast<std::size_t>(INT_MAX) ||
      (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)) {
    throw CryptoError(1, "secure random source failed");
  }
  return out;
}

Ed25519PublicKey::Ed25519PublicKey(std::string_view raw) : key_(nullptr) {
  // The size is checked first so that a wrong length always raises the code-0 error.
  if (raw.size() != 32) throw CryptoError(0, "incorrect Ed25519 key size");
  key_ = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                     reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
  if (!key_) throw CryptoError(0, "invalid Ed25519 key");
}

Ed25519PublicKey::~Ed25519PublicKey() { EVP_PKEY_free(key_); }

bool Ed25519PublicKey::isValidSignature(std::string_view signature, std::string_view message) const {
  // Any length other than 64 is rejected before OpenSSL is called.
  if (signature.size() != 64) return false;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (!context) return false;
  // Ed25519 signs in one pass, so no digest is named and the whole message goes to
  // EVP_DigestVerify.
  bool valid = EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key_) == 1 &&
               EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()),
                                signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                                message.size()) == 1;
  EVP_MD_CTX_free(context);
  return valid;
}

}  // namespace mrf::crypto
