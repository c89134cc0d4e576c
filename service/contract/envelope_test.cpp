/*
 * Tests the catalog opener against envelopes sealed by the lab tool. A fixed clock and one lab
 * trust root are used; each table case adds flags that change one part of the envelope. Each case
 * expects either acceptance or an exact reason and detail. Separate tests check the returned
 * payload and head, the skipping of roots of the wrong length, and envelopes that fail to decode.
 */
#include "contract/envelope.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "seal/sealing.h"

namespace orvane::contract {
namespace {

// A fixed clock shared by the sealer and the opener, so the validity and expiry cases land exactly
// on their boundaries.
constexpr std::int64_t kNow = 1750000000;
constexpr std::int64_t kDay = 86400;

// The doubled braces are fmt escapes for literal JSON braces. The default payload was issued a
// minute before kNow and expires one day after it, so it is valid unless a case overrides it.
const std::string kPayload = fmt::format(
    R"({{"fmt":"catalog/1","network_id":"orvane","version":42,"issued_at":{},"expires_at":{},
         "nodes":[]}})",
    kNow - 60, kNow + kDay);

// Unix times are passed to the lab tool as decimal text flags.
std::string at(std::int64_t t) { return std::to_string(t); }

// A case with an empty reason expects acceptance. lastSeen defaults to 0, which disables the
// rollback floor, and the payload defaults to kPayload.
struct Case {
  std::string name = {};
  std::vector<std::string> flags = {};
  std::int64_t lastSeen = 0;
  std::string reason = {};  // empty: accepted
  std::string detail = {};
  std::string payload = kPayload;
};

// Every envelope is made by the lab tool, an implementation of the sealing
// side that shares no code with the opener.
const std::vector<Case> kCases = {
    {.name = "valid"},
    {.name = "attestation expired 20 hours ago is within grace",
     .flags = {"--valid-from", at(kNow - 30 * kDay), "--valid-to", at(kNow - 20 * 3600)}},
    {.name = "attestation expired exactly one day ago is within grace",
     .flags = {"--valid-from", at(kNow - 30 * kDay), "--valid-to", at(kNow - kDay)}},
    {.name = "attestation expired one day and a second ago",
     .flags = {"--valid-from", at(kNow - 30 * kDay), "--valid-to", at(kNow - kDay - 1)},
     .reason = "signature",
     .detail = "no valid working-key attestation (1 offered)"},
    {.name = "attestation expired 25 hours ago",
     .flags = {"--valid-from", at(kNow - 30 * kDay), "--valid-to", at(kNow - 25 * 3600)},
     .reason = "signature",
     .detail = "no valid working-key attestation (1 offered)"},
    {.name = "attestation starting in exactly one day is within grace",
     .flags = {"--valid-from", at(kNow + kDay), "--valid-to", at(kNow + 30 * kDay)}},
    {.name = "attestation starting in one day and a second",
     .flags = {"--valid-from", at(kNow + kDay + 1), "--valid-to", at(kNow + 30 * kDay)},
     .reason = "signature",
     .detail = "no valid working-key attestation (1 offered)"},
    {.name = "attestation for any network", .flags = {"--scope-network", "*"}},
    {.name = "attestation for another network",
     .flags = {"--scope-network", "elsewhere"},
     .reason = "signature",
     .detail = "no valid working-key attestation (1 offered)"},
    {.name = "attestation for another artifact",
     .flags = {"--scope-artifact", "telemetry"},
     .reason = "signature",
     .detail = "no valid working-key attestation (1 offered)"},
    {.name = "no attestation",
     .flags = {"--no-keys"},
     .reason = "signature",
     .detail = "no valid working-key attestation (0 offered)"},
    {.name = "attestation not signed by a root",
     .flags = {"--bad-root-sig"},
     .reason = "signature",
     .detail = "no valid working-key attestation (1 offered)"},
    {.name = "signature under an unknown key id",
     .flags = {"--sign-as", "lab-unknown"},
     .reason = "signature",
     .detail = "payload signature not verified"},
    {.name = "bad payload signature",
     .flags = {"--bad-signature"},
     .reason = "signature",
     .detail = "payload signature not verified"},
    {.name = "unknown key id before a valid signature", .flags = {"--decoy"}},
    {.name = "payload not base64",
     .flags = {"--payload-not-base64"},
     .reason = "envelope",
     .detail = "payload is not base64"},
    {.name = "foreign envelope fmt",
     .flags = {"--envelope-fmt", "sealed/2"},
     .reason = "envelope",
     .detail = R"(fmt "sealed/2")"},
    {.name = "payload for another network under a wildcard key",
     .flags = {"--network", "elsewhere", "--scope-network", "*"},
     .reason = "payload",
     .detail = R"(network_id "elsewhere" is not "orvane")"},
    {.name = "payload for another network under its own key",
     .flags = {"--network", "elsewhere"},
     .reason = "signature",
     .detail = "no valid working-key attestation (1 offered)"},
    {.name = "payload not JSON",
     .flags = {"--raw"},
     .reason = "payload",
     .detail = "not JSON",
     .payload = "version 42"},
    {.name = "payload with a wrong type",
     .flags = {"--raw"},
     .reason = "payload",
     .detail = "not JSON",
     .payload = R"({"fmt":"catalog/1","network_id":"orvane","version":"42"})"},
    {.name = "foreign payload fmt",
     .flags = {"--raw"},
     .reason = "payload",
     .detail = R"(fmt "catalog/2")",
     .payload = R"({"fmt":"catalog/2","network_id":"orvane","version":42})"},
    {.name = "payload expiring now", .flags = {"--expires-at", at(kNow)}},
    {.name = "payload expired a second ago",
     .flags = {"--expires-at", at(kNow - 1)},
     .reason = "expired",
     .detail = "v42 expired 1s ago"},
    {.name = "version below the last seen",
     .flags = {"--version", "41"},
     .lastSeen = 42,
     .reason = "rollback",
     .detail = "v41 is below last seen v42"},
    {.name = "version equal to the last seen", .flags = {"--version", "41"}, .lastSeen = 41},
    {.name = "last seen 0 disables the floor", .flags = {"--version", "1"}, .lastSeen = 0},
    {.name = "expiry is checked before rollback",
     .flags = {"--version", "41", "--expires-at", at(kNow - 7200)},
     .lastSeen = 42,
     .reason = "expired",
     .detail = "v41 expired 7200s ago"},
};

// Every test opens with the single lab sealing root, loaded fresh for each test.
class OpenCatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto root = lab::SealingRoot();
    // Without the lab root no case can verify, so the test stops here rather than reporting every
    // case as refused.
    ASSERT_TRUE(root) << root.error().text();
    roots_ = {*root};
  }

  // --now comes first so the lab tool computes its default times from the same clock the opener is
  // given, and case flags follow it.
  static std::string seal(const Case& c) {
    std::vector<std::string> flags = {"--now", at(kNow)};
    flags.insert(flags.end(), c.flags.begin(), c.flags.end());
    auto envelope = lab::Seal(c.payload, flags);
    EXPECT_TRUE(envelope) << envelope.error().text();
    // A sealing failure is recorded, and the empty string then fails to decode as an envelope
    // instead of crashing the test.
    return envelope.value_or("");
  }

  std::vector<base::Bytes> roots_;
};

TEST_F(OpenCatalogTest, ReasonsForEveryKindOfEnvelope) {
  for (const auto& c : kCases) {
    // Every failure is labelled with the case name, since all cases run in one test.
    SCOPED_TRACE(c.name);
    // All cases open for the "orvane" network at kNow; only lastSeen varies per case.
    auto opening = OpenCatalog(seal(c), roots_, "orvane", kNow, c.lastSeen);
    if (c.reason.empty()) {
      // On an unexpected refusal the message prints the error text, which names the reason.
      ASSERT_TRUE(opening.accepted()) << opening.error->text();
      ASSERT_TRUE(opening.verified);
      EXPECT_EQ(opening.verified->Head.NetworkID, "orvane");
      continue;
    }
    ASSERT_FALSE(opening.accepted());
    // This is null when the error is not a CatalogError. The next assertion stops before it is
    // dereferenced.
    const auto* error = opening.error->as<CatalogError>();
    ASSERT_NE(error, nullptr) << opening.error->text();
    EXPECT_EQ(error->Reason, c.reason);
    EXPECT_EQ(error->Detail, c.detail);
    // The error text must be built from exactly the reason and detail, as "catalog <reason>:
    // <detail>".
    EXPECT_EQ(opening.error->text(), "catalog " + c.reason + ": " + c.detail);
    // Only an expired catalog comes back, for its API addresses.
    EXPECT_EQ(opening.verified.has_value(), c.reason == "expired");
  }
}

TEST_F(OpenCatalogTest, HandsBackTheSignedPayloadAndItsHead) {
  // A version of 7 with lastSeen 0 shows the head is read from the payload itself, not from a
  // default.
  auto opening = OpenCatalog(seal({.flags = {"--version", "7"}}), roots_, "orvane", kNow, 0);
  ASSERT_TRUE(opening.accepted());
  // The verified payload keeps the signed text verbatim, including fields the head does not read.
  EXPECT_NE(opening.verified->Payload.find(R"("version":7)"), std::string::npos);
  EXPECT_EQ(opening.verified->Head.Version, 7);
  // The lab tool's default expiry is one day after the --now it was given.
  EXPECT_EQ(opening.verified->Head.ExpiresAt, kNow + kDay);
  EXPECT_EQ(opening.verified->Head.Fmt, "catalog/1");
}

TEST_F(OpenCatalogTest, RootsOfTheWrongLengthAreSkipped) {
  auto envelope = seal({});
  // The 31-byte root, one short of an Ed25519 public key, is listed first. Acceptance then shows
  // it is skipped and the search goes on to the real root.
  std::vector<base::Bytes> withShort = {base::Bytes(31, 1), roots_[0]};
  EXPECT_TRUE(OpenCatalog(envelope, withShort, "orvane", kNow, 0).accepted());

  // With only the short root, no attestation verifies, so the refusal comes at the signature
  // stage.
  auto onlyShort =
      OpenCatalog(envelope, std::vector<base::Bytes>{base::Bytes(31, 1)}, "orvane", kNow, 0);
  ASSERT_FALSE(onlyShort.accepted());
  EXPECT_EQ(onlyShort.error->as<CatalogError>()->Reason, "signature");
}

TEST_F(OpenCatalogTest, EnvelopesThatDoNotDecode) {
  // Each input fails to decode as an envelope: truncated JSON, an array, keys as an object, a
  // fractional valid_from, and a valid_to too large for an integer.
  for (std::string_view bytes : {R"({"fmt":"sealed/1")", "[]", R"({"fmt":"sealed/1","keys":{}})",
                                 R"({"fmt":"sealed/1","keys":[{"valid_from":1.5}]})",
                                 R"({"fmt":"sealed/1","keys":[{"valid_to":1e300}]})"}) {
    SCOPED_TRACE(bytes);
    auto opening = OpenCatalog(bytes, roots_, "orvane", kNow, 0);
    ASSERT_FALSE(opening.accepted());
    const auto* error = opening.error->as<CatalogError>();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->Reason, "envelope");
    // The detail starts with the fixed prefix and is followed by the decoder's own message, which
    // the test does not pin.
    EXPECT_TRUE(error->Detail.starts_with("not JSON: ")) << error->Detail;
  }
}

}  // namespace
}  // namespace orvane::contract
