/*
 * Feeds fixed bytes from an in-memory stream through ReadHead and ReadBody. It checks each
 * framing, header parsing, interim answers, the cut at kMaxBody and the error text of broken
 * answers. It also checks the exact bytes RequestText builds and that RequestText refuses fields
 * that would break the framing.
 */
#include "hub/http1.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "net/memory_stream.h"

namespace orvane::hub::http1 {
namespace {

struct Answer {
  std::optional<Head> head;
  std::optional<std::string> body;
  std::string error;  // of whichever step failed
};

// Reads one head and then its body, stopping at the first failure, so a set body means both steps
// succeeded.
Answer read(const std::string& bytes, std::string_view method = "GET") {
  net::MemoryStream stream;
  stream.incoming = bytes;
  net::BufferedReader reader(stream);
  Answer out;
  auto head = ReadHead(reader);
  if (!head) {
    out.error = head.error().text();
    return out;
  }
  out.head = *head;
  auto body = ReadBody(reader, *head, method);
  if (!body) {
    out.error = body.error().text();
    return out;
  }
  out.body = *body;
  return out;
}

TEST(Http1Answer, BodiesInEveryFraming) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string method;
    int status;
    std::string body;
  };
  // Content-Length 5 stops before the extra bytes. Chunk data is taken by count, so the 14-byte
  // (hex E) chunk may hold CRLFs. Only the last coding must be chunked, in any case. HEAD, 204 and
  // 304 ignore lengths, and error statuses still carry bodies.
  const Case cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello and more", "GET", 200, "hello"},
      {"chunks with extensions and trailers",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "4;ext=1\r\nwiki\r\n5\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n0\r\nX-Trailer: t\r\n\r\n",
       "POST", 200, "wikipedia in\r\n\r\nchunks."},
      {"chunks after another coding's name",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity, "
       "Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       "GET", 200, "abc"},
      {"to the end", "HTTP/1.0 200 OK\r\nServer: old\r\n\r\nall of it", "GET", 200, "all of it"},
      {"head", "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n", "HEAD", 200, ""},
      {"no content", "HTTP/1.1 204 No Content\r\n\r\n", "POST", 204, ""},
      {"not modified", "HTTP/1.1 304 Not Modified\r\nContent-Length: 7\r\n\r\n", "GET", 304, ""},
      {"error status", "HTTP/1.1 401 Unauthorized\r\nContent-Length: 2\r\n\r\n{}", "POST", 401,
       "{}"},
  };
  for (const auto& c : cases) {
    auto got = read(c.bytes, c.method);
    ASSERT_TRUE(got.body) << c.name << ": " << got.error;
    EXPECT_EQ(got.head->Status, c.status) << c.name;
    EXPECT_EQ(*got.body, c.body) << c.name;
  }
}

TEST(Http1Answer, HeaderFields) {
  // Names match regardless of case, a folded line joins its value with one space, and no space is
  // needed after the colon.
  auto got = read(
      "HTTP/1.1 200 OK\r\ndate: Tue, 15 Dec 2026 10:00:00 GMT\r\nX-Long:  first\r\n\t second\r\n"
      "Content-Length:0\r\n\r\n");
  ASSERT_TRUE(got.body) << got.error;
  EXPECT_EQ(got.head->Headers.Get("Date"), "Tue, 15 Dec 2026 10:00:00 GMT");
  EXPECT_EQ(got.head->Headers.Get("x-long"), "first second");
  // A missing field reads as empty text.
  EXPECT_EQ(got.head->Headers.Get("Missing"), "");
}

TEST(Http1Answer, InterimAnswersAreHeadsOfTheirOwn) {
  net::MemoryStream stream;
  // The 100 answer has no body, so the next head follows it at once.
  stream.incoming =
      "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok";
  net::BufferedReader reader(stream);
  auto interim = ReadHead(reader);
  ASSERT_TRUE(interim) << interim.error().text();
  EXPECT_EQ(interim->Status, 100);
  // The caller gets past interim answers by calling ReadHead again.
  auto head = ReadHead(reader);
  ASSERT_TRUE(head) << head.error().text();
  EXPECT_EQ(head->Status, 201);
  EXPECT_EQ(ReadBody(reader, *head, "POST").value_or("?"), "ok");
}

TEST(Http1Answer, BodiesPastTheLimitAreCut) {
  // The body is 100 bytes past the limit, so each framing must stop exactly at kMaxBody.
  std::string big(kMaxBody + 100, 'b');
  auto length =
      read("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big);
  ASSERT_TRUE(length.body) << length.error;
  EXPECT_EQ(length.body->size(), kMaxBody);

  char size[32];
  // The chunk size line is the length in hex.
  std::snprintf(size, sizeof size, "%zx", big.size());
  // One chunk holds the whole body, so the cut falls inside a chunk and the rest is left unread.
  auto chunked = read("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(size) +
                      "\r\n" + big + "\r\n0\r\n\r\n");
  ASSERT_TRUE(chunked.body) << chunked.error;
  EXPECT_EQ(chunked.body->size(), kMaxBody);

  // With no length at all the body is read to the end and still cut.
  auto toEnd = read("HTTP/1.1 200 OK\r\n\r\n" + big);
  ASSERT_TRUE(toEnd.body) << toEnd.error;
  EXPECT_EQ(toEnd.body->size(), kMaxBody);
}

TEST(Http1Answer, BrokenAnswersAreErrors) {
  // Each padding line is 25009 bytes, short enough on its own, but three of them together pass the
  // 64 KiB head limit.
  const std::string padding = "X-Pad: " + std::string(25000, 'p') + "\r\n";
  struct Case {
    std::string bytes;
    std::string error;
  };
  // Errors are matched by substring: "too long" covers the single oversized header name, and "the
  // connection ended" covers endings inside a body, a chunk or the head.
  const Case cases[] = {
      {"SSH-2.0-OpenSSH\r\n\r\n", "malformed HTTP answer"},
      {"HTTP/1.1 2000 OK\r\n\r\n", "malformed HTTP answer"},
      {"HTTP/1.1 200 OK\r\nno colon here\r\n\r\n", "malformed header line"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 12a\r\n\r\n", "bad Content-Length"},
      {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", "bad Content-Length"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort",
       "the connection ended inside the body"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "bad chunk size"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\n",
       "bad chunk size"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n",
       "a chunk is longer than its size"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", "the connection ended"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nxx", "unsupported transfer coding"},
      {"HTTP/1.1 200 OK\r\n" + std::string(kMaxHead, 'Y') + ": 1\r\n\r\n", "too long"},
      {"HTTP/1.1 200 OK\r\n" + padding + padding + padding + "\r\n", "head is too long"},
      {"HTTP/1.1 200 OK\r\nContent-Le", "the connection ended"},
  };
  for (const auto& c : cases) {
    auto got = read(c.bytes);
    EXPECT_FALSE(got.body) << c.bytes.substr(0, 60);
    EXPECT_NE(got.error.find(c.error), std::string::npos)
        << c.bytes.substr(0, 60) << " → " << got.error;
  }
}

TEST(Http1Request, Text) {
  HttpRequest post{.Method = "POST",
                   .URL = "",
                   .Headers = {{"Content-Type", "application/json"}, {"X-Auth-Ts", "17"}},
                   .Body = std::string("{\"a\":1}")};
  // Host and Accept come first, then the caller's fields in order, Content-Length 7 for the 7-byte
  // body, Connection: close and the body.
  auto text = RequestText(post, "api.orvane.test:8443", "/v1/access?x=1");
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text,
            "POST /v1/access?x=1 HTTP/1.1\r\nHost: api.orvane.test:8443\r\nAccept: */*\r\n"
            "Content-Type: application/json\r\nX-Auth-Ts: 17\r\nContent-Length: 7\r\n"
            "Connection: close\r\n\r\n{\"a\":1}");

  HttpRequest get{.Method = "GET", .URL = "", .Headers = {}, .Body = std::nullopt};
  auto plain = RequestText(get, "api.orvane.test", "/");
  ASSERT_TRUE(plain) << plain.error().text();
  // A request without a body sends no Content-Length at all, not a zero.
  EXPECT_EQ(plain->find("Content-Length"), std::string::npos);
}

TEST(Http1Request, FieldsThatWouldBreakTheFramingAreRefused) {
  // A CRLF in a value would inject a header and a NUL could end a line early, so the NUL case is
  // built with an explicit length; names with a space or a colon, an empty name and a method with
  // a space are refused as well.
  const std::pair<std::string, std::string> headers[] = {
      {"X-Note", "a\r\nX-Injected: 1"},
      {"X-Note", std::string("a\0b", 3)},
      {"X Note", "a"},
      {"X-Note:", "a"},
      {"", "a"},
  };
  for (const auto& header : headers) {
    HttpRequest r{.Method = "GET", .URL = "", .Headers = {header}, .Body = std::nullopt};
    EXPECT_FALSE(RequestText(r, "h", "/")) << header.first << ": " << header.second;
  }
  HttpRequest badMethod{.Method = "GET /x", .URL = "", .Headers = {}, .Body = std::nullopt};
  EXPECT_FALSE(RequestText(badMethod, "h", "/"));
}

}  // namespace
}  // namespace orvane::hub::http1
