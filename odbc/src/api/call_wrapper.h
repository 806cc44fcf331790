#pragma once

#include <exception>
#include <mutex>
#include <new>
#include <type_traits>

#include "handles/handle_tag.h"
#include "handles/inherited_handle.h"
#include "quorvantel/odbc/core/diagnostics.h"
#include "quorvantel/odbc/core/driver_exception.h"
#include "quorvantel/odbc/fork_safety.h"
#include "quorvantel/odbc/logger.h"
#include "quorvantel/odbc/odbc_headers.h"
#include "quorvantel/odbc/text_form.h"

namespace quorvantel::odbc::core {

// The name of an entry point that passes text, as the application called it: the W function for
// wide text, its ANSI twin for narrow text. Call lines and failure lines name it.
constexpr const char* EntryName(TextForm form, const char* wide_name, const char* narrow_name) {
  return form == TextForm::kWide ? wide_name : narrow_name;
}

namespace detail {

template <typename T>
void WriteArgument(OdbcLogger::LogLine& line, const T& value) {
  if constexpr (std::is_pointer_v<T>) {
    // Pointers only: text and buffers are never read for the call line.
    line << static_cast<const void*>(value);
  } else if constexpr (std::is_integral_v<T> && sizeof(T) == 1) {
    line << static_cast<int>(value);
  } else {
    line << value;
  }
}

inline void WriteArguments(OdbcLogger::LogLine&, bool) {}

template <typename T, typename... Rest>
void WriteArguments(OdbcLogger::LogLine& line, bool first, const char* label, const T& value, const Rest&... rest) {
  if (!first) line << ", ";
  line << label << ": ";
  WriteArgument(line, value);
  WriteArguments(line, false, rest...);
}

template <typename... Arguments>
[[gnu::noinline, gnu::cold]] void WriteCallLine(OdbcLogger& logger, const char* name, Arguments... arguments) {
  try {
    OdbcLogger::LogLine line(logger, TRACE);
    line << "ODBC: " << name << " called with ";
    WriteArguments(line, true, arguments...);
  } catch (...) {
    // Logging never fails a call.
  }
}

}  // namespace detail

// Writes "ODBC: <name> called with <label>: <value>, ..." at TRACE; arguments come as label, value
// pairs. Below TRACE a call costs one load of the level: the line is built out of line. The
// arguments (handles, numbers, pointers) go by value, so that the call's own arguments stay in
// registers rather than being stored for a line that is almost never written.
template <typename... Arguments>
inline void LogCall(const char* name, Arguments... arguments) {
  if (!OdbcLogger::Enabled(TRACE)) [[likely]] return;
  detail::WriteCallLine(OdbcLogger::Instance(), name, arguments...);
}

// Records the exception in flight as one error record.
inline void RecordCurrentException(Diagnostics& diagnostics) noexcept {
  try {
    try {
      throw;
    } catch (const DriverException& e) {
      diagnostics.AddError(e);
    } catch (const std::bad_alloc&) {
      diagnostics.AddError(DriverException("A memory allocation error occurred.", "HY001"));
    } catch (const std::exception& e) {
      diagnostics.AddError(DriverException::General(e.what()));
    } catch (...) {
      diagnostics.AddError(DriverException::General("An unknown error occurred."));
    }
  } catch (...) {
    // Out of memory while recording: the return code still says SQL_ERROR.
  }
}

namespace detail {

[[gnu::noinline, gnu::cold]] inline void LogFailure(OdbcLogger& logger, const char* name,
                                                   const Diagnostics& diagnostics) noexcept {
  try {
    // Errors come before warnings; the last error is the one that failed the call.
    const auto last = static_cast<uint32_t>(diagnostics.GetErrorCount() - 1);
    OdbcLogger::LogLine line(logger, INFO);
    line << "ODBC: " << name << " failed: [" << diagnostics.GetSqlState(last) << "] "
         << diagnostics.GetMessageText(last);
  } catch (...) {
  }
}

}  // namespace detail

// Derives the return code from the records the call left on the handle. A failed call is logged at
// INFO with its entry point `name` and the error that failed it. A call that left no record costs
// one load.
inline SQLRETURN FinishCall(const char* name, Diagnostics& diagnostics, SQLRETURN rc) noexcept {
  if (!diagnostics.MayHaveRecords()) [[likely]] return rc;
  if (diagnostics.HasCallError()) {
    if (OdbcLogger::Enabled(INFO)) detail::LogFailure(OdbcLogger::Instance(), name, diagnostics);
    return SQL_ERROR;
  }
  if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
    return diagnostics.HasWarning() || diagnostics.HasError() ? SQL_SUCCESS_WITH_INFO : rc;
  }
  return rc;
}

// A call on a handle of the parent's (handles/inherited_handle.h) other than freeing, closing or
// disconnecting it: fails at once with HY000 naming the fork, recorded beside the handle.
template <typename Handle>
[[gnu::noinline, gnu::cold]] SQLRETURN RefuseInherited(const char* name, Handle& handle) noexcept {
  try {
    ODBC::InheritedRecords& records = ODBC::RecordsInThisProcess(handle, handle.GetDiagnosticsImpl());
    std::lock_guard lock(records.mutex);
    records.diagnostics.ClearRecords();
    records.diagnostics.AddError(quorvantel::odbc::MadeBeforeFork(ODBC::InheritedKindName(Handle::kHandleKind)));
    return FinishCall(name, records.diagnostics, SQL_ERROR);
  } catch (...) {
    return SQL_ERROR;
  }
}

// Freeing, closing or disconnecting a handle of the parent's: succeeds at once, and the handle and
// everything behind it stay as the parent left them.
template <typename Handle>
[[gnu::noinline, gnu::cold]] SQLRETURN LetGoInherited(Handle& handle) noexcept {
  try {
    ODBC::InheritedRecords& records = ODBC::RecordsInThisProcess(handle, handle.GetDiagnosticsImpl());
    std::lock_guard lock(records.mutex);
    records.diagnostics.ClearRecords();
  } catch (...) {
    // Out of memory for the records: the call still succeeds.
  }
  return SQL_SUCCESS;
}

// The common entry-point wrapper: handle check, lock, clear, body, exceptions to records, return
// code. `name` is the entry point, for the line that logs a failure. A null handle or one of another
// kind is refused untouched, and so is a handle of the parent's in a forked child. The handle's
// diagnostics are looked up again after the body, since a body may replace them (an environment
// changing its ODBC version).
template <typename Handle, typename Body>
SQLRETURN ODBCApiCall(const char* name, void* raw_handle, Body&& body) noexcept {
  Handle* handle = ODBC::HandleFromRaw<Handle>(raw_handle);
  if (handle == nullptr) return SQL_INVALID_HANDLE;
  if constexpr (ODBC::kLeftToParentAtFork<Handle>) {
    if (handle->MadeBeforeFork()) [[unlikely]] return RefuseInherited(name, *handle);
  }
  try {
    std::lock_guard lock(handle->GetMutex());
    handle->GetDiagnosticsImpl().ClearRecords();
    SQLRETURN rc = SQL_SUCCESS;
    try {
      rc = body(*handle);
    } catch (...) {
      RecordCurrentException(handle->GetDiagnosticsImpl());
      rc = SQL_ERROR;
    }
    return FinishCall(name, handle->GetDiagnosticsImpl(), rc);
  } catch (...) {
    // The lock itself failed: nothing ran.
    return SQL_ERROR;
  }
}

// The light path of a hot entry point, tried before ODBCApiCall: when the handle is a `Handle`,
// no call line is due, its lock is free and its diagnostics hold nothing to clear, `body` runs
// under the lock and its return code is the call's; `declined` (body's answer for a call it leaves
// to the full path, having done nothing) and every call that is not light return `declined`, and
// the caller takes the full path. A body that answers adds no error record, so the return code
// needs no FinishCall; an exception it raises becomes a record as in ODBCApiCall. A handle of the
// parent's is left to the full path without a check here: its lock is the parent's, or else its
// result declines every light call.
template <typename Handle, typename Body>
inline SQLRETURN LightApiCall(const char* name, void* raw_handle, SQLRETURN declined, Body&& body) noexcept {
  Handle* handle = ODBC::HandleFromRaw<Handle>(raw_handle);
  if (handle == nullptr || OdbcLogger::Enabled(TRACE) || !handle->GetMutex().try_lock()) [[unlikely]] {
    return declined;
  }
  SQLRETURN rc = declined;
  if (!handle->GetDiagnosticsImpl().MayHaveRecords()) [[likely]] {
    try {
      rc = body(*handle);
    } catch (...) {
      RecordCurrentException(handle->GetDiagnosticsImpl());
      rc = FinishCall(name, handle->GetDiagnosticsImpl(), SQL_ERROR);
    }
  }
  handle->GetMutex().unlock();
  return rc;
}

}  // namespace quorvantel::odbc::core
