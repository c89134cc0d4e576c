/*
 * Tests the message layer: Classify's type, reserved-byte and size rules, round trips of the three
 * handshake encodings, and the transport header's byte order.
 */
#include "wireguard/messages.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvane::wireguard {
namespace {

// Builds a zero-filled buffer with only the type byte set, so the reserved bytes are valid unless
// a test changes them; size 0 stays empty.
std::vector<std::uint8_t> message(std::uint8_t type, std::size_t size) {
  std::vector<std::uint8_t> m(size);
  if (size > 0) m[0] = type;
  return m;
}

struct ClassifyCase {
  std::uint8_t type;
  std::size_t size;
  std::optional<MessageType> want;
};

TEST(Messages, ClassifyChecksTypeReservedBytesAndSize) {
  // Each handshake type is checked at its size and around it. Type 2 at the initiation size shows
  // that a size counts only for its own type. Types 0 and 5 are unknown, and sizes 0 and 3 are too
  // short to hold the header.
  const ClassifyCase cases[] = {
      {1, kInitiationSize, MessageType::kInitiation},
      {1, kInitiationSize - 1, std::nullopt},
      {1, kInitiationSize + 1, std::nullopt},
      {2, kResponseSize, MessageType::kResponse},
      {2, kInitiationSize, std::nullopt},
      {3, kCookieReplySize, MessageType::kCookieReply},
      {4, kTransportMinSize, MessageType::kTransport},
      {4, kTransportMinSize - 1, std::nullopt},
      {4, kMaxMessageSize, MessageType::kTransport},
      {4, kMaxMessageSize + 1, std::nullopt},
      {5, 64, std::nullopt},
      {0, 64, std::nullopt},
      {1, 0, std::nullopt},
      {1, 3, std::nullopt},
  };
  for (const auto& c : cases) {
    auto m = message(c.type, c.size);
    EXPECT_EQ(Classify(m), c.want) << "type " << int(c.type) << " size " << c.size;
  }
  auto reserved = message(4, 64);
  // A nonzero reserved byte must make Classify refuse the buffer.
  reserved[2] = 1;
  EXPECT_EQ(Classify(reserved), std::nullopt);
}

TEST(Messages, HandshakeMessagesRoundTrip) {
  Initiation i;
  i.sender = 0x01020304;
  i.ephemeral[0] = 7;
  // Marking the last byte of each array makes a field written or read at the wrong offset show up
  // as a mismatch.
  i.encryptedStatic[47] = 8;
  i.encryptedTimestamp[27] = 9;
  i.mac1[15] = 10;
  i.mac2[0] = 11;
  auto bytes = Encode(i);
  EXPECT_EQ(bytes[4], 0x04);  // little-endian sender
  auto back = DecodeInitiation(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sender, i.sender);
  EXPECT_EQ(back->ephemeral, i.ephemeral);
  EXPECT_EQ(back->encryptedStatic, i.encryptedStatic);
  EXPECT_EQ(back->encryptedTimestamp, i.encryptedTimestamp);
  EXPECT_EQ(back->mac1, i.mac1);
  EXPECT_EQ(back->mac2, i.mac2);

  Response r;
  r.sender = 1;
  r.receiver = 2;
  r.encryptedNothing[3] = 4;
  auto rb = DecodeResponse(Encode(r));
  ASSERT_TRUE(rb);
  EXPECT_EQ(rb->receiver, 2u);
  EXPECT_EQ(rb->encryptedNothing, r.encryptedNothing);

  CookieReply c;
  c.receiver = 99;
  c.nonce[23] = 1;
  auto cb = DecodeCookieReply(Encode(c));
  ASSERT_TRUE(cb);
  EXPECT_EQ(cb->receiver, 99u);
  EXPECT_EQ(cb->nonce, c.nonce);
  // A response's bytes have the wrong size for a cookie reply, so decoding them as one must fail.
  EXPECT_FALSE(DecodeCookieReply(Encode(r)));
}

TEST(Messages, TransportHeaderRoundTrips) {
  std::array<std::uint8_t, kTransportHeaderSize> h;
  // A different byte in every position makes any byte-order or offset error change the values read
  // back.
  WriteTransportHeader(h, {0xdeadbeef, 0x0102030405060708});
  EXPECT_EQ(h[0], 4);
  auto back = ReadTransportHeader(h);
  EXPECT_EQ(back.receiver, 0xdeadbeefu);
  EXPECT_EQ(back.counter, 0x0102030405060708u);
}

}  // namespace
}  // namespace orvane::wireguard
