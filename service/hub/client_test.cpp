/*
 * Exercises the hub client end to end against a lab API process that serves HTTPS on two loopback
 * addresses, and also tests the pure helpers for reading errors, reading counters and listing
 * roots. The LabTest fixture starts the lab and builds a file-backed identity manager in a
 * temporary directory. It then hands each test a Config whose dialer routes the API name to the
 * lab and whose logger and event hook share one mutex. Tests steer the lab with SetFaults, then
 * compare the lab's request log and the stored identity with what the client should have done.
 * clearSeen and then seenSince narrow that log to one step.
 */
#include "hub/client.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "api/lab_api_process.h"
#include "contract/envelope.h"
#include "kit/kit.h"
#include "seal/sealing.h"

// The client against the lab's independent API over real HTTPS on loopback.
// The lab listens on 127.0.0.2 (what "api.orvane.test" resolves to here) and
// 127.0.0.3 (the catalog's fallback address).
namespace orvane::hub {
namespace {

using lab::LabAPI;

// kNamed is where dialer sends the API name by default; kFallback is only dialed when a test puts
// it into endpoints_.Addresses.
constexpr const char* kNamed = "127.0.0.2";
constexpr const char* kFallback = "127.0.0.3";

class LabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips rather than fails when the build has no tenant key; this happens before dir_ or lab_
    // are set, which is why TearDown checks for an empty dir_.
    if (kit::TenantKey().empty()) GTEST_SKIP() << "this build carries no tenant key";
    // mkdtemp rewrites the XXXXXX in place, so the pattern has to be a writable array and not a
    // string literal.
    char pattern[] = "/tmp/orvane-hub-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    // Both addresses share the single port reported by Port(), so a fallback address is written as
    // kFallback plus port_.
    auto started = LabAPI::Start({.Listen = {kNamed, kFallback}, .CatalogAddresses = {}});
    ASSERT_TRUE(started) << started.error().text();
    lab_ = std::move(*started);
    port_ = std::to_string(lab_->Port());
    // The identity file and signing lock live in dir_, so each test starts unregistered, and every
    // Client built from config() shares the one stored device through identity_.
    identity_ = std::make_shared<identity::Manager>(
        std::make_shared<identity::FileStore>(dir_ / "identity.bin"),
        lockfile::FileLock(dir_ / "signing.lock"), logger());
  }
  void TearDown() override {
    // lab_ is null when SetUp skipped, and resetting a null unique_ptr does nothing.
    lab_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  logx::Logger logger() {
    // Each call makes a new Logger, but all of them append to the same lines_, so logged() finds a
    // line whichever component wrote it.
    return logx::Logger([this](logx::Level, std::string_view line) {
      std::lock_guard guard(linesMu_);
      lines_.emplace_back(line);
    });
  }
  // A substring search over everything logged so far in the test; lines are never cleared, so a
  // match may come from an earlier step.
  bool logged(std::string_view part) {
    std::lock_guard guard(linesMu_);
    for (const auto& line : lines_) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

  // The lookup of the test's API name: no DNS leaves this machine.
  Dialer dialer(std::string name = "api.orvane.test", std::string to = kNamed) {
    auto plain = PlainDialer(std::chrono::seconds(10));
    return [=](const base::Context& ctx, const std::string& network, const std::string& address) {
      std::string host, port;
      if (SplitHostPort(address, host, port) && host == name)
        return plain(ctx, network, to + ":" + port);
      return plain(ctx, network, address);
    };
  }

  Config config() {
    // Every call gives the client a fresh Clock with an empty path, so corrections stay in memory
    // and never carry over between clients. Endpoints returns endpoints_ as it stands when called,
    // so tests set endpoints_ before building the Client.
    return Config{
        .APIBase = "https://api.orvane.test:" + port_,
        .Endpoints = [this] { return endpoints_; },
        .Platform = "linux",
        .AppVersion = "1.2.3",
        .OSVersion = "Debian 12",
        .TenantKey = kit::TenantKey(),
        .Identity = identity_,
        .Dial = dialer(),
        .Clock = std::make_shared<hub::Clock>("", logger()),
        .OnEvent =
            [this](std::string_view name, std::string_view text) {
              // Events are stored as "name text", the form tests match with starts_with and
              // ends_with.
              std::lock_guard guard(linesMu_);
              events_.push_back(std::string(name) + " " + std::string(text));
            },
        .Log = logger(),
        .Now = {},
        .Transport = {.CAFile = LabAPI::CAFile()},
    };
  }

  // "METHOD path status counter" of every request the lab saw.
  std::vector<std::string> seen() {
    // One line per lab request: path and status, plus " #counter" only when the lab recorded a
    // numeric counter, e.g. "/v1/access 200 #1" but "/v1/bootstrap 500".
    std::vector<std::string> out;
    auto state = lab_->State();
    // ASSERT_* cannot be used in a function that returns a value, so a failed State is only
    // recorded here.
    EXPECT_TRUE(state);
    for (const auto& r : (*state)["requests"]) {
      std::string line =
          r["path"].get<std::string>() + " " + std::to_string(r["status"].get<int>());
      if (r["counter"].is_number()) line += " #" + std::to_string(r["counter"].get<int>());
      out.push_back(line);
    }
    return out;
  }
  void clearSeen() {
    // Requests are only ever appended; tests compare the tail.
    seenBefore_ = seen().size();
  }
  std::vector<std::string> seenSince() {
    auto all = seen();
    // Drops the first seenBefore_ entries: with 2 requests before clearSeen and 5 now, the last 3
    // are returned.
    return {all.begin() + static_cast<long>(seenBefore_), all.end()};
  }

  std::filesystem::path dir_;
  std::unique_ptr<LabAPI> lab_;
  std::string port_;
  std::shared_ptr<identity::Manager> identity_;
  // Empty unless a test fills BaseURLs or Addresses before building a Client.
  APIEndpoints endpoints_;
  std::mutex linesMu_;  // guards lines_ and events_, written from the client's calls
  std::vector<std::string> lines_;
  std::vector<std::string> events_;
  // Number of lab requests at the last clearSeen.
  size_t seenBefore_ = 0;
  // Shared context with no deadline; the timeout test derives its deadline from it.
  base::Context ctx_ = base::Context::background();
};

// A fresh identity must register first (counter #0) and then ask for access with #1. The lab's
// grants then map the device id to the tunnel public key. A second Client on the same store skips
// registration, sends #2, and Release removes the grant.
TEST_F(LabTest, FirstAccessRegistersThenAStoredDeviceAsksDirectly) {
  Client client(config());
  auto access = client.Access(ctx_);
  ASSERT_TRUE(access) << access.error().text();
  EXPECT_TRUE(access->tunnel_ip.starts_with("10.99.1."));
  EXPECT_EQ(access->dns, std::vector<std::string>{"10.99.0.1"});
  EXPECT_EQ(access->tariff_class, 2);
  ASSERT_TRUE(access->tls);
  EXPECT_FALSE(access->tls->token.empty());
  EXPECT_GT(access->fetched_at, 0);
  EXPECT_EQ(seen(), (std::vector<std::string>{"/v1/register 200 #0", "/v1/access 200 #1"}));

  auto id = *identity_->Get();
  EXPECT_TRUE(id.Registered());
  EXPECT_FALSE(id.account_code.empty());
  auto state = *lab_->State();
  EXPECT_EQ(state["grants"][id.device_id], id.TunnelPublicKeyBase64());

  // A second client (a restart) finds the stored device id.
  Client again(config());
  ASSERT_TRUE(again.Access(ctx_));
  EXPECT_EQ(seen().back(), "/v1/access 200 #2");

  again.Release(ctx_);
  EXPECT_TRUE(logged("access released"));
  EXPECT_FALSE((*lab_->State())["grants"].contains(id.device_id));
}

TEST_F(LabTest, UnknownDeviceRegistersOnceMoreAndConflictStartsOver) {
  Client client(config());
  ASSERT_TRUE(client.Access(ctx_));
  auto before = *identity_->Get();

  ASSERT_TRUE(lab_->SetFaults({{"unknown_device", {{"id", before.device_id}, {"times", 1}}}}));
  clearSeen();
  ASSERT_TRUE(client.Access(ctx_));
  // After an unknown device the client registers again, and the counter keeps running: #2 is
  // refused and the retried access goes out as #3.
  EXPECT_EQ(seenSince(), (std::vector<std::string>{"/v1/access 404 #2", "/v1/register 200 #0",
                                                   "/v1/access 200 #3"}));
  auto forgotten = *identity_->Get();
  EXPECT_EQ(forgotten.api_seed, before.api_seed);
  EXPECT_EQ(forgotten.account_code, before.account_code);
  EXPECT_NE(forgotten.device_id, before.device_id);

  ASSERT_TRUE(lab_->SetFaults({{"conflict_device", {{"id", forgotten.device_id}, {"times", 1}}}}));
  clearSeen();
  ASSERT_TRUE(client.Access(ctx_));
  // After a conflict the identity starts over, so the access after re-registration goes out as #1.
  EXPECT_EQ(seenSince(), (std::vector<std::string>{"/v1/access 409 #4", "/v1/register 200 #0",
                                                   "/v1/access 200 #1"}));
  auto reset = *identity_->Get();
  // A conflict replaces the seed and the tunnel key as well as the device id, unlike the
  // unknown-device case above.
  EXPECT_NE(reset.api_seed, before.api_seed);
  EXPECT_NE(reset.tunnel_key, before.tunnel_key);
  EXPECT_EQ(reset.counter, 1u);

  // A device unknown twice in a row is the caller's problem.
  ASSERT_TRUE(lab_->SetFaults({{"unknown_device", {{"id", reset.device_id}, {"times", 1}}}}));
  // The status fault keeps /v1/access answering 404 A_DEVICE_UNKNOWN for up to five calls, more
  // than one re-registration can absorb. The test therefore expects the client to give up and
  // return the APIError with status 404.
  ASSERT_TRUE(lab_->SetFaults(
      {{"status",
        {{"/v1/access", {{"code", 404}, {"error", "A_DEVICE_UNKNOWN"}, {"times", 5}}}}}}));
  auto twice = client.Access(ctx_);
  ASSERT_FALSE(twice);
  ASSERT_NE(twice.error().as<APIError>(), nullptr);
  EXPECT_EQ(twice.error().as<APIError>()->Status, 404);
}

TEST_F(LabTest, CounterRegressionResyncsToTheServersCounter) {
  Client client(config());
  ASSERT_TRUE(client.Access(ctx_));
  ASSERT_TRUE(lab_->SetFaults({{"counter_regression", {{"last", 41}, {"times", 1}}}}));
  clearSeen();
  ASSERT_TRUE(client.Access(ctx_));
  // The lab reports 41 as its last counter, so the client must retry once with 41 + 1 = 42 and
  // store 42. The event names the old counter 2.
  EXPECT_EQ(seenSince(), (std::vector<std::string>{"/v1/access 401 #2", "/v1/access 200 #42"}));
  EXPECT_EQ(identity_->Get()->counter, 42u);
  EXPECT_EQ(events_.back(), "counter-resync was=2 server_last=41 now=42");

  // A regression whose detail names no counter is given up on.
  ASSERT_TRUE(
      lab_->SetFaults({{"counter_regression", {{"last", 100}, {"times", 1}, {"garbled", true}}}}));
  // With a garbled detail no counter can be read, so the 401 comes back as an APIError with the
  // regression code, plus a log line, and no retry.
  auto refused = client.Access(ctx_);
  ASSERT_FALSE(refused);
  ASSERT_NE(refused.error().as<APIError>(), nullptr);
  EXPECT_EQ(refused.error().as<APIError>()->Code, "A_AUTH_COUNTER_REGRESSION");
  EXPECT_TRUE(logged("counter regression without a parsable server value"));
}

// A detail with a long run of blanks or digits after the phrase once
// overflowed the stack of the pattern matcher. Now the call gives up on it
// like on any detail without a readable counter, and the next call resyncs.
TEST_F(LabTest, ALongCounterRegressionDetailIsGivenUp) {
  Client client(config());
  ASSERT_TRUE(client.Access(ctx_));
  // Both a run of blanks and a run of sevens are tried; both must be refused as unreadable. The
  // error text and the last log line are bounded at 2048 and 4096 bytes, so the 100,000-byte
  // detail is never copied whole.
  for (char filler : {' ', '7'}) {
    SCOPED_TRACE(std::string("filler ") + filler);
    ASSERT_TRUE(lab_->SetFaults(
        {{"counter_regression",
          {{"last", 100}, {"times", 1}, {"filler", std::string(100'000, filler)}}}}));
    auto refused = client.Access(ctx_);
    ASSERT_FALSE(refused);
    ASSERT_NE(refused.error().as<APIError>(), nullptr) << refused.error().text();
    EXPECT_EQ(refused.error().as<APIError>()->Code, "A_AUTH_COUNTER_REGRESSION");
    EXPECT_LE(refused.error().text().size(), 2048u);
    // lines_ is shared with the logger's callback, so it is read under linesMu_; the guard is
    // released at the end of each loop pass.
    std::lock_guard guard(linesMu_);
    ASSERT_FALSE(lines_.empty());
    EXPECT_NE(lines_.back().find("counter regression without a parsable server value"),
              std::string::npos);
    EXPECT_LE(lines_.back().size(), 4096u);
  }
  ASSERT_TRUE(lab_->ResetFaults());
  auto resynced = client.Access(ctx_);
  ASSERT_TRUE(resynced) << resynced.error().text();
  // 101 is the lab's last counter of 100 plus one, taken up once the detail became readable again.
  EXPECT_EQ(identity_->Get()->counter, 101u);
}

TEST_F(LabTest, ServerClockIsAdoptedOnceThenSkewIsReported) {
  // The lab's clock runs an hour ahead while the client's Clock starts with no correction.
  ASSERT_TRUE(lab_->SetFaults({{"clock_offset", 3600}}));
  auto cfg = config();
  // Clock is a shared_ptr, so this handle sees the corrections and measurements the client makes.
  auto clock = cfg.Clock;
  Client client(cfg);
  // Registration and access each meet a refused timestamp; registration
  // adopts the server's clock and both go through.
  auto access = client.Access(ctx_);
  ASSERT_TRUE(access) << access.error().text();
  // Registration is refused once, adopts the server's hour, and is resent with the same counter
  // #0; access then succeeds at once with #1.
  EXPECT_EQ(seen(), (std::vector<std::string>{"/v1/register 401 #0", "/v1/register 200 #0",
                                              "/v1/access 200 #1"}));
  // Measured is server time minus device time, about +3600 s, with 5 s of slack for the round
  // trips.
  EXPECT_NEAR(std::chrono::duration<double>(clock->Measured()).count(), 3600, 5);
  ASSERT_FALSE(events_.empty());
  EXPECT_TRUE(events_.front().starts_with("clock-skew skew=")) << events_.front();
  EXPECT_TRUE(events_.front().ends_with(" source=register")) << events_.front();

  // The API moves its clock again and keeps refusing: one retry with the
  // new correction, then a ClockSkewError.
  ASSERT_TRUE(lab_->SetFaults({{"clock_offset", -3600},
                               {"status",
                                {{"/v1/access",
                                  {{"code", 401},
                                   {"error", "A_AUTH_TIMESTAMP"},
                                   {"detail", "метка времени"},
                                   {"times", 2}}}}}}));
  clearSeen();
  // Now the lab is an hour behind and refuses twice. The expected result is one retry with the new
  // correction of about −3600 s, then a ClockSkewError carrying that skew rather than a third
  // request.
  auto skewed = client.Access(ctx_);
  ASSERT_FALSE(skewed);
  const auto* skew = skewed.error().as<ClockSkewError>();
  ASSERT_NE(skew, nullptr) << skewed.error().text();
  EXPECT_NEAR(std::chrono::duration<double>(skew->Skew).count(), -3600, 5);
  EXPECT_EQ(seenSince(), (std::vector<std::string>{"/v1/access 401", "/v1/access 401"}));
  EXPECT_TRUE(events_.back().ends_with(" source=access")) << events_.back();
}

TEST_F(LabTest, RefusedSignaturesAreClassified) {
  Client client(config());
  ASSERT_TRUE(client.Access(ctx_));
  struct Case {
    std::string detail;
    bool skew;
  };
  // The first detail uses the word from the timestamp detail above, differing only in letter case,
  // and must be classed as skew; the second must stay a plain APIError.
  for (const auto& c : {Case{"МЕТКА времени устарела", true}, Case{"подпись не подходит", false}}) {
    ASSERT_TRUE(lab_->SetFaults(
        {{"status",
          {{"/v1/access",
            {{"code", 401}, {"error", "A_AUTH"}, {"detail", c.detail}, {"times", 1}}}}}}));
    auto refused = client.Access(ctx_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().as<ClockSkewError>() != nullptr, c.skew) << c.detail;
    EXPECT_EQ(refused.error().as<APIError>() != nullptr, !c.skew) << c.detail;
  }
}

TEST_F(LabTest, AnErrorAnswerIsNotRetriedOnTheNextBaseURL) {
  // The catalog's URL is the built-in base plus a trailing slash, which counts as a second root.
  endpoints_.BaseURLs = {"https://api.orvane.test:" + port_ + "/"};
  Client client(config());
  EXPECT_EQ(client.roots().size(), 2u);
  ASSERT_TRUE(lab_->SetFaults(
      {{"status",
        {{"/v1/bootstrap",
          {{"code", 500}, {"error", "A_DOWN"}, {"detail", "упал"}, {"times", 1}}}}}}));
  // Even with a second root available, a 500 answer must end the call, so the lab sees exactly one
  // request.
  auto answer = client.Bootstrap(ctx_, "");
  ASSERT_FALSE(answer);
  const auto* e = answer.error().as<APIError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Status, 500);
  // The error text has the form "hub: HTTP <status> <code>: <detail>".
  EXPECT_EQ(answer.error().text(), "hub: HTTP 500 A_DOWN: упал");
  EXPECT_EQ(seen(), std::vector<std::string>{"/v1/bootstrap 500"});
}

TEST_F(LabTest, BootstrapWithEntityTags) {
  Client client(config());
  auto first = client.Bootstrap(ctx_, "");
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_FALSE(first->NotModified);
  EXPECT_FALSE(first->ETag.empty());
  EXPECT_TRUE(first->Envelope.find("sealed/1") != std::string::npos);

  // Sending the tag back yields a not-modified answer with the same tag and an empty envelope.
  auto again = client.Bootstrap(ctx_, first->ETag);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->NotModified);
  EXPECT_EQ(again->ETag, first->ETag);
  EXPECT_TRUE(again->Envelope.empty());

  // A rolled-back catalog is a new envelope with another tag.
  ASSERT_TRUE(lab_->SetFaults({{"catalog_rollback", true}}));
  auto rolled = client.Bootstrap(ctx_, first->ETag);
  ASSERT_TRUE(rolled);
  EXPECT_FALSE(rolled->NotModified);
  EXPECT_NE(rolled->ETag, first->ETag);

  // "Not modified" to a request without a tag is asked once more, then an error.
  struct Case {
    int times;
    bool ok;
  };
  // One 304 to a tagless request is asked again and succeeds with a full envelope; two 304s in a
  // row end in an error.
  for (auto c : {Case{1, true}, Case{2, false}}) {
    ASSERT_TRUE(
        lab_->SetFaults({{"status", {{"/v1/bootstrap", {{"code", 304}, {"times", c.times}}}}}}));
    auto tagless = client.Bootstrap(ctx_, "");
    EXPECT_EQ(static_cast<bool>(tagless), c.ok) << c.times;
    if (tagless) {
      EXPECT_FALSE(tagless->NotModified);
    }
  }
}

// The lab's envelopes open with the lab's trust root: current, expired and
// rolled back as its switches say.
TEST_F(LabTest, ServedCatalogsOpenAsTheSwitchesSay) {
  auto root = lab::SealingRoot();
  ASSERT_TRUE(root) << root.error().text();
  std::vector<base::Bytes> roots = {*root};
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  struct Case {
    base::Json faults;
    std::string reason;  // empty: accepted
  };
  // The rollback case turns expiry off explicitly, so its refusal can only be for rollback.
  const Case cases[] = {
      {{{"catalog_expired", false}}, ""},
      {{{"catalog_expired", true}}, "expired"},
      {{{"catalog_expired", false}, {"catalog_rollback", true}}, "rollback"},
  };
  Client client(config());
  for (const auto& c : cases) {
    ASSERT_TRUE(lab_->SetFaults(c.faults));
    auto served = client.Bootstrap(ctx_, "");
    ASSERT_TRUE(served) << served.error().text();
    // Opening happens outside the client, with the lab's sealing root and the current system time
    // in seconds.
    auto opening = contract::OpenCatalog(served->Envelope, roots, "orvane", now, 5);
    if (c.reason.empty()) {
      EXPECT_TRUE(opening.accepted()) << opening.error->text();
      EXPECT_EQ(opening.verified->Head.Version, 5);
    } else {
      ASSERT_FALSE(opening.accepted()) << c.faults.dump();
      EXPECT_EQ(opening.error->as<contract::CatalogError>()->Reason, c.reason);
    }
  }
}

TEST_F(LabTest, FallsBackToCatalogAddressesWhileTLSStillChecksTheName) {
  endpoints_.Addresses = {std::string(kFallback) + ":" + port_};
  // With name_down set, the test expects a failed attempt by name in the log, followed by a
  // connection to the catalog address.
  ASSERT_TRUE(lab_->SetFaults({{"name_down", true}}));
  Client client(config());
  auto first = client.Bootstrap(ctx_, "");
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_TRUE(logged("W2V-174: API by name failed ("));
  EXPECT_TRUE(logged("→ connected by catalog address 127.0.0.3:"));

  // A name the certificate does not carry is refused on the fallback too.
  auto cfg = config();
  cfg.APIBase = "https://other.orvane.test:" + port_;
  // other.orvane.test is routed to the lab too, so the refusal can only come from the TLS name
  // check, and it must surface as a TransportError.
  cfg.Dial = dialer("other.orvane.test", kNamed);
  Client other(cfg);
  auto refused = other.Bootstrap(ctx_, "");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().as<TransportError>(), nullptr) << refused.error().text();
}

TEST_F(LabTest, UnreachableAPIIsATransportError) {
  // Binding port 0 lets the kernel pick a free loopback port; getsockname reads it back before the
  // socket is closed.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(probe);  // nothing listens on this port now

  auto cfg = config();
  cfg.APIBase = "https://api.orvane.test:" + std::to_string(ntohs(addr.sin_port));
  cfg.Dial = dialer("api.orvane.test", "127.0.0.1");
  Client client(cfg);
  auto refused = client.Bootstrap(ctx_, "");
  ASSERT_FALSE(refused);
  const auto* e = refused.error().as<TransportError>();
  ASSERT_NE(e, nullptr) << refused.error().text();
  EXPECT_TRUE(refused.error().text().starts_with("hub: unreachable: ")) << refused.error().text();
  EXPECT_NE(e->Err.text().find("Connection refused"), std::string::npos) << e->Err.text();
}

TEST_F(LabTest, LongBodiesAreCutAndSlowAnswersEndWithTheContext) {
  Client client(config());
  // The lab serves 4096 bytes more than kMaxBody; the call still succeeds, with the envelope cut
  // to exactly kMaxBody bytes.
  ASSERT_TRUE(lab_->SetFaults({{"bootstrap_body_size", kMaxBody + 4096}}));
  auto cut = client.Bootstrap(ctx_, "");
  ASSERT_TRUE(cut) << cut.error().text();
  EXPECT_EQ(cut->Envelope.size(), kMaxBody);

  ASSERT_TRUE(lab_->SetFaults({{"delay", {{"/v1/bootstrap", 60}}}}));
  // The delay set above outlasts this 500 ms deadline. The context's own error must come back
  // unwrapped, not as a TransportError.
  auto ctx = ctx_.withTimeout(std::chrono::milliseconds(500));
  auto late = client.Bootstrap(ctx, "");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text(), "context deadline exceeded");
  EXPECT_EQ(late.error().as<TransportError>(), nullptr);
}

TEST_F(LabTest, TelemetryArrivesAtTheLab) {
  Client client(config());
  ASSERT_TRUE(client.Access(ctx_));
  // Two JSON lines, one with non-ASCII text, must arrive intact as a single batch; the answer is
  // the count accepted.
  std::vector<std::string> lines = {R"({"kind":"lifecycle","event":"start"})",
                                    R"({"kind":"note","text":"привет"})"};
  auto accepted = client.Telemetry(ctx_, "batch-1", lines);
  ASSERT_TRUE(accepted) << accepted.error().text();
  EXPECT_EQ(*accepted, 2);
  auto state = *lab_->State();
  ASSERT_EQ(state["telemetry"].size(), 1u);
  EXPECT_EQ(state["telemetry"][0]["batch_id"], "batch-1");
  EXPECT_EQ(state["telemetry"][0]["lines"][1]["text"], "привет");

  // A line that is not JSON makes the call fail.
  EXPECT_FALSE(client.Telemetry(ctx_, "batch-2", {"not json"}));
}

TEST_F(LabTest, UnregisteredSignedCallAndMissingTenantKey) {
  Client client(config());
  // No Access has registered the device yet, so the signed call is refused before anything is
  // sent.
  auto unsigned_ = client.Telemetry(ctx_, "b", {});
  ASSERT_FALSE(unsigned_);
  EXPECT_EQ(unsigned_.error().text(), "hub: device is not registered");
  auto cfg = config();
  // Without a tenant key, Access fails with NoTenantKey, and the empty seen() shows that neither
  // call reached the lab.
  cfg.TenantKey.clear();
  auto refused = Client(cfg).Access(ctx_);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().as<NoTenantKey>(), nullptr);
  EXPECT_TRUE(seen().empty());
}

TEST(APIErrors, ReadFromAnswers) {
  struct Case {
    int status;
    std::string body, retryAfter, code, detail;
    long retry;
  };
  // Code falls back to HTTP_<status> when "error" is missing or not a string. A body that is not
  // JSON gives an empty detail. Retry-After counts only as plain non-negative seconds, so an HTTP
  // date and "-5" both give 0.
  const Case cases[] = {
      {503, R"({"error":"A_BUSY","detail":"позже"})", "30", "A_BUSY", "позже", 30},
      {502, "<html>bad gateway</html>", "", "HTTP_502", "", 0},
      {429, R"({"error":7,"detail":null})", "Wed, 21 Oct 2015 07:28:00 GMT", "HTTP_429", "", 0},
      {400, R"({"detail":"x"})", "-5", "HTTP_400", "x", 0},
  };
  for (const auto& c : cases) {
    Headers headers;
    if (!c.retryAfter.empty()) headers.Add("retry-after", c.retryAfter);
    auto e = ReadAPIError(c.status, c.body, headers);
    EXPECT_EQ(e.Code, c.code) << c.body;
    EXPECT_EQ(e.Detail, c.detail) << c.body;
    EXPECT_EQ(e.RetryAfter.count(), c.retry) << c.body;
  }
  // −90500 ms is shown as −90s: the seconds are truncated toward zero.
  EXPECT_EQ(MakeClockSkewError(std::chrono::milliseconds(-90500)).text(),
            "hub: device clock is -90s off the server");
}

TEST(APIErrors, ServerLastCounterFromTheDetail) {
  // The number after the phrase is read, here 41, and not the first number, 17.
  EXPECT_EQ(ServerLastCounter("счётчик 17 не больше последнего 41"), 41u);
  // Any whitespace may follow the phrase. The largest 64-bit value is accepted, and one more is
  // refused as overflow.
  EXPECT_EQ(ServerLastCounter("последнего\n\t 18446744073709551615"), 18446744073709551615u);
  EXPECT_EQ(ServerLastCounter("последнего 18446744073709551616"), std::nullopt);
  EXPECT_EQ(ServerLastCounter("счётчик не больше последнего"), std::nullopt);
  // Only the phrase as written is recognised.
  EXPECT_EQ(ServerLastCounter("last 41"), std::nullopt);
  // An occurrence followed by something other than whitespace and digits is passed over, and the
  // later one yields 7.
  EXPECT_EQ(ServerLastCounter("последнего: последнего 7"), 7u);
  EXPECT_EQ(ServerLastCounter("последнего\v\f\r9"), 9u);
  // Anything but whitespace between the phrase and the digits gives none.
  EXPECT_EQ(ServerLastCounter("последнего x 8"), std::nullopt);

  // Long runs are read in one pass, whatever their length.
  const std::string phrase = "последнего";
  EXPECT_EQ(ServerLastCounter(phrase + std::string(200'000, ' ') + "41"), 41u);
  // 200,000 sevens overflow and give none, while leading zeros do not count toward overflow, so
  // the zeros followed by 5 read as 5.
  EXPECT_EQ(ServerLastCounter(phrase + " " + std::string(200'000, '7')), std::nullopt);
  EXPECT_EQ(ServerLastCounter(phrase + " " + std::string(200'000, '0') + "5"), 5u);
}

TEST(APIErrors, LongAnswersAreCutBeforeTheyAreRead) {
  // The detail is cut at a character boundary: "ё" takes two bytes.
  std::string detail = "a";
  for (int i = 0; i < 1000; ++i) detail += "ё";
  base::Json body = {{"error", std::string(5000, 'E')}, {"detail", detail}};
  auto e = ReadAPIError(401, body.dump(), {});
  // The code is cut to 1024 bytes. The detail is cut at a character boundary: "a" plus 511
  // two-byte characters is 1 + 1022 = 1023 bytes, since a 512th would pass 1024.
  EXPECT_EQ(e.Code, std::string(1024, 'E'));
  EXPECT_EQ(e.Detail.size(), 1023u);
  EXPECT_TRUE(e.Detail.ends_with("ё"));

  body = {{"error", "A_AUTH_COUNTER_REGRESSION"},
          {"detail", "последнего" + std::string(100'000, ' ') + "41"}};
  auto spaced = ReadAPIError(401, body.dump(), {});
  EXPECT_EQ(spaced.Code, "A_AUTH_COUNTER_REGRESSION");
  // The detail is cut before the counter is read: the phrase's 20 UTF-8 bytes plus 1004 blanks
  // fill 1024, so the digits fall outside.
  EXPECT_EQ(spaced.Detail, "последнего" + std::string(1024 - 20, ' '));
}

TEST(Roots, CatalogURLsThenTheBuiltInOneOnce) {
  struct Case {
    std::vector<std::string> catalog, want;
  };
  const Case cases[] = {
      {{}, {"https://api.orvane.test"}},
      {{"https://api.orvane.test"}, {"https://api.orvane.test"}},
      {{"https://a.test/", "https://b.test"},
       {"https://a.test/", "https://b.test", "https://api.orvane.test"}},
  };
  for (const auto& c : cases) {
    Config cfg;
    cfg.APIBase = "https://api.orvane.test";
    cfg.Endpoints = [&] { return APIEndpoints{c.catalog, {}}; };
    Client client(cfg);
    EXPECT_EQ(client.roots(), c.want);
  }
}

}  // namespace
}  // namespace orvane::hub
