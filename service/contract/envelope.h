#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/encoding.h"
#include "base/error.h"
#include "base/json.h"

// The signed envelope that carries the node catalog. Trust roots built into
// the service attest short-lived working keys, scoped to one artifact and one
// network; a working key signs the payload. The attestations travel inside
// the envelope, so the operator rotates working keys without a new build.
namespace orvane::contract {

inline constexpr std::string_view kEnvelopeFmt = "sealed/1";
inline constexpr std::string_view kCatalogFmt = "catalog/1";

struct Signature {
  std::string KeyID;
  std::string Sig;  // standard base64
};

struct Scope {
  std::string Artifact;
  std::string NetworkID;  // or "*" for any network
};

// A trust root's word that a working key may sign.
struct Attestation {
  std::string KeyID;
  std::string PublicKey;  // standard base64, exactly as the root signed it
  contract::Scope Scope;
  std::int64_t ValidFrom = 0;
  std::int64_t ValidTo = 0;
  std::string RootSig;  // standard base64
};

struct Envelope {
  std::string Fmt;
  std::string Payload;  // standard base64
  std::vector<Signature> Sigs;
  std::vector<Attestation> Keys;
};

void from_json(const base::Json& j, Signature& s);
void from_json(const base::Json& j, Scope& s);
void from_json(const base::Json& j, Attestation& a);
void from_json(const base::Json& j, Envelope& e);

// The first fields of a catalog payload, read before anything else in it.
struct CatalogHead {
  std::string Fmt;
  std::string NetworkID;
  std::int64_t Version = 0;
  std::int64_t ExpiresAt = 0;

  // Whole seconds from the expiry to `now`; never overflows.
  std::int64_t ExpiredFor(std::int64_t now) const;
};

void from_json(const base::Json& j, CatalogHead& h);

// Why an envelope was refused.
using RejectReason = std::string;
namespace reject {
// Not JSON, a foreign fmt, or a payload that is not base64.
inline constexpr std::string_view kEnvelope = "envelope";
// No attested working key, or no payload signature that verifies.
inline constexpr std::string_view kSignature = "signature";
// The payload is not a catalog of our network.
inline constexpr std::string_view kPayload = "payload";
// The verified payload's expiry has passed.
inline constexpr std::string_view kExpired = "expired";
// The verified payload's version is below the last one seen.
inline constexpr std::string_view kRollback = "rollback";
}  // namespace reject

// The kind of every refusal; its text is "catalog <reason>: <detail>".
struct CatalogError {
  RejectReason Reason;
  std::string Detail;
};

base::Error NewCatalogError(std::string_view reason, std::string detail);

// A payload whose signature verified and which is a catalog of our network.
struct Verified {
  std::string Payload;
  CatalogHead Head;
};

// What opening an envelope gives. `verified` is present when the envelope
// was accepted, and also when it was refused only as expired: the store
// still reads the API addresses of an expired catalog. `error` says why the
// envelope was not accepted.
struct Opening {
  std::optional<Verified> verified;
  std::optional<base::Error> error;

  bool accepted() const { return !error; }
};

// Trust roots are Ed25519 public keys; one of any other length is skipped.
// `now` is in Unix seconds; a `lastSeen` of 0 disables the rollback check.
Opening OpenEnvelope(const Envelope& envelope, std::span<const base::Bytes> roots,
                     std::string_view networkID, std::int64_t now, std::int64_t lastSeen);

// Decodes `bytes` as an Envelope, then opens it.
Opening OpenCatalog(std::string_view bytes, std::span<const base::Bytes> roots,
                    std::string_view networkID, std::int64_t now, std::int64_t lastSeen);

}  // namespace orvane::contract
