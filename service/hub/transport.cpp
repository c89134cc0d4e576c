#include "hub/transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>

#include "hub/dial.h"

namespace orvane::hub {

namespace {

using SteadyClock = base::Context::Clock;

constexpr auto kHandshakeLimit = std::chrono::seconds(10);
constexpr auto kHeaderLimit = std::chrono::seconds(15);

bool equalFold(std::string_view a, std::string_view b) {
  return std::ranges::equal(
      a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// What the callbacks of one transfer share.
struct Transfer {
  const base::Context* ctx;
  base::Fd conn;
  HttpResponse response;
  bool truncated = false;
  bool headerSeen = false;
  bool headerLate = false;
  SteadyClock::time_point started = SteadyClock::now();
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  size_t room = kMaxBody - t->response.Body.size();
  if (n > room) {
    t->response.Body.append(data, room);
    t->truncated = true;
    return 0;  // ends the transfer; the body so far is the answer
  }
  t->response.Body.append(data, n);
  return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  t->headerSeen = true;
  if (line.starts_with("HTTP/")) {
    t->response.Headers = {};  // a new answer (after 100 Continue) starts over
    return line.size();
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    t->response.Headers.Add(std::string(trim(line.substr(0, colon))),
                            std::string(trim(line.substr(colon + 1))));
  }
  return line.size();
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->ctx->done()) return 1;
  if (!t->headerSeen && SteadyClock::now() - t->started > kHeaderLimit) {
    t->headerLate = true;
    return 1;
  }
  return 0;
}

// curl asks for a socket for the (placeholder) address; it gets the one we
// connected ourselves, once.
curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr*) {
  auto* t = static_cast<Transfer*>(user);
  return t->conn ? t->conn.release() : CURL_SOCKET_BAD;
}

int onSocketOptions(void*, curl_socket_t, curlsocktype) { return CURL_SOCKOPT_ALREADY_CONNECTED; }

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

void Headers::Add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

std::string Headers::Get(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    if (equalFold(key, name)) return value;
  }
  return {};
}

bool URLHostPort(const std::string& url, std::string& hostPort, std::string& host) {
  std::string_view rest(url);
  std::string port;
  if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
    port = "443";
  } else if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
    port = "80";
  } else {
    return false;
  }
  auto authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;
  std::string h, p;
  bool bracketed = authority.starts_with('[');
  auto close = authority.rfind(']');
  auto colon = authority.rfind(':');
  if (colon != std::string_view::npos &&
      (!bracketed || (close != std::string_view::npos && colon > close))) {
    if (!SplitHostPort(std::string(authority), h, p)) return false;
  } else {
    h = std::string(authority);
    if (bracketed && h.size() >= 2 && h.back() == ']') h = h.substr(1, h.size() - 2);
    p = port;
  }
  if (h.empty()) return false;
  host = h;
  hostPort = (h.find(':') != std::string::npos ? "[" + h + "]" : h) + ":" + p;
  return true;
}

base::Result<HttpResponse> Exchange(const base::Context& ctx, const HttpRequest& request,
                                    base::Fd conn, const TransportOptions& options) {
  initCurlOnce();
  std::string hostPort, host;
  if (!URLHostPort(request.URL, hostPort, host)) return base::fail("bad URL " + request.URL);
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return base::fail("curl: no handle");
  CURL* c = easy.get();

  Transfer t{.ctx = &ctx, .conn = std::move(conn), .response = {}};
  char errbuf[CURL_ERROR_SIZE] = {};
  std::unique_ptr<curl_slist, ListDeleter> headers;
  auto addHeader = [&](const std::string& line) {
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  };
  for (const auto& [name, value] : request.Headers) addHeader(name + ": " + value);
  // curl would otherwise add "Expect: 100-continue" to larger bodies.
  addHeader("Expect:");
  // The socket is ours already: the address curl is told is never dialled.
  std::string portText = hostPort.substr(hostPort.rfind(':') + 1);
  std::unique_ptr<curl_slist, ListDeleter> connectTo(
      curl_slist_append(nullptr, (hostPort + ":127.0.0.1:" + portText).c_str()));

  curl_easy_setopt(c, CURLOPT_URL, request.URL.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.Method.c_str());
  if (request.Body) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.Body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.Body->size()));
  } else if (request.Method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_CONNECT_TO, connectTo.get());
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &t);
  curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, onSocketOptions);
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https,http");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.CAFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.CAFile.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::chrono::milliseconds(kHandshakeLimit).count()));
  if (auto deadline = ctx.deadline()) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - SteadyClock::now());
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::max<std::int64_t>(left.count(), 1)));
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);

  CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_WRITE_ERROR && t.truncated) rc = CURLE_OK;
  if (rc != CURLE_OK) {
    if (ctx.done()) return base::fail(*ctx.err());
    if (t.headerLate) return base::fail("timeout awaiting response headers");
    std::string text = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
    return base::fail("curl: " + text);
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  t.response.Status = static_cast<int>(status);
  return std::move(t.response);
}

}  // namespace orvane::hub
