/*
 * Tests the logger's level filter, line format, file handling and fallback to stderr, using real
 * files in a temporary directory. File tests use a logger of their own, while one test changes the
 * process-wide logger and puts its level back. Callers ask whether a level is enabled before they
 * build a LogLine, and the tests follow the same pattern.
 */
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
// GCC 12 under ASan reports std::function members of std::regex's automaton as maybe-uninitialized: a false positive.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <sstream>
#include <string>

#include "quorvantel/odbc/logger.h"

namespace {

using quorvantel::odbc::OdbcLogger;

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Gives each test a fresh directory and its own logger, so neither files nor levels carry over.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/qv_odbc_logger_XXXXXX";
    directory_ = mkdtemp(pattern);
  }
  void TearDown() override {
    logger_.OpenLogFile("");
    std::system(("rm -rf " + directory_).c_str());
  }
  OdbcLogger logger_;
  std::string directory_;
};

TEST_F(LoggerTest, LevelsAndLineFormat) {
  const std::string path = directory_ + "/odbc.log";
  logger_.OpenLogFile(path);
  EXPECT_FALSE(logger_.IsEnabled(quorvantel::odbc::ERROR));  // OFF by default
  logger_.SetLevel(quorvantel::odbc::WARN);
  for (auto level : {quorvantel::odbc::TRACE, quorvantel::odbc::INFO, quorvantel::odbc::WARN, quorvantel::odbc::ERROR}) {
    if (logger_.IsEnabled(level)) {
      // Lives only for this block, so each line is finished before the file is read back.
      OdbcLogger::LogLine line(logger_, level);
      line << "ODBC: at " << quorvantel::odbc::LevelWord(level);
    }
  }
  const std::string text = ReadFile(path);
  // Expects a UTC time with six fractional digits, then the level and the text. The pattern is
  // anchored and the two lines must adjoin, so a TRACE or INFO line would break the match.
  EXPECT_TRUE(std::regex_search(
      text, std::regex(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z WARN ODBC: at WARN\n\S+ ERROR ODBC: at ERROR\n$)")))
      << text;
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // The mask drops the file type bits; what remains must allow reading and writing to the owner
  // alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The descriptor behind the log is not inherited by child processes.
  bool found = false;
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(fds)) {
      // readlink adds no terminator, so the buffer is zeroed and its last byte held back.
      char target[4096] = {};
      const std::string link = std::string("/proc/self/fd/") + entry->d_name;
      if (readlink(link.c_str(), target, sizeof(target) - 1) > 0 && path == target) {
        found = true;
        // The dot entries of the directory are not links and fail at readlink, so only numeric
        // names reach stoi.
        EXPECT_TRUE(fcntl(std::stoi(entry->d_name), F_GETFD) & FD_CLOEXEC);
      }
    }
    closedir(fds);
  }
  // Without this check the loop could pass by never meeting the log's descriptor.
  EXPECT_TRUE(found);
}

// The one-load check every call makes follows the process logger's level, and only its.
TEST(ProcessLoggerTest, EnabledFollowsTheProcessLoggerOnly) {
  using quorvantel::odbc::INFO;
  using quorvantel::odbc::TRACE;
  OdbcLogger& process = OdbcLogger::Instance();
  // The process logger is shared with other tests, so its level is saved here and restored below.
  // The checks between are EXPECTs, which do not return early and skip the restore.
  const auto saved = process.GetLevel();
  process.SetLevel(INFO);
  EXPECT_TRUE(OdbcLogger::Enabled(INFO));
  EXPECT_FALSE(OdbcLogger::Enabled(TRACE));
  OdbcLogger other;
  other.SetLevel(TRACE);
  // A second logger set to TRACE must not change the answer for the process logger, still at INFO.
  EXPECT_FALSE(OdbcLogger::Enabled(TRACE));
  process.SetLevel(TRACE);
  EXPECT_TRUE(OdbcLogger::Enabled(TRACE));
  process.SetLevel(saved);
  EXPECT_EQ(OdbcLogger::Enabled(TRACE), process.IsEnabled(TRACE));
}

TEST_F(LoggerTest, RefusesSymbolicLinkAndFallsBackToStderr) {
  const std::string target = directory_ + "/target";
  const std::string link = directory_ + "/link.log";
  // Creates the target, so the link leads to a real file that opening could otherwise follow.
  std::ofstream(target) << "";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  // Starts before the log is opened, so a warning given at that moment is captured too.
  testing::internal::CaptureStderr();
  logger_.OpenLogFile(link);
  logger_.SetLevel(quorvantel::odbc::TRACE);
  {
    // The block ends the line before the captured output is collected.
    OdbcLogger::LogLine line(logger_, quorvantel::odbc::TRACE);
    line << "ODBC: to stderr";
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("ODBC: WARNING: could not open log file: " + link), std::string::npos);
  EXPECT_NE(err.find("ODBC: to stderr"), std::string::npos);
  // Still empty, so nothing was written through the link.
  EXPECT_EQ(ReadFile(target), "");
}

}  // namespace
