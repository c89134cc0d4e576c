/*
 * Tests the WebSocket helpers against an in-memory net::MemoryStream. serverFrame builds frames as
 * a node would send them, unmasked and with a first byte the test chooses, and acceptOf computes
 * the expected Sec-WebSocket-Accept from the request the client wrote, independently of ws.cpp.
 * The frame tests decode wsFrame's output by hand and feed crafted bytes to wsRead; the upgrade
 * tests script the answer and check both the request text and what wsUpgrade reports.
 */
#include "ladder/ws.h"

#include <openssl/evp.h>

#include <algorithm>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "net/memory_stream.h"

namespace orvane::ladder {
namespace {

using net::MemoryStream;

// The first byte is taken whole so tests can drop the final bit or pick any opcode; no mask bit is
// set, so wsRead's unmasked path runs.
std::string serverFrame(std::uint8_t first, const std::string& payload) {
  std::string out(1, static_cast<char>(first));
  if (payload.size() <= 125) {
    out += static_cast<char>(payload.size());
  } else if (payload.size() <= 65535) {
    out += static_cast<char>(126);
    out += static_cast<char>(payload.size() >> 8);
    out += static_cast<char>(payload.size());
  } else {
    out += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>(payload.size() >> shift);
  }
  return out + payload;
}

std::string acceptOf(const std::string& request) {
  // 19 is the length of "Sec-WebSocket-Key: ", so at points at the key itself.
  auto at = request.find("Sec-WebSocket-Key: ") + 19;
  auto key =
      request.substr(at, request.find("\r\n", at) - at) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(key.data(), key.size(), digest, &size, EVP_sha1(), nullptr);
  return base::Base64Encode(std::span(digest, size));
}

TEST(WsFrame, LengthFormsAndMasking) {
  struct Case {
    std::size_t size;
    std::size_t header;  // bytes before the mask
  } cases[] = {{0, 2}, {125, 2}, {126, 4}, {200, 4}, {65535, 4}, {65536, 10}};
  for (const auto& c : cases) {
    base::Bytes payload(c.size);
    // Multiplying by 31 makes neighbouring bytes differ, so a wrong mask offset would show.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 31);
    auto frame = wsFrame(opcode::kBinary, payload);
    // A frame is header, 4 mask bytes and payload: for size 200 that is 4 + 4 + 200 = 208.
    ASSERT_EQ(frame.size(), c.header + 4 + c.size) << c.size;
    // 0x82 is the final bit with the binary opcode.
    EXPECT_EQ(frame[0], 0x82);
    EXPECT_TRUE(frame[1] & 0x80) << "client frames are masked";
    std::uint64_t length = frame[1] & 0x7f;
    if (c.header == 4) {
      EXPECT_EQ(length, 126u);
      length = std::uint64_t(frame[2]) << 8 | frame[3];
    } else if (c.header == 10) {
      EXPECT_EQ(length, 127u);
      length = 0;
      for (int i = 2; i < 10; ++i) length = length << 8 | frame[i];
    }
    EXPECT_EQ(length, c.size);
    const auto* mask = &frame[c.header];
    for (std::size_t i = 0; i < c.size; ++i) {
      // Unmasking with the mask found right after the header must give back every payload byte.
      ASSERT_EQ(frame[c.header + 4 + i] ^ mask[i % 4], payload[i]) << i;
    }
  }
}

TEST(WsRead, ReadsWholeMessagesAndRefusesTheRest) {
  std::string big(70000, 'x');
  struct Case {
    const char* name;
    std::string bytes;
    std::uint8_t opcode;
    std::size_t size;
    const char* error;  // nullptr: the frame reads
  } cases[] = {
      {"short binary", serverFrame(0x82, "hello"), opcode::kBinary, 5, nullptr},
      {"2-byte length", serverFrame(0x82, std::string(300, 'a')), opcode::kBinary, 300, nullptr},
      {"longest datagram", serverFrame(0x82, std::string(65535, 'b')), opcode::kBinary, 65535,
       nullptr},
      {"ping", serverFrame(0x89, "p"), opcode::kPing, 1, nullptr},
      {"no final bit", serverFrame(0x02, "part"), 0, 0, "message is fragmented"},
      {"continuation", serverFrame(0x80, "rest"), 0, 0, "message is fragmented"},
      {"8-byte length", serverFrame(0x82, std::string(65536, 'c')), 0, 0,
       "message of 65536 bytes is longer than a datagram"},
      {"huge length", std::string("\x82\x7f\xff\xff\xff\xff\xff\xff\xff\xff", 10), 0, 0,
       "message of 18446744073709551615 bytes is longer than a datagram"},
      {"cut short", serverFrame(0x82, "hello").substr(0, 4), 0, 0, "the connection ended"},
  };
  // Each case reads from a fresh stream; "huge length" claims 2^64-1 bytes and must be refused
  // from the header alone, and "cut short" keeps 4 bytes, so the payload read hits the end of
  // input.
  for (const auto& c : cases) {
    MemoryStream stream;
    stream.incoming = c.bytes;
    net::BufferedReader reader(stream);
    auto frame = wsRead(reader);
    if (c.error) {
      ASSERT_FALSE(frame) << c.name;
      EXPECT_EQ(frame.error().text(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(frame) << c.name << ": " << frame.error().text();
    EXPECT_EQ(frame->Opcode, c.opcode) << c.name;
    EXPECT_EQ(frame->Payload.size(), c.size) << c.name;
  }
}

// wsFrame always masks, so this covers the masked path as a round trip.
TEST(WsRead, UnmasksAMaskedFrame) {
  auto payload = base::Bytes{'w', 'i', 'r', 'e', 'g', 'u', 'a', 'r', 'd'};
  auto frame = wsFrame(opcode::kBinary, payload);
  MemoryStream stream;
  stream.incoming.assign(frame.begin(), frame.end());
  net::BufferedReader reader(stream);
  auto read = wsRead(reader);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->Payload, payload);
}

TEST(WsUpgrade, SendsTheRequestAndChecksTheAnswer) {
  MemoryStream stream;
  // The lower-case header name and two spaces after the colon test the case-insensitive match and
  // trimming; the frame after the headers must stay readable through up.Reader.
  stream.answer = [](const std::string& request) {
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "sec-websocket-accept:  " +
           acceptOf(request) + "\r\n\r\n" + serverFrame(0x82, "early");
  };
  auto up = wsUpgrade(stream, "192.0.2.1:443", "tok-123");
  ASSERT_FALSE(up.Error) << up.Error->text();
  EXPECT_EQ(up.Status, 101);
  EXPECT_TRUE(stream.written.starts_with(
      "GET /wg HTTP/1.1\r\nHost: 192.0.2.1:443\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: "));
  EXPECT_TRUE(stream.written.ends_with(
      "\r\nSec-WebSocket-Version: 13\r\nAuthorization: Bearer tok-123\r\n\r\n"));
  auto frame = wsRead(*up.Reader);
  ASSERT_TRUE(frame) << "a frame that came with the answer stays for the reader";
  EXPECT_EQ(std::string(frame->Payload.begin(), frame->Payload.end()), "early");
}

// A non-101 answer keeps its status with an error, a wrong or missing accept fails with the status
// still 101, a non-HTTP line gives 0 with its text quoted, and an answer that ends mid-line gives
// 0.
TEST(WsUpgrade, RefusedAnswersKeepTheirStatus) {
  struct Case {
    std::function<std::string(const std::string&)> answer;
    int status;
    const char* error;
  } cases[] = {
      {[](const std::string&) {
         return std::string("HTTP/1.1 401 Unauthorized\r\nContent-Length: 5\r\n\r\nnope!");
       },
       401, "answer 401 instead of 101"},
      {[](const std::string&) {
         return std::string(
             "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: AAAA\r\n\r\n");
       },
       101, "Sec-WebSocket-Accept does not match the request key"},
      {[](const std::string&) { return std::string("HTTP/1.1 101 Switching Protocols\r\n\r\n"); },
       101, "Sec-WebSocket-Accept does not match the request key"},
      {[](const std::string&) { return std::string("SSH-2.0-OpenSSH\r\n\r\n"); }, 0,
       "malformed HTTP answer \"SSH-2.0-OpenSSH\""},
      {[](const std::string&) { return std::string("HTTP/1.1 101 Swi"); }, 0,
       "the connection ended"},
  };
  for (const auto& c : cases) {
    MemoryStream stream;
    stream.answer = c.answer;
    auto up = wsUpgrade(stream, "h:1", "t");
    ASSERT_TRUE(up.Error);
    EXPECT_EQ(up.Status, c.status) << c.error;
    EXPECT_EQ(up.Error->text(), c.error);
  }
}

}  // namespace
}  // namespace orvane::ladder
