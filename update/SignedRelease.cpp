/*
 * Verifies the signed update feed and decides what a verified release allows. verify bounds the
 * envelope and checks an Ed25519 signature over a fixed tag followed by the payload's base64 text.
 * It then decodes the payload and checks each field against this build: app, channel,
 * architecture, version syntax, build digits, minimum system, size, hash format, and the two
 * addresses that must match exactly. newer compares dotted versions. permitsAutomaticInstall puts
 * the device in a rollout bucket from 0 to 99, taken from a SHA-256 of the version and the device
 * identity.
 */
#include "update/SignedRelease.h"

#include "mrf/BuildConfig.h"
#include "platform/Crypto.h"
#include "platform/Error.h"
#include "platform/Text.h"
#include "update/RecordFields.h"
#include "update/SupportTools.h"
#include "update/UpdateError.h"
#include "update/WebBase64.h"

#include <cmath>
#include <limits>

namespace mrf {

namespace {

[[noreturn]] void invalidManifest() { throw UpdateException(UpdateError::invalidManifest); }

using recordfields::member;
using recordfields::mismatch;

std::string textField(const Json& object, const char* key) { return recordfields::text(object, key); }

// Unsigned integers above the int64 maximum throw typeMismatch. An integral float such as 3.0 is
// accepted and converted; 3.5, NaN, infinity and values outside [-2^63, 2^63) throw.
std::optional<std::int64_t> integerField(const Json& object, const char* key, bool optional) {
  const Json* v = member(object, key, optional);
  if (!v) return std::nullopt;
  if (v->is_number_integer()) {
    if (v->is_number_unsigned() && v->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
      mismatch(key);
    return v->get<std::int64_t>();
  }
  if (v->is_number_float()) {
    double d = v->get<double>();
    if (std::isfinite(d) && d == std::trunc(d) && d >= -9.2233720368547758e18 && d < 9.2233720368547758e18)
      return static_cast<std::int64_t>(d);
  }
  mismatch(key);
}

std::optional<bool> boolField(const Json& object, const char* key, bool optional) {
  const Json* v = member(object, key, optional);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) mismatch(key);
  return v->get<bool>();
}

}  // namespace

// Only the digits and a to f pass, so upper-case hex fails and a hash must already be lower-case.
bool isLowerHex(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string SignedRelease::origin() { return std::string("https://") + build::makerHost; }

const std::string& SignedRelease::publicFeed() {
  static const std::string feed = origin() + "/apps/marrowfinch/updates/public.json";
  return feed;
}

const std::string& SignedRelease::key() {
  static const std::string value = [] {
    std::string raw;
    // Compiled-in key text that is not hex of exactly 32 bytes yields an empty key.
    if (!crypto::unhex(build::updatePublicKeyHex, raw) || raw.size() != 32) return std::string();
    return WebBase64::encode(raw);
  }();
  return value;
}

std::string SignedRelease::expectedDownloadURL() const {
  return origin() + "/apps/marrowfinch/downloads/marrowfinch-" + version + "-" + build::architecture + "-" +
         edition + ".zip";
}

std::string SignedRelease::releaseNotesAddress() const {
  return origin() + "/apps/marrowfinch/releases/" + version + "/";
}

// Missing or mistyped required fields throw the record-field errors; automaticInstall and
// rolloutPercent may be absent and then stay empty optionals.
SignedRelease SignedRelease::decode(std::string_view payloadJson) {
  Json object = json::parse(payloadJson);
  recordfields::requireObject(object, "release");
  SignedRelease r;
  r.schema = *integerField(object, "schema", false);
  r.app = textField(object, "app");
  r.channel = textField(object, "channel");
  r.version = textField(object, "version");
  r.build = textField(object, "build");
  r.architecture = textField(object, "architecture");
  r.minimumSystemVersion = textField(object, "minimumSystemVersion");
  r.downloadURL = textField(object, "downloadURL");
  r.sha256 = textField(object, "sha256");
  r.size = *integerField(object, "size", false);
  r.releaseNotesURL = textField(object, "releaseNotesURL");
  r.releasedAt = textField(object, "releasedAt");
  r.notarized = *boolField(object, "notarized", false);
  r.automaticInstall = boolField(object, "automaticInstall", true);
  r.rolloutPercent = integerField(object, "rolloutPercent", true);
  return r;
}

Json SignedRelease::toJson() const {
  Json j = {{"schema", schema},
            {"app", app},
            {"channel", channel},
            {"version", version},
            {"build", build},
            {"architecture", architecture},
            {"minimumSystemVersion", minimumSystemVersion},
            {"downloadURL", downloadURL},
            {"sha256", sha256},
            {"size", size},
            {"releaseNotesURL", releaseNotesURL},
            {"releasedAt", releasedAt},
            {"notarized", notarized}};
  // Absent optionals are left out instead of written as null, which matches how decode reads them
  // back.
  if (automaticInstall) j["automaticInstall"] = *automaticInstall;
  if (rolloutPercent) j["rolloutPercent"] = *rolloutPercent;
  return j;
}

SignedRelease SignedRelease::verify(std::string_view envelope, std::string_view publicKey) {
  // The raw envelope is bounded before parsing; payload and signature are bounded by grapheme
  // count after parsing.
  if (envelope.size() > feedformat::maximumEnvelope) invalidManifest();
  Json top = json::parse(envelope);
  if (!top.is_object()) invalidManifest();
  auto payloadIt = top.find("payload");
  if (payloadIt == top.end() || !payloadIt->is_string()) invalidManifest();
  const std::string payload = payloadIt->get<std::string>();
  if (text::graphemeCount(payload) > feedformat::maximumPayload) invalidManifest();
  auto signatureIt = top.find("signature");
  if (signatureIt == top.end() || !signatureIt->is_string()) invalidManifest();
  const std::string signatureText = signatureIt->get<std::string>();
  if (text::graphemeCount(signatureText) > feedformat::maximumSignature) invalidManifest();

  crypto::Ed25519PublicKey key(WebBase64::decode(publicKey));
  const std::string signature = WebBase64::decode(signatureText);
  // The signature covers the tag followed by the payload's base64 text as received, not the
  // decoded JSON, so any re-encoding of the payload breaks verification.
  std::string message(feedformat::updateTag);
  message += payload;
  if (!key.isValidSignature(signature, message)) invalidManifest();

  // Field checks run only after the signature holds, and every failed check raises the same
  // invalidManifest.
  SignedRelease r = decode(WebBase64::decode(payload));
  if (r.schema != 1) invalidManifest();
  if (r.app != "marrowfinch") invalidManifest();
  if (r.channel != "public") invalidManifest();
  if (r.architecture != build::architecture) invalidManifest();
  if (!SupportTools::versionParts(r.version)) invalidManifest();
  if (r.build.empty() || r.build.size() > 16) invalidManifest();
  for (char c : r.build) {
    if (c < '0' || c > '9') invalidManifest();
  }
  if (r.minimumSystemVersion != feedformat::minimumSystemVersion) invalidManifest();
  if (r.size < 1 || r.size > feedformat::maximumArchive) invalidManifest();
  if (!isLowerHex(r.sha256, 64)) invalidManifest();
  // Both addresses must equal the ones rebuilt from origin and version, so the feed cannot point
  // elsewhere; e.g. version 2.1.0 must give releaseNotesURL origin +
  // "/apps/marrowfinch/releases/2.1.0/".
  if (r.downloadURL != r.expectedDownloadURL()) invalidManifest();
  if (r.releaseNotesURL != r.releaseNotesAddress()) invalidManifest();
  // An absent rollout percent passes this check, but permitsAutomaticInstall then admits no
  // device.
  if (r.rolloutPercent && (*r.rolloutPercent < 0 || *r.rolloutPercent > 100)) invalidManifest();
  return r;
}

bool SignedRelease::newer(std::string_view than) const {
  auto a = SupportTools::versionParts(version);
  auto b = SupportTools::versionParts(than);
  // An unparseable version on either side is never newer.
  if (!a || !b) return false;
  while (a->size() < b->size()) a->push_back(0);
  while (b->size() < a->size()) b->push_back(0);
  // Zero padding makes 1.2 and 1.2.0 equal, so neither is newer; parts are compared in order, so
  // 1.10 is newer than 1.9.
  return *b < *a;
}

int SignedRelease::rolloutBucket(std::string_view version, std::string_view device) {
  crypto::Sha256 hasher;
  hasher.update(feedformat::rolloutTag);
  hasher.update(version);
  hasher.update("\n");
  hasher.update(device);
  auto digest = hasher.finish();
  // The first two digest bytes form a number from 0 to 65535, taken modulo 100; e.g. bytes 1 and
  // 44 give 300, which is bucket 0.
  return (digest[0] * 256 + digest[1]) % 100;
}

bool SignedRelease::permitsAutomaticInstall(std::string_view device) const {
  // Only an explicit automaticInstall of true can admit; absent or false refuses.
  if (automaticInstall != true) return false;
  if (!isLowerHex(device, 64)) return false;
  int bucket = rolloutBucket(version, device);
  // A percentage P admits buckets below P: 0 admits no device, 30 admits buckets 0 to 29, and 100
  // admits every device.
  return rolloutPercent && *rolloutPercent > bucket;
}

}  // namespace mrf
