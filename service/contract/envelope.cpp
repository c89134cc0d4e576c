/*
 * Verifies a signed catalog envelope in stages. A working key is accepted only if a trust root
 * signed its attestation, it is within its validity plus a day's grace, and it is scoped to
 * catalogs of the network. One of those keys must then have signed the payload. Only after that is
 * the payload decoded and its head checked for format and network, then for expiry and finally for
 * rollback below the last version seen. Every refusal carries a CatalogError; an expired payload
 * is refused yet still returned with its verified contents.
 */
#include "contract/envelope.h"

#include <limits>
#include <map>

#include <fmt/printf.h>

#include "base/crypto.h"
#include "logx/logx.h"

namespace orvane::contract {

namespace {

// Attestations are honoured one day before and after their validity, so a
// device clock that is a little off does not lock the device out.
constexpr std::int64_t kAttestationGrace = 86400;

// On overflow it clamps to the end that b pushes toward. Example: a ValidFrom at the int64 minimum
// minus the grace gives the minimum rather than wrapping to a large positive bound.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max()
               : std::numeric_limits<std::int64_t>::min();
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// What a trust root signs for a working key.
std::string attestationText(const Attestation& a) {
  // The public key goes in as its base64 text, so the root's signature covers the string exactly
  // as the envelope carries it.
  return fmt::sprintf("wkey/1\n%s\n%s\n%s\n%s\n%d\n%d", a.KeyID, a.PublicKey, a.Scope.Artifact,
                      a.Scope.NetworkID, a.ValidFrom, a.ValidTo);
}

// The root signature is decoded once; if it is not base64 the attestation fails before any root is
// tried.
bool signedByARoot(const Attestation& a, std::span<const base::Bytes> roots) {
  auto signature = base::Base64Decode(a.RootSig);
  if (!signature) return false;
  auto text = attestationText(a);
  for (const auto& root : roots) {
    // A root that is not an Ed25519 public key's length is skipped rather than ending the search.
    if (root.size() == base::kEd25519PublicKeySize &&
        base::Ed25519Verify(root, bytesOf(text), *signature)) {
      return true;
    }
  }
  return false;
}

// Both bounds are inclusive. Example: ValidTo = now - 86400 gives an upper bound of now and
// passes, while ValidTo = now - 86401 gives now - 1 and fails.
bool inValidity(const Attestation& a, std::int64_t now) {
  return now >= saturatingAdd(a.ValidFrom, -kAttestationGrace) &&
         now <= saturatingAdd(a.ValidTo, kAttestationGrace);
}

// Only the "catalog" artifact counts. The network must match exactly or be the "*" wildcard.
bool scopedToCatalogs(const Attestation& a, std::string_view networkID) {
  return a.Scope.Artifact == "catalog" &&
         (a.Scope.NetworkID == networkID || a.Scope.NetworkID == "*");
}

// Working keys the roots vouch for, by key id. A failing attestation is
// skipped: the envelope may carry keys for other networks or already retired.
std::map<std::string, base::Bytes> acceptedKeys(const Envelope& envelope,
                                                std::span<const base::Bytes> roots,
                                                std::string_view networkID, std::int64_t now) {
  std::map<std::string, base::Bytes> keys;
  for (const auto& a : envelope.Keys) {
    // Every attestation is checked on its own, so one failing entry never blocks a later valid
    // one.
    if (!signedByARoot(a, roots) || !inValidity(a, now) || !scopedToCatalogs(a, networkID)) {
      continue;
    }
    auto key = base::Base64Decode(a.PublicKey);
    // The attested key must decode to an Ed25519 public key's length, or it is dropped.
    if (!key || key->size() != base::kEd25519PublicKeySize) continue;
    // A later attestation with the same key id replaces the earlier one in the map.
    keys[a.KeyID] = std::move(*key);
  }
  return keys;
}

bool payloadSigned(const Envelope& envelope, const std::map<std::string, base::Bytes>& keys,
                   std::span<const std::uint8_t> payload) {
  // Signatures under unknown key ids, or that fail to decode or verify, are skipped. Any single
  // verifying signature accepts the payload.
  for (const auto& s : envelope.Sigs) {
    auto key = keys.find(s.KeyID);
    if (key == keys.end()) continue;
    auto signature = base::Base64Decode(s.Sig);
    if (signature && base::Ed25519Verify(key->second, payload, *signature)) return true;
  }
  return false;
}

// A refusal never carries a verified payload; only the expired path builds an Opening with both.
Opening refused(std::string_view reason, std::string detail) {
  return Opening{.verified = std::nullopt, .error = NewCatalogError(reason, std::move(detail))};
}

}  // namespace

void from_json(const base::Json& j, Signature& s) {
  base::requireObject(j, "signature");
  base::readOptional(j, "key_id", s.KeyID);
  base::readOptional(j, "sig", s.Sig);
}

void from_json(const base::Json& j, Scope& s) {
  base::requireObject(j, "scope");
  base::readOptional(j, "artifact", s.Artifact);
  base::readOptional(j, "network_id", s.NetworkID);
}

void from_json(const base::Json& j, Attestation& a) {
  base::requireObject(j, "key");
  base::readOptional(j, "key_id", a.KeyID);
  base::readOptional(j, "public_key", a.PublicKey);
  base::readOptional(j, "scope", a.Scope);
  // The tests show that a fractional or out-of-range valid_from or valid_to makes the whole
  // envelope fail to decode.
  base::readInteger(j, "valid_from", a.ValidFrom);
  base::readInteger(j, "valid_to", a.ValidTo);
  base::readOptional(j, "root_sig", a.RootSig);
}

void from_json(const base::Json& j, Envelope& e) {
  base::requireObject(j, "envelope");
  base::readOptional(j, "fmt", e.Fmt);
  base::readOptional(j, "payload", e.Payload);
  base::readOptional(j, "sigs", e.Sigs);
  base::readOptional(j, "keys", e.Keys);
}

void from_json(const base::Json& j, CatalogHead& h) {
  base::requireObject(j, "catalog");
  base::readOptional(j, "fmt", h.Fmt);
  base::readOptional(j, "network_id", h.NetworkID);
  base::readInteger(j, "version", h.Version);
  base::readInteger(j, "expires_at", h.ExpiresAt);
}

std::int64_t CatalogHead::ExpiredFor(std::int64_t now) const {
  std::int64_t seconds = 0;
  // Example: now = 1000 and ExpiresAt = 400 gives 600. A negative result means the expiry is still
  // ahead.
  if (!__builtin_sub_overflow(now, ExpiresAt, &seconds)) return seconds;
  // Only an overflowing subtraction reaches here; the result clamps toward the sign of now minus
  // ExpiresAt.
  return now > ExpiresAt ? std::numeric_limits<std::int64_t>::max()
                         : std::numeric_limits<std::int64_t>::min();
}

base::Error NewCatalogError(std::string_view reason, std::string detail) {
  std::string text = fmt::format("catalog {}: {}", reason, detail);
  // The reason and detail travel as a typed CatalogError, so callers and tests can read them back
  // with as<CatalogError>().
  return base::Error::of(CatalogError{.Reason = std::string(reason), .Detail = std::move(detail)},
                         std::move(text));
}

Opening OpenEnvelope(const Envelope& envelope, std::span<const base::Bytes> roots,
                     std::string_view networkID, std::int64_t now, std::int64_t lastSeen) {
  // The envelope format is checked first; no key or signature work runs for a foreign format.
  if (envelope.Fmt != kEnvelopeFmt) {
    return refused(reject::kEnvelope, "fmt " + logx::Quote(envelope.Fmt));
  }

  // Keys are gathered before the payload is decoded. A payload that is not base64 is only reported
  // once at least one attested key exists.
  auto keys = acceptedKeys(envelope, roots, networkID, now);
  if (keys.empty()) {
    return refused(reject::kSignature, fmt::format("no valid working-key attestation ({} offered)",
                                                   envelope.Keys.size()));
  }

  auto payload = base::Base64Decode(envelope.Payload);
  if (!payload) return refused(reject::kEnvelope, "payload is not base64");
  if (!payloadSigned(envelope, keys, *payload)) {
    return refused(reject::kSignature, "payload signature not verified");
  }

  // The payload is handed back as the exact bytes that verified, and the head is decoded from that
  // same text.
  std::string text(payload->begin(), payload->end());
  auto head = base::decodeText<CatalogHead>(text);
  if (!head) return refused(reject::kPayload, "not JSON");
  if (head->Fmt != kCatalogFmt) return refused(reject::kPayload, "fmt " + logx::Quote(head->Fmt));
  if (head->NetworkID != networkID) {
    return refused(reject::kPayload,
                   fmt::format("network_id {} is not {}", logx::Quote(head->NetworkID),
                               logx::Quote(networkID)));
  }

  Verified verified{.Payload = std::move(text), .Head = *head};
  // A payload expiring exactly at now is still accepted. Expiry is checked before rollback, so an
  // expired payload below lastSeen reports expired and keeps its verified contents.
  if (head->ExpiresAt < now) {
    auto error = NewCatalogError(
        reject::kExpired, fmt::format("v{} expired {}s ago", head->Version, head->ExpiredFor(now)));
    return Opening{.verified = std::move(verified), .error = std::move(error)};
  }
  // An equal version passes, and a lastSeen of 0 skips the check entirely.
  if (lastSeen != 0 && head->Version < lastSeen) {
    return refused(reject::kRollback,
                   fmt::format("v{} is below last seen v{}", head->Version, lastSeen));
  }
  return Opening{.verified = std::move(verified), .error = std::nullopt};
}

Opening OpenCatalog(std::string_view bytes, std::span<const base::Bytes> roots,
                    std::string_view networkID, std::int64_t now, std::int64_t lastSeen) {
  auto envelope = base::decodeText<Envelope>(bytes);
  // The decoder's own message follows "not JSON: " in the detail, under the envelope reason.
  if (!envelope) return refused(reject::kEnvelope, "not JSON: " + envelope.error().text());
  return OpenEnvelope(*envelope, roots, networkID, now, lastSeen);
}

}  // namespace orvane::contract
