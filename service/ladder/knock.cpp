#include "ladder/knock.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "base/encoding.h"
#include "ladder/bridge.h"
#include "wireguard/device.h"
#include "wireguard/memory_tun.h"
#include "wireguard/udp_bind.h"

namespace orvane::ladder {

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr Duration kDefaultWindow = 2s;
constexpr Duration kDefaultSecond = 1s;
constexpr auto kPoll = 20ms;

// Where the single knocks report an answer; room for both, never waited on
// by a knock.
class answers {
 public:
  void put() {
    {
      std::lock_guard lock(mu_);
      answered_ = true;
    }
    ready_.notify_all();
  }
  // True when an answer came before the context ended.
  bool wait(const base::Context& ctx) {
    // Taking the lock before notifying keeps a cancel from slipping in
    // between the waiter's check and its wait.
    auto reg = ctx.onCancel([this] {
      { std::lock_guard lock(mu_); }
      ready_.notify_all();
    });
    std::unique_lock lock(mu_);
    auto deadline = ctx.deadline();
    while (!answered_ && !ctx.done()) {
      if (deadline) {
        ready_.wait_until(lock, *deadline);
      } else {
        ready_.wait(lock);
      }
    }
    return answered_;
  }

 private:
  std::mutex mu_;  // guards answered_
  std::condition_variable ready_;
  bool answered_ = false;
};

std::string configText(const KnockParams& p) {
  std::string text = "private_key=" + base::HexEncode(p.PrivateKey) + "\n";
  if (p.Sockets.Fwmark != 0) text += "fwmark=" + std::to_string(p.Sockets.Fwmark) + "\n";
  text += "public_key=" + base::HexEncode(p.NodePublicKey) + "\n";
  text += "endpoint=" + p.Endpoint + "\n";
  text += "allowed_ip=0.0.0.0/0\n";
  return text;
}

std::string startText(const KnockParams& p) {
  return "public_key=" + base::HexEncode(p.NodePublicKey) +
         "\nupdate_only=true\npersistent_keepalive_interval=25\n";
}

// One throw-away device: reports an answer, or ends silently.
void singleKnock(const base::Context& ctx, const KnockParams& p, answers& out) {
  std::shared_ptr<wireguard::Bind> bind =
      p.Sockets.NewBind ? p.Sockets.NewBind() : std::make_shared<wireguard::UdpBind>();
  if (!bind) return;
  std::shared_ptr<wireguard::Bind> deviceBind = bind;
  if (p.OnBind) deviceBind = std::make_shared<AnnouncingBind>(bind, p.OnBind);
  // A knock carries one handshake and no data: no pool of workers.
  wireguard::DeviceOptions options;
  options.workers = 1;
  wireguard::Device device(std::make_shared<wireguard::MemoryTun>(), deviceBind, logx::Logger{},
                           std::move(options));
  if (!device.IpcSet(configText(p)) || !device.Up()) return device.Close();
  if (p.Sockets.Protect && !p.Sockets.Protect(*bind)) return device.Close();
  if (!device.IpcSet(startText(p))) return device.Close();
  do {
    auto text = device.IpcGet();
    if (text && hasHandshake(*text)) {
      out.put();
      break;
    }
  } while (ctx.sleep(kPoll));
  device.Close();
}

}  // namespace

bool hasHandshake(std::string_view text) {
  constexpr std::string_view kKey = "last_handshake_time_sec=";
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.starts_with(kKey) && line.substr(kKey.size()) != "0") return true;
  }
  return false;
}

KnockResult Knock(const base::Context& caller, const KnockParams& params) {
  auto start = Steady::now();
  auto window = params.Window == Duration::zero() ? kDefaultWindow : params.Window;
  auto ctx = caller.withTimeout(window);
  answers results;

  std::jthread first([&] { singleKnock(ctx, params, results); });
  std::jthread second;
  if (params.SecondAfter >= Duration::zero()) {
    auto delay = params.SecondAfter == Duration::zero() ? kDefaultSecond : params.SecondAfter;
    if (delay < window) {
      second = std::jthread([&, delay] {
        if (ctx.sleep(delay)) singleKnock(ctx, params, results);
      });
    }
  }

  bool answered = results.wait(ctx);
  auto elapsed = Steady::now() - start;
  // Ending the context closes the devices; the threads are joined before
  // returning, so nothing of the knock outlives it.
  ctx.cancel();
  if (!answered) return {};
  return {elapsed, true};
}

}  // namespace orvane::ladder
