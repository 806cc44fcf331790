// The descriptor entry points.
#include <algorithm>

#include "api/call_wrapper.h"
#include "api/odbc_api.h"
#include "handles/odbc_descriptor.h"
#include "quorvantel/odbc/text_form.h"

namespace quorvantel::odbc::core {

using ODBC::ODBCDescriptor;

namespace {

// Picks out the fields that belong to the descriptor as a whole. SQLGetDescField reads these from
// the header whatever record number came with them.
bool IsHeaderField(SQLSMALLINT field) {
  switch (field) {
    case SQL_DESC_ARRAY_SIZE: case SQL_DESC_ARRAY_STATUS_PTR: case SQL_DESC_BIND_OFFSET_PTR: case SQL_DESC_BIND_TYPE:
    case SQL_DESC_ROWS_PROCESSED_PTR: case SQL_DESC_COUNT: case SQL_DESC_ALLOC_TYPE:
      return true;
    default:
      return false;
  }
}

// Carries an integer in the pointer argument that the field setters take, as ODBC does for fields
// that are not pointers. Going through the signed intptr_t keeps the sign: -1 becomes a pointer
// with all bits set and converts back to -1.
void* AsPointer(int64_t number) { return reinterpret_cast<void*>(static_cast<intptr_t>(number)); }

}  // namespace

// Both forms of the three text-passing descriptor calls write the same call line.
SQLRETURN SQLGetDescField(TextForm form, SQLHDESC desc, SQLSMALLINT record_number, SQLSMALLINT field_identifier,
                          SQLPOINTER value, SQLINTEGER buffer_length, SQLINTEGER* string_length) noexcept {
  // Neither the form nor the buffer arguments are logged, so a W call and its twin cannot be told
  // apart by this line.
  LogCall("SQLGetDescField", "desc", desc, "record_number", record_number, "field_identifier", field_identifier);
  return ODBCApiCall<ODBCDescriptor>("SQLGetDescField", desc, [&](ODBCDescriptor& descriptor) {
    // Must precede the range check: asking for SQL_DESC_COUNT with record 5 on a descriptor of 2
    // records answers from the header instead of giving SQL_NO_DATA.
    if (record_number == 0 || IsHeaderField(field_identifier)) {
      descriptor.GetHeaderField(field_identifier, value, buffer_length, string_length);
      return SQL_SUCCESS;
    }
    // With 3 records, record 4 gives SQL_NO_DATA. The test for a positive number comes first
    // because a negative one would turn into a huge size_t; negative numbers go on to GetField
    // instead.
    if (record_number > 0 && static_cast<size_t>(record_number) > descriptor.GetRecords().size()) return SQL_NO_DATA;
    descriptor.GetField(record_number, field_identifier, value, buffer_length, string_length, form);
    return SQL_SUCCESS;
  });
}

SQLRETURN SQLSetDescField(TextForm form, SQLHDESC desc, SQLSMALLINT record_number, SQLSMALLINT field_identifier,
                          SQLPOINTER value, SQLINTEGER buffer_length) noexcept {
  LogCall("SQLSetDescField", "desc", desc, "record_number", record_number, "field_identifier", field_identifier);
  return ODBCApiCall<ODBCDescriptor>("SQLSetDescField", desc, [&](ODBCDescriptor& descriptor) {
    // The record number alone chooses the route here. No upper bound is checked, so a number
    // beyond the present records is passed on to SetField.
    if (record_number == 0) {
      descriptor.SetHeaderField(field_identifier, value, buffer_length);
    } else {
      descriptor.SetField(record_number, field_identifier, value, buffer_length, form);
    }
    return SQL_SUCCESS;
  });
}

// Collects several fields of one record in a single call. Each output pointer may be null, and a
// field without one is not read.
SQLRETURN SQLGetDescRec(TextForm form, SQLHDESC desc, SQLSMALLINT record_number, void* name,
                        SQLSMALLINT buffer_length, SQLSMALLINT* string_length, SQLSMALLINT* type,
                        SQLSMALLINT* sub_type, SQLLEN* length, SQLSMALLINT* precision, SQLSMALLINT* scale,
                        SQLSMALLINT* nullable) noexcept {
  LogCall("SQLGetDescRec", "desc", desc, "record_number", record_number);
  return ODBCApiCall<ODBCDescriptor>("SQLGetDescRec", desc, [&](ODBCDescriptor& descriptor) {
    // Record 0 is not turned away here and goes on to GetField, whereas SQLGetDescField sends it
    // to the header.
    if (record_number > 0 && static_cast<size_t>(record_number) > descriptor.GetRecords().size()) return SQL_NO_DATA;
    if (type) descriptor.GetField(record_number, SQL_DESC_TYPE, type, 0, nullptr);
    if (sub_type) descriptor.GetField(record_number, SQL_DESC_DATETIME_INTERVAL_CODE, sub_type, 0, nullptr);
    // The length reported is the octet length, the same field that SQLSetDescRec fills from its
    // length argument.
    if (length) descriptor.GetField(record_number, SQL_DESC_OCTET_LENGTH, length, 0, nullptr);
    if (precision) descriptor.GetField(record_number, SQL_DESC_PRECISION, precision, 0, nullptr);
    if (scale) descriptor.GetField(record_number, SQL_DESC_SCALE, scale, 0, nullptr);
    if (nullable) descriptor.GetField(record_number, SQL_DESC_NULLABLE, nullable, 0, nullptr);
    // Asking for the length alone is enough to run this, so the name's size can be found without a
    // buffer. Here buffer_length counts characters, and the descriptor's diagnostics are passed
    // for the writer's use.
    if (name != nullptr || string_length != nullptr) {
      descriptor.GetNameInCharacters(record_number, name, buffer_length, string_length,
                                     descriptor.GetDiagnosticsImpl(), form);
    }
    return SQL_SUCCESS;
  });
}

SQLRETURN SQLSetDescRec(SQLHDESC desc, SQLSMALLINT record_number, SQLSMALLINT type, SQLSMALLINT sub_type,
                        SQLLEN length, SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER data,
                        SQLLEN* string_length, SQLLEN* indicator) noexcept {
  LogCall("SQLSetDescRec", "desc", desc, "record_number", record_number, "type", type);
  return ODBCApiCall<ODBCDescriptor>("SQLSetDescRec", desc, [&](ODBCDescriptor& descriptor) {
    // Only ever raises the count: with 2 records, setting record 5 makes the count 5, while
    // setting record 1 leaves it at 2.
    if (record_number > 0 && descriptor.GetRecords().size() < static_cast<size_t>(record_number)) {
      descriptor.SetHeaderField(SQL_DESC_COUNT, AsPointer(record_number), 0);
    }
    // Set before the rest because in ODBC setting the type may reset fields such as precision and
    // scale to defaults, which would undo values written earlier.
    descriptor.SetField(record_number, SQL_DESC_TYPE, AsPointer(type), 0);
    // The subcode tells apart the kinds of datetime and interval only; for other types the
    // sub_type argument is ignored.
    if (type == SQL_DATETIME || type == SQL_INTERVAL) {
      descriptor.SetField(record_number, SQL_DESC_DATETIME_INTERVAL_CODE, AsPointer(sub_type), 0);
    }
    descriptor.SetField(record_number, SQL_DESC_OCTET_LENGTH, AsPointer(length), 0);
    descriptor.SetField(record_number, SQL_DESC_PRECISION, AsPointer(precision), 0);
    descriptor.SetField(record_number, SQL_DESC_SCALE, AsPointer(scale), 0);
    // Takes indicator if it is given and string_length otherwise; if both are null, a null pointer
    // is set.
    descriptor.SetField(record_number, SQL_DESC_INDICATOR_PTR, indicator != nullptr ? indicator : string_length, 0);
    // Comes last because ODBC ties the consistency check of a record to setting its data pointer,
    // so the other fields must already be in place.
    descriptor.SetField(record_number, SQL_DESC_DATA_PTR, data, 0);
    return SQL_SUCCESS;
  });
}

// The wrapper runs on the target, the descriptor being changed. The source therefore has to be
// resolved and checked by hand inside the lambda.
SQLRETURN SQLCopyDesc(SQLHDESC source_desc, SQLHDESC target_desc) noexcept {
  LogCall("SQLCopyDesc", "source_desc", source_desc, "target_desc", target_desc);
  return ODBCApiCall<ODBCDescriptor>("SQLCopyDesc", target_desc, [&](ODBCDescriptor& target) -> SQLRETURN {
    ODBCDescriptor* source_handle = ODBC::HandleFromRaw<ODBCDescriptor>(source_desc);
    if (source_handle == nullptr) return SQL_INVALID_HANDLE;
    // The wrapper was given only the target, so a source made before a fork has to be refused
    // here.
    if (source_handle->MadeBeforeFork()) throw quorvantel::odbc::MadeBeforeFork("descriptor");
    auto& source = *source_handle;
    // Copying a descriptor onto itself has nothing to do, and returning here keeps the code below
    // from resizing the records it reads from.
    if (&source == &target) return SQL_SUCCESS;
    const auto& source_records = source.GetRecords();
    // Brings the target to the source's count before any record is assigned, which can also lower
    // it: a target of 5 records and a source of 3 asks for 3.
    target.SetHeaderField(SQL_DESC_COUNT, AsPointer(static_cast<int64_t>(source_records.size())), 0);
    auto& target_records = target.GetRecords();
    // The target's list need not have exactly the size asked for, so the smaller of the two sizes
    // bounds the loop and neither index can run past its end.
    const size_t copied = std::min(source_records.size(), target_records.size());
    for (size_t i = 0; i < copied; ++i) target_records[i] = source_records[i];
    // The allocation type is not in this list, so the target keeps its own: it says how that
    // descriptor came to be, not what it describes.
    for (SQLSMALLINT field : {SQL_DESC_ARRAY_SIZE, SQL_DESC_BIND_TYPE, SQL_DESC_BIND_OFFSET_PTR,
                              SQL_DESC_ARRAY_STATUS_PTR}) {
      // Starts at zero because a field narrower than 64 bits fills only part of the variable, and
      // the remaining bytes must be defined.
      int64_t value = 0;
      source.GetHeaderField(field, &value, 0, nullptr);
      // The bind type is a 32-bit field, so its sign has to be extended by hand: a stored
      // 0xFFFFFFFF becomes -1 instead of 4294967295.
      if (field == SQL_DESC_BIND_TYPE) value = static_cast<int32_t>(value);
      target.SetHeaderField(field, AsPointer(value), 0);
    }
    // Copying bound records can raise the highest bound record past what the count set.
    target.SetHeaderField(SQL_DESC_COUNT, AsPointer(static_cast<int64_t>(target_records.size())), 0);
    return SQL_SUCCESS;
  });
}

}  // namespace quorvantel::odbc::core
