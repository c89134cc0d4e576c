/*
 * Client side of the WebSocket carried over a net::Stream. wsUpgrade writes the HTTP upgrade
 * request with a random key and bearer token, reads the status line and headers through a
 * BufferedReader, and checks the Sec-WebSocket-Accept value derived from the key. That reader is
 * returned in Upgrade and must be the one later given to wsRead, since it may already hold frame
 * bytes that came with the answer. wsFrame builds single masked frames; wsRead parses one whole
 * frame and unmasks it when needed.
 */
#include "ladder/ws.h"

#include <openssl/evp.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/crypto.h"
#include "hub/http1.h"
#include "logx/logx.h"

namespace orvane::ladder {

namespace {

constexpr std::string_view kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// The server shows it read this key by returning base64(SHA-1(key + kAcceptGuid)); wsUpgrade
// compares that with the header it received.
std::string acceptFor(const std::string& key) {
  std::string text = key + std::string(kAcceptGuid);
  std::uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha1(), nullptr);
  return base::Base64Encode(std::span(digest, size));
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Most significant byte first: {0x01, 0x2c} gives 300.
std::uint64_t bigEndian(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (auto b : bytes) value = value << 8 | b;
  return value;
}

}  // namespace

base::Bytes wsFrame(std::uint8_t op, std::span<const std::uint8_t> payload) {
  base::Bytes out;
  // 14 is the largest header: 2 bytes, 8 of extended length and 4 of mask.
  out.reserve(payload.size() + 14);
  out.push_back(static_cast<std::uint8_t>(0x80 | op));
  auto size = static_cast<std::uint64_t>(payload.size());
  // The length form follows the size: 125 fits in the second byte; 200 becomes 126 then 0x00 0xc8;
  // 65536 becomes 127 then eight bytes. The 0x80 in the second byte marks the frame as masked.
  if (size <= 125) {
    out.push_back(static_cast<std::uint8_t>(0x80 | size));
  } else if (size <= 65535) {
    out.push_back(0x80 | 126);
    out.push_back(static_cast<std::uint8_t>(size >> 8));
    out.push_back(static_cast<std::uint8_t>(size));
  } else {
    out.push_back(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8)
      out.push_back(static_cast<std::uint8_t>(size >> shift));
  }
  // A fresh 4-byte mask per frame, applied over the payload byte by byte in turn.
  auto mask = base::RandomBytes(4);
  out.insert(out.end(), mask.begin(), mask.end());
  for (std::size_t i = 0; i < payload.size(); ++i) out.push_back(payload[i] ^ mask[i % 4]);
  return out;
}

base::Result<Frame> wsRead(net::BufferedReader& reader) {
  std::uint8_t head[2];
  if (auto read = reader.ReadFull(head); !read) return std::unexpected(read.error());
  Frame frame;
  frame.Opcode = head[0] & 0x0f;
  // Without the final bit, or as a continuation, the frame is part of a larger message, which this
  // reader refuses.
  if ((head[0] & 0x80) == 0 || frame.Opcode == opcode::kContinuation) {
    return base::fail("message is fragmented");
  }
  std::uint64_t size = head[1] & 0x7f;
  if (size >= 126) {
    std::uint8_t extended[8];
    auto width = size == 126 ? 2u : 8u;
    if (auto read = reader.ReadFull(std::span(extended, width)); !read) {
      return std::unexpected(read.error());
    }
    size = bigEndian(std::span(extended, width));
  }
  // Checked before resize, so a claimed length of up to 2^64-1 never allocates.
  if (size > kMaxMessage) {
    return base::fail(fmt::format("message of {} bytes is longer than a datagram", size));
  }
  std::uint8_t mask[4] = {};
  // Frames from the node may come masked or not; both are read.
  bool masked = (head[1] & 0x80) != 0;
  if (masked) {
    if (auto read = reader.ReadFull(mask); !read) return std::unexpected(read.error());
  }
  frame.Payload.resize(size);
  if (auto read = reader.ReadFull(frame.Payload); !read) return std::unexpected(read.error());
  if (masked) {
    for (std::size_t i = 0; i < frame.Payload.size(); ++i) frame.Payload[i] ^= mask[i % 4];
  }
  return frame;
}

Upgrade wsUpgrade(net::Stream& conn, const std::string& host, const std::string& token) {
  Upgrade out;
  auto key = base::Base64Encode(base::RandomBytes(16));
  std::string request = "GET /wg HTTP/1.1\r\nHost: " + host + "\r\n" + "Upgrade: websocket\r\n" +
                        "Connection: Upgrade\r\n" + "Sec-WebSocket-Key: " + key + "\r\n" +
                        "Sec-WebSocket-Version: 13\r\n" + "Authorization: Bearer " + token +
                        "\r\n\r\n";
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(request.data()), request.size());
  if (auto sent = conn.Write(bytes); !sent) {
    out.Error = sent.error();
    return out;
  }
  out.Reader = std::make_unique<net::BufferedReader>(conn);
  auto statusLine = out.Reader->ReadLine();
  if (!statusLine) {
    out.Error = statusLine.error();
    return out;
  }
  out.Status = hub::http1::StatusOf(*statusLine);
  if (out.Status == 0) {
    out.Error = base::Error("malformed HTTP answer " + logx::Quote(statusLine->substr(0, 64)));
    return out;
  }
  std::string accept;
  for (;;) {
    auto line = out.Reader->ReadLine();
    if (!line) {
      out.Error = line.error();
      return out;
    }
    // The empty line ends the headers; whatever follows stays buffered in out.Reader.
    if (line->empty()) break;
    auto colon = line->find(':');
    if (colon == std::string::npos) continue;
    // The name is matched case-insensitively, name and value are trimmed of spaces and tabs, and
    // the last matching header wins.
    if (lower(trim(std::string_view(*line).substr(0, colon))) == "sec-websocket-accept") {
      accept = std::string(trim(std::string_view(*line).substr(colon + 1)));
    }
  }
  // Checked only after all headers are consumed; out.Status keeps the code even when it is an
  // error.
  if (out.Status != 101) {
    out.Error = base::Error(fmt::format("answer {} instead of 101", out.Status));
  } else if (accept != acceptFor(key)) {
    out.Error = base::Error("Sec-WebSocket-Accept does not match the request key");
  }
  return out;
}

}  // namespace orvane::ladder
