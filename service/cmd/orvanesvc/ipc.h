#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "base/error.h"
#include "base/fd.h"
#include "base/json.h"
#include "cmd/orvanesvc/caller.h"
#include "cmd/orvanesvc/refusals.h"
#include "core/state.h"

namespace orvane::svc {

class host;
struct subscriber;

// The control socket: one JSON call and one JSON reply per connection, or a
// long-lived subscription to state events.
//
// mu_ is a leaf lock: no other lock is taken, nothing is written to a
// socket and no group is looked up while it is held. Only the accept thread
// adds connections, so the counts it reads can only fall until it adds one.
class server {
 public:
  // The longest call line accepted.
  static constexpr size_t kMaxCallBytes = 64 * 1024;

  explicit server(host& h);
  ~server();
  server(const server&) = delete;
  server& operator=(const server&) = delete;

  // Listens at the socket path and serves connections on threads of their own.
  base::Status listen(const std::string& dir, const std::string& path);
  // Closes the listener and every open connection, and waits for their
  // threads; a call that is being answered finishes its reply first.
  void close();
  // Sends a state event to every subscriber, in the order of the calls.
  void pushState(const core::State& state);

 private:
  struct connection;

  void acceptLoop();
  void serve(connection& conn);
  void subscribe(connection& conn);
  // The command's result (none for commands without a value) or its error.
  base::Result<std::optional<base::Json>> handle(const std::string& cmd, const base::Json& args,
                                                 const Caller& caller);
  void reapFinished();
  // Whether one more connection from `caller` is served (see admission.h).
  bool admitted(const Caller& caller);

  host& h_;
  base::Fd listener_;
  std::jthread acceptor_;
  std::atomic<bool> closing_{false};
  refusalLog refusals_;

  std::mutex mu_;  // guards subs_, lastStateLine_ and conns_
  std::set<std::shared_ptr<subscriber>> subs_;
  // The last state event pushed, which a new subscriber starts from.
  std::string lastStateLine_;
  std::list<std::unique_ptr<connection>> conns_;
};

}  // namespace orvane::svc
