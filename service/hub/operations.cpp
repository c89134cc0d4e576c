/*
 * Implements the hub API calls on a Client over its signed and unsigned transport: a conditional
 * catalog fetch, device registration signed with the tenant key, an access request, its release,
 * and a telemetry upload. config_.Identity carries the keys and the registration state these calls
 * share. Access registers first when the identity is not registered. It recovers from a 404 by
 * forgetting the registration and from a 409 by resetting the identity, then registers and asks
 * once more. An answer that arrives with status 200 but lacks a needed field becomes an API error
 * with status 200.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "hub/client.h"

// The API's endpoints on top of the client's transport and signing.
namespace orvane::hub {

namespace {

// Passed to send as the limit of each request, so each of Bootstrap's at most two requests gets
// ten seconds.
constexpr auto kBootstrapTryLimit = std::chrono::seconds(10);

// The body of both the access and the release calls: only the identity's tunnel public key in
// base64.
std::string keyBody(const identity::Identity& id) {
  base::Json body = base::Json::object();
  body["tunnel_public_key"] = id.TunnelPublicKeyBase64();
  return base::dumpCompact(body);
}

// Whole seconds since the epoch; duration_cast truncates any fraction.
std::int64_t unixSeconds(SystemTime t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

struct telemetryAnswer {
  std::int64_t accepted = 0;
};

// A non-object answer such as [500] fails here before accepted is read.
void from_json(const base::Json& j, telemetryAnswer& a) {
  base::requireObject(j, "telemetry answer");
  base::readInteger(j, "accepted", a.accepted);
}

// Lets a 200 answer whose body lacks a required field be handled like any other API error.
base::Error badAnswer(std::string detail) {
  return MakeAPIError(
      {.Status = 200, .Code = "A_HTTP_ERROR", .Detail = std::move(detail), .RetryAfter = {}});
}

}  // namespace

// With a nonempty etag, a 304 returns NotModified carrying the caller's etag. A 200 returns the
// body with the answer's ETag header. Any other status becomes the API error read from the answer.
base::Result<BootstrapResult> Client::Bootstrap(const base::Context& ctx, const std::string& etag) {
  std::vector<std::pair<std::string, std::string>> headers;
  if (!etag.empty()) headers.emplace_back("If-None-Match", etag);
  // A 304 to a request that named no tag has nothing to refer to; asking
  // twice gives a server one chance to correct itself without a caller
  // looping on "not modified" while it holds no catalog.
  for (int attempt = 0;; ++attempt) {
    auto answer = send(ctx, "GET", "/v1/bootstrap", headers, kBootstrapTryLimit, std::nullopt);
    if (!answer) return base::fail(answer.error());
    // With etag "abc", the first 304 returns NotModified at once. With no etag, the first 304
    // skips this branch and reaches the continue below, and only a second 304 gets here and fails.
    if (answer->Status == 304 && (!etag.empty() || attempt > 0)) {
      if (etag.empty()) {
        return base::fail(MakeAPIError({.Status = 304,
                                        .Code = "A_HTTP_ERROR",
                                        .Detail = "304 without an entity tag",
                                        .RetryAfter = {}}));
      }
      log_.Debugf("bootstrap → 304 (etag %s)", etag);
      return BootstrapResult{.Envelope = "", .ETag = etag, .NotModified = true};
    }
    if (answer->Status == 304) continue;
    if (answer->Status != 200) {
      return base::fail(MakeAPIError(ReadAPIError(answer->Status, answer->Body, answer->Headers)));
    }
    // Get yields empty when the header is absent, so the next call with this tag sends no
    // If-None-Match.
    auto tag = answer->Headers.Get("ETag");
    log_.Infof("bootstrap → 200, %d bytes, etag %s", answer->Body.size(), tag);
    return BootstrapResult{.Envelope = std::move(answer->Body), .ETag = tag, .NotModified = false};
  }
}

base::Status Client::Register(const base::Context& ctx) {
  // Only the key's length is checked here, not its content.
  if (config_.TenantKey.size() != 64) {
    log_.Errorf("W2V-174: register impossible — this build carries no tenant key");
    return base::fail(NoTenantKeyError());
  }
  if (!config_.Identity) return base::fail(NotRegisteredError());
  auto id = config_.Identity->Get();
  if (!id) return base::fail(id.error());

  base::Json request = base::Json::object();
  request["account_code"] =
      id->account_code.empty() ? base::Json(nullptr) : base::Json(id->account_code);
  // device_check is sent as null in every request built here.
  request["device"] = {{"device_check", nullptr},
                       {"api_public_key", id->APIPublicKeyBase64()},
                       {"platform", config_.Platform},
                       {"app_version", config_.AppVersion},
                       {"os_version", config_.OSVersion}};
  log_.Infof("register: platform=%s app_version=%s os_version=%s account_code=%s", config_.Platform,
             config_.AppVersion, config_.OSVersion, id->account_code.empty() ? "none" : "present");
  auto body = base::dumpCompact(request);

  auto answer = signedOnce(ctx, "/v1/register", body, 0, config_.TenantKey, "tenant");
  // Resent once only, and only when adoptServerClock reports it took the server's clock. A second
  // 401 falls through to the error below.
  if (answer && answer->Status == 401 && adoptServerClock(answer->Headers, "register")) {
    answer = signedOnce(ctx, "/v1/register", body, 0, config_.TenantKey, "tenant");
  }
  if (!answer) return base::fail(answer.error());
  if (answer->Status != 200) {
    return base::fail(classify401(ReadAPIError(answer->Status, answer->Body, answer->Headers)));
  }
  std::string deviceID, accountCode;
  // Unparsable JSON, a non-object body or a non-string field leaves the value empty. An empty
  // device_id ends in badAnswer, while an empty account_code is stored as it is.
  if (auto j = base::parseJson(answer->Body); j && j->is_object()) {
    if (auto it = j->find("device_id"); it != j->end() && it->is_string()) deviceID = *it;
    if (auto it = j->find("account_code"); it != j->end() && it->is_string()) accountCode = *it;
  }
  if (deviceID.empty()) return base::fail(badAnswer("register answer has no device_id"));
  return config_.Identity->SetRegistration(deviceID, accountCode);
}

base::Result<hub::Access> Client::accessRequest(const base::Context& ctx) {
  if (!config_.Identity) return base::fail(NotRegisteredError());
  auto id = config_.Identity->Get();
  if (!id) return base::fail(id.error());
  auto answer = signedCall(ctx, "/v1/access", keyBody(*id));
  if (!answer) return base::fail(answer.error());
  auto access = base::decodeText<hub::Access>(*answer);
  if (!access) log_.Warnf("access answer does not decode: %s", access.error().text());
  // A decode failure and a missing tunnel_ip give the same error. Only the former is logged with
  // its cause.
  if (!access || access->tunnel_ip.empty()) {
    return base::fail(badAnswer("access answer has no tunnel_ip"));
  }
  // fetched_at uses the local clock. In the log, integer division truncates the expiry: 5400
  // seconds ahead shows as +1h.
  auto now = std::chrono::system_clock::now();
  access->fetched_at = unixSeconds(now);
  log_.Infof(
      "access ok: tunnel_ip=%s dns=%s tariff_class=%d ready_deadline=+%ds expires=+%dh "
      "tls_token=%s stealth=%s",
      access->tunnel_ip, fmt::format("{}", access->dns), access->tariff_class,
      access->ready_deadline - unixSeconds(now), (access->expires_at - unixSeconds(now)) / 3600,
      access->tls && !access->tls->token.empty() ? "present" : "none", access->stealth);
  return access;
}

base::Result<hub::Access> Client::Access(const base::Context& ctx) {
  if (!config_.Identity) return base::fail(NotRegisteredError());
  auto id = config_.Identity->Get();
  if (!id) return base::fail(id.error());
  if (!id->Registered()) {
    if (auto registered = Register(ctx); !registered) return base::fail(registered.error());
  }
  auto access = accessRequest(ctx);
  if (access) return access;
  const auto* e = access.error().as<APIError>();
  // e is null for errors that are not API errors, such as a transport failure. These errors, like
  // every status other than 404 and 409, are returned unchanged.
  if (e == nullptr || (e->Status != 404 && e->Status != 409)) return access;
  // A 404 keeps the key and drops only the registration. A 409 resets the identity with the reason
  // "409 " plus the error code. Either way, the second accessRequest's result is returned as it
  // stands.
  if (e->Status == 404) {
    log_.Warnf("W2V-174: access → 404 device unknown → registering again with the same key");
    if (auto forgot = config_.Identity->ForgetRegistration(); !forgot) {
      return base::fail(forgot.error());
    }
  } else if (auto reset = config_.Identity->Reset("409 " + e->Code); !reset) {
    return base::fail(reset.error());
  }
  if (auto registered = Register(ctx); !registered) return base::fail(registered.error());
  return accessRequest(ctx);
}

// Does nothing when there is no identity or it is unregistered. A refused release is only logged,
// and the caller learns nothing.
void Client::Release(const base::Context& ctx) {
  if (!config_.Identity) return;
  auto id = config_.Identity->Get();
  if (!id || !id->Registered()) return;
  auto answer = signedCall(ctx, "/v1/access/release", keyBody(*id));
  if (!answer) {
    log_.Warnf("access release refused, ignored: %s", answer.error().text());
    return;
  }
  log_.Infof("access released");
}

base::Result<std::int64_t> Client::Telemetry(const base::Context& ctx, const std::string& batchID,
                                             const std::vector<std::string>& lines) {
  base::Json records = base::Json::array();
  for (const auto& line : lines) {
    auto record = base::parseJson(line);
    // The first line that is not a JSON object aborts the upload before anything is sent.
    if (!record || !record->is_object())
      return base::fail("hub: telemetry record is not a JSON object");
    records.push_back(std::move(*record));
  }
  base::Json body = base::Json::object();
  body["batch_id"] = batchID;
  body["lines"] = std::move(records);
  auto answer = signedCall(ctx, "/v1/telemetry", base::dumpCompact(body));
  if (!answer) return base::fail(answer.error());
  // An answer that does not decode yields 0, not an error.
  return ReadAccepted(*answer);
}

// Every decode failure collapses to 0, so 0 means both "none accepted" and "answer unreadable".
std::int64_t ReadAccepted(std::string_view body) {
  auto decoded = base::decodeText<telemetryAnswer>(body);
  return decoded ? decoded->accepted : 0;
}

}  // namespace orvane::hub
