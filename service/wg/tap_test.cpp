/*
 * Tests the tap against an in-memory TUN device. Packets pass from the host to WireGuard and back,
 * and injected packets reach Read. The injection queue holds eight. A capture keeps matching
 * packets from the host and lets the rest through, and Close ends a blocked Read and closes the
 * real device.
 */
#include "wg/tap.h"

#include <gtest/gtest.h>

#include "wireguard/memory_tun.h"

namespace orvane::wg {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

struct Fixture {
  Fixture() : real(std::make_shared<wireguard::MemoryTun>()), t(newTap(real)) {}
  std::vector<std::uint8_t> read() {
    std::vector<std::uint8_t> buf(100);
    std::vector<std::span<std::uint8_t>> bufs{buf};
    std::vector<std::size_t> sizes(1);
    // Offset 4 checks that Read copies to buf[4] onward and reports only the packet's length in
    // sizes[0].
    auto n = t->Read(bufs, sizes, 4);
    EXPECT_TRUE(n);
    return {buf.begin() + 4, buf.begin() + 4 + sizes[0]};
  }
  base::Result<std::size_t> write(std::vector<std::vector<std::uint8_t>>& packets) {
    std::vector<std::span<std::uint8_t>> bufs(packets.begin(), packets.end());
    return t->Write(bufs, 0);
  }
  std::shared_ptr<wireguard::MemoryTun> real;
  std::shared_ptr<tap> t;
};

TEST(Tap, PassesPacketsBothWaysAndInjects) {
  Fixture f;
  f.real->Inject(bytes("from the host"));
  EXPECT_EQ(f.read(), bytes("from the host"));
  EXPECT_TRUE(f.t->inject(bytes("injected")));
  EXPECT_EQ(f.read(), bytes("injected"));

  std::vector<std::vector<std::uint8_t>> out = {bytes("to the host")};
  ASSERT_TRUE(f.write(out));
  EXPECT_EQ(f.real->Take(1s), bytes("to the host"));
}

TEST(Tap, InjectionQueueHasRoomForEight) {
  Fixture f;
  // Nothing reads here, so all eight stay queued and the ninth is refused.
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(f.t->inject(bytes("x")));
  EXPECT_FALSE(f.t->inject(bytes("x")));
}

TEST(Tap, CaptureKeepsMatchesFromTheHostAndLetsTheRestThrough) {
  Fixture f;
  auto c = std::make_shared<capture>([](std::span<const std::uint8_t> p) { return p[0] == 'A'; });
  f.t->setCapture(c);
  std::vector<std::vector<std::uint8_t>> out = {bytes("A answer"), bytes("other"),
                                                bytes("A again")};
  auto n = f.write(out);
  ASSERT_TRUE(n);
  // Write counts captured packets too: three are reported, though only one reached the host.
  EXPECT_EQ(*n, 3u);
  // A deadline of now does not wait; both matches are already queued, in write order.
  EXPECT_EQ(c->next(std::chrono::steady_clock::now()), bytes("A answer"));
  EXPECT_EQ(c->next(std::chrono::steady_clock::now()), bytes("A again"));
  EXPECT_EQ(f.real->Take(1s), bytes("other"));
  // Neither captured packet reached the real device.
  EXPECT_FALSE(f.real->Take(50ms));

  f.t->setCapture(nullptr);
  std::vector<std::vector<std::uint8_t>> after = {bytes("A later")};
  ASSERT_TRUE(f.write(after));
  EXPECT_EQ(f.real->Take(1s), bytes("A later"));
}

TEST(Tap, CloseEndsReadsAndClosesTheRealDevice) {
  Fixture f;
  std::thread reader([&] {
    std::vector<std::uint8_t> buf(100);
    std::vector<std::span<std::uint8_t>> bufs{buf};
    std::vector<std::size_t> sizes(1);
    auto n = f.t->Read(bufs, sizes, 0);
    ASSERT_FALSE(n);
    EXPECT_TRUE(n.error().as<wireguard::TunClosed>());
  });
  // Gives the reader time to block in Read before Close wakes it.
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(f.t->Close());
  reader.join();
  // Inject on the real device fails once the tap has closed it.
  EXPECT_FALSE(f.real->Inject(bytes("late")));
}

}  // namespace
}  // namespace orvane::wg
