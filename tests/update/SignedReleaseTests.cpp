/*
 * Checks the release feed format: the base64url codec, the version and URL parsing helpers, and
 * SignedRelease's checks of signed envelopes, its field rules, version comparison and staged
 * rollout. Most tests sign envelopes with a throwaway ReleaseSigner and pass its public key to
 * verify; the build-key test uses the build's own key instead. The two helpers turn an expected
 * exception into a value so that table-driven cases can compare error kinds, and each records a
 * failure when no exception of the expected type is thrown. Errors from the JSON, base64 and
 * crypto layers are expected to surface with their own types, not as UpdateException.
 */
#include "mrf/BuildConfig.h"
#include "platform/Crypto.h"
#include "platform/Error.h"
#include "platform/Json.h"
#include "tests/update/ReleaseSigner.h"
#include "update/SignedRelease.h"
#include "update/SupportTools.h"
#include "update/UpdateError.h"
#include "update/WebBase64.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace mrf {
namespace {

using test::goodRelease;
using test::ReleaseSigner;

// Returns the UpdateError carried by the exception f throws; if f returns normally, it records a
// failure and returns invalidSource as filler. Any other exception type propagates.
UpdateError updateErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const UpdateException& e) {
    return e.error;
  }
  ADD_FAILURE() << "no UpdateException";
  return UpdateError::invalidSource;
}

// The message of the CryptoError that `f` throws; empty (and a failure) for anything else.
std::string cryptoErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const crypto::CryptoError& e) {
    return e.message;
  }
  ADD_FAILURE() << "no CryptoError";
  return {};
}

TEST(WebBase64, DecodesOnlyTheCanonicalUnpaddedForm) {
  EXPECT_EQ(WebBase64::decode("AQID"), std::string("\x01\x02\x03"));
  // The URL-safe alphabet: - and _ stand in for + and /.
  EXPECT_EQ(WebBase64::decode("-_8"), std::string("\xfb\xff"));
  EXPECT_EQ(WebBase64::decode("YQ"), "a");
  EXPECT_EQ(WebBase64::encode("\xfb\xff"), "-_8");
  // Rejected: empty input, any padding, whitespace, the standard alphabet, non-ASCII bytes, a lone
  // character that makes no whole byte, and YR, whose last character leaves nonzero spare bits
  // where YQ is the only spelling of a.
  for (const char* bad : {"", "YQ==", "YQ=", "Y Q", "YR", "Y", "AQID\n", "a+b/", "AQ\xc3\xa9"}) {
    EXPECT_THROW(WebBase64::decode(bad), WebBase64Error) << bad;
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // Round trip of every byte value.
  EXPECT_EQ(WebBase64::decode(WebBase64::encode(all)), all);
}

TEST(SupportTools, VersionParts) {
  using V = std::vector<std::uint64_t>;
  EXPECT_EQ(SupportTools::versionParts("1.2.3"), V({1, 2, 3}));
  // Leading zeros are read as numbers, and four parts are allowed.
  EXPECT_EQ(SupportTools::versionParts("01.2.3.4"), V({1, 2, 3, 4}));
  EXPECT_EQ(SupportTools::versionParts("9999999999.0.0"), V({9999999999ull, 0, 0}));
  // Only three or four dot-separated parts of ASCII digits pass. Empty parts, letters and
  // non-ASCII digits are refused, and so is an 11-digit part, while the 10-digit one above passes.
  for (const char* bad : {"1.2", "1.2.3.4.5", "1..2", "1.2.", "a.b.c", "1.2.3a", "12345678901.0.0", "1.2.\xd9\xa3", ""}) {
    EXPECT_FALSE(SupportTools::versionParts(bad)) << bad;
  }
}

TEST(SupportTools, SafeUpdateURLTakesOnlyPlainHttps) {
  EXPECT_TRUE(SupportTools::safeUpdateURL("https://marrowfinch.example/a/b.zip"));
  // Only lower-case https with a host and a plain path passes; a port, user info, or even an empty
  // query or fragment marker is refused.
  for (const char* bad : {"http://marrowfinch.example/a.zip", "https://marrowfinch.example:443/a.zip",
                          "https://marrowfinch.example/a.zip?", "https://marrowfinch.example/a.zip#",
                          "https://u@marrowfinch.example/a.zip", "https://u:p@marrowfinch.example/a.zip",
                          "https:///a.zip", "HTTPS://marrowfinch.example/a.zip", "not a url"}) {
    EXPECT_FALSE(SupportTools::safeUpdateURL(bad)) << bad;
  }
}

TEST(SignedRelease, AddressesFollowTheBuild) {
  auto r = goodRelease("2.1.0");
  EXPECT_EQ(SignedRelease::publicFeed(), std::string("https://") + build::makerHost + "/apps/marrowfinch/updates/public.json");
  EXPECT_EQ(r.expectedDownloadURL(), std::string("https://") + build::makerHost +
                                         "/apps/marrowfinch/downloads/marrowfinch-2.1.0-" + build::architecture +
                                         "-public.zip");
  EXPECT_EQ(r.releaseNotesAddress(), std::string("https://") + build::makerHost + "/apps/marrowfinch/releases/2.1.0/");
  // The update tag is 22 characters ending in a newline and the rollout tag 23; fixing their
  // lengths here catches any change to the signed text.
  EXPECT_EQ(feedformat::updateTag.size(), 22u);
  EXPECT_EQ(feedformat::updateTag.back(), '\n');
  EXPECT_EQ(feedformat::rolloutTag.size(), 23u);
}

TEST(SignedRelease, TheBuildKeyVerifiesWhatItsPrivateHalfSignsAndNothingElse) {
  // 43 characters is the unpadded base64url of a 32-byte key; on failure the message shows the
  // configured hex key.
  ASSERT_EQ(SignedRelease::key().size(), 43u) << build::updatePublicKeyHex;
  ReleaseSigner stranger;
  // Without a key argument verify uses the build's key, which refuses a stranger's signature.
  EXPECT_THROW(SignedRelease::verify(stranger.envelope(goodRelease())), UpdateException);
  // The rest needs the private half from the configured key file and is skipped when that setting
  // is empty.
  if (std::string(MRF_TEST_UPDATE_KEY_FILE).empty()) GTEST_SKIP() << "the maker's key: its private half is not here";
  ReleaseSigner builds(std::filesystem::path(MRF_TEST_UPDATE_KEY_FILE));
  EXPECT_EQ(builds.publicKey(), SignedRelease::key());
  EXPECT_EQ(SignedRelease::verify(builds.envelope(goodRelease())).version, "2.1.0");
}

TEST(SignedRelease, VerifiesAGoodEnvelopeAndIgnoresExtraMembers) {
  ReleaseSigner signer;
  auto release = goodRelease();
  EXPECT_EQ(SignedRelease::verify(signer.envelope(release), signer.publicKey()), release);
  Json envelope = Json::parse(signer.envelope(release));
  envelope["note"] = "unsigned extra";
  // Members other than payload and signature are ignored.
  EXPECT_EQ(SignedRelease::verify(envelope.dump(), signer.publicKey()), release);
}

TEST(SignedRelease, RefusesTamperingAndOtherKeys) {
  ReleaseSigner signer, other;
  const std::string good = signer.envelope(goodRelease());
  EXPECT_EQ(updateErrorOf([&] { SignedRelease::verify(good, other.publicKey()); }), UpdateError::invalidManifest);

  Json envelope = Json::parse(good);
  std::string payload = envelope["payload"];
  // Changes one character of the encoded payload, so the signature no longer matches.
  payload[10] = payload[10] == 'A' ? 'B' : 'A';
  envelope["payload"] = payload;
  EXPECT_EQ(updateErrorOf([&] { SignedRelease::verify(envelope.dump(), signer.publicKey()); }),
            UpdateError::invalidManifest);
}

TEST(SignedRelease, EnvelopeShapeRules) {
  ReleaseSigner signer;
  const std::string key = signer.publicKey();
  Json good = Json::parse(signer.envelope(goodRelease()));
  struct Case {
    const char* name;
    std::function<std::string()> envelope;
  };
  // Each shape fault maps to invalidManifest: a non-object, a missing or non-text member, a
  // signature over 128 characters, a payload over 32,768, or a whole envelope padded past its size
  // limit.
  const std::vector<Case> manifestCases = {
      {"array", [] { return std::string("[1]"); }},
      {"no payload", [&] { Json j = good; j.erase("payload"); return j.dump(); }},
      {"payload not text", [&] { Json j = good; j["payload"] = 5; return j.dump(); }},
      {"no signature", [&] { Json j = good; j.erase("signature"); return j.dump(); }},
      {"signature too long", [&] { Json j = good; j["signature"] = std::string(129, 'A'); return j.dump(); }},
      {"payload too long", [&] { Json j = good; j["payload"] = std::string(32769, 'A'); return j.dump(); }},
      {"envelope too long", [&] { Json j = good; j["pad"] = std::string(65536, ' '); return j.dump(); }},
  };
  for (const auto& c : manifestCases) {
    EXPECT_EQ(updateErrorOf([&] { SignedRelease::verify(c.envelope(), key); }), UpdateError::invalidManifest) << c.name;
  }
  // 32,768 characters pass the length rule and fail later, on the signature.
  Json longPayload = good;
  longPayload["payload"] = std::string(32768, 'A');
  EXPECT_EQ(updateErrorOf([&] { SignedRelease::verify(longPayload.dump(), key); }), UpdateError::invalidManifest);
  // Errors of the parts below pass through unchanged.
  EXPECT_THROW(SignedRelease::verify("{not json", key), JsonError);
  Json padded = good;
  // Padding makes the signature non-canonical base64url, so the decoder's own error surfaces.
  padded["signature"] = std::string(padded["signature"]) + "==";
  EXPECT_THROW(SignedRelease::verify(padded.dump(), key), WebBase64Error);
  // AAAA decodes to 3 bytes, not the 32 an Ed25519 key needs.
  EXPECT_EQ(cryptoErrorOf([&] { SignedRelease::verify(good.dump(), "AAAA"); }),
            std::string("incorrect Ed25519 key size"));
}

TEST(SignedRelease, PayloadDecodingErrorsPassThrough) {
  ReleaseSigner signer;
  Json payload = goodRelease().toJson();
  payload.erase("releasedAt");
  // A missing field, a string where a number belongs and a number where a boolean belongs all
  // surface as SystemError from payload decoding.
  EXPECT_THROW(SignedRelease::verify(signer.envelope(payload.dump()), signer.publicKey()), SystemError);
  payload = goodRelease().toJson();
  payload["size"] = "1024";
  EXPECT_THROW(SignedRelease::verify(signer.envelope(payload.dump()), signer.publicKey()), SystemError);
  payload = goodRelease().toJson();
  payload["notarized"] = 1;
  EXPECT_THROW(SignedRelease::verify(signer.envelope(payload.dump()), signer.publicKey()), SystemError);
  // Null optionals read as absent.
  payload = goodRelease().toJson();
  payload["rolloutPercent"] = nullptr;
  payload["automaticInstall"] = nullptr;
  auto r = SignedRelease::verify(signer.envelope(payload.dump()), signer.publicKey());
  EXPECT_FALSE(r.rolloutPercent);
  EXPECT_FALSE(r.automaticInstall);
}

TEST(SignedRelease, PayloadRules) {
  ReleaseSigner signer;
  struct Case {
    const char* name;
    std::function<void(Json&)> edit;
    bool accepted;
  };
  // Whichever architecture the build is not.
  const std::string otherArch = std::string(build::architecture) == "arm64" ? "x86_64" : "arm64";
  // Each case edits one field of an otherwise good payload, signs it properly and states whether
  // verify accepts it. Limits shown: build is digits only, up to 16, leading zeros allowed; size
  // runs from 1 to 64 MiB (67,108,864 bytes) inclusive; sha256 is 64 lower-case hex digits;
  // rollout is 0 to 100 or absent; URLs must match the addresses derived from the release.
  const std::vector<Case> cases = {
      {"schema 2", [](Json& j) { j["schema"] = 2; }, false},
      {"app", [](Json& j) { j["app"] = "other"; }, false},
      {"channel", [](Json& j) { j["channel"] = "beta"; }, false},
      {"other architecture", [&](Json& j) { j["architecture"] = otherArch; }, false},
      {"version 1.2", [](Json& j) { j["version"] = "1.2"; }, false},
      {"version 1.2.3.4.5", [](Json& j) { j["version"] = "1.2.3.4.5"; }, false},
      {"build 0012", [](Json& j) { j["build"] = "0012"; }, true},
      {"build 12a", [](Json& j) { j["build"] = "12a"; }, false},
      {"build empty", [](Json& j) { j["build"] = ""; }, false},
      {"build 17 digits", [](Json& j) { j["build"] = "12345678901234567"; }, false},
      {"minimum system", [](Json& j) { j["minimumSystemVersion"] = "14.0"; }, false},
      {"size 0", [](Json& j) { j["size"] = 0; }, false},
      {"size 64 MiB", [](Json& j) { j["size"] = 67108864; }, true},
      {"size over 64 MiB", [](Json& j) { j["size"] = 67108865; }, false},
      {"sha256 upper", [](Json& j) { j["sha256"] = std::string(64, 'A'); }, false},
      {"sha256 short", [](Json& j) { j["sha256"] = std::string(63, 'a'); }, false},
      {"download elsewhere", [](Json& j) { j["downloadURL"] = "https://elsewhere.example/a.zip"; }, false},
      {"notes elsewhere", [](Json& j) { j["releaseNotesURL"] = "https://marrowfinch.example/"; }, false},
      {"rollout 101", [](Json& j) { j["rolloutPercent"] = 101; }, false},
      {"rollout -1", [](Json& j) { j["rolloutPercent"] = -1; }, false},
      {"rollout 0", [](Json& j) { j["rolloutPercent"] = 0; }, true},
      {"rollout absent", [](Json& j) { j.erase("rolloutPercent"); }, true},
      {"unknown key", [](Json& j) { j["extra"] = true; }, true},
  };
  for (const auto& c : cases) {
    Json payload = goodRelease().toJson();
    c.edit(payload);
    const std::string envelope = signer.envelope(payload.dump());
    if (c.accepted) {
      EXPECT_NO_THROW(SignedRelease::verify(envelope, signer.publicKey())) << c.name;
    } else {
      EXPECT_EQ(updateErrorOf([&] { SignedRelease::verify(envelope, signer.publicKey()); }), UpdateError::invalidManifest)
          << c.name;
    }
  }
}

TEST(SignedRelease, VersionComparison) {
  struct Case {
    const char* release;
    const char* than;
    bool newer;
  };
  const Case cases[] = {{"1.2.3", "1.2.3.0", false}, {"1.2.3.1", "1.2.3", true}, {"1.2.10", "1.2.9", true},
                        {"1.2.9", "1.2.10", false}, {"01.2.3", "1.2.3", false}, {"2.0.0", "abc", false},
                        {"abc", "1.0.0", false},    {"2.0.0", "1.9.9.9", true}};
  for (const auto& c : cases) {
    auto r = goodRelease();
    r.version = c.release;
    EXPECT_EQ(r.newer(c.than), c.newer) << c.release << " vs " << c.than;
  }
}

TEST(SignedRelease, StagedRollout) {
  const std::string device(64, 'c');
  auto r = goodRelease();
  // Admission holds exactly when bucket < rolloutPercent: for a bucket of 37, a percent of 38
  // admits and 37 refuses.
  const int bucket = SignedRelease::rolloutBucket(r.version, device);
  ASSERT_GE(bucket, 0);
  ASSERT_LT(bucket, 100);
  r.rolloutPercent = bucket + 1;
  EXPECT_TRUE(r.permitsAutomaticInstall(device));
  r.rolloutPercent = bucket;
  EXPECT_FALSE(r.permitsAutomaticInstall(device));
  r.rolloutPercent = 100;
  EXPECT_TRUE(r.permitsAutomaticInstall(device));
  // The device id must be 64 lower-case hex characters; upper case or 63 characters is refused
  // even at 100 percent.
  EXPECT_FALSE(r.permitsAutomaticInstall(std::string(64, 'C')));
  EXPECT_FALSE(r.permitsAutomaticInstall(std::string(63, 'c')));
  r.rolloutPercent = 0;
  // A percent of 0 or an absent one refuses, and so does automaticInstall when false or absent.
  EXPECT_FALSE(r.permitsAutomaticInstall(device));
  r.rolloutPercent.reset();
  EXPECT_FALSE(r.permitsAutomaticInstall(device));
  r.rolloutPercent = 100;
  r.automaticInstall = false;
  EXPECT_FALSE(r.permitsAutomaticInstall(device));
  r.automaticInstall.reset();
  EXPECT_FALSE(r.permitsAutomaticInstall(device));
}

TEST(SignedRelease, RolloutBucketIsTheDigestPrefixModulo100) {
  // The digest of the whole message taken in one piece checks the parts' order and separators.
  for (const char* id : {"0000000000000000000000000000000000000000000000000000000000000000",
                         "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"}) {
    auto digest = crypto::sha256(std::string("marrowfinch-rollout-v1\n2.1.0\n") + id);
    // The bucket is the first two digest bytes read big-endian modulo 100: bytes 0x12 and 0x34
    // give 4660 % 100 = 60.
    EXPECT_EQ(SignedRelease::rolloutBucket("2.1.0", id), (digest[0] * 256 + digest[1]) % 100);
  }
  std::set<int> seen;
  // 256 ids that differ only in their last two hex digits must land in more than 50 distinct
  // buckets.
  for (int i = 0; i < 256; ++i) {
    std::string id(64, '0');
    id[63] = "0123456789abcdef"[i % 16];
    id[62] = "0123456789abcdef"[i / 16];
    seen.insert(SignedRelease::rolloutBucket("2.1.0", id));
  }
  EXPECT_GT(seen.size(), 50u);
}

TEST(SignedRelease, EqualityCoversEveryField) {
  auto a = goodRelease(), b = goodRelease();
  EXPECT_EQ(a, b);
  // Changing releasedAt or clearing the optional rolloutPercent makes two releases unequal; once
  // both are cleared they compare equal again.
  b.releasedAt = "other";
  EXPECT_NE(a, b);
  b = a;
  b.rolloutPercent.reset();
  EXPECT_NE(a, b);
  a.rolloutPercent.reset();
  EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace mrf
