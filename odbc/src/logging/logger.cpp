#include "quorvantel/odbc/logger.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ext/stdio_filebuf.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <iomanip>
#include <iostream>

namespace quorvantel::odbc {

const char* LevelWord(OdbcLogLevel level) {
  switch (level) {
    case TRACE: return "TRACE";
    case DEBUG: return "DEBUG";
    case INFO: return "INFO";
    case WARN: return "WARN";
    case ERROR: return "ERROR";
    default: return "OFF";
  }
}

OdbcLogger::OdbcLogger() : level_(OFF) {}

OdbcLogger::OdbcLogger(ProcessWide) : OdbcLogger() {
  process_wide_ = true;
  // The driver's own threads log at any moment: fork() waits for their line to end, so that a
  // child never inherits the log locked.
  pthread_atfork([] { Instance().mutex_.lock(); }, [] { Instance().mutex_.unlock(); },
                 [] { Instance().mutex_.unlock(); });
}

std::ostream& OdbcLogger::Stream() {
  if (file_buffer_) return file_;
  return std::cerr;
}

void OdbcLogger::CloseFile() {
  if (!file_buffer_) return;
  file_.flush();
  file_.rdbuf(nullptr);
  file_buffer_.reset();  // closes the descriptor
  file_.clear();
}

void OdbcLogger::OpenLogFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  CloseFile();
  if (path.empty()) return;
  // Created private to the user; a symbolic link planted at the path is refused, and the descriptor
  // is not inherited by child processes. The stream writes through this very descriptor.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
      file_buffer_ = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, std::ios::out | std::ios::app);
      file_.rdbuf(file_buffer_.get());
      file_.clear();
    } else {
      ::close(fd);
    }
  }
  if (!file_buffer_) {
    std::cerr << "ODBC: WARNING: could not open log file: " << path << " \xE2\x80\x94 falling back to stderr"
              << std::endl;
  }
}

OdbcLogger::LogLine::LogLine(OdbcLogger& logger, OdbcLogLevel level) : LogLine(logger, LevelWord(level)) {}

OdbcLogger::LogLine::LogLine(OdbcLogger& logger, const char* level_word)
    : lock_(logger.mutex_), stream_(logger.Stream()) {
  using namespace std::chrono;
  const auto now = time_point_cast<microseconds>(system_clock::now());
  const int64_t micros = now.time_since_epoch().count();
  const std::time_t seconds = static_cast<std::time_t>(micros / 1000000 - (micros % 1000000 < 0 ? 1 : 0));
  const int64_t fraction = ((micros % 1000000) + 1000000) % 1000000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof(stamp), "%Y-%m-%dT%H:%M:%S", &utc);
  char micro_text[8];
  std::snprintf(micro_text, sizeof(micro_text), "%06lld", static_cast<long long>(fraction));
  stream_ << stamp << '.' << micro_text << "Z " << level_word << ' ';
}

OdbcLogger::LogLine::~LogLine() {
  try {
    stream_ << '\n';
    stream_.flush();
  } catch (...) {
    // Logging never throws into its callers.
  }
}

}  // namespace quorvantel::odbc
