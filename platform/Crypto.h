#pragma once
// SHA-256, Ed25519 verification and secure random bytes over OpenSSL 3.
#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

typedef struct evp_md_ctx_st EVP_MD_CTX;
typedef struct evp_pkey_st EVP_PKEY;

namespace mrf::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Incremental SHA-256 (EVP picks the CPU's SHA instructions where present).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, std::size_t size);
  void update(std::string_view data) { update(data.data(), data.size()); }
  // Ends the computation; the object can be used again afterwards.
  Sha256Digest finish();

 private:
  EVP_MD_CTX* context_;
};

Sha256Digest sha256(std::string_view data);
// Lower-case hexadecimal, two digits per byte.
std::string hex(const void* data, std::size_t size);
inline std::string hex(const Sha256Digest& d) { return hex(d.data(), d.size()); }
inline std::string sha256Hex(std::string_view data) { return hex(sha256(data)); }
// Decodes hexadecimal digits (either case); false on an odd length or another character.
bool unhex(std::string_view text, std::string& out);

// `count` bytes from the system's secure random generator. Throws CryptoError
// when the generator fails.
std::string randomBytes(std::size_t count);

// The error a key construction or the random source raises. Code 0 is an
// incorrect key size, 1 a failure of the library itself.
struct CryptoError : std::exception {
  explicit CryptoError(int c, const char* m) : code(c), message(m) {}
  const char* what() const noexcept override { return message; }
  int code;
  const char* message;
};

// An Ed25519 public key built from its 32 raw bytes.
class Ed25519PublicKey {
 public:
  // Throws CryptoError{0} unless `raw` holds exactly 32 bytes forming a key.
  explicit Ed25519PublicKey(std::string_view raw);
  ~Ed25519PublicKey();
  Ed25519PublicKey(const Ed25519PublicKey&) = delete;
  Ed25519PublicKey& operator=(const Ed25519PublicKey&) = delete;

  // True only for a valid 64-byte signature of `message` under this key.
  bool isValidSignature(std::string_view signature, std::string_view message) const;

 private:
  EVP_PKEY* key_;
};

}  // namespace mrf::crypto
