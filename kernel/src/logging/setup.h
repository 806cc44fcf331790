#pragma once
// Where kernel log records go, decided once per process: a log file, standard error, or a host
// callback, each behind a level filter. The first decision wins; later requests only report it.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <quorvantel_sql_kernel/kernel.h>

#include "logging/filter.h"

namespace quorvantel_sql_kernel::logging {

inline constexpr const char* kLogFileName = "quorvantel-sql-kernel.log";
// The facility's name in the messages about a subscriber installed by someone else.
inline constexpr const char* kFacilityName = "kernel-log";

enum class InstalledSink { FileOrStderr = 0, Callback = 1, ForeignSubscriber = 2 };

struct LoggingState {
  InstalledSink sink = InstalledSink::FileOrStderr;
  kernel_log_callback_t callback = nullptr;
  void* user_data = nullptr;
  bool log_file_opened = true;  // false: a requested file could not be opened (records go to stderr)
};

struct DefaultLevel {};
struct OffLevel {};
// NULL or invalid UTF-8: default; "off" in any case: off; else "quorvantel::sql::kernel=<lowered text>".
using ParsedLevel = std::variant<DefaultLevel, OffLevel, std::string>;
ParsedLevel parse_log_level(const char* level);

// QUORVANTEL_KERNEL_LOG when set and every directive parses, else "quorvantel::sql::kernel=warn".
Filter default_filter();

// A path ending in "/" or naming a directory gets "quorvantel-sql-kernel.log" inside it.
std::string log_file_path(std::string_view path);

// Runs the file-or-stderr installation unless the decision was made already; returns the state.
LoggingState init_logging(const std::optional<std::string>& filter, const std::optional<std::string>& log_file_path);
LoggingState init_logging_callback(const std::optional<std::string>& filter, kernel_log_callback_t callback,
                                   void* user_data);
// The decision, if one was made.
std::optional<LoggingState> logging_state();

// The text handed to the callback for one record: message, then other fields as name=value.
class CallbackMessageVisitor {
 public:
  void record_str(std::string_view field, std::string_view value);
  void record_debug(std::string_view field, std::string_view value) { record_str(field, value); }
  std::string finish() const;

 private:
  std::string message_;
  std::string fields_;
};

// Colour codes only for a terminal, and only while NO_COLOR is unset or empty: a pipe or a file
// collecting standard error gets plain text.
bool colour_wanted(int fd);

// One line as written to a file or standard error.
std::string format_line(const Record& record, bool ansi_colour);

}  // namespace quorvantel_sql_kernel::logging
