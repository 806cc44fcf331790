// Fetching, cursor closing and SQLGetData.
#include "handles/odbc_descriptor.h"
#include "handles/odbc_statement.h"
#include "quorvantel/odbc/c_type_width.h"
#include "quorvantel/odbc/core/driver_exception.h"
#include "quorvantel/odbc/logger.h"

namespace ODBC {

using quorvantel::odbc::core::DriverException;
using quorvantel::odbc::core::Statement;

namespace {

// Bytes the result set may write for a bound column: fixed-size C types are their size.
uint64_t FixedBufferLength(int16_t c_type, uint64_t length) {
  // A width of 0 marks a C type without a fixed size, and only then does the application's length
  // count. A SQL_C_SLONG column bound with length 0 still gets 4 bytes.
  const uint64_t width = quorvantel::odbc::CTypeOctetWidth(c_type);
  return width != 0 ? width : length;
}

// Picks the C type for a SQL_C_DEFAULT request from the column's concise SQL type. The unsigned
// flag matters only for the four integer types; elsewhere it is ignored. Date, time and timestamp
// are listed under both their ODBC 2.x and 3.x codes, because either may stand in the descriptor.
int16_t DefaultCTypeForSqlType(int16_t sql_type, bool is_unsigned) {
  switch (sql_type) {
    case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR: return SQL_C_CHAR;
    case SQL_WCHAR: case SQL_WVARCHAR: case SQL_WLONGVARCHAR: return SQL_C_WCHAR;
    case SQL_NUMERIC: case SQL_DECIMAL: return SQL_C_NUMERIC;
    case SQL_INTEGER: return is_unsigned ? SQL_C_ULONG : SQL_C_SLONG;
    case SQL_SMALLINT: return is_unsigned ? SQL_C_USHORT : SQL_C_SSHORT;
    case SQL_TINYINT: return is_unsigned ? SQL_C_UTINYINT : SQL_C_STINYINT;
    case SQL_BIGINT: return is_unsigned ? SQL_C_UBIGINT : SQL_C_SBIGINT;
    case SQL_FLOAT: case SQL_REAL: return SQL_C_FLOAT;
    case SQL_DOUBLE: return SQL_C_DOUBLE;
    case SQL_BIT: return SQL_C_BIT;
    case SQL_GUID: return SQL_C_GUID;
    case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY: return SQL_C_BINARY;
    case SQL_DATE: case SQL_TYPE_DATE: return SQL_C_TYPE_DATE;
    case SQL_TIME: case SQL_TYPE_TIME: return SQL_C_TYPE_TIME;
    case SQL_TIMESTAMP: case SQL_TYPE_TIMESTAMP: return SQL_C_TYPE_TIMESTAMP;
    default: break;
  }
  // ODBC gives each interval C type the same code as its concise SQL type, so the value is
  // returned as it came.
  if (sql_type >= SQL_INTERVAL_YEAR && sql_type <= SQL_INTERVAL_MINUTE_TO_SECOND) return sql_type;
  throw DriverException("Unknown SQL type: " + std::to_string(sql_type), "HY003");
}

}  // namespace

// Fetches one rowset into the bound buffers and reports how many rows arrived. Refusals are
// thrown; the return value tells rows, no rows and still pending apart. In asynchronous mode the
// caller repeats the call until it stops returning FETCH_PENDING, and the initiator ties those
// repeats to the function that began.
int ODBCStatement::FetchChecked(SQLULEN rows, SQLULEN* rows_fetched, SQLUSMALLINT* row_status,
                                FetchInitiator initiator) {
  if (async_fetch_pending_ && initiator != async_fetch_initiator_) {
    throw DriverException::FunctionSequence("A different fetch function initiated the asynchronous operation");
  }
  // Cleared only after the initiator matched, so a refused call leaves the pending fetch for its
  // rightful function. It is set again below if the driver still has no rows.
  async_fetch_pending_ = false;
  async_fetch_initiator_ = FETCH_NONE;
  if (IsAsyncExecuting()) {
    throw DriverException::FunctionSequence("Asynchronous execution is still active");
  }
  if (!current_result_) throw DriverException::InvalidCursorState();
  // No row is left to fetch: the whole rowset reports none.
  auto no_rows = [&] {
    // The lambda sees rows by reference, and both calls to it come before rows is cut down, so the
    // status loop covers the whole rowset the caller asked for.
    if (SQLULEN* processed = ird_->GetRowsProcessedPtr()) *processed = 0;
    SQLUSMALLINT* statuses = row_status ? row_status : ird_->GetArrayStatusPtr();
    if (statuses) {
      for (SQLULEN i = 0; i < rows; ++i) statuses[i] = SQL_ROW_NOROW;
    }
    if (rows_fetched) *rows_fetched = 0;
    return FETCH_NO_ROWS;
  };
  // Set by an earlier fetch that came up short. The result is not asked again.
  if (rowset_end_reached_) return no_rows();
  // SQL_ATTR_MAX_ROWS may have been lowered below the rows already fetched: nothing remains then.
  const SQLULEN requested = rows;
  // The comparison guards the unsigned subtraction: with a limit of 10 and 12 rows fetched it
  // would wrap to a huge number. A limit of 0 means no limit. With a limit of 10, 8 rows fetched
  // and a rowset of 5, remaining is 2 and rows becomes 2, while requested stays 5.
  const uint64_t remaining = max_rows_ > row_number_ ? max_rows_ - row_number_ : 0;
  if (max_rows_ != 0 && remaining == 0) return no_rows();
  if (max_rows_ != 0 && remaining < rows) rows = remaining;
  // Bindings are handed to the result only after a change, not on each fetch. The loop runs over
  // the result's columns, so ARD records beyond the last column are ignored.
  if (current_ard_->HaveBindingsChanged()) {
    const auto& ard_records = current_ard_->GetRecords();
    const size_t columns = ird_->GetRecords().size();
    for (size_t column = 1; column <= columns; ++column) {
      if (column <= ard_records.size() && ard_records[column - 1].is_bound) {
        const DescriptorRecord& record = ard_records[column - 1];
        current_result_->BindColumn(static_cast<int>(column), record.concise_type, record.precision,
                                    record.scale, record.data_ptr,
                                    FixedBufferLength(record.concise_type, record.length), record.indicator_ptr);
      } else {
        // A column without a binding is passed on with null pointers, so that a buffer bound for
        // an earlier fetch is not written again.
        current_result_->BindColumn(static_cast<int>(column), SQL_C_CHAR, 0, 0, nullptr, 0, nullptr);
      }
    }
    // Reached only when each column has been passed on; an exception from BindColumn skips it.
    current_ard_->NotifyBindingsHavePropagated();
  }
  // The caller's status array takes precedence over the one set in the IRD.
  if (row_status == nullptr) row_status = ird_->GetArrayStatusPtr();
  // The offset is read through the pointer at each fetch, so the application can move its buffers
  // between fetches without binding again.
  const SQLLEN* offset_ptr = current_ard_->GetBindOffsetPtr();
  const size_t bind_offset = offset_ptr ? static_cast<size_t>(*offset_ptr) : 0;
  const size_t bind_type = static_cast<size_t>(static_cast<int64_t>(current_ard_->GetBindType()));
  size_t fetched = 0;
  bool pending = false;
  if (AsyncModeOn()) {
    auto [count, still_pending] = current_result_->TryMove(rows, bind_offset, bind_type, row_status);
    // Pending with no rows is the only case reported as pending. If some rows have arrived, they
    // are delivered now as a shorter rowset.
    if (still_pending && count == 0) {
      async_fetch_pending_ = true;
      async_fetch_initiator_ = initiator;
      return FETCH_PENDING;
    }
    fetched = count;
    pending = still_pending;
  } else {
    fetched = current_result_->Move(rows, bind_offset, bind_type, row_status);
  }
  async_fetch_pending_ = false;
  async_fetch_initiator_ = FETCH_NONE;
  if (row_status != nullptr) {
    // Marks the entries that the row limit cut off. In the example of 2 rows out of 5 requested,
    // entries 2 to 4 become SQL_ROW_NOROW.
    for (SQLULEN i = rows; i < requested; ++i) row_status[i] = SQL_ROW_NOROW;
  }
  // A cell that does not convert fails only its row; when no row of the rowset came through, the
  // fetch itself fails.
  if (fetched > 0 && diagnostics_.HasRowErrors() && diagnostics_.CountRowsWithErrors() >= fetched) {
    diagnostics_.FailOnRowErrors();
  }
  if (SQLULEN* processed = ird_->GetRowsProcessedPtr()) *processed = fetched;
  if (rows_fetched) *rows_fetched = fetched;
  row_number_ += fetched;
  // A short rowset means the end only when the driver is not still working, otherwise the next
  // fetch must go on. The comparison uses the reduced rows, so filling the last 2 rows under a
  // limit does not set the flag; the limit check stops the next call.
  rowset_end_reached_ = !pending && fetched != rows;
  return fetched > 0 ? FETCH_ROWS : FETCH_NO_ROWS;
}

void ODBCStatement::CloseCursor(bool suppress_errors) {
  if (!current_result_ && !suppress_errors) throw DriverException::InvalidCursorState();
  async_fetch_pending_ = false;
  async_fetch_initiator_ = FETCH_NONE;
  if (current_result_) {
    // The result is taken out of the member before Close runs, so the statement no longer holds it
    // even if Close throws.
    auto result = std::move(current_result_);
    current_result_.reset();
    result->Close();
  }
  driver_statement_->CloseCursor();
  // The next result knows nothing of the application's buffers; this makes the first fetch from it
  // pass them all on.
  current_ard_->NotifyBindingsHaveChanged();
  row_number_ = 0;
  rowset_end_reached_ = false;
  ResetDataAtExecState();
}

// Every check and error in order, then the result's GetData.
SQLRETURN ODBCStatement::GetDataChecked(int16_t column, int16_t c_type, void* data_ptr, int64_t buffer_length,
                                        SQLLEN* indicator_ptr) {
  ThrowIfAsyncOperationActive();
  if (!current_result_) throw DriverException::InvalidCursorState();
  // Column 0 is the bookmark column in ODBC, so it gets its own message before the range check.
  if (column == 0) throw DriverException::InvalidDescriptorIndex("Bookmarks are not supported");
  const auto& ird_records = ird_->GetRecords();
  // The message shows the column as unsigned, as ODBC numbers columns: a value of -25536 is
  // reported as 40000.
  if (column < 0 || static_cast<size_t>(column) > ird_records.size()) {
    throw DriverException::InvalidDescriptorIndex("Invalid column index: " +
                                                  std::to_string(static_cast<uint16_t>(column)));
  }
  if (buffer_length < 0) throw DriverException::InvalidLength();
  const DescriptorRecord& ird_record = ird_records[static_cast<size_t>(column) - 1];
  // 38 is used when the IRD record carries no positive precision.
  int precision = ird_record.precision > 0 ? ird_record.precision : 38;
  int scale = ird_record.scale;
  // An explicit C type needs nothing from the ARD, so this common path returns with the result
  // column's own precision and scale.
  if (c_type != SQL_ARD_TYPE && c_type != SQL_C_DEFAULT) [[likely]] {
    return current_result_->GetData(column, c_type, precision, scale, data_ptr, static_cast<size_t>(buffer_length),
                                    indicator_ptr);
  }
  // The C type, precision and scale the application descriptor gives.
  const auto& ard_records = current_ard_->GetRecords();
  // The ARD may have fewer records than the result has columns. The missing record is an error for
  // SQL_ARD_TYPE, but with SQL_C_DEFAULT the IRD's precision and scale simply stay in force.
  const DescriptorRecord* ard_record =
      static_cast<size_t>(column) <= ard_records.size() ? &ard_records[static_cast<size_t>(column) - 1] : nullptr;
  if (c_type == SQL_ARD_TYPE) {
    if (ard_record == nullptr) {
      throw DriverException::InvalidDescriptorIndex("Invalid column index: " + std::to_string(column));
    }
    c_type = ard_record->concise_type;
    precision = ard_record->precision;
    scale = ard_record->scale;
  }
  // Tested after the SQL_ARD_TYPE step, not as its alternative, because the ARD record may itself
  // hold SQL_C_DEFAULT.
  if (c_type == SQL_C_DEFAULT) {
    if (ard_record != nullptr) {
      precision = ard_record->precision;
      scale = ard_record->scale;
    }
    c_type = DefaultCTypeForSqlType(ird_record.concise_type, ird_record.is_unsigned != 0);
  }
  return current_result_->GetData(column, c_type, precision, scale, data_ptr, static_cast<size_t>(buffer_length),
                                  indicator_ptr);
}

}  // namespace ODBC
