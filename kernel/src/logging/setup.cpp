/*
 * Settles once per process where log records go, and turns them into text. The first call to
 * init_logging or init_logging_callback builds a subscriber that writes lines or calls the host,
 * and offers it to set_global_subscriber. The outcome is stored under state_mutex, and later calls
 * get a copy of it whatever arguments they pass. Records then arrive at on_record, which formats
 * them with format_line or CallbackMessageVisitor. Line output shares one process-wide lock, while
 * the host callback runs without one.
 */
#include "logging/setup.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "util/text/utf8.h"

namespace quorvantel_sql_kernel::logging {

namespace {

std::mutex& state_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::optional<LoggingState>& state_cell() {
  static std::optional<LoggingState> state;
  return state;
}

// Serialises the lines of every line subscriber. Any thread may be writing one at any moment, so
// fork() waits for the line to end: a child that inherited the lock held could never log.
std::mutex& line_mutex() {
  static std::mutex mutex;
  // The static initialiser registers the handlers a single time. Parent and child both unlock
  // after the fork, since each has its own copy of the lock taken beforehand.
  static const bool held_across_fork =
      pthread_atfork([] { line_mutex().lock(); }, [] { line_mutex().unlock(); }, [] { line_mutex().unlock(); }) == 0;
  (void)held_across_fork;
  return mutex;
}

class LineSubscriber final : public Subscriber {
 public:
  LineSubscriber(Filter filter, int fd, bool colour) : filter_(std::move(filter)), fd_(fd), colour_(colour) {
    // Touching the mutex here registers the fork handlers before this subscriber can receive a
    // record.
    line_mutex();
  }
  ~LineSubscriber() override {
    // Descriptors 0 to 2 are the standard streams, so the stderr fallback stays open; a log file's
    // descriptor is owned and closed here.
    if (fd_ > 2) ::close(fd_);
  }
  bool enabled(Level level, std::string_view target) const override { return filter_.enabled(level, target); }
  int max_level_hint() const override { return filter_.max_level_hint(); }
  void on_record(const Record& record) override {
    std::string line = format_line(record, colour_);
    line += '\n';
    std::lock_guard lock(line_mutex());
    std::size_t written = 0;
    // A write may take only part of the line: if 50 of 120 bytes go out, the next round sends the
    // other 70 from offset 50. An interrupted call is retried; on another error the rest of the
    // line is dropped.
    while (written < line.size()) {
      const ssize_t n = ::write(fd_, line.data() + written, line.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      written += static_cast<std::size_t>(n);
    }
  }

 private:
  Filter filter_;
  int fd_;
  bool colour_;
};

// Per thread, so a callback busy on one thread does not suppress records from another; the host's
// function may therefore run on several threads at once.
thread_local bool tls_in_callback = false;

// Hands each record to the host's callback, dropping records raised on a thread that is already
// inside the callback (formatting or the callback itself logging again).
class CallbackLogLayer final : public Subscriber {
 public:
  CallbackLogLayer(Filter filter, kernel_log_callback_t callback, void* user_data)
      : filter_(std::move(filter)), callback_(callback), user_data_(user_data) {}
  bool enabled(Level level, std::string_view target) const override { return filter_.enabled(level, target); }
  int max_level_hint() const override { return filter_.max_level_hint(); }
  void on_record(const Record& record) override { on_event(record); }

  void on_event(const Record& record) {
    if (tls_in_callback) return;
    // Clears the flag even when building the text throws; left set, it would silence this thread
    // for good.
    struct ResetOnDrop {
      ResetOnDrop() { tls_in_callback = true; }
      ~ResetOnDrop() { tls_in_callback = false; }
    } guard;
    CallbackMessageVisitor visitor;
    visitor.record_str("message", record.message);
    for (const auto& f : record.fields) visitor.record_debug(f.name, f.value);
    // These locals own the text behind the pointers, which are valid only until the callback
    // returns.
    const std::string level = util::to_cstring_lossy(level_name_lower(record.level));
    const std::string target = util::to_cstring_lossy(record.target);
    const std::string message = util::to_cstring_lossy(visitor.finish());
    callback_(level.c_str(), target.c_str(), message.c_str(), user_data_);
  }

 private:
  Filter filter_;
  kernel_log_callback_t callback_;
  void* user_data_;
};

// Text from the caller replaces the environment setting, which is read only when no text was
// given.
Filter filter_from(const std::optional<std::string>& text) {
  return text ? Filter::parse_lenient(*text) : default_filter();
}

InstalledSink install(std::shared_ptr<Subscriber> subscriber, InstalledSink on_success) {
  return set_global_subscriber(std::move(subscriber)) ? on_success : InstalledSink::ForeignSubscriber;
}

LoggingState install_file_subscriber(const std::optional<std::string>& filter_text,
                                     const std::optional<std::string>& path) {
  LoggingState state;
  Filter filter = filter_from(filter_text);
  int fd = -1;
  if (path) {
    const std::string resolved = log_file_path(*path);
    // Private to the user and never through a symbolic link: the log may name hosts and queries.
    fd = ::open(resolved.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    struct stat info {};
    if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
      ::close(fd);
      fd = -1;
      // Set after close(), which may itself change errno, so that the message below has a reason
      // for a path that opened but is not a regular file.
      errno = EINVAL;
    }
    if (fd < 0) {
      std::fprintf(stderr, "quorvantel-sql-kernel: failed to open log file %s: %s; falling back to stderr\n",
                   resolved.c_str(), std::strerror(errno));
      state.log_file_opened = false;
    }
  }
  std::shared_ptr<Subscriber> subscriber;
  if (fd >= 0) {
    subscriber = std::make_shared<LineSubscriber>(std::move(filter), fd, false);
  } else {
    subscriber = std::make_shared<LineSubscriber>(std::move(filter), STDERR_FILENO, colour_wanted(STDERR_FILENO));
  }
  state.sink = install(std::move(subscriber), InstalledSink::FileOrStderr);
  return state;
}

LoggingState install_callback_subscriber(const std::optional<std::string>& filter_text, kernel_log_callback_t callback,
                                         void* user_data) {
  LoggingState state;
  state.sink = install(std::make_shared<CallbackLogLayer>(filter_from(filter_text), callback, user_data),
                       InstalledSink::Callback);
  // With a foreign subscriber the pointers stay null, because this callback was not installed.
  if (state.sink == InstalledSink::Callback) {
    state.callback = callback;
    state.user_data = user_data;
  }
  return state;
}

template <class Install>
LoggingState decide_once(Install&& install_fn) {
  std::lock_guard lock(state_mutex());
  auto& cell = state_cell();
  // The lock is held during installation, so a competing caller waits and then reads the finished
  // decision. The mutex is not recursive: install_fn must not call the init functions or
  // logging_state(). If it throws, the cell stays empty and a later call tries again.
  if (!cell) cell = install_fn();
  return *cell;
}

}  // namespace

// "DEBUG" gives "quorvantel::sql::kernel=debug" and "Off" gives OffLevel. An unknown word is not
// rejected here but ends up in the directive. Only ASCII letters are lowered.
ParsedLevel parse_log_level(const char* level) {
  if (level == nullptr) return DefaultLevel{};
  const std::string_view text(level);
  if (!util::is_valid_utf8(text)) return DefaultLevel{};
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lowered == "off") return OffLevel{};
  return std::string(kTarget) + "=" + lowered;
}

Filter default_filter() {
  if (const char* env = std::getenv(kFilterEnv)) {
    if (util::is_valid_utf8(env)) {
      if (auto filter = Filter::parse_strict(env)) return *filter;
    }
  }
  // Dereferenced without a check, so the built-in directive must remain one that parse_strict
  // accepts.
  return *Filter::parse_strict(std::string(kTarget) + "=warn");
}

bool colour_wanted(int fd) {
  const char* no_colour = std::getenv("NO_COLOR");
  return (no_colour == nullptr || *no_colour == '\0') && ::isatty(fd) == 1;
}

std::string log_file_path(std::string_view path) {
  std::string p(path);
  struct stat st {};
  const bool is_dir = ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  // The empty test comes first because back() needs at least one character. A path that does not
  // exist and has no trailing slash is taken as a file name.
  if (!p.empty() && (p.back() == '/' || is_dir)) {
    if (p.back() != '/') p += '/';
    return p + kLogFileName;
  }
  return p;
}

LoggingState init_logging(const std::optional<std::string>& filter, const std::optional<std::string>& path) {
  return decide_once([&] { return install_file_subscriber(filter, path); });
}

LoggingState init_logging_callback(const std::optional<std::string>& filter, kernel_log_callback_t callback,
                                   void* user_data) {
  return decide_once([&] { return install_callback_subscriber(filter, callback, user_data); });
}

std::optional<LoggingState> logging_state() {
  std::lock_guard lock(state_mutex());
  return state_cell();
}

void CallbackMessageVisitor::record_str(std::string_view field, std::string_view value) {
  if (field == "message") {
    message_ = std::string(value);
    return;
  }
  if (!fields_.empty()) fields_ += ' ';
  fields_.append(field);
  fields_ += '=';
  fields_.append(value);
}

// Message "opened" with fields id=7 and ok=true gives "opened id=7 ok=true"; the space is added
// only when both parts have text.
std::string CallbackMessageVisitor::finish() const {
  if (fields_.empty()) return message_;
  if (message_.empty()) return fields_;
  return message_ + " " + fields_;
}

std::string format_line(const Record& record, bool ansi_colour) {
  const auto since_epoch = record.time.time_since_epoch();
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count();
  const std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<long long>(micros % 1'000'000));
  std::string line = stamp;
  line += ' ';
  // Indexed by the Level value, so the order must follow the enum from Trace to Error.
  static constexpr const char* kColours[] = {"\x1b[35m", "\x1b[34m", "\x1b[32m", "\x1b[33m", "\x1b[31m"};
  char level[8];
  // Right-aligned to five characters, so "WARN" becomes " WARN". The precision bounds the read, as
  // a string_view need not end in a null byte.
  std::snprintf(level, sizeof level, "%5.*s", static_cast<int>(level_name(record.level).size()),
                level_name(record.level).data());
  if (ansi_colour) {
    line += kColours[static_cast<int>(record.level)];
    line += level;
    line += "\x1b[0m";
  } else {
    line += level;
  }
  line += ' ';
  if (record.span != nullptr) {
    line += record.span->name;
    line += '{';
    for (std::size_t i = 0; i < record.span->fields.size(); ++i) {
      if (i > 0) line += ' ';
      line += record.span->fields[i].name + "=" + record.span->fields[i].value;
    }
    line += "}: ";
  }
  line.append(record.target);
  line += ": ";
  line.append(record.message);
  for (const auto& f : record.fields) {
    line += ' ';
    line += f.name;
    line += '=';
    line += f.value;
  }
  return line;
}

}  // namespace quorvantel_sql_kernel::logging
