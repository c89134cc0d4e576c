#include "wireguard/ordered_stage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace orvane::wireguard {
namespace {

using namespace std::chrono_literals;

// A packet of a batch: the peer it goes to and its place among that peer's.
struct Item {
  int peer = 0;
  std::uint64_t sequence = 0;
  std::uint64_t sealed = 0;  // written by the part that handles the item
};

// What a slot carries: the batch's number and its items, filled by the
// submitting thread, worked on by the parts, read by the release.
struct Slot {
  std::uint64_t batch = 0;
  std::vector<Item> items;
};

// Submits `batches` batches of up to `maxItems` items spread over `peers`
// peers through a stage on `pool`, the parts sleeping at random; returns the
// items in the order the release saw them and checks as it goes that each
// slot reaches the release whole and in turn.
struct StageRun {
  int workers;
  std::size_t depth;
  int batches;
  std::size_t maxItems;
  int peers;
};

std::vector<Item> runBatches(const StageRun& run, bool closeAtOnce) {
  std::unique_ptr<WorkerPool> pool;
  if (run.workers > 1) pool = std::make_unique<WorkerPool>(run.workers);
  std::vector<Slot> slots(pool ? std::max<std::size_t>(run.depth, 1) : 1);
  std::vector<Item> released;
  std::uint64_t nextRelease = 0;
  std::atomic<int> partsRun{0};

  OrderedStage stage(
      pool.get(), run.depth,
      [&](std::size_t slot, std::size_t part, std::size_t parts, std::size_t worker) {
        EXPECT_LT(worker, pool ? pool->Size() : 1);
        auto& items = slots[slot].items;
        thread_local std::mt19937 delays(std::random_device{}());
        for (std::size_t i = items.size() * part / parts; i < items.size() * (part + 1) / parts;
             ++i) {
          EXPECT_EQ(items[i].sealed, 0u) << "an item handled twice";
          items[i].sealed = slots[slot].batch * 1000 + i + 1;
        }
        if (delays() % 3 == 0)
          std::this_thread::sleep_for(std::chrono::microseconds(delays() % 300));
        ++partsRun;
      },
      [&](std::size_t slot) {
        // Only the release touches these, on its one thread.
        EXPECT_EQ(slots[slot].batch, nextRelease) << "a batch released out of turn";
        ++nextRelease;
        for (std::size_t i = 0; i < slots[slot].items.size(); ++i) {
          EXPECT_EQ(slots[slot].items[i].sealed, slots[slot].batch * 1000 + i + 1)
              << "an item released before its part ran";
          released.push_back(slots[slot].items[i]);
        }
      });

  std::mt19937 random(7);
  std::vector<std::uint64_t> nextSequence(run.peers, 0);
  std::size_t submittedParts = 0;
  for (int b = 0; b < run.batches; ++b) {
    auto slot = stage.Acquire();
    slots[slot].batch = b;
    slots[slot].items.clear();
    std::size_t count = random() % (run.maxItems + 1);  // empty batches too
    for (std::size_t i = 0; i < count; ++i) {
      int peer = static_cast<int>(random() % run.peers);
      slots[slot].items.push_back({peer, nextSequence[peer]++, 0});
    }
    std::size_t parts = std::min(count, stage.Workers());
    submittedParts += parts;
    stage.Submit(slot, parts);
  }
  if (!closeAtOnce) stage.Drain();
  stage.Close();
  if (pool) pool->Stop();
  EXPECT_EQ(nextRelease, static_cast<std::uint64_t>(run.batches)) << "batches lost";
  EXPECT_EQ(partsRun.load(), static_cast<int>(submittedParts));
  std::uint64_t total = 0;
  for (auto n : nextSequence) total += n;
  EXPECT_EQ(released.size(), total) << "items lost";
  return released;
}

TEST(OrderedStage, EachPeersItemsLeaveInTheOrderTheyCame) {
  const StageRun runs[] = {
      {.workers = 1, .depth = 3, .batches = 200, .maxItems = 16, .peers = 3},
      {.workers = 2, .depth = 3, .batches = 500, .maxItems = 64, .peers = 4},
      {.workers = 4, .depth = 2, .batches = 500, .maxItems = 64, .peers = 1},
      {.workers = 8, .depth = 8, .batches = 1000, .maxItems = 7, .peers = 16},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(::testing::Message() << run.workers << " workers, depth " << run.depth);
    auto released = runBatches(run, false);
    std::map<int, std::uint64_t> expected;
    for (const auto& item : released) {
      ASSERT_EQ(item.sequence, expected[item.peer]++) << "peer " << item.peer << " out of order";
    }
  }
}

TEST(OrderedStage, CloseReleasesEverythingInFlightBeforeTheWorkersEnd) {
  // Closed right after the last submit, with parts still sleeping on the
  // workers: every batch is still released, once, in order.
  for (int workers : {2, 3, 6}) {
    SCOPED_TRACE(::testing::Message() << workers << " workers");
    auto released = runBatches({workers, 4, 300, 32, 2}, true);
    std::map<int, std::uint64_t> expected;
    for (const auto& item : released) ASSERT_EQ(item.sequence, expected[item.peer]++);
  }
}

TEST(OrderedStage, WithoutAPoolSubmitRunsEverythingOnTheCallingThread) {
  const auto caller = std::this_thread::get_id();
  std::vector<std::string> seen;
  OrderedStage stage(
      nullptr, 5,
      [&](std::size_t slot, std::size_t part, std::size_t parts, std::size_t worker) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        seen.push_back("part " + std::to_string(slot) + std::to_string(part) +
                       std::to_string(parts) + std::to_string(worker));
      },
      [&](std::size_t slot) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        seen.push_back("release " + std::to_string(slot));
      });
  EXPECT_EQ(stage.Depth(), 1u);
  EXPECT_EQ(stage.Workers(), 1u);
  stage.Submit(stage.Acquire(), 2);
  stage.Submit(stage.Acquire(), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"part 0020", "part 0120", "release 0", "release 0"}));
}

TEST(WorkerPool, SizedByTheSettingOrElseTheMachine) {
  EXPECT_EQ(WorkersFor(3), 3u);
  EXPECT_EQ(WorkersFor(1), 1u);
  EXPECT_EQ(WorkersFor(0), std::max(1u, std::thread::hardware_concurrency()));
  EXPECT_EQ(WorkersFor(-2), WorkersFor(0));
}

}  // namespace
}  // namespace orvane::wireguard
