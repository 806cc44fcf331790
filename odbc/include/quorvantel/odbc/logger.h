#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>

namespace quorvantel::odbc {

enum OdbcLogLevel : int32_t { TRACE = 0, DEBUG = 1, INFO = 2, WARN = 3, ERROR = 4, OFF = 5 };

// The ODBC half's process-wide log. Call sites test IsEnabled(level) before building any text:
//   if (OdbcLogger::Instance().IsEnabled(WARN)) { OdbcLogger::LogLine line(logger, WARN); line << "ODBC: ..."; }
// Every line's text starts with "ODBC: " (the call site writes it).
class OdbcLogger {
 public:
  class LogLine {
   public:
    LogLine(OdbcLogger& logger, OdbcLogLevel level);
    LogLine(OdbcLogger& logger, const char* level_word);
    ~LogLine();
    LogLine(const LogLine&) = delete;
    LogLine& operator=(const LogLine&) = delete;

    template <typename T>
    LogLine& operator<<(const T& value) {
      stream_ << value;
      return *this;
    }

   private:
    std::unique_lock<std::mutex> lock_;
    std::ostream& stream_;
  };

  static OdbcLogger& Instance() {
    // Never destroyed: threads may still log while the process exits.
    static OdbcLogger* instance = new OdbcLogger(kProcessWide);
    return *instance;
  }
  // Instance().IsEnabled(level) in one load, without making the instance: every ODBC call asks.
  static bool Enabled(OdbcLogLevel level) { return process_level_.load(std::memory_order_relaxed) <= level; }

  OdbcLogger();
  void SetLevel(OdbcLogLevel level) {
    level_.store(level, std::memory_order_relaxed);
    if (process_wide_) process_level_.store(level, std::memory_order_relaxed);
  }
  OdbcLogLevel GetLevel() const { return static_cast<OdbcLogLevel>(level_.load(std::memory_order_relaxed)); }
  bool IsEnabled(OdbcLogLevel level) const { return level_.load(std::memory_order_relaxed) <= level; }
  // Appends to the path; an empty path only closes the current file. The file is never followed
  // through a symbolic link and is created private to the user.
  void OpenLogFile(const std::string& path);

 private:
  struct ProcessWide {};
  static constexpr ProcessWide kProcessWide{};
  explicit OdbcLogger(ProcessWide);

  std::ostream& Stream();
  void CloseFile();

  // The log file, written through a buffer over a descriptor opened with O_NOFOLLOW | O_CLOEXEC.
  std::unique_ptr<std::streambuf> file_buffer_;
  std::ostream file_{nullptr};
  std::mutex mutex_;
  std::atomic<int32_t> level_;
  bool process_wide_ = false;
  // Instance()'s level, kept beside it for Enabled.
  static constinit inline std::atomic<int32_t> process_level_{OFF};
};

const char* LevelWord(OdbcLogLevel level);

}  // namespace quorvantel::odbc
