/*
 * Runs the Python lab API as a child process. Start builds its command line from LAB_SEAL and the
 * options, launches it through StartAnnounced, and keeps the two ports from its announcement.
 * Port() is what tests hand to clients. SetFaults, ResetFaults and State all go through admin(),
 * which uses a fresh libcurl easy handle per call to send plain HTTP to the admin port on
 * loopback. The destructor sends SIGTERM and reaps the child, so the process lives as long as the
 * LabAPI object.
 */
#include "api/lab_api_process.h"

#include <curl/curl.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>

#include "announced_child.h"

namespace orvane::lab {

namespace {

// libcurl write callback: it appends each chunk to the std::string given as WRITEDATA and returns
// the full byte count, because any other value makes curl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

}  // namespace

std::string LabAPI::CAFile() { return std::string(LAB_API_DIR) + "/ca/ca.pem"; }

base::Result<std::unique_ptr<LabAPI>> LabAPI::Start(const LabAPIOptions& options) {
  const char* seal = std::getenv("LAB_SEAL");
  if (seal == nullptr) return base::fail("lab api: LAB_SEAL is not set");
  std::vector<std::string> args = {"/usr/bin/python3", std::string(LAB_API_DIR) + "/lab_api.py",
                                   "--seal", seal};
  for (const auto& address : options.Listen) args.insert(args.end(), {"--listen", address});
  for (const auto& address : options.CatalogAddresses) {
    args.insert(args.end(), {"--api-address", address});
  }
  auto child = StartAnnounced(std::move(args));
  if (!child) return base::fail("lab api: " + child.error().text());
  const auto& ready = child->Announcement;
  // An announcement can be a JSON object yet lack a port while the child still runs. The child is
  // therefore stopped and reaped here before failing.
  if (!ready.contains("port") || !ready.contains("admin_port")) {
    ::kill(child->Pid, SIGTERM);
    ::waitpid(child->Pid, nullptr, 0);
    return base::fail("lab api: did not start: " + ready.dump());
  }
  return std::unique_ptr<LabAPI>(
      new LabAPI(child->Pid, ready.value("port", 0), ready.value("admin_port", 0)));
}

LabAPI::~LabAPI() {
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

base::Result<std::string> LabAPI::admin(const std::string& method, const std::string& path,
                                        const std::string& body) {
  CURL* c = curl_easy_init();
  if (c == nullptr) return base::fail("lab api: no curl handle");
  std::string url = "http://127.0.0.1:" + std::to_string(adminPort_) + path;
  std::string answer;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // An empty proxy string keeps any proxy set in the environment from being used, so requests go
  // straight to the loopback admin port.
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  // Only POST sends a body. body.c_str() stays valid through curl_easy_perform because the
  // caller's string outlives this call.
  if (method == "POST") curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
  CURLcode rc = curl_easy_perform(c);
  curl_easy_cleanup(c);
  // Only transport errors fail here. The body is returned whatever HTTP status came with it.
  if (rc != CURLE_OK) return base::fail(std::string("lab api admin: ") + curl_easy_strerror(rc));
  return answer;
}

base::Status LabAPI::SetFaults(const base::Json& faults) {
  auto done = admin("POST", "/faults", faults.dump());
  if (!done) return base::fail(done.error());
  return {};
}

base::Status LabAPI::ResetFaults() {
  auto done = admin("POST", "/reset-faults", "{}");
  if (!done) return base::fail(done.error());
  return {};
}

base::Result<base::Json> LabAPI::State() {
  auto text = admin("GET", "/state", "");
  if (!text) return base::fail(text.error());
  // A body that is not JSON comes back as parseJson's error.
  return base::parseJson(*text);
}

}  // namespace orvane::lab
