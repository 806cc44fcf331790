#pragma once
// The logging facade every kernel module writes through. Records carry a level, the target
// "quorvantel::sql::kernel" (or a sub-target below it), a message and named fields. Where they go
// (file, standard error, host callback) and which pass is decided once per process by the logging
// set-up (logging/setup.h); until then, and for filtered-out levels, logging costs one atomic load.
//
//   KERNEL_LOG_DEBUG("session opened", logging::field("session_id", id));
//   logging::warn("delete_session failed", {logging::field("error", err)});  // eager form

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kernel_error/format.h"

namespace quorvantel_sql_kernel::logging {

inline constexpr std::string_view kTarget = "quorvantel::sql::kernel";

// Ordered from most to least verbose; a filter passing `level` passes everything above it.
enum class Level : int { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

std::string_view level_name(Level level) noexcept;        // "TRACE" ... "ERROR"
std::string_view level_name_lower(Level level) noexcept;  // "trace" ... "error"

struct Field {
  std::string name;
  std::string value;
};

// A field whose value is written as by operator<< (texts unchanged, bools as true/false, kernel
// Errors in their display form).
template <class T>
Field field(std::string_view name, const T& value) {
  return Field{std::string(name), kernel_error::format_detail::to_text(value)};
}

// A named context with fields (e.g. "kernel.session" with session_id). Records raised on a thread
// while a SpanScope is active carry it; the line format prints it before the target.
struct Span {
  std::string name;
  std::vector<Field> fields;
};

// Enters `span` on the calling thread for the scope's life (nests; restores the previous one).
// Coroutines that hop threads enter it again after each hop where it matters.
class SpanScope {
 public:
  explicit SpanScope(const Span& span) noexcept;
  ~SpanScope();
  SpanScope(const SpanScope&) = delete;
  SpanScope& operator=(const SpanScope&) = delete;

 private:
  const Span* previous_;
};

struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
  std::span<const Field> fields;
  std::chrono::system_clock::time_point time;
  const Span* span = nullptr;
};

// Where records go once the set-up has run. Implementations must be thread-safe.
class Subscriber {
 public:
  virtual ~Subscriber() = default;
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void on_record(const Record& record) = 0;
  // The most verbose level any directive passes, for the cheap pre-check; nullopt-equivalent
  // (records never pass) is reported as a level above Error.
  virtual int max_level_hint() const = 0;
};

// Installs the process-wide subscriber once; false when one is installed already (it stays).
bool set_global_subscriber(std::shared_ptr<Subscriber> subscriber);

namespace detail {
// Most verbose level that can pass; kOff when nothing is installed.
inline constexpr int kOff = 5;
extern std::atomic<int> g_max_level;
}  // namespace detail

// Cheap check: could a record at `level` pass? (Target filtering happens on dispatch.)
inline bool enabled(Level level) noexcept {
  return static_cast<int>(level) >= detail::g_max_level.load(std::memory_order_relaxed);
}

// Dispatches one record to the subscriber (no-op when none is installed or the filter drops it).
void dispatch(Level level, std::string_view target, std::string_view message, std::span<const Field> fields);

inline void log(Level level, std::string_view message, std::initializer_list<Field> fields = {}) {
  if (enabled(level)) dispatch(level, kTarget, message, std::span<const Field>(fields.begin(), fields.size()));
}
inline void trace(std::string_view message, std::initializer_list<Field> fields = {}) { log(Level::Trace, message, fields); }
inline void debug(std::string_view message, std::initializer_list<Field> fields = {}) { log(Level::Debug, message, fields); }
inline void info(std::string_view message, std::initializer_list<Field> fields = {}) { log(Level::Info, message, fields); }
inline void warn(std::string_view message, std::initializer_list<Field> fields = {}) { log(Level::Warn, message, fields); }
inline void error(std::string_view message, std::initializer_list<Field> fields = {}) { log(Level::Error, message, fields); }

}  // namespace quorvantel_sql_kernel::logging

// Lazy forms: the message and fields are not evaluated when the level is disabled.
#define KERNEL_LOG(level, message, ...)                                                              \
  do {                                                                                               \
    if (::quorvantel_sql_kernel::logging::enabled(level)) {                                          \
      const ::quorvantel_sql_kernel::logging::Field kernel_log_fields_[] = {                         \
          ::quorvantel_sql_kernel::logging::Field{"", ""} __VA_OPT__(, ) __VA_ARGS__};               \
      ::quorvantel_sql_kernel::logging::dispatch(                                                    \
          level, ::quorvantel_sql_kernel::logging::kTarget, message,                                 \
          std::span<const ::quorvantel_sql_kernel::logging::Field>(kernel_log_fields_).subspan(1)); \
    }                                                                                                \
  } while (false)
#define KERNEL_LOG_TRACE(message, ...) KERNEL_LOG(::quorvantel_sql_kernel::logging::Level::Trace, message __VA_OPT__(, ) __VA_ARGS__)
#define KERNEL_LOG_DEBUG(message, ...) KERNEL_LOG(::quorvantel_sql_kernel::logging::Level::Debug, message __VA_OPT__(, ) __VA_ARGS__)
#define KERNEL_LOG_INFO(message, ...) KERNEL_LOG(::quorvantel_sql_kernel::logging::Level::Info, message __VA_OPT__(, ) __VA_ARGS__)
#define KERNEL_LOG_WARN(message, ...) KERNEL_LOG(::quorvantel_sql_kernel::logging::Level::Warn, message __VA_OPT__(, ) __VA_ARGS__)
#define KERNEL_LOG_ERROR(message, ...) KERNEL_LOG(::quorvantel_sql_kernel::logging::Level::Error, message __VA_OPT__(, ) __VA_ARGS__)
