/*
 * Tests UdpBind over loopback: a batch of datagrams sent and read back whole and in order, a
 * socket mark that is applied when the socket is opened and kept when it is opened again, and a
 * Close that ends a Receive waiting on another thread. The receive loop splits each filled slot by
 * its segment size, so a slot holding several coalesced datagrams counts as several.
 */
#include "wireguard/udp_bind.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace orvane::wireguard {
namespace {

// Every datagram of a batch arrives whole and in order, whether the kernel
// cut one offloaded send apart or handed a coalesced run over at once.
TEST(UdpBind, BatchesArriveWholeWithSegmentationAndCoalescing) {
  UdpBind sender, receiver;
  ASSERT_TRUE(sender.Open(0));
  auto port = receiver.Open(0);
  ASSERT_TRUE(port);
  auto to = *Endpoint::Parse("127.0.0.1:" + std::to_string(*port));

  std::vector<std::vector<std::uint8_t>> sent;
  // Nineteen 1200-byte datagrams and a 50-byte last one form one run of equal sizes ending
  // shorter; each is filled with its own index, so a change in order shows in the comparison.
  for (int i = 0; i < 20; ++i) sent.emplace_back(i == 19 ? 50 : 1200, std::uint8_t(i));
  sent.emplace_back(1300, 0xee);  // longer than the run before it: a new send
  std::vector<Datagram> batch;
  for (auto& d : sent) batch.push_back(Datagram{d, d.size(), to, 0});
  ASSERT_TRUE(sender.Send(batch));

  std::vector<std::vector<std::uint8_t>> buffers(8, std::vector<std::uint8_t>(65536));
  std::vector<Datagram> slots;
  for (auto& b : buffers) slots.push_back(Datagram{b, 0, {}, 0});
  std::vector<std::vector<std::uint8_t>> got;
  while (got.size() < sent.size()) {
    auto n = receiver.Receive(slots);
    ASSERT_TRUE(n);
    for (std::size_t i = 0; i < *n; ++i) {
      auto all = slots[i].data.first(slots[i].size);
      // A zero segment means the slot holds one datagram; otherwise a slot of 2450 bytes with
      // segment 1200 splits into 1200, 1200 and 50.
      std::size_t step = slots[i].segment ? slots[i].segment : all.size();
      for (std::size_t at = 0; at < all.size(); at += step) {
        auto one = all.subspan(at, std::min(step, all.size() - at));
        got.emplace_back(one.begin(), one.end());
      }
    }
  }
  EXPECT_EQ(got, sent);
}

TEST(UdpBind, TheMarkReachesTheSocketAndSurvivesReopening) {
  UdpBind bind;
  ASSERT_TRUE(bind.SetMark(28530));
  ASSERT_TRUE(bind.Open(0));
  auto markOf = [&] {
    std::uint32_t mark = 0;
    socklen_t length = sizeof mark;
    ::getsockopt(bind.Descriptor(), SOL_SOCKET, SO_MARK, &mark, &length);
    return mark;
  };
  EXPECT_EQ(markOf(), 28530u);
  ASSERT_TRUE(bind.Open(0));  // re-open
  EXPECT_EQ(markOf(), 28530u);
  ASSERT_TRUE(bind.SetMark(0));
  EXPECT_EQ(markOf(), 0u);
}

TEST(UdpBind, CloseEndsAWaitingReceive) {
  UdpBind bind;
  ASSERT_TRUE(bind.Open(0));
  std::vector<std::uint8_t> buffer(2048);
  std::vector<Datagram> slots{Datagram{buffer, 0, {}, 0}};
  std::thread closer([&] {
    // The sleep lets the Receive below start waiting before Close runs; Receive must then return
    // the BindClosed error.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_TRUE(bind.Close());
  });
  auto n = bind.Receive(slots);
  closer.join();
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().as<BindClosed>());
}

}  // namespace
}  // namespace orvane::wireguard
