#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

namespace orvane::ladder {

// What worked last on one network: the UDP port that answered, or that only
// the TLS bridge got through.
struct Remembered {
  int Port = 0;
  bool TLS = false;
};

// Path memory: per network key, what worked last time, kept in one small
// JSON file ("ladder-memory.json" in the state directory) of at most 32
// networks. Writes are best effort: a change that cannot be stored is lost,
// and the next change starts again from whatever the file holds.
class Memory {
 public:
  static constexpr std::size_t kMaxNetworks = 32;
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // `now` stamps the entries; the system clock when empty.
  explicit Memory(std::filesystem::path path, Clock now = {});

  // A missing entry (or file) gives port 0 and no TLS.
  Remembered Get(const std::string& netKey) const;
  void RememberUDP(const std::string& netKey, int port);
  // Keeps the port.
  void RememberTLS(const std::string& netKey);
  // Clears port and flag; the entry itself stays.
  void Forget(const std::string& netKey);

 private:
  // One read-modify-write of the file under mu_.
  void change(const std::string& netKey, const std::function<void(Remembered&)>& edit);

  const std::filesystem::path path_;
  const Clock now_;
  mutable std::mutex mu_;  // guards no field: serialises every read-modify-write of the file
};

}  // namespace orvane::ladder
