// Columnar headers come before any ODBC header: sqltypes.h defines BOOL as a macro.
#include "columnar/array/array_binary.h"
#include "columnar/array/array_primitive.h"
#include "columnar/array/builder_binary.h"
#include "columnar/array/builder_primitive.h"

#include "catalog/column_transform.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "catalog/metadata_transformer.h"
#include "result_set/odbc_type_util.h"
#include "result_set/quorvantel_type.h"

// The SQLColumns result: the names pass through, the ODBC type columns are derived from each
// column's type text under the connection's reporting options.
namespace quorvantel::odbc {
namespace {

using Kind = QuorvantelType::Kind;

// Throws when a builder or array operation fails. While the output schema is being probed the
// exception reaches the caller of TransformColumns; during reading, the streaming reader's
// ReadNext catches it and turns it back into a status.
void Check(const columnar::Status& status, const std::string& context) {
  MetadataTransformer::CheckArrowStatus(status, context);
}

// Reads one integer per row of a service column of any of the types the service uses for numbers.
class IntegerReader {
 public:
  // Borrows the array without owning it, so the batch it came from must outlive the reader. A null
  // pointer is allowed and stands for a column the service did not send.
  explicit IntegerReader(const columnar::Array* column) : column_(column) {}

  // Returns the fallback for a missing column, a null entry, an unsupported type or unreadable
  // text, so callers choose a fallback that means "unknown" to them.
  int32_t Get(int64_t row, int32_t fallback) const {
    if (column_ == nullptr || column_->IsNull(row)) return fallback;
    switch (column_->type_id()) {
      case columnar::Type::INT16: return static_cast<const columnar::Int16Array&>(*column_).Value(row);
      case columnar::Type::INT32: return static_cast<const columnar::Int32Array&>(*column_).Value(row);
      case columnar::Type::INT64:
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<const columnar::Int64Array&>(*column_).Value(row)));
      case columnar::Type::STRING:
        // std::stoi accepts leading digits and throws on the rest: "12" gives 12, while "abc" or a
        // number too large for int yields the fallback instead of failing the whole batch.
        try {
          return std::stoi(static_cast<const columnar::StringArray&>(*column_).GetString(row));
        } catch (const std::exception&) {
          return fallback;
        }
      default: return fallback;
    }
  }

 private:
  const columnar::Array* column_;
};

// Per-batch reshaping with a row count that runs across batches, so columns without a reported
// ordinal position are numbered through the whole listing.
class ColumnsReshaper {
 public:
  explicit ColumnsReshaper(const TypeReportingOptions& options) : options_(options) {}

  // Builds the output batch for one input batch. The output names, types and order do not depend
  // on which input columns exist, because the schema is fixed beforehand by running this same
  // function on a batch of zero rows.
  std::shared_ptr<columnar::RecordBatch> operator()(const std::shared_ptr<columnar::RecordBatch>& batch) {
    const int64_t rows = batch->num_rows();
    // Looks a column up by its ODBC name first, then by the service's name, and casts it to utf8.
    // The cast is what makes the StringArray downcast in TextAt valid; a missing column comes back
    // as null.
    const auto text = [&](const char* first, const char* second) -> std::shared_ptr<columnar::Array> {
      const int index = MetadataTransformer::FindFieldIndexByNames(batch->schema(), first, second);
      if (index < 0) return nullptr;
      return MetadataTransformer::CastColumn(batch->column(index), columnar::utf8(), false);
    };
    // Hands out the array in its own type, since IntegerReader deals with the differing types
    // itself. The pointer is borrowed from the batch, which stays alive for the whole call.
    const auto number = [&](const char* first, const char* second) -> const columnar::Array* {
      const int index = MetadataTransformer::FindFieldIndexByNames(batch->schema(), first, second);
      return index < 0 ? nullptr : batch->column(index).get();
    };
    std::shared_ptr<columnar::Array> names[] = {text("TABLE_CAT", "catalogName"), text("TABLE_SCHEM", "namespace"),
                                                text("TABLE_NAME", "tableName"), text("COLUMN_NAME", "col_name")};
    const auto type_text = text("TYPE_NAME", "columnType");
    const auto nullability_text = text("IS_NULLABLE", "isNullable");
    const auto remarks = text("REMARKS", "remarks");
    const IntegerReader column_size(number("COLUMN_SIZE", "columnSize"));
    const IntegerReader decimal_digits(number("DECIMAL_DIGITS", "decimalDigits"));
    const IntegerReader ordinal(number("ORDINAL_POSITION", "ordinalPosition"));
    const columnar::Array* nullability_column = number("NULLABLE", "nullable");
    const IntegerReader nullability_code(nullability_column);

    // Each of these builders must receive exactly one value or null per row. The batch is
    // assembled without validation at the end, so a skipped append would leave a column shorter
    // than the declared row count.
    columnar::Int16Builder data_type, digits, radix, nullable, sql_data_type, datetime_sub, user_data_type;
    columnar::Int32Builder size, buffer_length, octet_length, ordinal_position;
    columnar::StringBuilder type_name, remarks_out, column_def, is_nullable;
    for (int64_t row = 0; row < rows; ++row) {
      // The fallbacks 0 and -1 are the "unknown" markers Resolve expects. With "DECIMAL(10,2)" and
      // neither number reported, the row gets size 10 and 2 digits; with 4 digits reported, it
      // gets 4.
      const SQLColumnsRow resolved = SQLColumnsRow::Resolve(TextAt(type_text, row), column_size.Get(row, 0),
                                                            decimal_digits.Get(row, -1), options_);
      Check(data_type.Append(resolved.DATA_TYPE), "dt");
      Check(type_name.Append(resolved.TYPE_NAME), "tn");
      Check(size.Append(resolved.COLUMN_SIZE), "cs");
      Check(buffer_length.Append(resolved.BUFFER_LENGTH), "bl");
      AppendOptional(digits, resolved.DECIMAL_DIGITS, "opt16");
      AppendOptional(radix, resolved.NUM_PREC_RADIX, "opt16");
      Check(sql_data_type.Append(resolved.SQL_DATA_TYPE), "sdt");
      AppendOptional(datetime_sub, resolved.SQL_DATETIME_SUB, "opt16");
      AppendOptional(octet_length, resolved.CHAR_OCTET_LENGTH, "opt32");

      // The text wins whenever it is one the service uses; the numeric code decides otherwise.
      const std::string nullability = TextAt(nullability_text, row);
      // Starts as unknown, which is written below as 2 with an empty IS_NULLABLE. The text
      // comparison is case-sensitive, so "TRUE" is not recognised and leaves the decision to the
      // numeric code.
      int16_t code = 2;
      if (nullability == "YES" || nullability == "1" || nullability == "true") {
        code = 1;
      } else if (nullability == "NO" || nullability == "0" || nullability == "false") {
        code = 0;
      } else if (nullability_column != nullptr) {
        // A null or unreadable code reads as -1 and, like any number other than 0 and 1, leaves
        // the value at 2.
        const int32_t reported = nullability_code.Get(row, -1);
        if (reported == 0 || reported == 1) code = static_cast<int16_t>(reported);
      }
      Check(nullable.Append(code), "nul");
      // Derived from the same code as NULLABLE, so the two columns cannot disagree even where the
      // service's own pair does.
      Check(is_nullable.Append(code == 1 ? "YES" : code == 0 ? "NO" : ""), "isn");
      Check(remarks_out.Append(TextAt(remarks, row)), "rem");
      // The fallback is the row's one-based position in the listing: after a first batch of 100
      // rows, row 0 of the second batch becomes 101. A reported ordinal is taken as it is.
      Check(ordinal_position.Append(ordinal.Get(row, static_cast<int32_t>(rows_before_ + row + 1))), "ord");
      Check(column_def.AppendNull(), "def");
      Check(user_data_type.Append(0), "udt");
    }
    // Must come after the loop, which numbers rows from the old total. The zero-row schema probe
    // adds nothing, so numbering still starts at 1.
    rows_before_ += rows;

    // A column comes either from a builder or from an array that is passed through. With neither,
    // it is filled with nulls.
    struct Output {
      const char* name;
      columnar::ArrayBuilder* builder;
      std::shared_ptr<columnar::Array> column;
    };
    // The order here is the column order of the result, which ODBC applications may read by
    // position, so entries must not be rearranged.
    Output outputs[] = {{"TABLE_CAT", nullptr, names[0]},
                        {"TABLE_SCHEM", nullptr, names[1]},
                        {"TABLE_NAME", nullptr, names[2]},
                        {"COLUMN_NAME", nullptr, names[3]},
                        {"DATA_TYPE", &data_type, nullptr},
                        {"TYPE_NAME", &type_name, nullptr},
                        {"COLUMN_SIZE", &size, nullptr},
                        {"BUFFER_LENGTH", &buffer_length, nullptr},
                        {"DECIMAL_DIGITS", &digits, nullptr},
                        {"NUM_PREC_RADIX", &radix, nullptr},
                        {"NULLABLE", &nullable, nullptr},
                        {"REMARKS", &remarks_out, nullptr},
                        {"COLUMN_DEF", &column_def, nullptr},
                        {"SQL_DATA_TYPE", &sql_data_type, nullptr},
                        {"SQL_DATETIME_SUB", &datetime_sub, nullptr},
                        {"CHAR_OCTET_LENGTH", &octet_length, nullptr},
                        {"ORDINAL_POSITION", &ordinal_position, nullptr},
                        {"IS_NULLABLE", &is_nullable, nullptr},
                        {"USER_DATA_TYPE", &user_data_type, nullptr}};
    columnar::FieldVector fields;
    columnar::ArrayVector columns;
    for (Output& output : outputs) {
      if (output.builder != nullptr) {
        auto finished = output.builder->Finish();
        Check(finished.status(), output.name);
        output.column = std::move(*finished);
      } else if (output.column == nullptr) {
        // A name column the service did not send still appears as utf8 nulls, which keeps the
        // batch in line with the schema announced for the stream.
        auto nulls = columnar::MakeArrayOfNull(columnar::utf8(), rows);
        Check(nulls.status(), "null utf8");
        output.column = std::move(*nulls);
      }
      fields.push_back(columnar::field(output.name, output.column->type()));
      columns.push_back(std::move(output.column));
    }
    // Nothing checks lengths here; it relies on the builders having one entry per row and on the
    // passed-through arrays coming from the same batch.
    return columnar::RecordBatch::MakeUnchecked(columnar::schema(std::move(fields)), rows, std::move(columns));
  }

 private:
  // Merges a missing column and a null entry into an empty string. The column must already be
  // utf8, because the downcast is unchecked.
  static std::string TextAt(const std::shared_ptr<columnar::Array>& column, int64_t row) {
    if (column == nullptr || column->IsNull(row)) return {};
    return static_cast<const columnar::StringArray&>(*column).GetString(row);
  }

  // Writes a null where Resolve left the value unset, so "not applicable" stays distinct from 0.
  template <typename Builder, typename Value>
  static void AppendOptional(Builder& builder, const std::optional<Value>& value, const char* context) {
    Check(value ? builder.Append(*value) : builder.AppendNull(), context);
  }

  // Held by value because batches are reshaped while the result is being read, after
  // TransformColumns has returned.
  TypeReportingOptions options_;
  int64_t rows_before_ = 0;
};

// Clamps large sizes instead of letting them wrap: 4 * 2147483647 = 8589934588 becomes 2147483647.
int32_t ToInt32(int64_t value) {
  return static_cast<int32_t>(std::min<int64_t>(value, std::numeric_limits<int32_t>::max()));
}

}  // namespace

SQLColumnsRow SQLColumnsRow::Resolve(const std::string& type_text, int column_size, int decimal_digits,
                                     const TypeReportingOptions& options) {
  // "DECIMAL(10,2)": base name DECIMAL, precision 10, scale 2; an unreadable part gives neither.
  std::string base = type_text;
  // 0 and -1 mean "not given". The scale needs a negative marker because 0 is a real scale, as in
  // DECIMAL(10,0).
  int precision = 0;
  int scale = -1;
  if (const size_t open = type_text.find('('); !type_text.empty() && open != std::string::npos) {
    base = type_text.substr(0, open);
    const std::string rest = type_text.substr(open + 1);
    try {
      size_t consumed = 0;
      // For "DECIMAL(10,2)" the rest is "10,2)": stoi reads 10 and consumes 2 characters, the
      // comma is found at index 2, and "2)" gives scale 2. "VARCHAR(100)" has no comma, so its
      // scale stays -1.
      precision = std::stoi(rest, &consumed);
      if (consumed < rest.size()) {
        if (const size_t comma = rest.find(',', consumed); comma != std::string::npos) {
          scale = std::stoi(rest.substr(comma + 1));
        }
      }
    } catch (const std::exception&) {
      // Also undoes a precision that was read before the scale failed: "DECIMAL(10,x)" ends with
      // neither, so the reported size can take over.
      precision = 0;
      scale = -1;
    }
  }

  QuorvantelType type = QuorvantelType::FromString(type_text);
  // Taken before the type may be replaced by BINARY below, because TYPE_NAME must still show the
  // geospatial name.
  const bool geospatial = type.kind() == Kind::GEOGRAPHY || type.kind() == Kind::GEOMETRY;
  SQLColumnsRow row;
  // A spatial reference such as GEOMETRY(4326) is part of the type's name.
  row.TYPE_NAME = geospatial && type_text.find('(') != std::string::npos ? type_text : base;
  // From here on the values are derived from BINARY, so the type code, size and lengths agree with
  // each other while TYPE_NAME keeps the original.
  if (geospatial && options.geospatial_support) type = QuorvantelType(Kind::BINARY);
  const Kind kind = type.kind();
  row.DATA_TYPE = type.ToSqlType();

  if (kind == Kind::DECIMAL || kind == Kind::CHAR || kind == Kind::VARCHAR) {
    // Precision from the text comes first, then the reported size, then the type's own default.
    // VARCHAR(100) gives 100; a bare VARCHAR with a reported size of 255 gives 255.
    row.COLUMN_SIZE = precision > 0 ? precision : column_size > 0 ? column_size : ToInt32(type.ColumnSize(options));
  } else {
    // Other types ignore both the reported size and the number in parentheses, so the 4326 of
    // GEOMETRY(4326) is not mistaken for a size.
    row.COLUMN_SIZE = ToInt32(type.ColumnSize(options));
  }

  // Relies on the integer kinds standing together in the Kind enumeration, from TINYINT to BIGINT;
  // a kind inserted between them would be treated as an integer.
  const bool integer = kind >= Kind::TINYINT && kind <= Kind::BIGINT;
  const bool timestamp = kind == Kind::TIMESTAMP || kind == Kind::TIMESTAMP_NTZ;
  if (integer || kind == Kind::FLOAT || kind == Kind::DOUBLE || kind == Kind::BOOLEAN) {
    row.BUFFER_LENGTH = ToInt32(type.OctetLength(options));
  } else if (kind == Kind::DECIMAL || kind == Kind::BINARY) {
    row.BUFFER_LENGTH = row.COLUMN_SIZE;
  } else if (kind == Kind::DATE) {
    row.BUFFER_LENGTH = 6;
  } else if (timestamp) {
    row.BUFFER_LENGTH = 16;
  } else {
    // Four bytes per character: VARCHAR(100) gives 400. The product is computed in 64 bits and
    // then clamped, since a large column size would overflow 32 bits.
    row.BUFFER_LENGTH = ToInt32(4 * static_cast<int64_t>(row.COLUMN_SIZE));
  }

  if (integer) {
    row.DECIMAL_DIGITS = 0;
  } else if (timestamp) {
    // Timestamps take the digits from the type itself; what the service reports for them is
    // ignored.
    row.DECIMAL_DIGITS = static_cast<int16_t>(type.DefaultScale());
  } else if (kind == Kind::DECIMAL && (decimal_digits >= 0 || scale >= 0)) {
    // Reported digits win over the scale in the text. If both are unknown this branch is not
    // entered and the column stays null.
    row.DECIMAL_DIGITS = static_cast<int16_t>(decimal_digits >= 0 ? decimal_digits : scale);
  }
  if (type.Radix() > 0) row.NUM_PREC_RADIX = type.Radix();
  if (type.IsStringLike() || type.IsBinary()) row.CHAR_OCTET_LENGTH = row.COLUMN_SIZE;
  // Both remaining columns are computed from DATA_TYPE, so they follow the BINARY replacement too.
  const auto sql_type = static_cast<core::SqlDataType>(row.DATA_TYPE);
  row.SQL_DATA_TYPE = static_cast<int16_t>(core::util::GetNonConciseDataType(sql_type));
  row.SQL_DATETIME_SUB = core::util::GetSqlDateTimeSubCode(sql_type);
  return row;
}

// Creates a new reshaper for each call, so the row numbering of one listing does not carry into
// the next.
ArrowArrayStream MetadataTransformer::TransformColumns(ArrowArrayStream* stream, const TypeReportingOptions& options) {
  return TransformStreaming(stream, ColumnsReshaper(options));
}

}  // namespace quorvantel::odbc
