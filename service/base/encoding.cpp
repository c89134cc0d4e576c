/*
 * Converts bytes to and from base64 and hex text; base64 leans on OpenSSL's block coders after
 * checking the input by hand, while hex uses plain table lookups.
 */
#include "base/encoding.h"

#include <openssl/evp.h>

namespace orvane::base {

namespace {

// Only the standard alphabet passes: URL-safe '-' and '_', whitespace and '=' all fail here.
bool isBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string Base64Encode(std::span<const std::uint8_t> bytes) {
  // Room for four characters per started group of three bytes: 2 bytes need 4, 4 bytes need 8.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

Result<Bytes> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return fail("base64: length is not a multiple of 4");
  size_t padding = 0;
  // Counts one or two trailing '=' so the character check skips them and they can be cut from the
  // output; a '=' anywhere else fails that check.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  for (size_t i = 0; i < text.size() - padding; ++i) {
    if (!isBase64Char(text[i])) return fail("base64: illegal character at offset " + std::to_string(i));
  }
  // EVP_DecodeBlock writes whole groups and counts padding as zero bytes.
  Bytes out(3 * text.size() / 4);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return fail("base64: not decodable");
  // For "Zm8=" the decoder returns 3 bytes for the one group, and padding 1 trims it to 2.
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

std::string HexEncode(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xF]);
  }
  return out;
}

Result<Bytes> HexDecode(std::string_view text) {
  if (text.size() % 2 != 0) return fail("hex: odd number of digits");
  Bytes out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = hexValue(text[i]), lo = hexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return fail("hex: illegal digit at offset " + std::to_string(i));
    // For "ab", hi is 10 and lo 11, giving 10 << 4 | 11 = 0xab.
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

}  // namespace orvane::base
