#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "quorvantel/odbc/core/result_set_metadata.h"
#include "quorvantel/odbc/odbc_headers.h"

namespace quorvantel::odbc::core {

// What QuickGetData returns for a call it leaves to GetData; no ODBC return code has this value.
inline constexpr SQLRETURN kGetDataDeclined = -32768;
// What QuickMove returns for a fetch it leaves to Move.
inline constexpr size_t kMoveDeclined = SIZE_MAX;

// A result being fetched. Failures are thrown as DriverException.
class ResultSet {
 public:
  virtual ~ResultSet() = default;

  virtual std::shared_ptr<ResultSetMetadata> GetMetadata() = 0;
  virtual void Close() = 0;
  virtual void Cancel() = 0;
  // A null buffer removes the column's binding.
  virtual void BindColumn(int column, int16_t target_type, int precision, int scale, void* buffer,
                          size_t buffer_length, int64_t* length_or_indicator) = 0;
  // bind_offset is the offset value in bytes; bind_type 0 is column-wise, else the row size.
  virtual size_t Move(size_t rows, size_t bind_offset, size_t bind_type, uint16_t* row_status_array) = 0;
  // Non-blocking Move: rows written and whether more data for the rowset is still on its way.
  virtual std::pair<size_t, bool> TryMove(size_t rows, size_t bind_offset, size_t bind_type,
                                          uint16_t* row_status_array) = 0;
  // SQL_SUCCESS, SQL_SUCCESS_WITH_INFO (value cut, warning recorded) or SQL_NO_DATA.
  virtual SQLRETURN GetData(int column, int16_t target_type, int precision, int scale, void* buffer,
                            size_t buffer_length, int64_t* length_or_indicator) = 0;
  // SQLFetch's light path, tried before Move for `rows` (1 or more) rows when the statement has
  // nothing to apply or limit first (no asynchronous execution, bindings unchanged, no row limit):
  // when the result holds that many rows ready with nothing to write or report for them, it moves
  // on to them, marks them SQL_ROW_SUCCESS in `row_status` (may be null) and returns `rows`; else
  // it returns kMoveDeclined with nothing done, and the statement calls Move. A result without
  // such a path declines every call.
  virtual size_t QuickMove(size_t rows, uint16_t* row_status) = 0;
  // SQLGetData's light path, tried before GetData for a call the statement found plain: a buffer
  // length of 0 or more, no asynchronous operation. A result answers the calls it can answer from
  // what it holds ready (a cell of a column already read through GetData in the current batch, in
  // the C type GetData was given) and returns kGetDataDeclined for every other one (a column number
  // below 1; SQL_ARD_TYPE and SQL_C_DEFAULT, which the statement resolves before GetData; errors)
  // with nothing done but what the full path overwrites (the buffer's bytes): the caller then checks
  // the call in full and takes GetData. (Both light paths are pure: a default body in sight makes
  // the compiler test for it on every call.)
  virtual SQLRETURN QuickGetData(int column, int16_t target_type, void* buffer, size_t buffer_length,
                                 int64_t* length_or_indicator) = 0;
};

}  // namespace quorvantel::odbc::core
