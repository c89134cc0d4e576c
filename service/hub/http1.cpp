/*
 * Writes one HTTP/1.1 request and reads its answer from a buffered stream. RequestText checks the
 * method and header fields and assembles the request bytes. ReadHead parses a status line and
 * header fields under kMaxHead. ReadBody picks the framing from the head: chunked through
 * readChunked, by Content-Length, or to the connection's end. All three framings fill the body
 * through append, which caps it at kMaxBody.
 */
#include "hub/http1.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>

#include "logx/logx.h"

namespace orvane::hub::http1 {

namespace {

// Bodies grow at most this much per read, so a large declared length is not allocated all at once.
constexpr std::size_t kReadPiece = 16 * 1024;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Bytes that could end a header line or the head early.
bool breaksFraming(std::string_view text) {
  // The explicit length 3 keeps the NUL in the set; the literal alone would end at it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool isToken(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](unsigned char c) {
    return c > 0x20 && c < 0x7f && c != ':' && c != '(' && c != ')' && c != ',' && c != ';';
  });
}

// Appends the next `count` bytes of the body to `body`, or all the stream
// has left when no count is given, but never past kMaxBody; false when the
// cut was reached first.
base::Result<bool> append(net::BufferedReader& reader, std::optional<std::uint64_t> count,
                          std::string& body) {
  for (auto left = count.value_or(UINT64_MAX); left > 0;) {
    const std::size_t had = body.size();
    if (had == kMaxBody) return false;
    auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>({left, kMaxBody - had, kReadPiece}));
    // The buffer grows before the read and shrinks to what arrived, also on error, so body never
    // holds bytes that were not read.
    body.resize(had + want);
    auto got = reader.ReadSome(std::span(reinterpret_cast<std::uint8_t*>(body.data()) + had, want));
    body.resize(had + got.value_or(0));
    if (!got) return std::unexpected(got.error());
    // Zero bytes means the stream ended: expected when reading to the end, an error when a length
    // was promised.
    if (*got == 0) {
      if (!count) return true;
      return base::fail("the connection ended inside the body");
    }
    left -= *got;
  }
  return true;
}

base::Result<std::string> readChunked(net::BufferedReader& reader) {
  std::string body;
  for (;;) {
    auto line = reader.ReadLine();
    if (!line) return std::unexpected(line.error());
    // Chunk extensions after ';' are dropped before the hex size is read.
    auto digits = trim(std::string_view(*line).substr(0, line->find(';')));
    std::uint64_t size = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
    // More than 15 hex digits is refused, so the size stays below 2^60 and cannot overflow; an
    // 18-digit size fails here.
    if (digits.empty() || digits.size() > 15 || ec != std::errc() ||
        end != digits.data() + digits.size()) {
      return base::fail("bad chunk size " + logx::Quote(line->substr(0, 32)));
    }
    if (size == 0) {
      // Trailer fields are not kept; the empty line ends the answer.
      for (std::size_t taken = 0;;) {
        auto trailer = reader.ReadLine();
        if (!trailer) return std::unexpected(trailer.error());
        if (trailer->empty()) return body;
        taken += trailer->size();
        if (taken > kMaxHead) return base::fail("the answer's trailer is too long");
      }
    }
    auto whole = append(reader, size, body);
    if (!whole) return std::unexpected(whole.error());
    if (!*whole) return body;
    auto end_of_chunk = reader.ReadLine();
    if (!end_of_chunk) return std::unexpected(end_of_chunk.error());
    // The CRLF after the data must come next; for "2\r\nabc" the data is "ab", and the leftover
    // line "c" is refused.
    if (!end_of_chunk->empty()) return base::fail("a chunk is longer than its size");
  }
}

}  // namespace

int StatusOf(std::string_view line) {
  // The line needs "HTTP/1." at 0, a space at 8 and digits at 9 to 11, then the end or a space;
  // "HTTP/1.1 2000 OK" fails because index 12 is a digit.
  if (!line.starts_with("HTTP/1.") || line.size() < 12 || line[8] != ' ') return 0;
  int status = 0;
  for (std::size_t i = 9; i < 12; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    status = status * 10 + (line[i] - '0');
  }
  if (line.size() > 12 && line[12] != ' ') return 0;
  return status;
}

base::Result<std::string> RequestText(const HttpRequest& request, std::string_view authority,
                                      std::string_view target) {
  if (!isToken(request.Method)) return base::fail("bad request method " + request.Method);
  std::string text = request.Method + " " + std::string(target) +
                     " HTTP/1.1\r\nHost: " + std::string(authority) + "\r\nAccept: */*\r\n";
  for (const auto& [name, value] : request.Headers) {
    if (!isToken(name) || breaksFraming(value)) return base::fail("bad request header " + name);
    text += name + ": " + value + "\r\n";
  }
  // The header is present only with a body, so an empty body still sends Content-Length: 0 while
  // no body sends none.
  if (request.Body) text += "Content-Length: " + std::to_string(request.Body->size()) + "\r\n";
  text += "Connection: close\r\n\r\n";
  if (request.Body) text += *request.Body;
  return text;
}

base::Result<Head> ReadHead(net::BufferedReader& reader) {
  auto statusLine = reader.ReadLine();
  if (!statusLine) return std::unexpected(statusLine.error());
  Head head;
  head.Status = StatusOf(*statusLine);
  if (head.Status == 0) {
    return base::fail("malformed HTTP answer " + logx::Quote(statusLine->substr(0, 64)));
  }
  std::string name, value;
  auto flush = [&] {
    if (!name.empty()) head.Headers.Add(std::move(name), std::string(trim(value)));
    name.clear();
    value.clear();
  };
  // The status line is counted without its CRLF, while every later line adds 2; the limit is
  // checked before the empty line ends the head.
  for (std::size_t taken = statusLine->size();;) {
    auto line = reader.ReadLine();
    if (!line) return std::unexpected(line.error());
    taken += line->size() + 2;
    if (taken > kMaxHead) return base::fail("the answer's head is too long");
    if (line->empty()) break;
    // A line that starts with a space or tab continues the previous value after one space:
    // "X-Long:  first" followed by "\t second" gives "first second".
    if ((line->front() == ' ' || line->front() == '\t') && !name.empty()) {
      value += " " + std::string(trim(*line));  // an old-style folded value
      continue;
    }
    flush();
    auto colon = line->find(':');
    if (colon == std::string::npos || !isToken(std::string_view(*line).substr(0, colon))) {
      return base::fail("malformed header line " + logx::Quote(line->substr(0, 64)));
    }
    name = line->substr(0, colon);
    value = line->substr(colon + 1);
  }
  flush();
  return head;
}

base::Result<std::string> ReadBody(net::BufferedReader& reader, const Head& head,
                                   std::string_view method) {
  if (method == "HEAD" || head.Status < 200 || head.Status == 204 || head.Status == 304) {
    return std::string();
  }
  if (auto coding = head.Headers.Get("Transfer-Encoding"); !coding.empty()) {
    // Only the last coding counts, and case is ignored; with no comma rfind gives npos, and npos+1
    // wraps to 0, which keeps the whole value.
    std::string last(trim(std::string_view(coding).substr(coding.rfind(',') + 1)));
    std::ranges::transform(last, last.begin(), [](unsigned char c) { return std::tolower(c); });
    if (last != "chunked") return base::fail("unsupported transfer coding " + coding);
    return readChunked(reader);
  }
  std::optional<std::uint64_t> length;  // none: the body runs to the end of the connection
  if (auto text = head.Headers.Get("Content-Length"); !text.empty()) {
    std::uint64_t size = 0;
    // from_chars for an unsigned type takes no sign, so "-1" is refused just like "12a".
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), size);
    if (ec != std::errc() || end != text.data() + text.size()) {
      return base::fail("bad Content-Length " + logx::Quote(text.substr(0, 32)));
    }
    length = size;
  }
  std::string body;
  // A cut body (false) is not an error; the answer is whatever fit.
  if (auto read = append(reader, length, body); !read) return std::unexpected(read.error());
  return body;
}

}  // namespace orvane::hub::http1
