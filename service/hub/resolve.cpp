#include "hub/resolve.h"

#include <sys/socket.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace orvane::hub {

namespace {

// Lookups given up on whose threads are still in the resolver. More than
// this many at a time means the resolver answers nothing; further names then
// fail at once instead of piling up threads.
constexpr std::size_t kMostStrayLookups = 8;

// What a lookup's thread and its caller share.
struct lookup {
  std::mutex mu;  // guards the fields below
  std::condition_variable changed;
  bool finished = false;
  bool cancelled = false;
  int status = 0;
  AddressList found;
};

addrinfo tcpHints(int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | flags;
  return hints;
}

// Runs on the lookup's own thread; it touches only what it shares with the
// caller, so it may end long after the caller has gone.
void runLookup(const std::shared_ptr<lookup>& l, const std::string& host, const std::string& port) {
  auto hints = tcpHints(0);
  addrinfo* found = nullptr;
  int status = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  {
    std::lock_guard guard(l->mu);
    l->status = status;
    l->found.reset(status == 0 ? found : nullptr);
    l->finished = true;
  }
  l->changed.notify_all();
}

// Owns the threads of lookups whose callers stopped waiting, and joins each
// once its lookup has finished. It is never destroyed: a thread still in the
// resolver when the process exits is not waited for, and it uses nothing
// but its own shared lookup.
class strayLookups {
 public:
  static strayLookups& get() {
    static auto* strays = new strayLookups;
    return *strays;
  }

  // Joins the finished ones; whether there is room for one more.
  bool room() {
    std::vector<std::jthread> done;
    {
      std::lock_guard guard(mu_);
      std::erase_if(stray_, [&](auto& entry) {
        std::lock_guard lookupGuard(entry.second->mu);
        if (!entry.second->finished) return false;
        done.push_back(std::move(entry.first));
        return true;
      });
      if (stray_.size() < kMostStrayLookups) return true;
    }
    return false;
  }  // `done` joins on the way out, after the lock is let go

  void keep(std::jthread thread, std::shared_ptr<lookup> l) {
    std::lock_guard guard(mu_);
    stray_.emplace_back(std::move(thread), std::move(l));
  }

 private:
  std::mutex mu_;  // guards stray_; a lookup's own lock is taken inside it
  std::vector<std::pair<std::jthread, std::shared_ptr<lookup>>> stray_;
};

base::Error lookupError(const std::string& host, const std::string& why) {
  return base::Error("dial: lookup " + host + ": " + why);
}

}  // namespace

base::Result<AddressList> Resolve(const base::Context& ctx, const std::string& host,
                                  const std::string& port,
                                  base::Context::Clock::time_point deadline) {
  if (auto parent = ctx.deadline(); parent && *parent < deadline) deadline = *parent;
  auto literal = tcpHints(AI_NUMERICHOST);
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &literal, &found) == 0) return AddressList(found);
  if (ctx.done()) return base::fail(*ctx.err());
  if (!strayLookups::get().room()) {
    return base::fail(lookupError(host, "the resolver has not answered earlier lookups"));
  }

  auto l = std::make_shared<lookup>();
  std::jthread thread(runLookup, l, host, port);
  bool finished = false;
  bool cancelled = false;
  {
    auto wake = ctx.onCancel([l] {
      {
        std::lock_guard guard(l->mu);
        l->cancelled = true;
      }
      l->changed.notify_all();
    });
    std::unique_lock lock(l->mu);
    l->changed.wait_until(lock, deadline, [&] { return l->finished || l->cancelled; });
    finished = l->finished;
    cancelled = l->cancelled;
  }  // the lock is let go before `wake` waits for a running callback
  if (!finished) {
    strayLookups::get().keep(std::move(thread), std::move(l));
    if (cancelled) return base::fail(*ctx.err());
    return base::fail(lookupError(host, "i/o timeout"));
  }
  thread.join();
  if (l->status != 0) return base::fail(lookupError(host, ::gai_strerror(l->status)));
  return std::move(l->found);
}

}  // namespace orvane::hub
