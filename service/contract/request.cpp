/*
 * Builds a canonical text for an API request and signs it with an Ed25519 private key, returning
 * the signature in base64. CanonicalRequest fixes exactly what is covered, so the signer and a
 * verifier must build it identically.
 */
#include "contract/request.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "base/crypto.h"
#include "base/encoding.h"

namespace orvane::contract {

namespace {

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::string CanonicalRequest(std::string_view method, std::string_view path, std::string_view body,
                             std::int64_t timestamp, std::uint64_t counter,
                             std::string_view nonce) {
  std::string upper(method);
  // Each byte goes through unsigned char before toupper, which keeps bytes above 127 valid input,
  // and "get" signs the same as "GET".
  std::ranges::transform(upper, upper.begin(),
                         [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // The body enters only as its hex SHA-256, so the text always has seven lines whatever the body
  // holds. The text orders timestamp, nonce, then counter, unlike the parameter order.
  return fmt::format("req/1\n{}\n{}\n{}\n{}\n{}\n{}", upper, path,
                     base::HexEncode(base::Sha256(bytesOf(body))), timestamp, nonce, counter);
}

base::Result<std::string> SignRequest(std::span<const std::uint8_t> privateKey,
                                      std::string_view method, std::string_view path,
                                      std::int64_t timestamp, std::uint64_t counter,
                                      std::string_view body, std::string_view nonce) {
  auto text = CanonicalRequest(method, path, body, timestamp, counter, nonce);
  auto signature = base::Ed25519Sign(privateKey, bytesOf(text));
  // A failed signing is wrapped with context and returned; no partial signature is produced.
  if (!signature) return base::fail(signature.error().wrap("contract: request not signed"));
  return base::Base64Encode(*signature);
}

}  // namespace orvane::contract
