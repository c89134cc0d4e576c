/*
 * Parses http(s) URLs and runs one HTTP/1 exchange over verified TLS on an already connected
 * socket. Exchange builds the request text and verifies the certificate for the URL's host within
 * the handshake limit. It then writes the request and reads the head under one header deadline,
 * skipping interim answers, and reads the body under the context's deadline alone. Cancelling the
 * context closes the stream so blocked I/O returns. Every failure is reported as the context's
 * error first when the context has ended.
 */
#include "hub/transport.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "hub/dial.h"
#include "hub/http1.h"
#include "net/tls_conn.h"

namespace orvane::hub {

namespace {

using SteadyClock = base::Context::Clock;

// Counted from the start of the handshake, on its own derived context.
constexpr auto kHandshakeLimit = std::chrono::seconds(10);
// Counted from before the handshake, so a 9-second handshake leaves 6 seconds to write the request
// and read the head.
constexpr auto kHeaderLimit = std::chrono::seconds(15);

// std::ranges::equal returns false for different lengths. Bytes compare after tolower in the
// current C locale.
bool equalFold(std::string_view a, std::string_view b) {
  return std::ranges::equal(
      a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// A URL as the exchange needs it.
struct urlParts {
  std::string authority;  // "host[:port]" as written
  std::string host;       // without brackets
  std::string hostPort;   // with the scheme's port when none is written
  std::string target;     // "/path?query"
  bool secure = false;
};

bool parseURL(const std::string& url, urlParts& out) {
  std::string_view rest(url);
  std::string port;
  if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
    port = "443";
    out.secure = true;
  } else if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
    port = "80";
  } else {
    return false;
  }
  auto authorityEnd = rest.find_first_of("/?#");
  auto authority = rest.substr(0, authorityEnd);
  if (authority.find('@') != std::string_view::npos) return false;
  std::string h, p;
  bool bracketed = authority.starts_with('[');
  auto close = authority.rfind(']');
  auto colon = authority.rfind(':');
  // A colon counts as a port separator only in an unbracketed authority or after the closing
  // bracket.
  if (colon != std::string_view::npos &&
      (!bracketed || (close != std::string_view::npos && colon > close))) {
    if (!SplitHostPort(std::string(authority), h, p)) return false;
  } else {
    h = std::string(authority);
    if (bracketed && h.size() >= 2 && h.back() == ']') h = h.substr(1, h.size() - 2);
    p = port;
  }
  if (h.empty()) return false;
  auto target =
      authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
  target = target.substr(0, target.find('#'));
  // The target goes verbatim into the request text, so spaces and control bytes are refused.
  if (std::ranges::any_of(target, [](unsigned char c) { return c <= 0x20 || c == 0x7f; })) {
    return false;
  }
  out.authority = std::string(authority);
  out.host = h;
  // An IPv6 host regains its brackets so the port stays unambiguous.
  out.hostPort = (h.find(':') != std::string::npos ? "[" + h + "]" : h) + ":" + p;
  out.target =
      target.empty() || target.front() == '?' ? "/" + std::string(target) : std::string(target);
  return true;
}

// A view over the string's bytes, valid only while `text` lives.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

void Headers::Add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

// Returns the first match. A missing field and an empty value both give empty.
std::string Headers::Get(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    if (equalFold(key, name)) return value;
  }
  return {};
}

bool URLHostPort(const std::string& url, std::string& hostPort, std::string& host) {
  urlParts parts;
  if (!parseURL(url, parts)) return false;
  hostPort = parts.hostPort;
  host = parts.host;
  return true;
}

base::Result<HttpResponse> Exchange(const base::Context& ctx, const HttpRequest& request,
                                    base::Fd conn, const TransportOptions& options) {
  urlParts url;
  if (!parseURL(request.URL, url)) return base::fail("bad URL " + request.URL);
  // Signed requests are never sent in the clear.
  if (!url.secure) return base::fail("not an https URL: " + request.URL);
  auto text = http1::RequestText(request, url.authority, url.target);
  if (!text) return base::fail(text.error());

  auto started = SteadyClock::now();
  auto handshakeCtx = ctx.withTimeout(kHandshakeLimit);
  auto tls = net::TlsConn::Verified(std::move(conn), url.host, options.CAFile, handshakeCtx);
  if (!tls) {
    // The caller's context ending takes precedence over a handshake timeout, which takes
    // precedence over the TLS error itself.
    if (auto err = ctx.err()) return base::fail(*err);
    if (handshakeCtx.done()) return base::fail("TLS handshake timeout");
    return base::fail(tls.error().wrap("tls"));
  }
  net::TlsConn& stream = **tls;
  // Kept until the function returns, so a cancellation at any later point closes the stream and
  // unblocks the reads below.
  auto stop = ctx.onCancel([&stream] { stream.Close(); });
  auto headerDeadline = started + kHeaderLimit;
  if (auto deadline = ctx.deadline()) headerDeadline = std::min(headerDeadline, *deadline);
  // Why the exchange failed: the context's end over the stream's view of it.
  auto failure = [&](const base::Error& err, bool awaitingHead) {
    if (auto ended = ctx.err()) return base::fail(*ended);
    // The header timeout is named only while the head is awaited and its deadline has actually
    // passed.
    if (awaitingHead && SteadyClock::now() >= headerDeadline) {
      return base::fail("timeout awaiting response headers");
    }
    return base::fail(err);
  };

  // One deadline covers both writing the request and reading the final head.
  stream.SetDeadline(headerDeadline);
  if (auto sent = stream.Write(bytesOf(*text)); !sent) return failure(sent.error(), true);
  net::BufferedReader reader(stream);
  http1::Head head;
  do {  // interim answers (100 Continue) come before the real one
    auto read = http1::ReadHead(reader);
    if (!read) return failure(read.error(), true);
    head = std::move(*read);
  } while (head.Status < 200);
  // The body has no limit of its own beyond the context's deadline.
  stream.SetDeadline(ctx.deadline());
  auto body = http1::ReadBody(reader, head, request.Method);
  if (!body) return failure(body.error(), false);
  return HttpResponse{
      .Status = head.Status, .Body = std::move(*body), .Headers = std::move(head.Headers)};
}

}  // namespace orvane::hub
