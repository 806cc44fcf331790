#pragma once
// Every kernel log line of the test process, message and field values, at every level. One
// subscriber serves all the link-download tests of the binary: the logging set-up takes only one.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "logging/log.h"

namespace quorvantel::testing {

class LogText final : public quorvantel_sql_kernel::logging::Subscriber {
 public:
  static LogText& instance() {
    static const std::shared_ptr<LogText> installed = [] {
      auto capture = std::make_shared<LogText>();
      quorvantel_sql_kernel::logging::set_global_subscriber(capture);
      return capture;
    }();
    return *installed;
  }
  bool enabled(quorvantel_sql_kernel::logging::Level, std::string_view) const override { return true; }
  int max_level_hint() const override { return static_cast<int>(quorvantel_sql_kernel::logging::Level::Trace); }
  void on_record(const quorvantel_sql_kernel::logging::Record& record) override {
    std::string line(record.message);
    for (const auto& f : record.fields) line += " " + f.name + "=" + f.value;
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // The lines that contain `part`.
  std::vector<std::string> matching(const std::string& part) const {
    std::vector<std::string> out;
    for (auto& line : lines()) {
      if (line.find(part) != std::string::npos) out.push_back(line);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Installed before anything else in the process can set up logging.
inline const bool kLogTextInstalled = (LogText::instance(), true);

}  // namespace quorvantel::testing
