/*
 * Exercises the Manager against a real FileStore in a temporary directory: first-start creation
 * and file modes, replacement of unusable files, counter stepping and resync, registration
 * changes, the fallback when the file lock cannot be made, refused writes, and several processes
 * drawing counters at once. The Fixture builds managers that share one state directory and
 * collects every log line, so tests can check what was logged.
 */
#include "identity/manager.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include <gtest/gtest.h>

#include "base/file.h"

namespace orvane::identity {
namespace {

struct Fixture {
  Fixture() {
    char pattern[] = "/tmp/orvane-identity-XXXXXX";
    // mkdtemp fills in the X's; the state subdirectory is not created here, so the first save must
    // create it.
    dir = ::mkdtemp(pattern);
  }
  ~Fixture() { std::filesystem::remove_all(dir); }

  // The lock defaults to the state directory; a path under a plain file can be passed to make the
  // lock impossible to create.
  Manager manager(std::filesystem::path lockPath = {}) {
    if (lockPath.empty()) lockPath = state() / "signing.lock";
    return Manager(
        std::make_shared<FileStore>(state() / "identity.bin"), lockfile::FileLock(lockPath),
        logx::Logger([this](logx::Level, std::string_view m) { lines.emplace_back(m); }));
  }
  std::filesystem::path state() const { return dir / "state"; }
  // Reads the identity file directly, bypassing the manager, to check what is actually on disk.
  base::Json stored() const { return base::Json::parse(*base::ReadFile(state() / "identity.bin")); }
  bool logged(std::string_view part) const {
    for (const auto& line : lines) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

  std::filesystem::path dir;
  std::vector<std::string> lines;
};

TEST(Manager, FirstStartStoresPrivateUnregisteredIdentity) {
  Fixture f;
  auto m = f.manager();
  auto id = m.Get();
  ASSERT_TRUE(id) << id.error().text();
  EXPECT_TRUE(id->valid());
  EXPECT_FALSE(id->Registered());
  // 44 is the standard base64 length of a 32-byte key: ceil(32 / 3) = 11 groups of 4 characters,
  // the last one padded with '='.
  EXPECT_EQ(id->APIPublicKeyBase64().size(), 44u);
  EXPECT_EQ(id->TunnelPublicKeyBase64().size(), 44u);

  struct stat st {};
  ASSERT_EQ(::stat(f.state().c_str(), &st), 0);
  // The store's save created the state directory with owner-only access.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((f.state() / "identity.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto json = f.stored();
  EXPECT_EQ(json["counter"], 0);
  // Empty registration fields are omitted from the JSON, not written as empty strings.
  EXPECT_FALSE(json.contains("device_id"));
  EXPECT_FALSE(json.contains("account_code"));
  EXPECT_TRUE(f.logged("no stored identity → generating keys"));

  // A second manager reads the same identity back.
  EXPECT_EQ(f.manager().Get()->api_seed, id->api_seed);
}

TEST(Manager, UnusableFileIsReplacedWhole) {
  // 32 bytes is a valid seed size and 31 is one short; the fill value 7 lets the check below
  // detect whether a stored seed was reused.
  const auto seed = base::Base64Encode(base::Bytes(32, 7));
  const auto shortSeed = base::Base64Encode(base::Bytes(31, 7));
  // In order: not JSON, an array instead of an object, a short seed, a short tunnel key, a seed
  // that is not base64, and a counter that is a string. Each must be replaced with fresh keys at
  // counter 0.
  const std::vector<std::string> cases = {
      "not json",
      "[]",
      R"({"api_seed":")" + shortSeed + R"(","tunnel_key":")" + seed + R"(","counter":9})",
      R"({"api_seed":")" + seed + R"(","tunnel_key":")" + shortSeed + R"(","counter":9})",
      R"({"api_seed":"!!!!","tunnel_key":")" + seed + R"(","counter":9})",
      R"({"api_seed":")" + seed + R"(","tunnel_key":")" + seed + R"(","counter":"nine"})",
  };
  for (const auto& content : cases) {
    // A fresh fixture for each case, so no case sees a file another case left behind.
    Fixture f;
    ASSERT_TRUE(base::WriteFileAtomic(f.state() / "identity.bin", content));
    auto m = f.manager();
    auto id = m.Get();
    ASSERT_TRUE(id) << content;
    EXPECT_TRUE(id->valid()) << content;
    // Even the last case, whose keys both have valid sizes, must not keep the stored seed; the
    // whole identity is replaced.
    EXPECT_NE(id->api_seed, base::Bytes(32, 7)) << content;
    EXPECT_EQ(id->counter, 0u) << content;
    // The log line carries the stored file's byte count, which here is content.size().
    EXPECT_TRUE(f.logged("stored identity is unusable (" + std::to_string(content.size()) +
                         " bytes) → replacing it whole"))
        << content;
    EXPECT_EQ(f.stored()["counter"], 0) << content;
  }
}

TEST(Manager, CounterStepsAndResyncNeverMovesBack) {
  Fixture f;
  auto m = f.manager();
  struct Case {
    std::uint64_t stored, serverLast, previous, now;
  };
  // Traces: stored 9, server 5 → stays 9, next 10; stored 17, server 41 → 41, next 42; stored 3,
  // server 3 → stays 3, next 4.
  for (auto c : {Case{9, 5, 9, 9}, Case{17, 41, 17, 41}, Case{3, 3, 3, 3}}) {
    std::uint64_t next = 0;
    ASSERT_TRUE(m.Locked([&](Manager::Held& held) -> base::Status {
      auto id = held.Load();
      auto j = base::Json(*id);
      j["counter"] = c.stored;
      // Writes the counter straight into the file while holding the lock, as another process
      // would; this works because each Held call reloads from the store.
      EXPECT_TRUE(base::WriteFileAtomic(f.state() / "identity.bin", j.dump()));
      auto resync = held.ResyncCounter(c.serverLast);
      EXPECT_TRUE(resync);
      EXPECT_EQ(resync->previous, c.previous);
      EXPECT_EQ(resync->now, c.now);
      next = *held.NextCounter();
      return {};
    }));
    // NextCounter both returns and stores the resynced value plus one.
    EXPECT_EQ(next, c.now + 1);
    EXPECT_EQ(f.stored()["counter"], c.now + 1);
  }
  EXPECT_TRUE(f.logged("signing counter resync: was=17 server_last=41 now=41"));
}

TEST(Manager, RegistrationForgetAndReset) {
  Fixture f;
  auto m = f.manager();
  auto first = *m.Get();
  ASSERT_TRUE(m.SetRegistration("dev-123456789012", "ACC-1"));
  // The empty account code keeps ACC-1 from the previous call.
  ASSERT_TRUE(m.SetRegistration("dev-123456789012", ""));
  EXPECT_EQ(m.DeviceID(), "dev-123456789012");
  EXPECT_EQ(f.stored()["account_code"], "ACC-1");
  EXPECT_TRUE(f.logged("registered: device_id=dev-123456… account_code=present"));

  // Draws one counter, so the forget step below can show that counter 1 survives.
  ASSERT_TRUE(m.Locked([](Manager::Held& held) -> base::Status {
    if (auto next = held.NextCounter(); !next) return base::fail(next.error());
    return {};
  }));
  ASSERT_TRUE(m.ForgetRegistration());
  auto forgotten = *m.Get();
  EXPECT_EQ(forgotten.device_id, "");
  EXPECT_EQ(m.DeviceID(), "");
  EXPECT_EQ(forgotten.api_seed, first.api_seed);
  EXPECT_EQ(forgotten.account_code, "ACC-1");
  EXPECT_EQ(forgotten.counter, 1u);

  ASSERT_TRUE(m.SetRegistration("dev-2", ""));
  // The reason text only reaches the log; the registration, account code and counter are dropped
  // regardless.
  ASSERT_TRUE(m.Reset("409 A_DEVICE_CONFLICT"));
  auto reset = *m.Get();
  EXPECT_NE(reset.api_seed, first.api_seed);
  EXPECT_NE(reset.tunnel_key, first.tunnel_key);
  EXPECT_EQ(reset.device_id, "");
  EXPECT_EQ(reset.account_code, "");
  EXPECT_EQ(reset.counter, 0u);
  EXPECT_EQ(m.DeviceID(), "");
  EXPECT_TRUE(f.logged("identity reset (409 A_DEVICE_CONFLICT) → new keys, new registration"));
}

TEST(Manager, SignsWithoutTheFileLockWhenItCannotBeCreated) {
  Fixture f;
  ASSERT_TRUE(base::WriteFileAtomic(f.dir / "plain-file", "x"));
  // A lock path under a regular file cannot be created, so Locked falls back to the mutex alone
  // and NextCounter still returns 1.
  auto m = f.manager(f.dir / "plain-file" / "signing.lock");
  std::uint64_t counter = 0;
  ASSERT_TRUE(m.Locked([&](Manager::Held& held) -> base::Status {
    auto next = held.NextCounter();
    if (!next) return base::fail(next.error());
    counter = *next;
    return {};
  }));
  EXPECT_EQ(counter, 1u);
  EXPECT_TRUE(f.logged("signing lock unavailable"));
}

// A store that reads but refuses every write.
class ReadOnlyStore : public SecretStore {
 public:
  // Load returns the same bytes on every call, and every Save fails with "disk full".
  explicit ReadOnlyStore(std::string bytes) : bytes_(std::move(bytes)) {}
  base::Result<std::string> Load() const override { return bytes_; }
  base::Status Save(const std::string&) override { return base::fail("disk full"); }

 private:
  std::string bytes_;
};

TEST(Manager, UnstoredCounterIsRefusedAndStoreErrorsAreNamed) {
  Fixture f;
  auto id = Identity::generate();
  // With 4 stored, NextCounter tries 5. The save fails, so the error is wrapped three times and
  // the log names 5.
  id.counter = 4;
  std::vector<std::string> lines;
  Manager m(std::make_shared<ReadOnlyStore>(base::Json(id).dump()),
            lockfile::FileLock(f.dir / "signing.lock"),
            logx::Logger([&](logx::Level, std::string_view l) { lines.emplace_back(l); }));
  base::Result<std::uint64_t> next = 0;
  (void)m.Locked([&](Manager::Held& held) -> base::Status {
    next = held.NextCounter();
    return {};
  });
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error().text(),
            "identity: counter not persisted: identity: store not writable: disk full");
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("signing counter 5 could not be persisted"), std::string::npos);

  // The store path lies under what becomes a plain file. The constructor does not touch the store,
  // so the file can be written afterwards. Reading then fails with something other than NotFound,
  // which must be reported as unreadable rather than replaced.
  Manager broken(std::make_shared<FileStore>(f.dir / "plain" / "identity.bin"),
                 lockfile::FileLock(f.dir / "signing.lock"), logx::Logger());
  ASSERT_TRUE(base::WriteFileAtomic(f.dir / "plain", "x"));
  auto got = broken.Get();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().text().starts_with("identity: store unreadable: "));
}

// Processes that share the state directory take counters one at a time, so
// no counter is ever handed out twice.
TEST(Manager, ProcessesSigningAtOnceNeverShareACounter) {
  Fixture f;
  // Stores one identity before forking, so every child loads the same identity starting at counter
  // 0.
  ASSERT_TRUE(f.manager().Get());
  constexpr int kProcesses = 3;
  constexpr int kSteps = 150;
  // Each child writes every counter as one 8-byte write; a pipe write that small is atomic, so
  // values from different children never interleave.
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(out[0]);
      // Each child has its own Manager and mutex, so only the file lock keeps the processes apart.
      auto m = f.manager();
      for (int i = 0; i < kSteps; ++i) {
        (void)m.Locked([&](Manager::Held& held) -> base::Status {
          auto next = held.NextCounter();
          // A failed draw is reported as 0, which the zero count below catches.
          std::uint64_t value = next ? *next : 0;
          (void)!::write(out[1], &value, sizeof value);
          return {};
        });
      }
      ::_exit(0);
    }
    children.push_back(child);
  }
  ::close(out[1]);
  // The reads end once every child has exited, because the parent closed its own write end.
  std::multiset<std::uint64_t> seen;
  std::uint64_t value = 0;
  while (::read(out[0], &value, sizeof value) == sizeof value) seen.insert(value);
  ::close(out[0]);
  for (pid_t child : children) ::waitpid(child, nullptr, 0);

  // 3 × 150 = 450 values, none zero and all distinct, with 450 stored at the end: the counters
  // handed out are exactly 1 to 450.
  ASSERT_EQ(seen.size(), size_t{kProcesses * kSteps});
  EXPECT_EQ(seen.count(0), 0u);
  EXPECT_EQ(std::set<std::uint64_t>(seen.begin(), seen.end()).size(), seen.size());
  EXPECT_EQ(f.stored()["counter"], kProcesses * kSteps);
}

}  // namespace
}  // namespace orvane::identity
