/*
 * Converts the handshake messages and the transport header between structs and little-endian wire
 * bytes. Classify checks the type byte, the three reserved zero bytes and the length. Each Decode
 * calls it first, so the Reader that follows copies fields without bounds checks of its own. Each
 * Encode writes fields in wire order through Writer into an array of the exact message size.
 */
#include "wireguard/messages.h"

#include <cstring>

namespace orvane::wireguard {
namespace {

// Writes fields one after another into a fixed-size message.
class Writer {
 public:
  explicit Writer(std::span<std::uint8_t> out) : out_(out) {}
  // Writes the type byte and three zero reserved bytes, then moves the cursor past them, so it
  // must be the first call on a Writer.
  void type(MessageType t) {
    out_[0] = static_cast<std::uint8_t>(t);
    out_[1] = out_[2] = out_[3] = 0;
    at_ = 4;
  }
  void u32(std::uint32_t v) {
    StoreLe32(out_.data() + at_, v);
    at_ += 4;
  }
  // There is no bounds check here: the fields an Encode writes must add up to exactly the array's
  // size.
  void bytes(Bytes b) {
    std::memcpy(out_.data() + at_, b.data(), b.size());
    at_ += b.size();
  }

 private:
  std::span<std::uint8_t> out_;
  std::size_t at_ = 0;
};

// Reads fields one after another from a message whose size was checked.
class Reader {
 public:
  // Starts at 4 to skip the type and reserved bytes that Classify has already checked.
  explicit Reader(Bytes in) : in_(in), at_(4) {}
  std::uint32_t u32() {
    auto v = LoadLe32(in_.data() + at_);
    at_ += 4;
    return v;
  }
  template <std::size_t N>
  void bytes(std::array<std::uint8_t, N>& out) {
    std::memcpy(out.data(), in_.data() + at_, N);
    at_ += N;
  }

 private:
  Bytes in_;
  std::size_t at_;
};

// True only when the datagram has the size, or for transport the size range, of the asked type and
// its reserved bytes are zero.
bool fits(Bytes datagram, MessageType type) { return Classify(datagram) == type; }

}  // namespace

std::uint32_t LoadLe32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

// Least significant byte first: 0x01020304 becomes the bytes 04 03 02 01.
void StoreLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::optional<MessageType> Classify(Bytes d) {
  // Fewer than 4 bytes, or any nonzero reserved byte, never classifies as a message.
  if (d.size() < 4 || d[1] != 0 || d[2] != 0 || d[3] != 0) return std::nullopt;
  switch (static_cast<MessageType>(d[0])) {
    case MessageType::kInitiation:
      // Handshake types need their exact size: a 147-byte datagram with type 1 gives nullopt.
      if (d.size() == kInitiationSize) return MessageType::kInitiation;
      break;
    case MessageType::kResponse:
      if (d.size() == kResponseSize) return MessageType::kResponse;
      break;
    case MessageType::kCookieReply:
      if (d.size() == kCookieReplySize) return MessageType::kCookieReply;
      break;
    case MessageType::kTransport:
      // Transport messages range from the header plus one tag up to kMaxMessageSize.
      if (d.size() >= kTransportMinSize && d.size() <= kMaxMessageSize) {
        return MessageType::kTransport;
      }
      break;
  }
  // Unknown type bytes and sizes that do not match the type both end up here.
  return std::nullopt;
}

InitiationBytes Encode(const Initiation& m) {
  InitiationBytes out;
  Writer w(out);
  w.type(MessageType::kInitiation);
  w.u32(m.sender);
  w.bytes(m.ephemeral);
  w.bytes(m.encryptedStatic);
  w.bytes(m.encryptedTimestamp);
  w.bytes(m.mac1);
  w.bytes(m.mac2);
  return out;
}

ResponseBytes Encode(const Response& m) {
  ResponseBytes out;
  Writer w(out);
  w.type(MessageType::kResponse);
  w.u32(m.sender);
  w.u32(m.receiver);
  w.bytes(m.ephemeral);
  w.bytes(m.encryptedNothing);
  w.bytes(m.mac1);
  w.bytes(m.mac2);
  return out;
}

CookieReplyBytes Encode(const CookieReply& m) {
  CookieReplyBytes out;
  Writer w(out);
  w.type(MessageType::kCookieReply);
  w.u32(m.receiver);
  w.bytes(m.nonce);
  w.bytes(m.encryptedCookie);
  return out;
}

std::optional<Initiation> DecodeInitiation(Bytes d) {
  if (!fits(d, MessageType::kInitiation)) return std::nullopt;
  Initiation m;
  Reader r(d);
  m.sender = r.u32();
  r.bytes(m.ephemeral);
  r.bytes(m.encryptedStatic);
  r.bytes(m.encryptedTimestamp);
  r.bytes(m.mac1);
  r.bytes(m.mac2);
  return m;
}

std::optional<Response> DecodeResponse(Bytes d) {
  if (!fits(d, MessageType::kResponse)) return std::nullopt;
  Response m;
  Reader r(d);
  m.sender = r.u32();
  m.receiver = r.u32();
  r.bytes(m.ephemeral);
  r.bytes(m.encryptedNothing);
  r.bytes(m.mac1);
  r.bytes(m.mac2);
  return m;
}

std::optional<CookieReply> DecodeCookieReply(Bytes d) {
  if (!fits(d, MessageType::kCookieReply)) return std::nullopt;
  CookieReply m;
  Reader r(d);
  m.receiver = r.u32();
  r.bytes(m.nonce);
  r.bytes(m.encryptedCookie);
  return m;
}

void WriteTransportHeader(std::span<std::uint8_t, kTransportHeaderSize> out,
                          const TransportHeader& h) {
  out[0] = static_cast<std::uint8_t>(MessageType::kTransport);
  out[1] = out[2] = out[3] = 0;
  StoreLe32(out.data() + 4, h.receiver);
  // The 64-bit counter fills bytes 8 to 15, low byte first.
  for (int i = 0; i < 8; ++i) out[8 + i] = static_cast<std::uint8_t>(h.counter >> (8 * i));
}

TransportHeader ReadTransportHeader(Bytes d) {
  TransportHeader h;
  // There is no length check: the datagram must hold at least kTransportHeaderSize bytes, as one
  // that Classify calls transport does.
  h.receiver = LoadLe32(d.data() + 4);
  for (int i = 0; i < 8; ++i) h.counter |= std::uint64_t(d[8 + i]) << (8 * i);
  return h;
}

}  // namespace orvane::wireguard
