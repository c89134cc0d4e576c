/*
 * Tests drive Recorder against a real Buffer in a temporary directory per test, with FakeAPI
 * standing in for the uploader. FakeAPI stores every accepted batch under one mutex, counts
 * concurrent uploads, can hold uploads until released and can refuse one batch by its index.
 * Recording tests read the buffer file back as JSON; flush tests check batch sizes and ids, that
 * each line arrives exactly once, and what the file keeps afterwards. The concurrency tests hold
 * the first upload and use waitForUpload so that a second Flush is started while the first one
 * owns the slot.
 */
#include "telemetry/recorder.h"

#include <condition_variable>
#include <map>
#include <set>
#include <thread>

#include "telemetry/test_fixture.h"

namespace orvane::telemetry {
namespace {

// 1750000000123 ms after the epoch, which the recorder turns into a ts of 1750000000.123.
const SystemTime kNow{std::chrono::milliseconds(1750000000123)};

// Stands in for the API: keeps every batch, refuses the batch numbered
// `refuseBatch`, and can hold an upload until released.
class FakeAPI {
 public:
  // The uploader captures this, so the FakeAPI has to outlive every Recorder built with it.
  Uploader uploader() {
    return [this](const base::Context&, const std::string& batchID,
                  const std::vector<std::string>& lines) -> base::Result<std::int64_t> {
      std::unique_lock lock(mu_);
      ++inFlight_;
      // Counted before waiting on holding_, so two overlapping uploads would push maxInFlight_ to
      // 2.
      maxInFlight_ = std::max(maxInFlight_, inFlight_);
      // Lets waitForUpload see that an upload has reached the fake.
      changed_.notify_all();
      // A held upload waits here with mu_ released, so the test can still query and release the
      // fake.
      changed_.wait(lock, [&] { return !holding_; });
      --inFlight_;
      // Compared with the number of batches accepted so far: with refuseBatch 1 the first batch is
      // stored and the second refused, and since the count then stays at 1, every later upload is
      // refused until refuseBatch changes.
      if (static_cast<int>(batches_.size()) == refuseBatch) return base::fail("HTTP 503");
      batches_.push_back({batchID, lines});
      return static_cast<std::int64_t>(lines.size());
    };
  }

  void hold() { setHolding(true); }
  void release() { setHolding(false); }
  // Returns once some upload is inside the uploader, which means that flush already owns the slot.
  void waitForUpload() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return inFlight_ > 0; });
  }

  std::vector<std::size_t> sizes() {
    std::lock_guard lock(mu_);
    std::vector<std::size_t> sizes;
    for (const auto& [id, lines] : batches_) sizes.push_back(lines.size());
    return sizes;
  }
  // How often each line arrived.
  std::map<std::string, int> arrivals() {
    // Keyed by full line text, so a map of 1200 entries all counting 1 means each record was sent
    // exactly once.
    std::lock_guard lock(mu_);
    std::map<std::string, int> count;
    for (const auto& [id, lines] : batches_) {
      for (const auto& line : lines) ++count[line];
    }
    return count;
  }
  std::vector<std::string> batchIDs() {
    std::lock_guard lock(mu_);
    std::vector<std::string> ids;
    for (const auto& [id, lines] : batches_) ids.push_back(id);
    return ids;
  }
  int maxInFlight() {
    std::lock_guard lock(mu_);
    return maxInFlight_;
  }

  // -1 never equals a batch count, so nothing is refused.
  int refuseBatch = -1;

 private:
  void setHolding(bool holding) {
    std::lock_guard lock(mu_);
    holding_ = holding;
    changed_.notify_all();
  }

  // Guards every field below.
  std::mutex mu_;
  std::condition_variable changed_;
  bool holding_ = false;
  int inFlight_ = 0;
  int maxInFlight_ = 0;
  std::vector<std::pair<std::string, std::vector<std::string>>> batches_;
};

class RecorderTest : public TelemetryTest {
 protected:
  // Each call builds a new Recorder over the same dir_, so lines written by fill or by earlier
  // recorders are visible to it; IncludeAllNetworks reads includeAll_ each time a record is made.
  Recorder recorder(Uploader upload = {}) {
    return Recorder(Buffer(dir_, log()),
                    RecorderOptions{.AppVersion = "1.4.0",
                                    .OS = "Debian 12",
                                    .Now = [] { return kNow; },
                                    .Log = log(),
                                    .IncludeAllNetworks = [this] { return includeAll_; },
                                    .Upload = std::move(upload)});
  }

  std::vector<base::Json> recordsInFile() {
    std::vector<base::Json> records;
    // Reads through a separate Buffer on the same directory and parses each line as JSON.
    for (const auto& line : Buffer(dir_, {}).Take(kMaxLines)) {
      records.push_back(base::Json::parse(line));
    }
    return records;
  }

  bool includeAll_ = true;
  FakeAPI api_;
};

TEST_F(RecorderTest, AttemptIsCompletedBufferedAndLogged) {
  auto rec = recorder();
  auto done = rec.Attempt(AttemptRecord{.AttemptID = "0123456789abcdef",
                                        .Path = "wg",
                                        .PathChoiceReason = "probe_pick",
                                        .Outcome = "N_ALL_UDP_EXHAUSTED",
                                        .Stage = "probe",
                                        .ErrorText = "no \"answer\"",
                                        .KillSwitch = true});
  EXPECT_TRUE(done.LineID.starts_with("l-"));
  // The fixed clock, not the wall clock.
  EXPECT_EQ(done.TS, 1750000000.123);
  EXPECT_EQ(done.AppVersion, "1.4.0");
  EXPECT_EQ(done.OS, "Debian 12");
  auto records = recordsInFile();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], base::Json(done));
  // Without ladder steps the trace is serialised as an empty array, which also gives trace=0 in
  // the log line.
  EXPECT_EQ(records[0]["ladder_trace"], base::Json::array());
  // The expected text shows the id cut after ten characters and the error quoted with its inner
  // quotes escaped.
  EXPECT_TRUE(logged(logx::kInfo,
                     "attempt 0123456789… outcome=N_ALL_UDP_EXHAUSTED path=wg reason=probe_pick "
                     "stage=probe error=\"no \\\"answer\\\"\" trace=0"));

  // A record that already has its identity keeps it.
  auto again = rec.Attempt(AttemptRecord{.LineID = "l-kept", .TS = 12.5});
  EXPECT_EQ(again.LineID, "l-kept");
  EXPECT_EQ(again.TS, 12.5);
}

TEST_F(RecorderTest, LifecycleMemAndLogRecordsLandInTheFile) {
  auto rec = recorder();
  // Uptime -1 and empty strings: the first record must show session_uptime_sec and started_by as
  // null and no session_id at all.
  rec.Lifecycle("tunnel-start", "", "", "", -1);
  // Changed between calls to show the flag is read at each record, not once at construction.
  includeAll_ = false;
  rec.Lifecycle("counter-resync", "app", "was=3", "s-1", 42);
  rec.Mem(10, 20, 60, 30, 40, "s-1");
  rec.Logf("wg_catalog_ok", {{"version", "7"}});

  auto r = recordsInFile();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0]["session_uptime_sec"], nullptr);
  EXPECT_EQ(r[0]["started_by"], nullptr);
  EXPECT_FALSE(r[0].contains("session_id"));
  EXPECT_EQ(r[0]["include_all_networks"], true);
  EXPECT_EQ(r[1]["session_uptime_sec"], 42);
  EXPECT_EQ(r[1]["session_id"], "s-1");
  EXPECT_EQ(r[1]["include_all_networks"], false);
  EXPECT_EQ(r[2]["kind"], "mem");
  EXPECT_EQ(r[2]["rx_bytes"], 30);
  EXPECT_EQ(r[2]["app_version"], "1.4.0");
  EXPECT_EQ(r[3]["kind"], "log");
  EXPECT_EQ(r[3]["params"], base::Json({{"version", "7"}}));
  // Every kind of record is stamped from the same fixed clock.
  for (const auto& record : r) EXPECT_EQ(record["ts"], 1750000000.123);
  EXPECT_TRUE(logged(logx::kInfo,
                     "lifecycle counter-resync started_by=app reason=\"was=3\" session=s-1 "
                     "include_all_networks=false"));
}

TEST_F(RecorderTest, FlushSendsBatchesUntilOneIsShort) {
  struct Case {
    int buffered;
    std::vector<std::size_t> batches;
    std::size_t sent;
  };
  // 499 gives one short batch, 1000 two full batches followed by an empty Take, 1200 two full and
  // one of 200.
  const Case cases[] = {
      {0, {}, 0},
      {499, {499}, 499},
      {1000, {500, 500}, 1000},
      {1200, {500, 500, 200}, 1200},
      {2100, {500, 500, 500, 500}, 2000},  // the oldest 100 are dropped first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.buffered);
    // A new fake per case so sizes and ids count only this case; fill replaces the file each time.
    FakeAPI api;
    fill(records(0, c.buffered));
    auto result = recorder(api.uploader()).Flush(base::Context::background());
    EXPECT_EQ(result.Sent, c.sent);
    EXPECT_FALSE(result.Error);
    EXPECT_EQ(api.sizes(), c.batches);
    // The file is empty afterwards in every case, the 2100 one included.
    EXPECT_EQ(content(), "");
    auto ids = api.batchIDs();
    for (const auto& id : ids) EXPECT_TRUE(id.starts_with("b-")) << id;
    // A set as large as the id list means no two batches shared an id.
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  }
}

TEST_F(RecorderTest, RefusedUploadKeepsItsLinesForTheNextFlush) {
  fill(records(0, 1200));
  // The second batch is refused, so the first flush sends 500 and stops.
  api_.refuseBatch = 1;
  auto rec = recorder(api_.uploader());
  auto first = rec.Flush(base::Context::background());
  EXPECT_EQ(first.Sent, 500u);
  ASSERT_TRUE(first.Error);
  EXPECT_EQ(first.Error->text(), "HTTP 503");
  EXPECT_TRUE(logged(logx::kWarn, "telemetry upload failed, 500 lines stay buffered: HTTP 503"));
  // The refused lines, records 500 to 1199, stay in their original order.
  EXPECT_EQ(content(), records(500, 700));

  // The refused batch was never stored by the fake, so after the retry each line must appear
  // exactly once.
  api_.refuseBatch = -1;
  auto second = rec.Flush(base::Context::background());
  EXPECT_EQ(second.Sent, 700u);
  for (const auto& [line, times] : api_.arrivals()) EXPECT_EQ(times, 1) << line;
  EXPECT_EQ(api_.arrivals().size(), 1200u);
}

// The upload runs without the file lock: a record written while a batch is
// on its way stays buffered for the next flush.
TEST_F(RecorderTest, RecordsWrittenDuringAnUploadStayForTheNextFlush) {
  fill(records(0, 3));
  // Set after construction because the uploader lambda is built before rec exists; it records
  // through the same Recorder mid-upload.
  Recorder* self = nullptr;
  auto rec = recorder([&](const base::Context&, const std::string&,
                          const std::vector<std::string>& lines) -> base::Result<std::int64_t> {
    self->Logf("during_upload", {});
    return static_cast<std::int64_t>(lines.size());
  });
  self = &rec;
  EXPECT_EQ(rec.Flush(base::Context::background()).Sent, 3u);
  auto left = recordsInFile();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["name"], "during_upload");
}

TEST_F(RecorderTest, GarbageLineIsGoneAfterAFlush) {
  // The unparseable line is not counted in Sent, yet the file is empty after the flush.
  fill(records(0, 2) + "not a record\n" + records(2, 1));
  auto result = recorder(api_.uploader()).Flush(base::Context::background());
  EXPECT_EQ(result.Sent, 3u);
  EXPECT_EQ(content(), "");
}

TEST_F(RecorderTest, WithoutAnUploaderNothingIsTouched) {
  fill(records(0, 3));
  EXPECT_EQ(recorder().Flush(base::Context::background()).Sent, 0u);
  // The file stays byte for byte as filled.
  EXPECT_EQ(content(), records(0, 3));
}

TEST_F(RecorderTest, FlushesAtOnceSendEachLineOnce) {
  fill(records(0, 1200));
  auto rec = recorder(api_.uploader());
  // The first upload of flush a blocks inside the fake, keeping a's slot taken.
  api_.hold();
  FlushResult first, second;
  std::jthread a([&] { first = rec.Flush(base::Context::background()); });
  // Ensures a owns the slot before b starts.
  api_.waitForUpload();
  std::jthread b([&] { second = rec.Flush(base::Context::background()); });
  // Give the second flush every chance to reach the buffer before the first
  // one's batch is released; it must wait for its turn instead.
  for (int i = 0; i < 100; ++i) std::this_thread::yield();
  api_.release();
  a.join();
  b.join();
  // A maximum of 1 shows b never uploaded while a's batch was out.
  EXPECT_EQ(api_.maxInFlight(), 1);
  // How the lines split between the two flushes depends on timing, so only the sum is checked.
  EXPECT_EQ(first.Sent + second.Sent, 1200u);
  EXPECT_EQ(api_.arrivals().size(), 1200u);
  for (const auto& [line, times] : api_.arrivals()) EXPECT_EQ(times, 1) << line;
}

TEST_F(RecorderTest, AWaitingFlushGivesUpWithItsContext) {
  fill(records(0, 10));
  auto rec = recorder(api_.uploader());
  api_.hold();
  std::jthread a([&] { rec.Flush(base::Context::background()); });
  api_.waitForUpload();

  auto cancelled = base::Context::background().withCancel();
  // Seeded with 99 so a 0 proves Flush returned its own result.
  FlushResult waited{.Sent = 99};
  std::jthread b([&] { waited = rec.Flush(cancelled); });
  // Cancelling wakes b through the callback enterFlush registered, while a still holds its upload.
  cancelled.cancel();
  b.join();  // returns while the first upload is still held
  EXPECT_EQ(waited.Sent, 0u);
  EXPECT_FALSE(waited.Error);

  // The slot is still held, so this flush waits until the 1 ms deadline passes and gives up.
  auto expired = base::Context::background().withTimeout(std::chrono::milliseconds(1));
  EXPECT_EQ(rec.Flush(expired).Sent, 0u);

  api_.release();
  a.join();
  EXPECT_EQ(api_.maxInFlight(), 1);
  // Only flush a uploaded, so exactly its 10 lines arrived.
  EXPECT_EQ(api_.arrivals().size(), 10u);
}

}  // namespace
}  // namespace orvane::telemetry
