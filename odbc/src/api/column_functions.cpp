// SQLColAttribute and SQLDescribeCol: answers read from the implementation row descriptor.
#include "api/call_wrapper.h"
#include "api/odbc_api.h"
#include "handles/odbc_descriptor.h"
#include "handles/odbc_statement.h"
#include "handles/reported_size.h"
#include "quorvantel/odbc/text_form.h"
#include "quorvantel/odbc/wide_text.h"

namespace quorvantel::odbc::core {

using ODBC::ODBCDescriptor;
using ODBC::ODBCStatement;

namespace {

// The storage a field needs when it is read from the descriptor; kUnanswered marks a field this
// call refuses.
enum class FieldWidth { k16, k32, k64, kText, kUnanswered };

// The answer decides which local GetField writes through an untyped pointer, so a field added here
// has to go under the width the descriptor stores for it. Too narrow a choice would let the write
// run past the local.
FieldWidth WidthOf(SQLUSMALLINT field) {
  switch (field) {
    case SQL_DESC_CONCISE_TYPE: case SQL_COLUMN_PRECISION: case SQL_DESC_PRECISION: case SQL_COLUMN_SCALE:
    case SQL_DESC_SCALE: case SQL_DESC_UNSIGNED: case SQL_DESC_FIXED_PREC_SCALE: case SQL_DESC_UPDATABLE:
    case SQL_DESC_SEARCHABLE: case SQL_DESC_COUNT: case SQL_DESC_TYPE: case SQL_DESC_NULLABLE: case SQL_DESC_UNNAMED:
      return FieldWidth::k16;
    case SQL_DESC_AUTO_UNIQUE_VALUE: case SQL_DESC_CASE_SENSITIVE: case SQL_DESC_NUM_PREC_RADIX:
      return FieldWidth::k32;
    case SQL_COLUMN_LENGTH: case SQL_DESC_LENGTH: case SQL_DESC_DISPLAY_SIZE: case SQL_DESC_OCTET_LENGTH:
      return FieldWidth::k64;
    case SQL_DESC_TYPE_NAME: case SQL_DESC_TABLE_NAME: case SQL_DESC_SCHEMA_NAME: case SQL_DESC_CATALOG_NAME:
    case SQL_DESC_LABEL: case SQL_DESC_BASE_COLUMN_NAME: case SQL_DESC_BASE_TABLE_NAME: case SQL_DESC_LITERAL_PREFIX:
    case SQL_DESC_LITERAL_SUFFIX: case SQL_DESC_LOCAL_TYPE_NAME: case SQL_DESC_NAME:
      return FieldWidth::kText;
    default:
      return FieldWidth::kUnanswered;
  }
}

}  // namespace

SQLRETURN SQLColAttribute(TextForm form, SQLHSTMT stmt, SQLUSMALLINT record_number, SQLUSMALLINT field_identifier,
                          SQLPOINTER character_attribute_ptr, SQLSMALLINT buffer_length, SQLSMALLINT* output_length,
                          SQLLEN* numeric_attribute_ptr) noexcept {
  const char* name = EntryName(form, "SQLColAttributeW", "SQLColAttribute");
  LogCall(name, "stmt", stmt, "record_number", record_number, "field_identifier", field_identifier,
          "character_attribute_ptr", character_attribute_ptr, "buffer_length", buffer_length, "output_length",
          output_length, "numeric_attribute_ptr", numeric_attribute_ptr);
  return ODBCApiCall<ODBCStatement>(name, stmt, [&](ODBCStatement& s) {
    // Comes before the row descriptor is read, since the columns of a statement that is prepared
    // but not yet executed have to be known first.
    s.EnsurePreparedMetadata();
    const FieldWidth width = WidthOf(field_identifier);
    // Refused before the descriptor is touched, so the switch below meets only the three numeric
    // widths and text.
    if (width == FieldWidth::kUnanswered) throw DriverException::InvalidDescriptorField();
    ODBCDescriptor& ird = s.GetIRD();
    const auto column = static_cast<int16_t>(record_number);
    // The cast changes no value: just the codes listed in WidthOf get this far, and they all fit
    // in 16 bits.
    const auto field = static_cast<int16_t>(field_identifier);
    int32_t length = 0;
    switch (width) {
      case FieldWidth::k16: {
        // Read into a local of the field's own width and then widened with its sign, so a type
        // code of -9 arrives as -9. Writing two bytes straight into the application's SQLLEN would
        // leave its other bytes as they were.
        int16_t value = 0;
        ird.GetField(column, field, &value, 0, &length, s.GetDiagnosticsImpl());
        if (numeric_attribute_ptr) *numeric_attribute_ptr = value;
        break;
      }
      case FieldWidth::k32: {
        int32_t value = 0;
        ird.GetField(column, field, &value, 0, &length, s.GetDiagnosticsImpl());
        if (numeric_attribute_ptr) *numeric_attribute_ptr = value;
        break;
      }
      case FieldWidth::k64:
        if (field == SQL_DESC_DISPLAY_SIZE || field == SQL_DESC_OCTET_LENGTH) {
          ird.GetField(column, field, numeric_attribute_ptr, 0, &length, s.GetDiagnosticsImpl());
        } else {
          int64_t value = 0;
          ird.GetField(column, field, &value, 0, &length, s.GetDiagnosticsImpl());
          if (numeric_attribute_ptr) *numeric_attribute_ptr = value;
        }
        break;
      // Only kText arrives here. The buffer length counts bytes, as for other attribute calls, and
      // `form` is passed because text alone depends on it.
      default:
        ird.GetField(column, field, character_attribute_ptr, buffer_length, &length, s.GetDiagnosticsImpl(), form);
        break;
    }
    // Saturated because the argument has 16 bits: a length of 40000 is reported as 32767, not as a
    // negative number.
    if (output_length) *output_length = SaturatedLength<SQLSMALLINT>(static_cast<uint64_t>(length));
    return SQL_SUCCESS;
  });
}

// Each output pointer is optional. They are filled in turn, so if reading the name throws, the
// data type has already been written while size, digits and nullability have not.
SQLRETURN SQLDescribeCol(TextForm form, SQLHSTMT stmt, SQLUSMALLINT column_number, void* column_name,
                         SQLSMALLINT buffer_length, SQLSMALLINT* name_length_ptr, SQLSMALLINT* data_type_ptr,
                         SQLULEN* column_size_ptr, SQLSMALLINT* decimal_digits_ptr,
                         SQLSMALLINT* nullable_ptr) noexcept {
  const char* name = EntryName(form, "SQLDescribeColW", "SQLDescribeCol");
  LogCall(name, "stmt", stmt, "column_number", column_number, "column_name", column_name,
          "buffer_length", buffer_length, "name_length_ptr", name_length_ptr, "data_type_ptr", data_type_ptr,
          "column_size_ptr", column_size_ptr, "decimal_digits_ptr", decimal_digits_ptr, "nullable_ptr", nullable_ptr);
  return ODBCApiCall<ODBCStatement>(name, stmt, [&](ODBCStatement& s) {
    s.EnsurePreparedMetadata();
    ODBCDescriptor& ird = s.GetIRD();
    const auto column = static_cast<int16_t>(column_number);
    int16_t concise_type = 0;
    ird.GetField(column, SQL_DESC_CONCISE_TYPE, &concise_type, 0, nullptr, s.GetDiagnosticsImpl());
    if (data_type_ptr) *data_type_ptr = concise_type;
    // A length pointer without a name buffer still needs the lookup, as the application may ask
    // for the length first. The unit is characters, unlike the bytes of SQLColAttribute.
    if (column_name != nullptr || name_length_ptr != nullptr) {
      ird.GetNameInCharacters(column, column_name, buffer_length, name_length_ptr, s.GetDiagnosticsImpl(), form);
    }
    // Columns count from 1 and records from 0, so column 3 is element 2.
    const ODBC::DescriptorRecord& record = ird.GetRecords()[static_cast<size_t>(column) - 1];
    // Size and digits come from one computation over the type, precision, scale and length, so the
    // two answers agree whichever pointers the application passes.
    const ODBC::ReportedSize reported =
        ODBC::ReportedSizeOf(concise_type, record.precision, record.scale, record.length);
    if (column_size_ptr) *column_size_ptr = reported.column_size;
    if (decimal_digits_ptr) *decimal_digits_ptr = reported.decimal_digits;
    if (nullable_ptr) *nullable_ptr = record.nullable;
    return SQL_SUCCESS;
  });
}

}  // namespace quorvantel::odbc::core
