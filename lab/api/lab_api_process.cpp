#include "api/lab_api_process.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace orvane::lab {

namespace {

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
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return base::fail(base::systemError("pipe", errno));
  pid_t pid = ::fork();
  if (pid < 0) return base::fail(base::systemError("fork", errno));
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string line;
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(out[0]);
  auto ready = base::parseJson(line);
  if (!ready || !ready->is_object() || !ready->contains("port")) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return base::fail("lab api: did not start: " + line);
  }
  return std::unique_ptr<LabAPI>(
      new LabAPI(pid, (*ready)["port"].get<int>(), (*ready)["admin_port"].get<int>()));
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
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method == "POST") curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
  CURLcode rc = curl_easy_perform(c);
  curl_easy_cleanup(c);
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
  return base::parseJson(*text);
}

}  // namespace orvane::lab
