/*
 * Exercises Store against a fresh temporary directory, with envelopes sealed by the lab sealing
 * root at a clock the test controls through now_. Each call to store() builds a new Store over the
 * same directory, standing in for a restart, and every log line it emits is captured in lines_ so
 * tests can check levels and text. The cases cover the round trip, rollback, undecodable metadata,
 * expiry on load and on apply, bad payloads, tampering and a failed write.
 */
#include "catalog/store.h"

#include <sys/stat.h>

#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/file.h"
#include "contract/envelope.h"
#include "seal/sealing.h"

namespace orvane::catalog {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kStart = 1750000000;
constexpr std::int64_t kHour = 3600;

const char* kDocument = R"({"fmt":"catalog/1","network_id":"orvane","version":1,
  "api":{"base_urls":["https://api.lab.test"],"addresses":["192.0.2.10:443"]},
  "nodes":[{"id":"de-1","country_iso":"de",
            "entry_points":[{"address":"10.0.0.1","port":51820}]}]})";

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvane-store-XXXXXX";
    // mkdtemp rewrites the X's in place to name the created directory.
    dir_ = ::mkdtemp(pattern);
    auto root = lab::SealingRoot();
    ASSERT_TRUE(root) << root.error().text();
    roots_ = {*root};
  }
  void TearDown() override { fs::remove_all(dir_); }

  Store store() {
    return Store(
        dir_, "orvane", roots_, logx::Logger([this](logx::Level level, std::string_view line) {
          lines_.emplace_back(level, std::string(line));
        }),
        [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(now_)); });
  }

  // An envelope sealed at the current time.
  std::string seal(std::int64_t version, std::int64_t expiresAt,
                   std::string_view document = kDocument) {
    auto envelope =
        lab::Seal(document, {"--now", std::to_string(now_), "--version", std::to_string(version),
                             "--expires-at", std::to_string(expiresAt)});
    EXPECT_TRUE(envelope) << envelope.error().text();
    return envelope.value_or("");
  }

  std::string file(const char* name) const { return base::ReadFile(dir_ / name).value_or(""); }

  bool logged(logx::Level level, std::string_view text) const {
    for (const auto& [l, line] : lines_) {
      if (l == level && line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  fs::path dir_;
  std::vector<base::Bytes> roots_;
  std::int64_t now_ = kStart;
  std::vector<std::pair<logx::Level, std::string>> lines_;
};

TEST_F(StoreTest, NothingOnDiskLoadsNothingSilently) {
  EXPECT_FALSE(store().Load());
  EXPECT_TRUE(lines_.empty());
}

TEST_F(StoreTest, AppliedCatalogComesBackAfterARestart) {
  auto envelope = seal(5, kStart + 48 * kHour);
  auto applied = store().Apply(envelope, "\"v5\"");
  ASSERT_TRUE(applied) << applied.error().text();
  EXPECT_EQ(applied->Version, 5);
  EXPECT_TRUE(logged(logx::kInfo, "catalog v5 applied: 1 nodes, expires in 48h, etag=\"v5\""));

  EXPECT_EQ(file("catalog.sealed.json"), envelope);
  EXPECT_EQ(base::parseJson(file("catalog.meta.json")).value(),
            base::Json({{"etag", "\"v5\""}, {"last_seen", 5}}));
  for (const auto& entry : fs::directory_iterator(dir_)) {
    struct stat st {};
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    // Only the permission bits are compared, against the owner-only mode Apply writes.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << entry.path();
  }
  // Exactly the two files, so no temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);

  now_ += kHour;
  auto loaded = store().Load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->ETag, "\"v5\"");
  EXPECT_FALSE(loaded->Expired);
  EXPECT_EQ(loaded->Catalog.Version, 5);
  EXPECT_EQ(loaded->Catalog.Nodes.at(0).ID, "de-1");
}

TEST_F(StoreTest, TheRollbackFloorOnlyRises) {
  auto s = store();
  ASSERT_TRUE(s.Apply(seal(9, kStart + kHour), "nine"));
  auto sealed = file("catalog.sealed.json");
  auto meta = file("catalog.meta.json");

  auto older = s.Apply(seal(7, kStart + kHour), "seven");
  ASSERT_FALSE(older);
  EXPECT_NE(older.error().as<NotNewer>(), nullptr);
  EXPECT_EQ(older.error().text(), "catalog: not newer than the cached one");
  EXPECT_TRUE(
      logged(logx::kInfo, "response not applied: catalog rollback: v7 is below last seen v9"));
  EXPECT_EQ(file("catalog.sealed.json"), sealed);
  EXPECT_EQ(file("catalog.meta.json"), meta);

  // The same version again is no rollback; it is stored anew with its tag.
  now_ += 60;
  auto again = seal(9, kStart + 2 * kHour);
  ASSERT_TRUE(s.Apply(again, "nine-again"));
  EXPECT_EQ(file("catalog.sealed.json"), again);
  EXPECT_EQ(store().Load()->ETag, "nine-again");
}

TEST_F(StoreTest, AMetadataFileThatDoesNotDecodeLowersNoGuard) {
  // Undecodable metadata reads as floor 0, so the first Apply succeeds.
  ASSERT_TRUE(base::WriteFileAtomic(dir_ / "catalog.meta.json", "{not json"));
  ASSERT_TRUE(store().Apply(seal(1, kStart + kHour), "one"));
  // A string last_seen also reads as floor 0, letting version 2 in after version 1.
  ASSERT_TRUE(base::WriteFileAtomic(dir_ / "catalog.meta.json", R"({"last_seen":"9"})"));
  ASSERT_TRUE(store().Apply(seal(2, kStart + kHour), "two"));
}

TEST_F(StoreTest, AnExpiredCatalogIsKeptForTheAPIAddressesOnly) {
  ASSERT_TRUE(store().Apply(seal(3, kStart + kHour), "three"));
  // The catalog expired at kStart + 1h, so two hours later it is 7200s past expiry.
  now_ = kStart + 3 * kHour;

  auto loaded = store().Load();
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->Expired);
  EXPECT_EQ(loaded->Catalog.API.Addresses, std::vector<std::string>{"192.0.2.10:443"});
  EXPECT_TRUE(
      logged(logx::kWarn, "cached catalog v3 expired 7200s ago → usable for API addresses only"));
}

TEST_F(StoreTest, AFreshCatalogThatHasExpiredIsNotStored) {
  // An expiry one second before now is refused as expired, not as a rollback.
  auto applied = store().Apply(seal(4, kStart - 1), "four");
  ASSERT_FALSE(applied);
  const auto* refusal = applied.error().as<contract::CatalogError>();
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->Reason, "expired");
  EXPECT_TRUE(
      logged(logx::kError, "W2V-174: catalog rejected: catalog expired: v4 expired 1s ago"));
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(StoreTest, APayloadThatDoesNotParseIsNotStored) {
  auto envelope =
      seal(4, kStart + kHour, R"({"fmt":"catalog/1","network_id":"orvane","nodes":[{"id":7}]})");
  auto applied = store().Apply(envelope, "four");
  ASSERT_FALSE(applied);
  // The parse error passes through Apply unchanged.
  EXPECT_TRUE(applied.error().text().starts_with("catalog: payload does not decode: "));
  EXPECT_TRUE(fs::is_empty(dir_));

  // Found on disk it is ignored the same way.
  ASSERT_TRUE(base::WriteFileAtomic(dir_ / "catalog.sealed.json", envelope));
  EXPECT_FALSE(store().Load());
  EXPECT_TRUE(
      logged(logx::kWarn, "cached catalog does not parse (catalog: payload does not decode"));
}

TEST_F(StoreTest, AFileTamperedOnDiskIsRefusedAndLeftInPlace) {
  ASSERT_TRUE(store().Apply(seal(6, kStart + kHour), "six"));
  // Another payload under the old signatures: version 60 instead of 6.
  auto envelope = base::parseJson(file("catalog.sealed.json")).value();
  auto payload = base::Base64Decode(envelope["payload"].get<std::string>()).value();
  std::string text(payload.begin(), payload.end());
  // Replaces the 11 characters of "version":6 so the payload no longer matches the envelope's
  // signatures.
  text.replace(text.find("\"version\":6"), 11, "\"version\":60");
  envelope["payload"] =
      base::Base64Encode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  auto tampered = envelope.dump();
  ASSERT_TRUE(base::WriteFileAtomic(dir_ / "catalog.sealed.json", tampered));

  EXPECT_FALSE(store().Load());
  EXPECT_TRUE(logged(logx::kWarn,
                     "cached catalog does not verify (catalog signature: payload "
                     "signature not verified) → ignoring it"));
  EXPECT_EQ(file("catalog.sealed.json"), tampered);
  // A failed verification neither removes nor rewrites either file.
  EXPECT_FALSE(file("catalog.meta.json").empty());
}

TEST_F(StoreTest, AFailedWriteLeavesThePreviousFilesAndNoTemporary) {
  ASSERT_TRUE(store().Apply(seal(1, kStart + kHour), "one"));
  auto meta = file("catalog.meta.json");
  // A directory in the envelope's place makes its rename fail.
  fs::remove(dir_ / "catalog.sealed.json");
  // A non-empty directory under the envelope's name makes the atomic rename fail.
  fs::create_directories(dir_ / "catalog.sealed.json" / "in-the-way");

  auto applied = store().Apply(seal(2, kStart + kHour), "two");
  ASSERT_FALSE(applied);
  EXPECT_EQ(file("catalog.meta.json"), meta);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    names.push_back(entry.path().filename());
  }
  std::ranges::sort(names);
  // Only the two names remain: the metadata untouched and the blocking directory, with no
  // temporary left.
  EXPECT_EQ(names, (std::vector<std::string>{"catalog.meta.json", "catalog.sealed.json"}));
}

}  // namespace
}  // namespace orvane::catalog
