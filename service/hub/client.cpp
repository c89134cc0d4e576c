/*
 * A client for the control-plane API. send tries each base URL in turn, dialing with the catalog's
 * fallback addresses, and returns the first HTTP answer of any status while feeding its Date
 * header to the shared Clock. signedOnce signs one POST with a clock-corrected timestamp, a random
 * nonce and a counter. signedCall wraps it under the identity lock and retries after a 401 at most
 * once for a counter resync and once for adopting the server's clock. ReadAPIError,
 * ServerLastCounter and classify401 turn error answers into codes, counters and errors.
 */
#include "hub/client.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "base/crypto.h"
#include "base/json.h"
#include "contract/request.h"

namespace orvane::hub {

namespace {

using SteadyClock = base::Context::Clock;

// Passed to send as `limit`, so each base URL gets 20 s of its own; this is not a total for the
// call.
constexpr auto kSignedTryLimit = std::chrono::seconds(20);
// classify401 treats a measured offset beyond ±300 s as a clock error; exactly 300 s is not.
constexpr auto kSkewWindow = std::chrono::seconds(300);

// The code and detail of an error answer are kept only this long, so that no
// answer makes the reading of the detail, the log lines or the error texts
// that carry them grow with it.
constexpr std::size_t kMaxErrorText = 1024;

// Truncates toward zero: -1.9 s gives -1.
long long wholeSeconds(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

// ASCII and the basic Cyrillic capitals (the API writes its details in
// Russian) in lower case; every other byte as it is.
std::string lowerCase(std::string_view text) {
  // Walks UTF-8 two-byte pairs by hand, without the locale. For example "М" (D0 9C) becomes D0 BC,
  // and "Р" (D0 A0) becomes D1 80, which needs a new lead byte.
  std::string out(text);
  for (size_t i = 0; i < out.size(); ++i) {
    auto b = static_cast<unsigned char>(out[i]);
    if (b < 0x80) {
      out[i] = static_cast<char>(std::tolower(b));
      continue;
    }
    // A lead byte in the last position has no second byte and is left as it is.
    if (i + 1 >= out.size()) break;
    auto next = static_cast<unsigned char>(out[i + 1]);
    if (b == 0xD0 && next >= 0x90 && next <= 0x9F) {  // А..П → а..п
      out[i + 1] = static_cast<char>(next + 0x20);
    } else if (b == 0xD0 && next >= 0xA0 && next <= 0xAF) {  // Р..Я → р..я
      out[i] = static_cast<char>(0xD1);
      out[i + 1] = static_cast<char>(next - 0x20);
    } else if (b == 0xD0 && next == 0x81) {  // Ё → ё
      out[i] = static_cast<char>(0xD1);
      out[i + 1] = static_cast<char>(0x91);
    }
    // Skips the second byte of the pair whether or not it was changed, so a continuation byte is
    // never read as a lead byte.
    ++i;
  }
  return out;
}

// `text` cut to at most `limit` bytes, never inside a UTF-8 character.
std::string cutText(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

// Space, tab, LF, VT, FF and CR, without depending on the locale.
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Used only in log lines; an unparsable URL is logged whole.
std::string hostOf(const std::string& url) {
  std::string hostPort, host;
  return URLHostPort(url, hostPort, host) ? host : url;
}

}  // namespace

APIError ReadAPIError(int status, std::string_view body, const Headers& headers) {
  APIError e;
  e.Status = status;
  // A body that is not a JSON object, or fields that are not strings, leave Code and Detail empty.
  if (auto j = base::parseJson(body); j && j->is_object()) {
    if (auto it = j->find("error"); it != j->end() && it->is_string()) {
      e.Code = cutText(it->get<std::string>(), kMaxErrorText);
    }
    if (auto it = j->find("detail"); it != j->end() && it->is_string()) {
      e.Detail = cutText(it->get<std::string>(), kMaxErrorText);
    }
  }
  // Without a code from the body, the status stands in: 503 gives "HTTP_503".
  if (e.Code.empty()) e.Code = "HTTP_" + std::to_string(status);
  auto retry = headers.Get("Retry-After");
  long long seconds = 0;
  auto [end, ec] = std::from_chars(retry.data(), retry.data() + retry.size(), seconds);
  // Only an exact non-negative integer is taken: "120" gives 120 s, while "12.5", " 5", "-5" and
  // an HTTP date leave RetryAfter unset.
  if (!retry.empty() && ec == std::errc() && end == retry.data() + retry.size() && seconds >= 0) {
    e.RetryAfter = std::chrono::seconds(seconds);
  }
  return e;
}

std::optional<std::uint64_t> ServerLastCounter(std::string_view detail) {
  // The API words its details in Russian: "последнего" means "of the last".
  // The first mention followed by blanks and digits names the counter. A
  // plain scan: a regular expression engine may recurse once per character
  // it matches, and the detail is the server's text.
  constexpr std::string_view kPhrase = "последнего";
  // Every mention is tried in turn; one not followed by at least one blank and one digit is
  // skipped. For example "последнего41 … последнего 57" yields 57.
  for (auto at = detail.find(kPhrase); at != std::string_view::npos;
       at = detail.find(kPhrase, at + kPhrase.size())) {
    auto rest = detail.substr(at + kPhrase.size());
    std::size_t blanks = 0;
    while (blanks < rest.size() && isSpace(rest[blanks])) ++blanks;
    std::size_t digits = 0;
    while (blanks + digits < rest.size() && isDigit(rest[blanks + digits])) ++digits;
    if (blanks == 0 || digits == 0) continue;
    std::uint64_t value = 0;
    const char* first = rest.data() + blanks;
    auto [end, ec] = std::from_chars(first, first + digits, value);
    // A digit run too large for 64 bits ends the search with no value, even if a later mention
    // would fit.
    if (ec != std::errc()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

// Every callable and the Clock are filled in here, so the other members call them without checks.
Client::Client(Config config) : config_(std::move(config)), log_(config_.Log.With("hub")) {
  if (!config_.Now) config_.Now = [] { return std::chrono::system_clock::now(); };
  if (!config_.Clock) config_.Clock = std::make_shared<hub::Clock>("", config_.Log.With("clock"));
  if (!config_.Dial) config_.Dial = PlainDialer(std::chrono::seconds(10));
  if (!config_.Endpoints) config_.Endpoints = [] { return APIEndpoints{}; };
}

// The catalog's URLs come first, then the build's APIBase unless it is already listed. If both are
// empty, send finds no root and fails with "no API base URL".
std::vector<std::string> Client::roots() const {
  auto urls = config_.Endpoints().BaseURLs;
  if (!config_.APIBase.empty() && std::ranges::find(urls, config_.APIBase) == urls.end()) {
    urls.push_back(config_.APIBase);
  }
  return urls;
}

void Client::event(std::string_view name, std::string_view text) const {
  if (config_.OnEvent) config_.OnEvent(name, text);
}

base::Result<Answer> Client::send(const base::Context& ctx, const std::string& method,
                                  const std::string& path,
                                  const std::vector<std::pair<std::string, std::string>>& headers,
                                  std::chrono::milliseconds limit,
                                  const std::optional<std::string>& body) {
  // Fallback addresses are read once per call and shared by every root.
  auto addresses = config_.Endpoints().Addresses;
  base::Error last("no API base URL");
  for (const auto& root : roots()) {
    // Each root gets a fresh timeout derived from the caller's context, so one slow root does not
    // use up the next one's time.
    auto tryCtx = ctx.withTimeout(limit);
    std::string base = root;
    while (!base.empty() && base.back() == '/') base.pop_back();
    HttpRequest request{.Method = method, .URL = base + path, .Headers = {}, .Body = body};
    if (body) request.Headers.emplace_back("Content-Type", "application/json");
    request.Headers.insert(request.Headers.end(), headers.begin(), headers.end());

    auto started = SteadyClock::now();
    auto elapsedMs = [&] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - started)
          .count();
    };
    std::string hostPort, host;
    base::Result<HttpResponse> response = base::fail("bad API URL " + request.URL);
    if (URLHostPort(request.URL, hostPort, host)) {
      auto conn = DialWithFallback(tryCtx, config_.Dial, hostPort, addresses, log_);
      response = conn ? Exchange(tryCtx, request, std::move(*conn), config_.Transport)
                      : base::Result<HttpResponse>(base::fail(conn.error()));
    }
    tryCtx.cancel();
    // Only a transport failure moves on to the next root; any HTTP status, 4xx and 5xx included,
    // is returned to the caller.
    if (!response) {
      log_.Warnf("%s %s via %s failed after %dms: %s", method, path, hostOf(root), elapsedMs(),
                 response.error().text());
      last = response.error();
      continue;
    }
    // The server's Date is measured only when an answer arrives, paired with our clock at that
    // moment.
    config_.Clock->Measure(response->Headers.Get("Date"), config_.Now());
    log_.Debugf("%s %s → %d (%d bytes, %dms)", method, path, response->Status,
                response->Body.size(), elapsedMs());
    return Answer{response->Status, std::move(response->Body), std::move(response->Headers)};
  }
  // If the caller's context is done, its error is reported instead of the last transport error.
  if (auto err = ctx.err()) return base::fail(*err);
  return base::fail(MakeTransportError(last));
}

base::Result<Answer> Client::signedOnce(const base::Context& ctx, const std::string& path,
                                        const std::string& body, std::uint64_t counter,
                                        std::span<const std::uint8_t> key,
                                        const std::string& device) {
  // The timestamp is our time corrected by the Clock, in Unix seconds, so an adopted server clock
  // takes effect in the next signature.
  auto now = config_.Clock->Now(config_.Now());
  std::int64_t timestamp =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // 16 random bytes, so two requests signed in the same second still differ.
  auto nonce = base::Base64Encode(base::RandomBytes(16));
  auto signature = contract::SignRequest(key, "POST", path, timestamp, counter, body, nonce);
  if (!signature) return base::fail(signature.error());
  return send(ctx, "POST", path,
              {{"X-Auth-Device", device},
               {"X-Auth-Ts", std::to_string(timestamp)},
               {"X-Auth-Nonce", nonce},
               {"X-Auth-Counter", std::to_string(counter)},
               {"X-Auth-Sig", *signature}},
              kSignedTryLimit, body);
}

base::Result<std::string> Client::signedCall(const base::Context& ctx, const std::string& path,
                                             const std::string& body) {
  if (!config_.Identity) return base::fail(NotRegisteredError());
  base::Result<std::string> out = base::fail("hub: not signed");
  // The lock covers the whole loop, network included. Each pass takes a new counter, so a retry
  // never reuses one.
  auto status = config_.Identity->Locked([&](identity::Manager::Held& held) -> base::Status {
    auto id = held.Load();
    if (!id) return base::fail(id.error());
    if (!id->Registered()) return base::fail(NotRegisteredError());
    bool resynced = false;
    bool adopted = false;
    for (;;) {
      auto counter = held.NextCounter();
      if (!counter) return base::fail(counter.error());
      auto answer = signedOnce(ctx, path, body, *counter, id->api_seed, id->device_id);
      // A transport failure ends the call without a retry; only 401 answers loop.
      if (!answer) return base::fail(answer.error());
      if (answer->Status >= 200 && answer->Status <= 299) {
        out = std::move(answer->Body);
        return {};
      }
      auto e = ReadAPIError(answer->Status, answer->Body, answer->Headers);
      if (e.Status != 401) return base::fail(MakeAPIError(e));
      // A counter regression triggers a resync only once. A second regression falls through to
      // clock adoption.
      if (e.Code == "A_AUTH_COUNTER_REGRESSION" && !resynced) {
        resynced = true;
        auto serverLast = ServerLastCounter(e.Detail);
        if (!serverLast) {
          log_.Errorf(
              "W2V-174: counter regression without a parsable server value (%s) → "
              "giving up",
              logx::Quote(e.Detail));
          return base::fail(MakeAPIError(e));
        }
        auto resync = held.ResyncCounter(*serverLast);
        if (!resync) return base::fail(resync.error());
        event("counter-resync", fmt::sprintf("was=%d server_last=%d now=%d", resync->previous,
                                             *serverLast, resync->now + 1));
        continue;
      }
      // A second 401 after adoption, or a Date header the Clock does not adopt, ends the loop.
      // This caps a call at three requests.
      if (adopted || !adoptServerClock(answer->Headers, path)) {
        return base::fail(classify401(e));
      }
      adopted = true;
    }
  });
  if (!status) return base::fail(status.error());
  return out;
}

bool Client::adoptServerClock(const Headers& headers, std::string_view source) {
  auto adoption = config_.Clock->Adopt(headers.Get("Date"), config_.Now());
  if (!adoption.adopted) return false;
  long long skew = wholeSeconds(adoption.skew);
  log_.Warnf(
      "W2V-174: 401 with the server clock %ds away from ours → signing with the correction "
      "and retrying once",
      skew);
  // "/v1/access" is reported as "access" in the event text.
  if (source.starts_with("/v1/")) source.remove_prefix(4);
  event("clock-skew", fmt::sprintf("skew=%d source=%s", skew, std::string(source)));
  return true;
}

base::Error Client::classify401(const APIError& e) const {
  // Guards calls that pass a non-401 error.
  if (e.Status != 401) return MakeAPIError(e);
  auto offset = config_.Clock->Measured();
  // "метк" is the stem of the API's word for a timestamp.
  bool namesTimestamp = lowerCase(e.Detail).find("метк") != std::string::npos;
  // Either the server names the timestamp, or the last measured offset lies outside the window:
  // 301 s gives a clock error and 300 s does not.
  if (namesTimestamp || offset > kSkewWindow || offset < -kSkewWindow) {
    log_.Errorf(
        "W2V-174: 401 persists, device clock is %ds off the server (window ±%ds) → "
        "C_CLOCK_SKEW",
        wholeSeconds(offset), wholeSeconds(kSkewWindow));
    return MakeClockSkewError(offset);
  }
  log_.Errorf("W2V-174: signature refused: %s %s", e.Code, e.Detail);
  return MakeAPIError(e);
}

}  // namespace orvane::hub
