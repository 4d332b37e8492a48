// Feeds arbitrary bytes to the signed feed as an envelope, and as a payload
// that a throwaway key signs, so the payload rules behind the signature are
// reached too. Every input must end in a release or one of the refusals
// verify() documents; no envelope verifies without the key's signature, and a
// verified release keeps every rule and reads back from its JSON.
#include "fuzz/FuzzCheck.h"
#include "platform/Crypto.h"
#include "platform/Error.h"
#include "platform/Json.h"
#include "tests/update/ReleaseSigner.h"
#include "update/SignedRelease.h"
#include "update/UpdateError.h"
#include "update/WebBase64.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

using mrf::SignedRelease;
using mrf::fuzz::require;

// The refusals verify() and decode() document; anything else escapes and is a bug.
template <typename Step>
std::optional<SignedRelease> refusedOr(Step step) {
  try {
    return step();
  } catch (const mrf::UpdateException&) {
  } catch (const mrf::JsonError&) {
  } catch (const mrf::WebBase64Error&) {
  } catch (const mrf::crypto::CryptoError&) {
  } catch (const mrf::SystemError&) {
  }
  return std::nullopt;
}

void requireRules(const SignedRelease& r) {
  require(r.schema == 1 && r.app == "marrowfinch" && r.channel == "public", "a verified release is ours");
  require(r.size >= 1 && r.size <= mrf::feedformat::maximumArchive, "a verified size is in range");
  require(mrf::isLowerHex(r.sha256, 64), "a verified digest is 64 lower-case hex digits");
  require(r.downloadURL == r.expectedDownloadURL(), "a verified download comes from the maker");
  require(!r.rolloutPercent || (*r.rolloutPercent >= 0 && *r.rolloutPercent <= 100), "a rollout is a percentage");
  const int bucket = SignedRelease::rolloutBucket(r.version, std::string(64, 'a'));
  require(bucket >= 0 && bucket < 100, "a rollout bucket is 0..99");
  (void)r.permitsAutomaticInstall(std::string(64, 'a'));
  (void)r.newer("1.0.0");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const mrf::test::ReleaseSigner signer;
  const std::string input(reinterpret_cast<const char*>(data), size);

  // As an envelope: its signature is not the key's, so it never verifies.
  const auto forged = refusedOr([&] { return SignedRelease::verify(input, signer.publicKey()); });
  require(!forged, "an envelope verifies only with the key's signature");

  // As a payload: decoding alone, then behind a real signature.
  const auto decoded = refusedOr([&] { return SignedRelease::decode(input); });
  if (decoded) {
    const auto again = refusedOr([&] { return SignedRelease::decode(decoded->toJson().dump()); });
    require(again && *again == *decoded, "a decoded release reads back from its JSON");
  }
  const auto verified = refusedOr([&] { return SignedRelease::verify(signer.envelope(input), signer.publicKey()); });
  if (verified) {
    require(decoded && *decoded == *verified, "a verified release is what its payload decodes to");
    requireRules(*verified);
  }
  return 0;
}
