#pragma once

#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/file.h"
#include "logx/logx.h"

namespace orvane::telemetry {

// A state directory of its own for each test, a logger that keeps its lines,
// and helpers to read and fill the buffer file directly.
class TelemetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvane-telemetry-XXXXXX";
    root_ = ::mkdtemp(pattern);
    dir_ = root_ / "state";
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  logx::Logger log() {
    return logx::Logger([this](logx::Level level, std::string_view line) {
      std::lock_guard lock(linesMu_);
      lines_.emplace_back(level, std::string(line));
    });
  }

  bool logged(logx::Level level, std::string_view text) {
    std::lock_guard lock(linesMu_);
    for (const auto& [l, line] : lines_) {
      if (l == level && line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::filesystem::path file() const { return dir_ / "telemetry.jsonl"; }
  std::string content() const { return base::ReadFile(file()).value_or(""); }

  // `count` small records, numbered from `first`, written straight to the file.
  static std::string records(int first, int count) {
    std::string text;
    for (int i = first; i < first + count; ++i) text += record(i) + "\n";
    return text;
  }
  static std::string record(int n) { return fmt::format(R"({{"kind":"log","n":{}}})", n); }

  void fill(std::string_view text) { ASSERT_TRUE(base::WriteFileAtomic(file(), text, 0600)); }

  std::filesystem::path root_;
  std::filesystem::path dir_;

 private:
  // Guards lines_: the code under test logs from several threads.
  std::mutex linesMu_;
  std::vector<std::pair<logx::Level, std::string>> lines_;
};

}  // namespace orvane::telemetry
