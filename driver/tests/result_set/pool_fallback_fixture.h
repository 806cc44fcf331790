#pragma once

// The ODBC half's log sent to a file of one test's own and read back, and a thread starter that
// refuses threads as the system does when it has none to spare.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "quorvantel/odbc/logger.h"
#include "result_set/preformat_worker_pool.h"

namespace pool_fallback_fixture {

class LogCapture {
 public:
  explicit LogCapture(quorvantel::odbc::OdbcLogLevel level) {
    // ctest runs cases as processes of their own at the same time: one file per case and process.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::path(::testing::TempDir()) /
            ("qv_log_capture_" + std::string(info->name()) + "_" + std::to_string(::getpid()) + ".log");
    std::filesystem::remove(path_);
    auto& logger = quorvantel::odbc::OdbcLogger::Instance();
    logger.OpenLogFile(path_.string());
    logger.SetLevel(level);
  }
  ~LogCapture() {
    auto& logger = quorvantel::odbc::OdbcLogger::Instance();
    logger.SetLevel(quorvantel::odbc::OFF);
    logger.OpenLogFile("");
    std::filesystem::remove(path_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The lines holding `text`, each from its level word on (the time stamp left out).
  std::vector<std::string> Lines(const std::string& text) const {
    std::vector<std::string> found;
    std::ifstream file(path_);
    for (std::string line; std::getline(file, line);) {
      if (line.find(text) != std::string::npos) found.push_back(line.substr(line.find(' ') + 1));
    }
    return found;
  }

 private:
  std::filesystem::path path_;
};

// The error a refused thread start raises; its text ends the WARN line of the fallback.
inline std::system_error Refusal() {
  return std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread refused");
}

// Starts threads, refusing those whose start (counted from 0 over all calls) `refuse` names.
struct RefusingStarter {
  std::function<bool(int)> refuse;
  std::atomic<int> calls{0};

  quorvantel::odbc::PreformatWorkerPool::ThreadStarter Get() {
    return [this](std::function<void()> body) {
      if (refuse(calls++)) throw Refusal();
      return std::thread(std::move(body));
    };
  }
};

}  // namespace pool_fallback_fixture
