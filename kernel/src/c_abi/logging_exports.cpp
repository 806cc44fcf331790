// The two logging set-up exports. The first initialiser in the process wins; every call reports the
// decision in force.

#include "c_abi/args.h"
#include "c_abi/boundary.h"
#include "logging/setup.h"

namespace qk = quorvantel_sql_kernel;
namespace lg = quorvantel_sql_kernel::logging;
using qk::kernel_error::Error;
using qk::kernel_error::Result;

namespace {

// The directive text when the parsed level holds a string; another alternative gives none, and the
// initialiser is then called without a directive.
std::optional<std::string> directive_of(const lg::ParsedLevel& parsed) {
  if (const auto* text = std::get_if<std::string>(&parsed)) return *text;
  return std::nullopt;
}

}  // namespace

extern "C" {

KernelStatusCode kernel_init_logging(const char* level, const char* log_file_path) {
  return qk::c_abi::run_export([&]() -> Result<void> {
    const auto parsed = lg::parse_log_level(level);
    // Off ends the call with success before the path is looked at, so an invalid path goes
    // unreported and this call installs no sink.
    if (std::holds_alternative<lg::OffLevel>(parsed)) return {};
    KERNEL_TRY_ASSIGN(auto path, qk::c_abi::opt_cstr_copy(log_file_path, "log file path"));
    const auto state = lg::init_logging(directive_of(parsed), path);
    // The state describes the sink in force, which may come from an earlier call. The request
    // succeeds when that sink is of the kind asked for, and otherwise the error says who was
    // first.
    switch (state.sink) {
      case lg::InstalledSink::ForeignSubscriber:
        return Error::internal().format(
            "kernel_init_logging: a global {} subscriber was already installed by another component; no kernel "
            "subscriber was installed and kernel logs will not flow",
            lg::kFacilityName);
      case lg::InstalledSink::Callback:
        return Error::internal().context(
            "kernel_init_logging: a callback log sink was already installed by an earlier "
            "kernel_init_logging_callback; this file/stderr request had no effect (first initializer wins)");
      case lg::InstalledSink::FileOrStderr:
        // The call fails here although a sink is in place: records go to stderr, and the error is
        // how the host learns that its file is not being written.
        if (!state.log_file_opened) {
          return Error::internal().context(
              "kernel_init_logging: the requested log file could not be opened; kernel logs fell back to stderr");
        }
        return {};
    }
    return {};
  });
}

KernelStatusCode kernel_init_logging_callback(const char* level, kernel_log_callback_t callback, void* user_data) {
  return qk::c_abi::run_export([&]() -> Result<void> {
    // Checked ahead of the level, so a NULL callback fails even when logging is to be off.
    if (callback == nullptr) return Error::invalid_argument().context("kernel log callback must not be NULL");
    const auto parsed = lg::parse_log_level(level);
    if (std::holds_alternative<lg::OffLevel>(parsed)) return {};
    const auto state = lg::init_logging_callback(directive_of(parsed), callback, user_data);
    switch (state.sink) {
      case lg::InstalledSink::FileOrStderr:
        return Error::internal().context(
            "kernel_init_logging_callback: a file/stderr log sink was already installed by an earlier "
            "kernel_init_logging; the callback was NOT installed and will receive no records (first initializer "
            "wins)");
      case lg::InstalledSink::ForeignSubscriber:
        return Error::internal().format(
            "kernel_init_logging_callback: a global {} subscriber was already installed by another component; the "
            "callback was NOT installed and will receive no records",
            lg::kFacilityName);
      case lg::InstalledSink::Callback:
        // Repeating the same registration is harmless and succeeds. Both pointers must match: the
        // same function with another user_data counts as a different sink. The level is not
        // compared, so a repeat with a new level also returns success.
        if (state.callback == callback && state.user_data == user_data) return {};
        return Error::internal().context(
            "kernel_init_logging_callback: a different callback sink was already installed by an earlier "
            "kernel_init_logging_callback; this callback was NOT installed and will receive no records (first "
            "initializer wins)");
    }
    return {};
  });
}

}  // extern "C"
