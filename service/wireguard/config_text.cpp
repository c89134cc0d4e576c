/*
 * Turns the key=value text of a configuration "set" into a ConfigChange without touching any
 * device, and builds the errors it refuses with. Parser reads the text line by line. Lines before
 * the first public_key set device fields; each public_key opens a new peer, and later lines apply
 * to the last peer opened. The first bad line ends the walk with an error naming its line number
 * and key, never its value. Each error carries an IpcError errno, which IpcErrno reads back.
 */
#include "wireguard/config_text.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

#include "base/encoding.h"

namespace orvane::wireguard {
namespace {

template <class T>
std::optional<T> parseUnsigned(std::string_view text) {
  // from_chars refuses a leading '-' for unsigned types and reports values out of range, and the
  // end check refuses trailing characters: "65536" fails for uint16_t, and so do "-1" and "25x".
  T value{};
  if (text.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<Key> parseKey(std::string_view text) {
  // Any length other than twice kKeySize is refused before decoding.
  if (text.size() != 2 * kKeySize) return std::nullopt;
  auto bytes = base::HexDecode(text);
  if (!bytes) return std::nullopt;
  std::optional<Key> key;
  // key stays empty unless exactly kKeySize bytes were decoded.
  if (bytes->size() == kKeySize) std::memcpy(key.emplace().data(), bytes->data(), kKeySize);
  // The decoded copy is wiped on both paths, so the key bytes are left only in key.
  Wipe(*bytes);
  return key;
}

// Walks the text once, filling `change`; each refusal names its line.
class Parser {
 public:
  base::Result<ConfigChange> run(std::string_view text) {
    std::size_t lineNo = 0;
    while (!text.empty()) {
      auto nl = text.find('\n');
      std::string_view line = text.substr(0, nl);
      // The last line need not end in a newline; after it, text becomes empty and the loop ends.
      text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
      ++lineNo;
      // Blank lines are skipped but still counted, so the numbers in errors match the text's
      // lines.
      if (line.empty()) continue;
      // The split is at the first '=', so a value may itself contain '='.
      auto eq = line.find('=');
      if (eq == std::string_view::npos) {
        // A line with no '=' fails as a protocol error (EPROTO); a line with a bad key or value
        // fails with EINVAL.
        return refuse(EPROTO, lineNo, "is not key=value");
      }
      auto status = apply(line.substr(0, eq), line.substr(eq + 1));
      if (!status) return refuse(EINVAL, lineNo, status.error());
    }
    // change_ is moved out, so a Parser runs once; ParseConfigText makes a fresh one for each
    // call.
    return std::move(change_);
  }

 private:
  std::unexpected<base::Error> refuse(int errnum, std::size_t lineNo, std::string_view why) {
    return std::unexpected(IpcFailure(errnum, "wireguard: configuration line " +
                                                  std::to_string(lineNo) + " " + std::string(why)));
  }

  std::expected<void, std::string> apply(std::string_view key, std::string_view value) {
    // public_key is checked before the device and peer split because it is what opens a peer; a
    // bad key opens none.
    if (key == "public_key") {
      auto k = parseKey(value);
      if (!k) return bad(key);
      auto& peer = change_.peers.emplace_back();
      peer.publicKey = *k;
      return {};
    }
    // Device keys count only before the first peer: listen_port after a public_key reaches
    // applyPeer and is refused as unknown.
    if (change_.peers.empty()) return applyDevice(key, value);
    return applyPeer(change_.peers.back(), key, value);
  }

  std::expected<void, std::string> applyDevice(std::string_view key, std::string_view value) {
    if (key == "private_key") {
      auto k = parseKey(value);
      if (!k) return bad(key);
      change_.privateKey = *k;
    } else if (key == "listen_port") {
      auto port = parseUnsigned<std::uint16_t>(value);
      if (!port) return bad(key);
      change_.listenPort = *port;
    } else if (key == "fwmark") {
      // An empty value means 0, which clears the mark.
      auto mark =
          value.empty() ? std::optional<std::uint32_t>(0) : parseUnsigned<std::uint32_t>(value);
      if (!mark) return bad(key);
      change_.fwmark = *mark;
    } else if (key == "replace_peers") {
      // Only the literal "true" is accepted here and in the other flags; "false" or "1" is
      // refused.
      if (value != "true") return bad(key);
      change_.replacePeers = true;
    } else {
      return std::unexpected("has the unknown device key \"" + printable(key) + "\"");
    }
    return {};
  }

  std::expected<void, std::string> applyPeer(PeerChange& peer, std::string_view key,
                                             std::string_view value) {
    if (key == "remove") {
      if (value != "true") return bad(key);
      peer.remove = true;
    } else if (key == "update_only") {
      if (value != "true") return bad(key);
      peer.updateOnly = true;
    } else if (key == "preshared_key") {
      auto k = parseKey(value);
      if (!k) return bad(key);
      peer.presharedKey = *k;
    } else if (key == "endpoint") {
      auto e = Endpoint::Parse(value);
      if (!e) return bad(key);
      peer.endpoint = *e;
    } else if (key == "persistent_keepalive_interval") {
      auto s = parseUnsigned<std::uint16_t>(value);
      if (!s) return bad(key);
      peer.persistentKeepalive = *s;
    } else if (key == "replace_allowed_ips") {
      if (value != "true") return bad(key);
      peer.replaceAllowedIps = true;
    } else if (key == "allowed_ip") {
      auto p = IpPrefix::Parse(value);
      if (!p) return bad(key);
      peer.allowedIps.push_back(*p);
    } else if (key == "protocol_version") {
      // Only "1" is accepted, and nothing is stored for it.
      if (value != "1") return bad(key);
    } else {
      return std::unexpected("has the unknown peer key \"" + printable(key) + "\"");
    }
    return {};
  }

  // Values are not echoed: some are secrets.
  static std::unexpected<std::string> bad(std::string_view key) {
    return std::unexpected("has an invalid " + std::string(key));
  }

  static std::string printable(std::string_view text) {
    std::string out;
    // At most 40 characters are kept, and bytes outside printable ASCII become '?', so the error
    // text stays one readable line.
    for (char c : text.substr(0, 40)) out += (c >= 0x20 && c < 0x7f) ? c : '?';
    return out;
  }

  ConfigChange change_;
};

}  // namespace

base::Error IpcFailure(int errnum, std::string message) {
  return base::Error::of(IpcError{errnum}, std::move(message));
}

int IpcErrno(const base::Error& error) {
  const auto* kind = error.as<IpcError>();
  // Errors without an IpcError kind answer EIO.
  return kind ? kind->errnum : EIO;
}

base::Result<ConfigChange> ParseConfigText(std::string_view text) { return Parser().run(text); }

void AppendKeyHex(SecretText& out, const Key& key) {
  constexpr char kDigits[] = "0123456789abcdef";
  for (auto b : key) {
    // High nibble first, then low: the byte 0xa5 becomes "a5". Digits go straight into out, with
    // no temporary string.
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
}

}  // namespace orvane::wireguard
