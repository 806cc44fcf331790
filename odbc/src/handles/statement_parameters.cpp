// Parameter binding, parameter arrays and data at execution.
#include <cstring>

#include "columnar/util/saturating.h"
#include "handles/odbc_descriptor.h"
#include "handles/odbc_statement.h"
#include "handles/parameter_addressing.h"
#include "handles/reported_size.h"
#include "quorvantel/odbc/c_type_width.h"
#include "quorvantel/odbc/core/driver_exception.h"
#include "quorvantel/odbc/driver_services.h"
#include "quorvantel/odbc/wide_text.h"

namespace ODBC {

using quorvantel::odbc::core::DriverException;
using quorvantel::odbc::core::Statement;
namespace qo = quorvantel::odbc;

namespace {

// Bounds the diagnostic records a large parameter array can create. The status array still covers
// the rows past it.
constexpr uint64_t kRowFailureLimit = 100;
// A marker whose type the data source does not tell is described as wide text of unknown length
// (column size 0), which the service converts to whatever type the statement needs. Applications
// size buffers by the column size; at 0 pyodbc streams text by data at execution, so values of any
// length bind without a buffer per row of a batch. Decimal digits do not apply to text, but pyodbc
// truncates timestamps to that many fractional digits and refuses decimals with more: 6 keeps the
// microseconds of the values it sends.
constexpr SQLULEN kUndescribedParameterSize = 0;
constexpr SQLSMALLINT kUndescribedParameterDigits = 6;

// SQL_LEN_DATA_AT_EXEC(n) encodes a length as -100 - n, so an announced length of 20 arrives as
// -120 and passes the second test. SQL_NULL_DATA (-1) and SQL_NTS (-3) match neither.
bool AsksForDataAtExec(int64_t indicator) { return indicator == SQL_DATA_AT_EXEC || indicator <= SQL_LEN_DATA_AT_EXEC_OFFSET; }

// Read through the pointer at each use, so the value in force is the one the application has
// stored by then, not the one at binding time. Without a pointer the offset is 0.
uint64_t BindOffset(const ODBCDescriptor& descriptor) {
  const SQLLEN* pointer = descriptor.GetBindOffsetPtr();
  return pointer ? static_cast<uint64_t>(*pointer) : 0;
}

uint64_t BindType(const ODBCDescriptor& descriptor) {
  return static_cast<uint64_t>(static_cast<int64_t>(descriptor.GetBindType()));
}

// The record must have an indicator pointer; callers test for it first. The 8 is the size of one
// indicator, and memcpy is used because an offset or a row-wise structure can put the value at an
// address not aligned for int64_t.
int64_t ReadIndicator(const ODBCDescriptor& apd, const DescriptorRecord& record, uint64_t row) {
  const auto* base = reinterpret_cast<const uint8_t*>(record.indicator_ptr);
  int64_t value;
  std::memcpy(&value, base + qo::ParamRowOffset(BindType(apd), BindOffset(apd), row, 8), sizeof(value));
  return value;
}

// A zero-terminated text value measured within its bound buffer, so a missing terminator is never
// read past the buffer's end. Other C types keep SQL_NTS.
int64_t BoundedTextLength(const Statement::BoundParameter& parameter) {
  // The caller has made sure that the value pointer is set and the buffer length is above 0. The
  // declared C type may be SQL_C_DEFAULT, so the effective type decides how to measure.
  const int16_t c_type = qo::ResolveEffectiveCType(parameter.c_type, parameter.sql_type);
  const auto capacity = static_cast<size_t>(parameter.buffer_length);
  if (c_type == SQL_C_CHAR) {
    return static_cast<int64_t>(strnlen(static_cast<const char*>(parameter.value_ptr), capacity));
  }
  if (c_type == SQL_C_WCHAR) {
    // The buffer length is in bytes, the search counts units, and the answer is in bytes again.
    // With 2-byte units a buffer of 11 bytes allows 5 units, so text without a terminator gives
    // 10.
    const uint32_t width = quorvantel::odbc::core::GetSqlWCharSize();
    const size_t units = SqlWcharLengthBounded(static_cast<const SQLWCHAR*>(parameter.value_ptr), capacity / width);
    return static_cast<int64_t>(units * width);
  }
  return SQL_NTS;
}

}  // namespace

// Splits one binding over two descriptors: the APD takes the application's buffer and C type, the
// IPD takes the SQL type, size and digits. Nothing is read from the buffers here; that happens at
// execution, so they must stay valid until then.
void ODBCStatement::BindParameter(uint16_t number, int16_t io_type, int16_t c_type, int16_t sql_type,
                                  uint64_t column_size, int16_t decimal_digits, void* value_ptr, int64_t buffer_length,
                                  SQLLEN* length_or_indicator) {
  if (number == 0) throw DriverException::InvalidDescriptorIndex();
  // Descriptor records are numbered with a signed 16-bit value, so 32767 is the highest number the
  // cast below can carry.
  if (number > 32767) throw DriverException::InvalidDescriptorIndex();
  if (io_type != SQL_PARAM_INPUT) throw DriverException::OptionalFeature("Optional feature not implemented");
  const auto record = static_cast<int16_t>(number);
  // With neither a value nor an indicator there is nothing to read at execution, and the parameter
  // goes as NULL. Only the APD record is changed; the declaration in the IPD stays. A null value
  // pointer with an indicator is an ordinary binding, since the indicator can say NULL or data at
  // execution.
  if (value_ptr == nullptr && length_or_indicator == nullptr) {
    current_apd_->BindCol(record, c_type, nullptr, 0, nullptr);
    return;
  }
  current_apd_->BindCol(record, c_type, value_ptr, buffer_length, length_or_indicator);
  auto& ipd_records = ipd_->GetRecords();
  // Parameters may be bound in any order. Binding number 3 first also creates records 1 and 2,
  // which carry no declaration yet.
  if (ipd_records.size() < number) ipd_records.resize(number);
  DescriptorRecord& ipd_record = ipd_records[number - 1];
  ipd_record.SetConciseType(sql_type);
  ipd_record.precision = static_cast<int16_t>(column_size);
  ipd_record.length = column_size;
  ipd_record.nullable = SQL_NULLABLE_UNKNOWN;
  ipd_record.param_type = SQL_PARAM_INPUT;
  ipd_record.scale = decimal_digits;
  // From here on DescribeParam answers from this record instead of asking the data source.
  ipd_record.is_bound = true;
  ipd_->NotifyBindingsHaveChanged();
}

void ODBCStatement::GetNumParams(SQLSMALLINT* count) {
  ThrowIfDisconnected();
  // The count is fitted into SQLSMALLINT by SaturatedLength rather than by a plain cast, which
  // could turn a large count into a negative one.
  if (count) *count = quorvantel::odbc::core::SaturatedLength<SQLSMALLINT>(driver_statement_->GetParameterCount());
}

// Describes a marker from the first source that knows it: the application's binding, then the data
// source, then the wide text default. Each output pointer may be null. The connection is needed
// only from the second source on, so a bound parameter can be described without it.
void ODBCStatement::DescribeParam(uint16_t number, SQLSMALLINT* data_type, SQLULEN* size,
                                  SQLSMALLINT* decimal_digits, SQLSMALLINT* nullable) {
  if (number == 0) throw DriverException::InvalidDescriptorIndex();
  if (nullable) *nullable = SQL_NULLABLE_UNKNOWN;
  const auto& records = ipd_->GetRecords();
  if (number <= records.size() && records[number - 1].is_bound) {
    // The application's own declaration.
    const DescriptorRecord& record = records[number - 1];
    if (data_type) *data_type = record.concise_type;
    if (size) *size = record.length;
    if (decimal_digits) *decimal_digits = record.scale;
    return;
  }
  // Before binding: what the data source tells of the marker, else wide text.
  ThrowIfDisconnected();
  int16_t type = SQL_WVARCHAR;
  ReportedSize reported{kUndescribedParameterSize, kUndescribedParameterDigits};
  if (auto described = driver_statement_->DescribeParameter(number)) {
    // The size is worked out from the converted type, not the original one, so type, size and
    // digits agree for an ODBC 2.x connection too.
    type = ConciseTypeForVersion(described->concise_type, ipd_->IsTwoXConnection());
    reported = ReportedSizeOf(type, described->precision, described->scale, described->length);
  }
  if (data_type) *data_type = type;
  if (size) *size = reported.column_size;
  if (decimal_digits) *decimal_digits = reported.decimal_digits;
}

void ODBCStatement::ResetParameters() {
  // The count travels in the pointer argument itself, as integer header fields do in ODBC, so
  // nullptr here means a count of 0 and drops the records.
  current_apd_->SetHeaderField(SQL_DESC_COUNT, nullptr, 0);
  ipd_->SetHeaderField(SQL_DESC_COUNT, nullptr, 0);
  ResetDataAtExecState();
  driver_statement_->ResetParameters();
}

// Lists the parameters for which at least one row asks for its data at execution. A parameter is
// listed once however many rows ask, and ParamData later tests each row again. Numbers are
// appended in ascending order to what dae_parameters_ already holds, so the list must be empty
// beforehand.
void ODBCStatement::DetectDataAtExecParameters(uint64_t rows) {
  const auto& records = current_apd_->GetRecords();
  for (size_t index = 0; index < records.size(); ++index) {
    const DescriptorRecord& record = records[index];
    if (!record.is_bound || record.indicator_ptr == nullptr) continue;
    for (uint64_t row = 0; row < rows; ++row) {
      if (AsksForDataAtExec(ReadIndicator(*current_apd_, record, row))) {
        dae_parameters_.push_back(static_cast<uint16_t>(index + 1));
        break;
      }
    }
  }
}

// Builds the values of one parameter set and executes the prepared statement with them. For each
// parameter the value comes from data collected by PutData, else from the bound buffer, else it is
// NULL. Whether current_result_ is set afterwards tells ExecuteParamArray that the statement
// returned rows.
void ODBCStatement::ExecuteWithBoundParameters(uint64_t row) {
  const uint64_t bind_offset = BindOffset(*current_apd_);
  const uint64_t bind_type = BindType(*current_apd_);
  const auto& apd_records = current_apd_->GetRecords();
  const auto& ipd_records = ipd_->GetRecords();
  const uint64_t count = qo::ResolveParameterCount(driver_statement_->GetParameterCount(), apd_records.size(),
                                                   ipd_records.size(), is_prepared_);
  std::vector<Statement::BoundParameter> parameters(count);
  for (uint64_t i = 1; i <= count; ++i) {
    Statement::BoundParameter& parameter = parameters[i - 1];
    // The prepared statement can have more markers than the IPD has records; those parameters keep
    // the type and size a new BoundParameter starts with.
    if (i <= ipd_records.size()) {
      const DescriptorRecord& ipd_record = ipd_records[i - 1];
      parameter.sql_type = ipd_record.concise_type;
      parameter.column_size = ipd_record.precision;
      parameter.decimal_digits = ipd_record.scale;
    }
    // Rows count from 0 and parameters from 1, the same key ParamData and PutData use. A single
    // execution is row 0.
    const RowParameterKey key{row, static_cast<uint16_t>(i)};
    const auto collected = dae_values_.find(key);
    if (collected != dae_values_.end() && collected->second.is_null) {
      parameter.c_type = SQL_C_DEFAULT;
      parameter.value_ptr = nullptr;
      parameter.length_or_indicator = SQL_NULL_DATA;
      parameter.buffer_length = 0;
    } else if (collected != dae_values_.end()) {
      // The parameter will point into the string held by dae_values_ and no copy is made here, so
      // the entry must stay unchanged while the pointer is in use.
      const std::string& bytes = collected->second.bytes;
      parameter.c_type = collected->second.c_type;
      // A fixed-width value must arrive whole: the conversion reads exactly its width.
      const uint64_t width = qo::CTypeOctetWidth(qo::ResolveEffectiveCType(parameter.c_type, parameter.sql_type));
      // A 4-byte type with 3 collected bytes is refused. So is one for which PutData was never
      // called, as its entry is empty; for text the same empty entry is an empty string.
      if (width != 0 && bytes.size() < width) {
        throw DriverException::InvalidLength("Parameter " + std::to_string(i) + ": data-at-execution value has " +
                                             std::to_string(bytes.size()) + " bytes, its C type needs " +
                                             std::to_string(width));
      }
      parameter.value_ptr = bytes.data();
      parameter.length_or_indicator = static_cast<int64_t>(bytes.size());
      parameter.buffer_length = static_cast<int64_t>(bytes.size());
    } else if (i <= apd_records.size() && apd_records[i - 1].is_bound && apd_records[i - 1].data_ptr != nullptr) {
      // The data pointer addresses the first row; the offset added to it leads to this row's value
      // and takes in both the bind type and the bind offset.
      const DescriptorRecord& apd_record = apd_records[i - 1];
      parameter.c_type = apd_record.concise_type;
      parameter.buffer_length = static_cast<int64_t>(apd_record.length);
      parameter.value_ptr = static_cast<const uint8_t*>(apd_record.data_ptr) +
                            qo::ResolveValueBufferOffset(parameter.c_type, parameter.sql_type, parameter.buffer_length,
                                                         bind_type, bind_offset, row);
      parameter.length_or_indicator =
          apd_record.indicator_ptr ? ReadIndicator(*current_apd_, apd_record, row) : SQL_NTS;
      // Without a positive buffer length there is no bound to measure within, so SQL_NTS is passed
      // on as it is.
      if (parameter.length_or_indicator == SQL_NTS && parameter.buffer_length > 0) {
        parameter.length_or_indicator = BoundedTextLength(parameter);
      }
    } else {
      // Reached for a parameter that was never bound and for one bound with a null data pointer
      // and no collected value.
      parameter.c_type = SQL_C_DEFAULT;
      parameter.value_ptr = nullptr;
      parameter.length_or_indicator = SQL_NULL_DATA;
      parameter.buffer_length = 0;
    }
  }
  driver_statement_->BindParameters(parameters);
  if (AsyncModeOn()) {
    // Set before the start call, so it already holds if that call throws.
    async_started_ = true;
    const int32_t status = driver_statement_->StartAsyncPrepared();
    HandleExecutionStatus(status);
    // While the statement is still running the flag is left alone, as there is no new result for
    // it to describe.
    if (status != Statement::ASYNC_RUNNING) rowset_end_reached_ = false;
    return;
  }
  if (driver_statement_->ExecutePrepared()) {
    InstallCurrentResult();
  } else {
    ClearResultState();
  }
  rowset_end_reached_ = false;
}

// Runs the prepared statement once per row of the parameter array. A failed row does not stop the
// ones after it; a row that answers with a result set does. Status entries, the processed count
// and the total row count are filled in before any final error is thrown, so the application can
// read them either way.
void ODBCStatement::ExecuteParamArray(uint64_t rows, const SQLUSMALLINT* operations) {
  SQLUSMALLINT* status = ipd_->GetArrayStatusPtr();
  if (status) {
    // Rows that are ignored or never reached keep this value.
    for (uint64_t i = 0; i < rows; ++i) status[i] = SQL_PARAM_UNUSED;
  }
  uint64_t succeeded = 0;
  uint64_t failed = 0;
  // One cumulative count for the whole array: the rows that ran and reported a count, or -1 when
  // none did.
  int64_t row_count = -1;
  std::string last_message;
  std::string last_state;
  int32_t last_native = 0;
  for (uint64_t row = 0; row < rows; ++row) {
    // An ignored row counts neither as succeeded nor as failed, so it is missing from the
    // processed count as well.
    if (operations != nullptr && operations[row] == SQL_PARAM_IGNORE) continue;
    // Declared outside the try block so that the refusal is thrown after it. Thrown inside, it
    // would be caught below and recorded as a failure of the row.
    bool answered_rows = false;
    try {
      ExecuteWithBoundParameters(row);
      // A query its leading keywords did not show: it stops here, before a second result set
      // would replace this one.
      answered_rows = current_result_ != nullptr;
      if (!answered_rows) {
        ++succeeded;
        if (status) status[row] = SQL_PARAM_SUCCESS;
        // A negative count means none was reported and must not lower the total. Rows reporting 2,
        // -1 and 3 give 5, and the first real count replaces the initial -1 by starting from 0.
        if (const int64_t count = driver_statement_->GetUpdateCount(); count >= 0) {
          row_count = columnar::util::SaturatingAdd(row_count < 0 ? 0 : row_count, count);
        }
      }
    } catch (const DriverException& e) {
      if (status) status[row] = SQL_PARAM_ERROR;
      last_message = e.GetMessageText();
      last_state = e.GetSqlState();
      last_native = e.GetNativeError();
      ++failed;
      RecordParamSetRowFailure(row, failed, last_message, last_state, last_native);
    } catch (const std::exception& e) {
      if (status) status[row] = SQL_PARAM_ERROR;
      last_message = e.what();
      // Such an exception carries no SQLSTATE, so the general error state is used with native code
      // 0.
      last_state = "HY000";
      last_native = 0;
      ++failed;
      RecordParamSetRowFailure(row, failed, last_message, last_state, last_native);
    }
    if (answered_rows) {
      // The row ran on the server: it is reported as run, so that an application that executes
      // its failed rows again does not run it twice. No later row runs.
      ClearResultState();
      ++succeeded;
      if (status) status[row] = SQL_PARAM_SUCCESS;
      if (const int64_t count = driver_statement_->GetUpdateCount(); count >= 0) {
        row_count = columnar::util::SaturatingAdd(row_count < 0 ? 0 : row_count, count);
      }
      // Stored here as well because the next call but one throws and the code after the loop is
      // not reached.
      if (SQLULEN* processed = ipd_->GetRowsProcessedPtr()) *processed = succeeded + failed;
      param_array_row_count_ = row_count;
      RefuseQueryWithParamArray(row);
    }
  }
  if (SQLULEN* processed = ipd_->GetRowsProcessedPtr()) *processed = succeeded + failed;
  param_array_row_count_ = row_count;
  // When this test says no, the call returns normally, and the failed rows show only in the status
  // array and the diagnostic records.
  if (qo::ParamSetBatchShouldError(succeeded, failed)) {
    throw DriverException("All " + std::to_string(failed) + " parameter-set row(s) failed; last error [" +
                              (last_state.empty() ? std::string("HY000") : last_state) + "/" +
                              std::to_string(last_native) + "]: " + last_message,
                          qo::ForceErrorSqlState(last_state), last_native);
  }
}

// Throws on every path, so callers need no return after it. With a row, the message adds that this
// row did run and the later ones did not; without one, it speaks of no execution. The row number
// in the text counts from 0.
void ODBCStatement::RefuseQueryWithParamArray(std::optional<uint64_t> ran_row) {
  const std::string outcome = ran_row ? "; parameter-set row " + std::to_string(*ran_row) +
                                            " ran and answered with one, and the rows after it did not run"
                                      : std::string();
  throw DriverException::OptionalFeature(
      "A statement that returns a result set cannot be executed with a parameter array (SQL_ATTR_PARAMSET_SIZE "
      "above 1)" +
      outcome + "; execute it once per parameter set");
}

void ODBCStatement::RecordParamSetRowFailure(uint64_t row, uint64_t ordinal, const std::string& message,
                                             const std::string& sql_state, int32_t native_error) {
  // The ordinal counts failures, not rows. With the limit of 100, failure 101 adds the single
  // notice about suppressed records, and later ones add nothing.
  if (qo::ShouldRecordRowFailure(ordinal, kRowFailureLimit)) {
    // SQL_DIAG_ROW_NUMBER of the record names the failed row, 1-based, so an application can tell
    // the records of the rows apart.
    diagnostics_.AddRecord({"Parameter-set row " + std::to_string(row) + " failed [" + sql_state + "/" +
                                std::to_string(native_error) + "]: " + message,
                            "01S01", native_error, static_cast<int64_t>(row) + 1});
  } else if (ordinal == kRowFailureLimit + 1) {
    diagnostics_.AddWarning("Additional parameter-set row failures suppressed (only the first " +
                                std::to_string(kRowFailureLimit) +
                                " are recorded; see PARAM_STATUS_PTR for per-row status)",
                            "01S01", 0);
  }
}

// Hands out the next value the application must supply, or executes once none is left. The
// application alternates between this call and PutData: SQL_NEED_DATA means a value is due, and
// the call that finds no more runs the statement itself, so its errors are execution errors.
SQLRETURN ODBCStatement::ParamData(void** value_ptr) {
  ThrowIfDisconnected();
  if (!need_data_) throw DriverException::FunctionSequence();
  // A count of 0 is treated as one row, which keeps the division and remainder below valid.
  const uint64_t rows = dae_row_count_ == 0 ? 1 : dae_row_count_;
  const auto& apd_records = current_apd_->GetRecords();
  const auto& ipd_records = ipd_->GetRecords();
  while (dae_position_ < rows * dae_parameters_.size()) {
    // The position runs through all rows of one parameter before the next. With 3 rows and 2
    // listed parameters, position 4 is the second parameter (4 / 3 = 1) in row 1 (4 % 3 = 1).
    const uint16_t parameter = dae_parameters_[dae_position_ / rows];
    const uint64_t row = dae_position_ % rows;
    // The records are looked up anew in each call, so a parameter whose record or indicator is
    // gone by now is passed over.
    if (parameter <= apd_records.size() && apd_records[parameter - 1].indicator_ptr != nullptr) {
      const DescriptorRecord& record = apd_records[parameter - 1];
      if (AsksForDataAtExec(ReadIndicator(*current_apd_, record, row))) {
        const RowParameterKey key{row, parameter};
        // Creates the entry even if no PutData follows, and stores the C type that PutData needs
        // to measure zero-terminated text.
        dae_values_[key].c_type = record.concise_type;
        if (value_ptr) {
          const int16_t sql_type =
              ipd_records.size() >= parameter ? ipd_records[parameter - 1].concise_type : record.concise_type;
          *value_ptr = record.data_ptr == nullptr
                           ? nullptr
                           : static_cast<uint8_t*>(record.data_ptr) +
                                 qo::ResolveValueBufferOffset(record.concise_type, sql_type,
                                                              static_cast<int64_t>(record.length),
                                                              BindType(*current_apd_), BindOffset(*current_apd_), row);
        }
        // Moved on before returning, which is why PutData works with the position minus 1.
        ++dae_position_;
        return SQL_NEED_DATA;
      }
    }
    ++dae_position_;
  }
  // Cleared before the execution, so the sequence is over even if that throws; a later PutData or
  // ParamData is then refused.
  need_data_ = false;
  // A count of 0 or 1 means no array: the row 0 set is executed directly and its errors reach the
  // caller without the per-row records.
  if (dae_row_count_ < 2) {
    ExecuteWithBoundParameters(0);
  } else {
    ExecuteParamArray(dae_row_count_, current_apd_->GetArrayStatusPtr());
  }
  return SQL_SUCCESS;
}

void ODBCStatement::PutData(void* data, int64_t length) {
  // Position 0 means ParamData has not named a parameter yet, and subtracting 1 below would wrap.
  if (!need_data_ || dae_position_ == 0) throw DriverException::FunctionSequence();
  const uint64_t rows = dae_row_count_ == 0 ? 1 : dae_row_count_;
  const uint64_t slot = dae_position_ - 1;
  const RowParameterKey key{slot % rows, dae_parameters_[slot / rows]};
  DataAtExecValue& value = dae_values_[key];
  // NULL replaces pieces already sent for this parameter. Sending it again is accepted, while data
  // after it is an error.
  if (length == SQL_NULL_DATA) {
    value.is_null = true;
    value.bytes.clear();
    return;
  }
  if (value.is_null) {
    throw DriverException::InvalidLength("SQLPutData supplied data after SQL_NULL_DATA for the same parameter");
  }
  uint64_t bytes = 0;
  if (length == SQL_NTS) {
    if (data == nullptr) throw DriverException::NullPointer();
    // The terminator is left out of the length in both branches, so text sent in several
    // zero-terminated pieces joins without gaps.
    if (value.c_type == SQL_C_WCHAR) {
      bytes = static_cast<uint64_t>(qo::WcharCodeUnitLength(data, SQL_NTS)) *
              quorvantel::odbc::core::GetSqlWCharSize();
    } else {
      bytes = std::strlen(static_cast<const char*>(data));
    }
  } else if (length >= 0) {
    if (data == nullptr) {
      // An empty piece adds nothing and needs no pointer. The value stays an empty or partly
      // filled one; it does not become NULL.
      if (length == 0) return;
      throw DriverException::NullPointer();
    }
    bytes = static_cast<uint64_t>(length);
  } else {
    throw DriverException::InvalidLength();
  }
  // Pieces are joined in the order of the calls: 4000 bytes and then 500 give one value of 4500
  // bytes.
  value.bytes.append(static_cast<const char*>(data), bytes);
}

}  // namespace ODBC
