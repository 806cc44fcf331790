/*
 * Stores the header fields and per-column or per-parameter records of a descriptor, and checks the
 * reads and writes made to them. Field writes pass through a permission check, then a field and
 * index check, and grow the record list on demand; binding a data pointer ends in one shared
 * routine that keeps the highest bound record in step. Read-only descriptors get their records in
 * bulk from result set metadata instead. Changes to bindings raise a flag that stays up until the
 * consumer says it has picked them up. Statements using a descriptor as APD or ARD are listed here
 * as raw pointers, so they must detach before they die.
 */
#include "handles/odbc_descriptor.h"

#include <algorithm>
#include <cstring>

#include "handles/odbc_connection.h"
#include "handles/odbc_statement.h"
#include "handles/reported_size.h"
#include "quorvantel/odbc/core/driver_exception.h"
#include "quorvantel/odbc/text_input.h"
#include "quorvantel/odbc/text_output.h"
#include "quorvantel/odbc/wide_text.h"

namespace ODBC {

using quorvantel::odbc::core::Diagnostics;
using quorvantel::odbc::core::DriverException;
using quorvantel::odbc::core::ResultSetMetadata;
using quorvantel::odbc::core::TextForm;

namespace {

// Largest int16_t. Record numbers and the count are 16-bit, so a longer record list could not be
// addressed.
constexpr int16_t kMaxRecord = 32767;

// Header fields belong to the whole descriptor, so SetField and GetField test this first and
// ignore the record number for them. SQL_DESC_ALLOC_TYPE is listed so that it can be read;
// SetHeaderField has no case for it and refuses it on a writable descriptor.
bool IsHeaderField(int16_t field) {
  switch (field) {
    case SQL_DESC_ARRAY_SIZE:
    case SQL_DESC_ARRAY_STATUS_PTR:
    case SQL_DESC_BIND_OFFSET_PTR:
    case SQL_DESC_BIND_TYPE:
    case SQL_DESC_ROWS_PROCESSED_PTR:
    case SQL_DESC_COUNT:
    case SQL_DESC_ALLOC_TYPE:
      return true;
    default:
      return false;
  }
}

// Fields that describe a column and can be read through GetField but not set, even on a writable
// descriptor. SetField reports these with a different error from an unknown field.
bool IsReadOnlyRecordField(int16_t field) {
  switch (field) {
    case SQL_DESC_DISPLAY_SIZE: case SQL_DESC_UNSIGNED: case SQL_DESC_FIXED_PREC_SCALE: case SQL_DESC_UPDATABLE:
    case SQL_DESC_AUTO_UNIQUE_VALUE: case SQL_DESC_CASE_SENSITIVE: case SQL_DESC_SEARCHABLE:
    case SQL_DESC_TYPE_NAME: case SQL_DESC_TABLE_NAME: case SQL_DESC_SCHEMA_NAME: case SQL_DESC_CATALOG_NAME:
    case SQL_DESC_LABEL: case SQL_DESC_BASE_COLUMN_NAME: case SQL_DESC_BASE_TABLE_NAME:
    case SQL_DESC_LITERAL_PREFIX: case SQL_DESC_LITERAL_SUFFIX: case SQL_DESC_LOCAL_TYPE_NAME:
    case SQL_DESC_NUM_PREC_RADIX: case SQL_DESC_ROWVER: case SQL_DESC_NULLABLE: case SQL_DESC_UNNAMED:
      return true;
    default:
      return false;
  }
}

// ODBC passes integer attributes inside the pointer argument. Going through the signed intptr_t
// keeps the sign, so a count or length of -1 arrives as -1 and can be refused.
int64_t IntegerOf(void* value) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(value)); }

[[noreturn]] void ThrowInvalidField() { throw DriverException::InvalidDescriptorField(); }
[[noreturn]] void ThrowReadOnlyDescriptor() { throw DriverException("Cannot modify read-only descriptor", "HY016"); }
// Record 0 is the bookmark column in ODBC. It gets its own message, while negative numbers and
// reads past the end use ThrowInvalidIndex.
[[noreturn]] void ThrowBookmarks() { throw DriverException::InvalidDescriptorIndex("Bookmarks are unsupported."); }
[[noreturn]] void ThrowInvalidIndex() { throw DriverException::InvalidDescriptorIndex(); }

// Callers name T explicitly because it decides how many bytes land in the application's buffer:
// WriteValue<int16_t> writes 2 and reports 2, whatever the type of the member passed in. Either
// pointer may be null, which skips that output. The memcpy avoids assuming that the buffer is
// aligned for T.
template <typename T>
void WriteValue(void* value, int32_t* string_length, T number) {
  if (value) std::memcpy(value, &number, sizeof(T));
  if (string_length) *string_length = static_cast<int32_t>(sizeof(T));
}

}  // namespace

// An explicit descriptor is made with a connection; an implicit one is made with a null connection
// and its statement. That choice later decides the allocation type, how GetConnection finds its
// answer, and whether ReleaseDescriptor drops the descriptor from a connection. Only the vendor
// and component names are taken from the owner's diagnostics; the descriptor keeps its own
// records.
ODBCDescriptor::ODBCDescriptor(Diagnostics& owner_diagnostics, ODBCConnection* connection, ODBCStatement* statement,
                               bool is_app_descriptor, bool is_writable, bool is_2x_connection)
    : TaggedHandle(kHandleKind),
      diagnostics_(owner_diagnostics.GetVendor(), owner_diagnostics.GetDataSourceComponent(),
                   quorvantel::odbc::core::V_3),
      owning_connection_(connection),
      parent_statement_(statement),
      is_2x_connection_(is_2x_connection),
      is_app_descriptor_(is_app_descriptor),
      is_writable_(is_writable) {}

// With no owning connection the parent statement is dereferenced unchecked, so a descriptor needs
// at least one of the two.
ODBCConnection& ODBCDescriptor::GetConnection() {
  if (owning_connection_ != nullptr) return *owning_connection_;
  return parent_statement_->GetConnection();
}

// Walks down from the last record, so the first bound one found is the highest. With records 1 and
// 3 of 4 bound, i stops at 3; with none bound the result stays 0.
void ODBCDescriptor::RecomputeHighestBound() {
  highest_bound_record_ = 0;
  for (size_t i = records_.size(); i > 0; --i) {
    if (records_[i - 1].is_bound) {
      highest_bound_record_ = static_cast<int16_t>(i);
      return;
    }
  }
}

void ODBCDescriptor::SetCount(int64_t count) {
  // Checked before anything changes: a count outside the 16-bit record range is refused.
  if (count < 0 || count > kMaxRecord) ThrowInvalidIndex();
  // The range check above makes this narrowing exact.
  const auto n = static_cast<int16_t>(count);
  records_.resize(static_cast<size_t>(n));
  // Outside application descriptors the count is simply the number of records. For an application
  // descriptor a larger count is taken as given, while a smaller or equal one may have cut off
  // bound records, so the highest is searched again: with 1 and 3 bound, a count of 2 drops record
  // 3 and leaves 1.
  if (!is_app_descriptor_ || highest_bound_record_ < n) {
    highest_bound_record_ = n;
  } else {
    RecomputeHighestBound();
  }
}

void ODBCDescriptor::SetHeaderField(int16_t field, void* value, int32_t /*buffer_length*/) {
  // A read-only descriptor still takes these two pointers, because they name application memory
  // for row statuses and row counts and don't describe a column. Anything else is refused before
  // the change flag is touched.
  if (!is_writable_) {
    if (field == SQL_DESC_ARRAY_STATUS_PTR) {
      array_status_ptr_ = static_cast<SQLUSMALLINT*>(value);
    } else if (field == SQL_DESC_ROWS_PROCESSED_PTR) {
      rows_processed_ptr_ = static_cast<SQLULEN*>(value);
    } else {
      ThrowReadOnlyDescriptor();
    }
    bindings_changed_ = true;
    return;
  }
  switch (field) {
    // Stored as given, including 0; ODBCStatement::ExecutePrepared later treats a parameter array
    // size of 0 as one row.
    case SQL_DESC_ARRAY_SIZE: array_size_ = static_cast<SQLULEN>(reinterpret_cast<uintptr_t>(value)); break;
    case SQL_DESC_ARRAY_STATUS_PTR: array_status_ptr_ = static_cast<SQLUSMALLINT*>(value); break;
    case SQL_DESC_BIND_OFFSET_PTR: bind_offset_ptr_ = static_cast<SQLLEN*>(value); break;
    case SQL_DESC_BIND_TYPE: bind_type_ = static_cast<int32_t>(IntegerOf(value)); break;
    case SQL_DESC_ROWS_PROCESSED_PTR: rows_processed_ptr_ = static_cast<SQLULEN*>(value); break;
    case SQL_DESC_COUNT: SetCount(IntegerOf(value)); break;
    default: ThrowInvalidField();
  }
  bindings_changed_ = true;
}

// Turns a 1-based record number into a reference. There is no upper check here: records_ must
// already reach the record, which SetField and BindCol see to by growing the list first. The
// reference is invalidated by the next resize.
DescriptorRecord& ODBCDescriptor::CheckedRecordForWrite(int16_t record) {
  if (record == 0) ThrowBookmarks();
  if (record < 0) ThrowInvalidIndex();
  return records_[static_cast<size_t>(record) - 1];
}

// Checks run from the general to the specific: permission, header or record field, index, then the
// field itself. Integers travel in `value`, while `buffer_length` and `form` matter just for the
// name.
void ODBCDescriptor::SetField(int16_t record, int16_t field, void* value, int32_t buffer_length, TextForm form) {
  if (!is_writable_) ThrowReadOnlyDescriptor();
  if (IsHeaderField(field)) return SetHeaderField(field, value, buffer_length);
  if (record == 0) ThrowBookmarks();
  if (record < 0) ThrowInvalidIndex();
  if (IsReadOnlyRecordField(field)) throw DriverException::InvalidAttribute("Cannot modify read-only field.");
  // Field identifiers are vetted before the list can grow, so an unknown one does not leave the
  // descriptor with extra records. A field added to the second switch must be added here too, or
  // it is refused before reaching it.
  switch (field) {
    case SQL_DESC_CONCISE_TYPE: case SQL_DESC_DATETIME_INTERVAL_PRECISION: case SQL_DESC_PARAMETER_TYPE:
    case SQL_DESC_TYPE: case SQL_DESC_LENGTH: case SQL_DESC_PRECISION: case SQL_DESC_SCALE:
    case SQL_DESC_DATETIME_INTERVAL_CODE: case SQL_DESC_OCTET_LENGTH: case SQL_DESC_INDICATOR_PTR:
    case SQL_DESC_OCTET_LENGTH_PTR: case SQL_DESC_NAME: case SQL_DESC_DATA_PTR:
      break;
    default:
      ThrowInvalidField();
  }
  const int64_t number = IntegerOf(value);
  if (field == SQL_DESC_LENGTH && number < 0) {
    throw DriverException::InvalidLength();
  }
  // Writing past the end extends the descriptor through the count field: with 2 records, setting a
  // field of record 4 makes the count 4 and adds records 3 and 4 with default values. This must
  // precede taking the reference below, since the resize may move the records.
  if (static_cast<size_t>(record) > records_.size()) SetHeaderField(SQL_DESC_COUNT, reinterpret_cast<void*>(static_cast<intptr_t>(record)), 0);
  DescriptorRecord& target = CheckedRecordForWrite(record);
  bool value_field = true;
  switch (field) {
    case SQL_DESC_CONCISE_TYPE: target.SetConciseType(static_cast<int16_t>(number)); break;
    case SQL_DESC_DATETIME_INTERVAL_PRECISION: target.datetime_interval_precision = static_cast<int32_t>(number); break;
    case SQL_DESC_PARAMETER_TYPE: target.param_type = static_cast<int16_t>(number); break;
    case SQL_DESC_TYPE: target.SetVerboseType(static_cast<int16_t>(number)); break;
    case SQL_DESC_LENGTH: target.length = static_cast<uint64_t>(number); break;
    case SQL_DESC_PRECISION: target.precision = static_cast<int16_t>(number); break;
    case SQL_DESC_SCALE: target.scale = static_cast<int16_t>(number); break;
    case SQL_DESC_DATETIME_INTERVAL_CODE: target.SetDatetimeIntervalCode(static_cast<int16_t>(number)); break;
    case SQL_DESC_OCTET_LENGTH: target.octet_length = number; break;
    // Both identifiers share one stored pointer, so setting either replaces what the other reads
    // back. As it is no value field, changing it keeps the record bound.
    case SQL_DESC_INDICATOR_PTR:
    case SQL_DESC_OCTET_LENGTH_PTR:
      target.indicator_ptr = static_cast<SQLLEN*>(value);
      value_field = false;
      break;
    case SQL_DESC_NAME:
      quorvantel::odbc::core::AttributeTextInput(form, value, buffer_length, target.name, "The descriptor name");
      value_field = false;
      break;
    case SQL_DESC_DATA_PTR:
      SetDataPtrOnRecord(value, record);
      // Returns here because the unbinding step after the switch would undo the binding just made;
      // SetDataPtrOnRecord has already raised the change flag.
      return;
  }
  // Changing a type, length, precision or similar value unbinds the record. To end up bound,
  // SQL_DESC_DATA_PTR has to be set after those fields.
  if (value_field) target.is_bound = false;
  bindings_changed_ = true;
}

// Common end of SetField and BindCol for binding and unbinding. A non-null pointer binds the
// record and can only raise the highest bound number; null unbinds it.
void ODBCDescriptor::SetDataPtrOnRecord(void* data_ptr, int16_t record) {
  DescriptorRecord& target = CheckedRecordForWrite(record);
  if (data_ptr != nullptr) {
    target.is_bound = true;
    target.data_ptr = data_ptr;
    if (highest_bound_record_ < record) highest_bound_record_ = record;
  } else {
    target.is_bound = false;
    target.data_ptr = nullptr;
    // A search is needed only when the top record goes. With 1 and 3 bound, unbinding 3 lowers the
    // number to 1, while unbinding 1 leaves it at 3.
    if (record == highest_bound_record_) RecomputeHighestBound();
  }
  bindings_changed_ = true;
}

// Header values have fixed sizes, so the buffer length is not consulted: the application's buffer
// must be large enough for the field's type.
void ODBCDescriptor::GetHeaderField(int16_t field, void* value, int32_t /*buffer_length*/,
                                    int32_t* string_length) const {
  switch (field) {
    case SQL_DESC_ARRAY_SIZE: return WriteValue<SQLULEN>(value, string_length, array_size_);
    case SQL_DESC_ARRAY_STATUS_PTR: return WriteValue<void*>(value, string_length, array_status_ptr_);
    case SQL_DESC_BIND_OFFSET_PTR: return WriteValue<void*>(value, string_length, bind_offset_ptr_);
    case SQL_DESC_BIND_TYPE: return WriteValue<int32_t>(value, string_length, bind_type_);
    case SQL_DESC_ROWS_PROCESSED_PTR: return WriteValue<void*>(value, string_length, rows_processed_ptr_);
    // The count reported is the highest bound record, not the length of records_. They can differ
    // on an application descriptor: with 3 records and just the first bound, unbinding record 3
    // makes this 1.
    case SQL_DESC_COUNT: return WriteValue<int16_t>(value, string_length, highest_bound_record_);
    case SQL_DESC_ALLOC_TYPE: return WriteValue<int16_t>(value, string_length, GetAllocType());
    default: ThrowInvalidField();
  }
}

// Wraps GetField, which counts bytes, with a conversion to characters on the way in and out. With
// 2-byte characters a buffer_length of 10 becomes a capacity of 20, and a 12-byte name is reported
// as length 6.
void ODBCDescriptor::GetNameInCharacters(int16_t record, void* buffer, SQLSMALLINT buffer_length,
                                         SQLSMALLINT* name_length, Diagnostics& warnings, TextForm form) {
  const uint32_t width = quorvantel::odbc::core::CharacterSize(form);
  // A negative length is treated as no room at all. The product fits in 32 bits because
  // buffer_length is 16-bit and characters are a few bytes wide.
  const int32_t capacity = buffer_length < 0 ? 0 : static_cast<int32_t>(buffer_length) * static_cast<int32_t>(width);
  int32_t bytes = 0;
  GetField(record, SQL_DESC_NAME, buffer, capacity, &bytes, warnings, form);
  if (name_length) {
    *name_length = quorvantel::odbc::core::SaturatedLength<SQLSMALLINT>(static_cast<uint64_t>(bytes) / width);
  }
}

// Unlike SetField, reading never grows the list: a record past the end is an index error. Numbers
// go out through WriteValue at the width named in each case; text goes through the lambda, with
// lengths counted in bytes.
void ODBCDescriptor::GetField(int16_t record, int16_t field, void* value, int32_t buffer_length,
                              int32_t* string_length, Diagnostics& warnings, TextForm form) {
  if (IsHeaderField(field)) return GetHeaderField(field, value, buffer_length, string_length);
  if (record == 0) ThrowBookmarks();
  if (record < 0 || static_cast<size_t>(record) > records_.size()) ThrowInvalidIndex();
  const DescriptorRecord& r = records_[static_cast<size_t>(record) - 1];
  auto text = [&](const std::string& utf8) {
    using quorvantel::odbc::core::LengthUnit;
    quorvantel::odbc::core::WriteTextOutput(utf8, form, LengthUnit::kBytes, value, buffer_length, string_length,
                                            &warnings);
  };
  switch (field) {
    case SQL_DESC_CONCISE_TYPE: return WriteValue<int16_t>(value, string_length, r.concise_type);
    // The SQL_COLUMN_ identifiers are the ODBC 2.x names for length, precision and scale. They
    // read the same members as their SQL_DESC_ counterparts, and SetField does not accept them as
    // separate fields.
    case SQL_COLUMN_LENGTH: case SQL_DESC_LENGTH: return WriteValue<uint64_t>(value, string_length, r.length);
    case SQL_COLUMN_PRECISION: case SQL_DESC_PRECISION: return WriteValue<int16_t>(value, string_length, r.precision);
    case SQL_COLUMN_SCALE: case SQL_DESC_SCALE: return WriteValue<int16_t>(value, string_length, r.scale);
    case SQL_DESC_DISPLAY_SIZE: return WriteValue<int64_t>(value, string_length, r.display_size);
    case SQL_DESC_UNSIGNED: return WriteValue<int16_t>(value, string_length, r.is_unsigned);
    case SQL_DESC_FIXED_PREC_SCALE: return WriteValue<int16_t>(value, string_length, r.fixed_prec_scale);
    case SQL_DESC_UPDATABLE: return WriteValue<int16_t>(value, string_length, r.updatable);
    case SQL_DESC_AUTO_UNIQUE_VALUE: return WriteValue<int32_t>(value, string_length, r.auto_unique_value);
    case SQL_DESC_CASE_SENSITIVE: return WriteValue<int32_t>(value, string_length, r.case_sensitive);
    case SQL_DESC_SEARCHABLE: return WriteValue<int16_t>(value, string_length, r.searchable);
    case SQL_DESC_DATETIME_INTERVAL_PRECISION:
      return WriteValue<int32_t>(value, string_length, r.datetime_interval_precision);
    case SQL_DESC_NUM_PREC_RADIX: return WriteValue<int32_t>(value, string_length, r.num_prec_radix);
    case SQL_DESC_PARAMETER_TYPE: return WriteValue<int16_t>(value, string_length, r.param_type);
    case SQL_DESC_ROWVER: return WriteValue<int16_t>(value, string_length, r.row_ver);
    case SQL_DESC_TYPE: return WriteValue<int16_t>(value, string_length, r.type);
    case SQL_DESC_INDICATOR_PTR: case SQL_DESC_OCTET_LENGTH_PTR:
      return WriteValue<void*>(value, string_length, r.indicator_ptr);
    case SQL_DESC_DATETIME_INTERVAL_CODE: return WriteValue<int16_t>(value, string_length, r.datetime_interval_code);
    case SQL_DESC_NULLABLE: return WriteValue<int16_t>(value, string_length, r.nullable);
    case SQL_DESC_DATA_PTR: return WriteValue<void*>(value, string_length, r.data_ptr);
    case SQL_DESC_UNNAMED: return WriteValue<int16_t>(value, string_length, r.unnamed);
    case SQL_DESC_OCTET_LENGTH: return WriteValue<int64_t>(value, string_length, r.octet_length);
    case SQL_DESC_TYPE_NAME: return text(r.type_name);
    case SQL_DESC_TABLE_NAME: return text(r.table_name);
    case SQL_DESC_SCHEMA_NAME: return text(r.schema_name);
    case SQL_DESC_CATALOG_NAME: return text(r.catalog_name);
    case SQL_DESC_LABEL: return text(r.label);
    case SQL_DESC_BASE_COLUMN_NAME: return text(r.base_column_name);
    case SQL_DESC_BASE_TABLE_NAME: return text(r.base_table_name);
    case SQL_DESC_LITERAL_PREFIX: return text(r.literal_prefix);
    case SQL_DESC_LITERAL_SUFFIX: return text(r.literal_suffix);
    case SQL_DESC_LOCAL_TYPE_NAME: return text(r.local_type_name);
    case SQL_DESC_NAME: return text(r.name);
    default: ThrowInvalidField();
  }
}

// Adds an entry without looking for an existing one, so each registration needs its own detach. A
// statement using this descriptor in both roles appears once in each list.
void ODBCDescriptor::RegisterToStatement(ODBCStatement* statement, bool as_apd) {
  (as_apd ? statements_as_apd_ : statements_as_ard_).push_back(statement);
}

// Removes one entry from the list for the given role, and does nothing if the statement is not
// there. The role must match the one used to register.
void ODBCDescriptor::DetachFromStatement(ODBCStatement* statement, bool as_apd) {
  auto& list = as_apd ? statements_as_apd_ : statements_as_ard_;
  auto found = std::find(list.begin(), list.end(), statement);
  if (found != list.end()) list.erase(found);
}

// The lists are walked while the statements revert, so RevertAppDescriptor must not call
// DetachFromStatement on this descriptor: erasing an entry would invalidate the loop's iterator.
void ODBCDescriptor::ReleaseDescriptor() {
  for (ODBCStatement* statement : statements_as_apd_) statement->RevertAppDescriptor(true);
  for (ODBCStatement* statement : statements_as_ard_) statement->RevertAppDescriptor(false);
  statements_as_apd_.clear();
  statements_as_ard_.clear();
  // Has to stay last, since no member may be touched once the connection has let go of this
  // object. An implicit descriptor has no owning connection and skips the step.
  if (owning_connection_ != nullptr) owning_connection_->DropDescriptor(this);
}

// Replaces the records with one per result column. The metadata pointer must not be null; callers
// test it first.
void ODBCDescriptor::PopulateFromResultSetMetadata(ResultSetMetadata* metadata) {
  const size_t count = metadata->GetColumnCount();
  // Tested before records_ is replaced, so a result of 32768 columns is refused without disturbing
  // the current records.
  if (count > static_cast<size_t>(kMaxRecord)) {
    throw DriverException::General("Result has more columns than a descriptor can hold");
  }
  records_.assign(count, DescriptorRecord());
  highest_bound_record_ = static_cast<int16_t>(count);
  for (size_t i = 0; i < count; ++i) {
    // Metadata columns count from 1, records_ from 0.
    const int c = static_cast<int>(i + 1);
    DescriptorRecord& r = records_[i];
    const int16_t concise = metadata->GetConciseType(c);
    // The record stores the type code adjusted to the connection's ODBC version, while the type
    // name further down is looked up with the unadjusted code.
    r.concise_type = ConciseTypeForVersion(concise, is_2x_connection_);
    r.base_column_name = metadata->GetBaseColumnName(c);
    r.base_table_name = metadata->GetBaseTableName(c);
    r.catalog_name = metadata->GetCatalogName(c);
    r.label = metadata->GetColumnLabel(c);
    r.literal_prefix = metadata->GetLiteralPrefix(c);
    r.literal_suffix = metadata->GetLiteralSuffix(c);
    r.local_type_name = metadata->GetLocalTypeName(c);
    r.name = metadata->GetName(c);
    r.schema_name = metadata->GetSchemaName(c);
    r.table_name = metadata->GetTableName(c);
    r.type_name = metadata->GetTypeName(c, concise);
    r.data_ptr = nullptr;
    r.indicator_ptr = nullptr;
    r.display_size = static_cast<int64_t>(metadata->GetColumnDisplaySize(c));
    r.octet_length = static_cast<int64_t>(metadata->GetOctetLength(c));
    r.length = metadata->GetLength(c);
    r.auto_unique_value = metadata->IsAutoUnique(c) ? 1 : 0;
    r.case_sensitive = metadata->IsCaseSensitive(c) ? 1 : 0;
    // Zero or a negative radix, seen after the signed conversion, is stored as 0: 10 stays 10 and
    // -1 becomes 0.
    const auto radix = static_cast<int64_t>(metadata->GetNumPrecRadix(c));
    r.num_prec_radix = radix > 0 ? static_cast<int32_t>(radix) : 0;
    r.fixed_prec_scale = metadata->IsFixedPrecScale(c) ? 1 : 0;
    r.nullable = metadata->IsNullable(c);
    r.precision = static_cast<int16_t>(metadata->GetPrecision(c));
    r.scale = static_cast<int16_t>(metadata->GetScale(c));
    r.searchable = metadata->IsSearchable(c);
    r.type = metadata->GetDataType(c);
    r.is_unsigned = metadata->IsUnsigned(c) ? 1 : 0;
    r.updatable = metadata->GetUpdatable(c);
    r.param_type = SQL_PARAM_INPUT;
    r.row_ver = 0;
    // Derived from the name, so it must come after r.name is filled in.
    r.unnamed = r.name.empty() ? SQL_UNNAMED : SQL_NAMED;
  }
}

// Sets type, indicator, length and data pointer of one record in a single step. The arguments are
// checked before the list grows or a record changes.
void ODBCDescriptor::BindCol(int16_t record, int16_t c_type, void* data_ptr, int64_t buffer_length,
                             SQLLEN* indicator_ptr) {
  if (buffer_length < 0) throw DriverException::InvalidLength();
  if (record == 0) ThrowBookmarks();
  if (record < 0) ThrowInvalidIndex();
  // Grows the list directly and not through SetCount, which would raise the highest bound record
  // at once. Passing a null pointer for column 5 of an empty descriptor thus adds 5 records but
  // leaves the highest at 0.
  if (records_.size() < static_cast<size_t>(record)) records_.resize(static_cast<size_t>(record));
  DescriptorRecord& r = records_[static_cast<size_t>(record) - 1];
  r.SetConciseType(c_type);
  r.indicator_ptr = indicator_ptr;
  r.length = static_cast<uint64_t>(buffer_length);
  // A numeric binding starts from precision 38 and scale 0; an application wanting others sets the
  // fields afterwards, which unbinds the record until its data pointer is set again.
  if (c_type == SQL_C_NUMERIC) {
    r.precision = 38;
    r.scale = 0;
  }
  SetDataPtrOnRecord(data_ptr, record);
}

}  // namespace ODBC
