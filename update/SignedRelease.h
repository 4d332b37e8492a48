#pragma once
// One verified release record of the signed feed, and the rules that decide
// whether a feed envelope is genuine, well formed and meant for this build.
#include "platform/Json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mrf {

namespace feedformat {
// The signed message starts with this line (22 bytes); the maker's signing tool uses the same.
inline constexpr std::string_view updateTag = "marrowfinch-update-v1\n";
// The rollout bucket hashes this line (23 bytes) first.
inline constexpr std::string_view rolloutTag = "marrowfinch-rollout-v1\n";
inline constexpr std::string_view minimumSystemVersion = "13.0";
inline constexpr std::size_t maximumEnvelope = 65536;
inline constexpr std::size_t maximumPayload = 32768;
inline constexpr std::size_t maximumSignature = 128;
inline constexpr std::int64_t maximumArchive = 67108864;
}  // namespace feedformat

struct SignedRelease {
  std::int64_t schema = 0;
  std::string app;
  std::string channel;
  std::string version;
  std::string build;
  std::string architecture;
  std::string minimumSystemVersion;
  std::string downloadURL;
  std::string sha256;
  std::int64_t size = 0;
  std::string releaseNotesURL;
  std::string releasedAt;
  bool notarized = false;
  std::optional<bool> automaticInstall;
  std::optional<std::int64_t> rolloutPercent;

  bool operator==(const SignedRelease&) const = default;

  static constexpr const char* edition = "public";
  // "https://<maker host>".
  static std::string origin();
  // origin + "/apps/marrowfinch/updates/public.json".
  static const std::string& publicFeed();
  // The build's release-signing public key as 43 characters of unpadded
  // base64url, or empty when the build carries none (then nothing verifies).
  static const std::string& key();

  std::string feedURL() const { return publicFeed(); }
  // origin + "/apps/marrowfinch/downloads/marrowfinch-<version>-<arch>-public.zip".
  std::string expectedDownloadURL() const;
  // origin + "/apps/marrowfinch/releases/<version>/".
  std::string releaseNotesAddress() const;

  // Verifies an envelope under `publicKey` (unpadded base64url of the raw
  // Ed25519 key). Throws UpdateException(invalidManifest) for a broken rule,
  // and passes JsonError, WebBase64Error, crypto::CryptoError and decoding
  // errors (SystemError, NSCocoaErrorDomain) through.
  static SignedRelease verify(std::string_view envelope, std::string_view publicKey = key());
  // Decodes the payload JSON's fields and types; no rule is applied here.
  static SignedRelease decode(std::string_view payloadJson);
  // The record as JSON (absent optionals omitted), as the maker's tool writes it.
  Json toJson() const;

  // True when this release's version is strictly newer than `than`.
  bool newer(std::string_view than) const;
  // The staged-rollout decision for an installation identity.
  bool permitsAutomaticInstall(std::string_view device) const;
  // The rollout bucket (0..99) of `device` for this version.
  static int rolloutBucket(std::string_view version, std::string_view device);
};

// A verified release with the exact envelope bytes it came from.
struct UpdateOffer {
  SignedRelease release;
  std::string envelope;
};

bool isLowerHex(std::string_view text, std::size_t length);

}  // namespace mrf
