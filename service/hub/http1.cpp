#include "hub/http1.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include "logx/logx.h"

namespace orvane::hub::http1 {

namespace {

constexpr std::size_t kReadPiece = 16 * 1024;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Bytes that could end a header line or the head early.
bool breaksFraming(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool isToken(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](unsigned char c) {
    return c > 0x20 && c < 0x7f && c != ':' && c != '(' && c != ')' && c != ',' && c != ';';
  });
}

// Appends up to `count` bytes of the body to `body`, never past kMaxBody;
// false in `whole` when the cut was reached.
base::Status append(net::BufferedReader& reader, std::uint64_t count, std::string& body,
                    bool& whole) {
  std::array<std::uint8_t, kReadPiece> piece;
  while (count > 0) {
    std::size_t room = kMaxBody - body.size();
    if (room == 0) {
      whole = false;
      return {};
    }
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>({count, room, piece.size()}));
    auto got = reader.ReadSome(std::span(piece).first(want));
    if (!got) return base::fail(got.error());
    if (*got == 0) return base::fail("the connection ended inside the body");
    body.append(reinterpret_cast<const char*>(piece.data()), *got);
    count -= *got;
  }
  return {};
}

base::Result<std::string> readChunked(net::BufferedReader& reader) {
  std::string body;
  for (bool whole = true; whole;) {
    auto line = reader.ReadLine();
    if (!line) return std::unexpected(line.error());
    auto digits = trim(std::string_view(*line).substr(0, line->find(';')));
    std::uint64_t size = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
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
    if (auto read = append(reader, size, body, whole); !read) return std::unexpected(read.error());
    if (!whole) break;
    auto end_of_chunk = reader.ReadLine();
    if (!end_of_chunk) return std::unexpected(end_of_chunk.error());
    if (!end_of_chunk->empty()) return base::fail("a chunk is longer than its size");
  }
  return body;
}

}  // namespace

int StatusOf(std::string_view line) {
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
  for (std::size_t taken = statusLine->size();;) {
    auto line = reader.ReadLine();
    if (!line) return std::unexpected(line.error());
    taken += line->size() + 2;
    if (taken > kMaxHead) return base::fail("the answer's head is too long");
    if (line->empty()) break;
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
    std::string last(trim(std::string_view(coding).substr(coding.rfind(',') + 1)));
    std::ranges::transform(last, last.begin(), [](unsigned char c) { return std::tolower(c); });
    if (last != "chunked") return base::fail("unsupported transfer coding " + coding);
    return readChunked(reader);
  }
  std::string body;
  bool whole = true;
  if (auto length = head.Headers.Get("Content-Length"); !length.empty()) {
    std::uint64_t size = 0;
    auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), size);
    if (ec != std::errc() || end != length.data() + length.size()) {
      return base::fail("bad Content-Length " + logx::Quote(length.substr(0, 32)));
    }
    if (auto read = append(reader, size, body, whole); !read) return std::unexpected(read.error());
    return body;
  }
  // Neither: the body runs to the end of the connection.
  std::array<std::uint8_t, kReadPiece> piece;
  while (body.size() < kMaxBody) {
    auto want = std::min(piece.size(), kMaxBody - body.size());
    auto got = reader.ReadSome(std::span(piece).first(want));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    body.append(reinterpret_cast<const char*>(piece.data()), *got);
  }
  return body;
}

}  // namespace orvane::hub::http1
