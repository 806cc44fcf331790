// The logging decision is process-wide and made once; CTest runs every case in its own process.

#include <gtest/gtest.h>
#include <quorvantel_sql_kernel/kernel.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "logging/filter.h"
#include "logging/log.h"
#include "logging/setup.h"

namespace lg = quorvantel_sql_kernel::logging;

namespace {

std::string last_message() {
  kernel_last_error_t record{};
  return kernel_get_last_error(&record) ? record.message : "<none>";
}

// Collects what the callback sink delivers. Tests pass its address as user_data and the sink stays
// installed, so the object has to outlive every record logged after a successful set-up.
struct Captured {
  std::mutex mutex;
  std::vector<std::string> lines;  // "level|target|message"
};

// Runs on whichever thread logs the record, so the line is added under the mutex that readers of
// `lines` also take.
void capture(const char* level, const char* target, const char* message, void* user_data) {
  auto* captured = static_cast<Captured*>(user_data);
  std::lock_guard lock(captured->mutex);
  captured->lines.push_back(std::string(level) + "|" + target + "|" + message);
}

std::string temp_dir() {
  // mkdtemp replaces the six X characters in place, which needs a writable array and not a pointer
  // to a literal.
  char pattern[] = "/tmp/kernel-log-XXXXXX";
  return mkdtemp(pattern);
}

// A file that can't be opened reads as an empty string, just like an empty file.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

TEST(ParseLogLevel, DirectivesDefaultAndOff) {
  EXPECT_TRUE(std::holds_alternative<lg::DefaultLevel>(lg::parse_log_level(nullptr)));
  // The byte 0xFF never occurs in UTF-8, so this is the shortest invalid text. It falls back to
  // the default level instead of raising an error.
  const char bad[] = {'\xFF', '\0'};
  EXPECT_TRUE(std::holds_alternative<lg::DefaultLevel>(lg::parse_log_level(bad)));
  EXPECT_TRUE(std::holds_alternative<lg::OffLevel>(lg::parse_log_level("oFf")));
  // The level name is lower-cased and tied to the kernel's own target, so the setting leaves other
  // targets alone.
  EXPECT_EQ(std::get<std::string>(lg::parse_log_level("INFO")), "quorvantel::sql::kernel=info");
  EXPECT_EQ(std::get<std::string>(lg::parse_log_level("")), "quorvantel::sql::kernel=");
}

TEST(Filter, MostSpecificTargetWinsAndBadDirectivesAreDropped) {
  // The bare "warn" applies to targets without a directive of their own, and the second entry
  // overrides it for the kernel target. "bogus=loud" names no known level, so lenient parsing
  // drops it and keeps the other two.
  auto filter = lg::Filter::parse_lenient("warn,quorvantel::sql::kernel=debug,bogus=loud");
  EXPECT_TRUE(filter.enabled(lg::Level::Debug, "quorvantel::sql::kernel"));
  EXPECT_FALSE(filter.enabled(lg::Level::Trace, "quorvantel::sql::kernel"));
  EXPECT_FALSE(filter.enabled(lg::Level::Info, "other"));
  EXPECT_TRUE(filter.enabled(lg::Level::Warn, "other"));
  // Strict parsing refuses the text for the same kind of bad level that lenient parsing skips.
  EXPECT_FALSE(lg::Filter::parse_strict("quorvantel::sql::kernel=loud"));
  // A directive with nothing after the equals sign silences its target completely, errors
  // included.
  auto empty_level = lg::Filter::parse_lenient("quorvantel::sql::kernel=");
  EXPECT_FALSE(empty_level.enabled(lg::Level::Error, "quorvantel::sql::kernel"));
}

TEST(DefaultFilter, EnvironmentOrWarn) {
  // The variable may be inherited from the shell that runs the tests, so it is removed before the
  // built-in default is checked.
  unsetenv(lg::kFilterEnv);
  auto warn = lg::default_filter();
  EXPECT_TRUE(warn.enabled(lg::Level::Warn, lg::kTarget));
  EXPECT_FALSE(warn.enabled(lg::Level::Info, lg::kTarget));
  // default_filter() reads the environment on each call, so the change takes effect without any
  // reset.
  setenv(lg::kFilterEnv, "quorvantel::sql::kernel=trace", 1);
  EXPECT_TRUE(lg::default_filter().enabled(lg::Level::Trace, lg::kTarget));
  // An unknown level in the variable must not open the filter wider than the default: info stays
  // off.
  setenv(lg::kFilterEnv, "quorvantel::sql::kernel=nonsense", 1);
  EXPECT_FALSE(lg::default_filter().enabled(lg::Level::Info, lg::kTarget));
  unsetenv(lg::kFilterEnv);
}

TEST(LogFilePath, DirectoriesGetTheDefaultName) {
  const std::string dir = temp_dir();
  EXPECT_EQ(lg::log_file_path(dir), dir + "/quorvantel-sql-kernel.log");
  // A trailing slash alone marks a directory, even one that does not exist. Without the slash, as
  // in the first case, the path has to be an existing directory to get the default name.
  EXPECT_EQ(lg::log_file_path("/no/such/dir/"), "/no/such/dir/quorvantel-sql-kernel.log");
  EXPECT_EQ(lg::log_file_path(dir + "/k.log"), dir + "/k.log");
}

TEST(InitLogging, OffInstallsNothingThenFileAppends) {
  const char bad[] = {'\xFF', '\0'};
  // "OFF" is decided before the path is looked at, so the invalid path does no harm. It also
  // leaves the process-wide decision open, which is why a later call can still install a sink.
  EXPECT_EQ(kernel_init_logging("OFF", bad), KERNEL_STATUS_SUCCESS);
  EXPECT_FALSE(lg::logging_state().has_value());
  // With logging on, the path is checked first. The refusal installs nothing, as the successful
  // call further down shows.
  EXPECT_EQ(kernel_init_logging("info", bad), KERNEL_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(last_message(), "log file path is not valid UTF-8");

  const std::string dir = temp_dir();
  const std::string file = dir + "/quorvantel-sql-kernel.log";
  { std::ofstream(file) << "earlier line\n"; }
  // The trailing slash makes the kernel add the default file name, which leads to the file seeded
  // above.
  ASSERT_EQ(kernel_init_logging("info", (dir + "/").c_str()), KERNEL_STATUS_SUCCESS) << last_message();
  lg::info("visible record", {lg::field("k", 1)});
  lg::debug("hidden record");
  // Read back while the sink is still open, so a record has to reach the file by the time the
  // logging call returns.
  const std::string text = read_file(file);
  EXPECT_EQ(text.rfind("earlier line\n", 0), 0u);  // appended, not truncated
  EXPECT_NE(text.find("INFO quorvantel::sql::kernel: visible record k=1"), std::string::npos) << text;
  EXPECT_EQ(text.find("hidden record"), std::string::npos);
  // ESC followed by "[" starts a terminal colour sequence, which must not end up in a file.
  EXPECT_EQ(text.find("\x1b["), std::string::npos);

  // Later calls change nothing and report the decision in force.
  EXPECT_EQ(kernel_init_logging("trace", "/somewhere/else.log"), KERNEL_STATUS_SUCCESS);
  Captured captured;
  // Unlike the repeated file request, this one fails: the caller would otherwise wait for records
  // that never come.
  EXPECT_EQ(kernel_init_logging_callback("info", capture, &captured), KERNEL_STATUS_INTERNAL);
  EXPECT_EQ(last_message(),
            "kernel_init_logging_callback: a file/stderr log sink was already installed by an earlier "
            "kernel_init_logging; the callback was NOT installed and will receive no records (first initializer "
            "wins)");
}

TEST(InitLogging, MissingDirectoryFallsBackToStderr) {
  EXPECT_EQ(kernel_init_logging("warn", "/no/such/dir/k.log"), KERNEL_STATUS_INTERNAL);
  const std::string fallback =
      "kernel_init_logging: the requested log file could not be opened; kernel logs fell back to stderr";
  EXPECT_EQ(last_message(), fallback);
  // The failed first call still settled the decision. A repeat with other arguments reports the
  // stored status and message again instead of trying anew.
  EXPECT_EQ(kernel_init_logging(nullptr, nullptr), KERNEL_STATUS_INTERNAL);
  EXPECT_EQ(last_message(), fallback);
}

TEST(InitLogging, SymbolicLinkIsRefused) {
  const std::string dir = temp_dir();
  // The target exists and is empty, so a single record written through the link would show.
  const std::string target = dir + "/target.log";
  { std::ofstream(target) << ""; }
  ASSERT_EQ(::symlink(target.c_str(), (dir + "/link.log").c_str()), 0);
  EXPECT_EQ(kernel_init_logging("info", (dir + "/link.log").c_str()), KERNEL_STATUS_INTERNAL);
  // A warning passes the "info" filter, so it would land in the target if the link had been
  // followed.
  lg::warn("through the link");
  EXPECT_EQ(read_file(target), "");
}

TEST(InitLogging, NewFileIsPrivateToTheUser) {
  const std::string file = temp_dir() + "/k.log";
  ASSERT_EQ(kernel_init_logging("info", file.c_str()), KERNEL_STATUS_SUCCESS) << last_message();
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask keeps only the permission bits. A file created with mode 0666 under the common umask
  // 022 would end up as 0644, readable by others, so the sink has to ask for 0600 itself.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Colour for a terminal only, and never with NO_COLOR set to something.
TEST(ColourWanted, TerminalWithoutNoColourOnly) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  // A pseudo-terminal gives a real terminal descriptor even when the test runner has redirected
  // its output. O_NOCTTY keeps it from becoming the controlling terminal of the process.
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  // The follower side can only be opened after grantpt and unlockpt.
  ASSERT_EQ(::unlockpt(terminal), 0);
  const int follower = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY);
  ASSERT_GE(follower, 0);

  struct Case {
    const char* no_colour;  // nullptr: unset
    bool terminal;
    bool colour;
  };
  // An empty NO_COLOR counts as unset, so the second case still wants colour. A descriptor that is
  // no terminal never gets colour, whatever the variable holds.
  for (const Case c : {Case{nullptr, true, true}, Case{"", true, true}, Case{"1", true, false},
                       Case{nullptr, false, false}, Case{"1", false, false}}) {
    if (c.no_colour == nullptr) {
      unsetenv("NO_COLOR");
    } else {
      setenv("NO_COLOR", c.no_colour, 1);
    }
    EXPECT_EQ(lg::colour_wanted(c.terminal ? follower : pipe_ends[1]), c.colour)
        << "NO_COLOR=" << (c.no_colour ? c.no_colour : "<unset>") << " terminal=" << c.terminal;
  }
  unsetenv("NO_COLOR");
  for (const int fd : {pipe_ends[0], pipe_ends[1], terminal, follower}) ::close(fd);
}

TEST(InitLoggingCallback, FieldsMessagesAndFirstInitializerWins) {
  Captured captured;
  ASSERT_EQ(kernel_init_logging_callback("info", capture, &captured), KERNEL_STATUS_SUCCESS);
  // The same callback with the same user_data counts as a repeat and succeeds, but the new level
  // is ignored: the debug record below is still filtered out.
  EXPECT_EQ(kernel_init_logging_callback("debug", capture, &captured), KERNEL_STATUS_SUCCESS);
  Captured other;
  // Only user_data differs here, and that is enough to make it a conflicting request.
  EXPECT_EQ(kernel_init_logging_callback("info", capture, &other), KERNEL_STATUS_INTERNAL);
  EXPECT_EQ(kernel_init_logging("info", nullptr), KERNEL_STATUS_INTERNAL);
  EXPECT_EQ(last_message(),
            "kernel_init_logging: a callback log sink was already installed by an earlier "
            "kernel_init_logging_callback; this file/stderr request had no effect (first initializer wins)");

  lg::info("hello", {lg::field("a", 1), lg::field("b", "two")});
  // With an empty message the fields stand alone, without a leading space.
  lg::warn("", {lg::field("only", true)});
  lg::error("just the message");
  lg::debug("filtered out");
  std::lock_guard lock(captured.mutex);
  // Has to be an ASSERT, because the lines below index into the vector.
  ASSERT_EQ(captured.lines.size(), 3u);
  EXPECT_EQ(captured.lines[0], "info|quorvantel::sql::kernel|hello a=1 b=two");
  EXPECT_EQ(captured.lines[1], "warn|quorvantel::sql::kernel|only=true");
  EXPECT_EQ(captured.lines[2], "error|quorvantel::sql::kernel|just the message");
}

namespace {
// Atomic because the callback also runs on a second thread.
std::atomic<int> reentrant_calls{0};
void reentrant(const char*, const char*, const char* message, void*) {
  ++reentrant_calls;
  // Logging from inside the callback on the same thread is dropped.
  lg::error("raised inside the callback");
  (void)message;
}
}  // namespace

TEST(InitLoggingCallback, RecordsRaisedInsideTheCallbackAreDropped) {
  ASSERT_EQ(kernel_init_logging_callback(nullptr, reentrant, nullptr), KERNEL_STATUS_SUCCESS);
  // The callback logs an error itself. If that record were delivered, the callback would call
  // itself without end; the count of 1 shows that it was dropped.
  lg::error("outer");
  EXPECT_EQ(reentrant_calls.load(), 1);
  // The guard applies per thread: a record from another thread is delivered, and only the one
  // raised inside its callback is dropped, so the count goes from 1 to 2. join() makes sure the
  // call has finished before the count is read.
  std::thread([] { lg::error("other thread"); }).join();
  EXPECT_EQ(reentrant_calls.load(), 2);
}
