#include "result_set/odbc_type_util.h"

#include "quorvantel/odbc/core/driver_exception.h"
#include "quorvantel/odbc/odbc_headers.h"

namespace quorvantel::odbc::core::util {

std::string GetTypeNameFromSqlDataType(int16_t sql_type) {
  switch (sql_type) {
    case -11: return "GUID";
    case -10: return "WLONGVARCHAR";
    case -9: return "WVARCHAR";
    case -8: return "WCHAR";
    case -7: return "BIT";
    case -6: return "TINYINT";
    case -5: return "BIGINT";
    case -4: return "LONGVARBINARY";
    case -3: return "VARBINARY";
    case -2: return "BINARY";
    case -1: return "LONGVARCHAR";
    case 1: return "CHAR";
    case 2: return "NUMERIC";
    case 3: return "DECIMAL";
    case 4: return "INTEGER";
    case 5: return "SMALLINT";
    case 6: return "FLOAT";
    case 7: return "REAL";
    case 8: return "DOUBLE";
    case 9: return "DATE";
    case 10: return "TIME";
    case 11: return "TIMESTAMP";
    case 12: return "VARCHAR";
    case 91: return "DATE";
    case 92: return "TIME";
    case 93: return "TIMESTAMP";
    case 101: return "INTERVAL_YEAR";
    case 102: return "INTERVAL_MONTH";
    case 103: return "INTERVAL_DAY";
    case 104: return "INTERVAL_HOUR";
    case 105: return "INTERVAL_MINUTE";
    case 106: return "INTERVAL_SECOND";
    case 107: return "INTERVAL_YEAR_TO_MONTH";
    case 108: return "INTERVAL_DAY_TO_HOUR";
    case 109: return "INTERVAL_DAY_TO_MINUTE";
    case 110: return "INTERVAL_DAY_TO_SECOND";
    case 111: return "INTERVAL_HOUR_TO_MINUTE";
    case 112: return "INTERVAL_HOUR_TO_SECOND";
    case 113: return "INTERVAL_MINUTE_TO_SECOND";
    default: break;
  }
  throw DriverException::General("Unsupported data type: " + std::to_string(sql_type));
}

std::optional<int16_t> GetRadixFromSqlDataType(SqlDataType sql_type) {
  switch (sql_type) {
    case SqlDataType_TINYINT:
    case SqlDataType_BIGINT:
    case SqlDataType_NUMERIC:
    case SqlDataType_DECIMAL:
    case SqlDataType_INTEGER:
    case SqlDataType_SMALLINT: return 10;
    case SqlDataType_FLOAT:
    case SqlDataType_REAL:
    case SqlDataType_DOUBLE: return 2;
    default: return std::nullopt;
  }
}

SqlDataType GetNonConciseDataType(SqlDataType sql_type) {
  if (sql_type >= SQL_TYPE_DATE && sql_type <= SQL_TYPE_TIMESTAMP) return SqlDataType_DATETIME;
  if (sql_type >= SQL_INTERVAL_YEAR && sql_type <= SQL_INTERVAL_MINUTE_TO_SECOND) return SqlDataType_INTERVAL;
  return sql_type;
}

std::optional<int16_t> GetSqlDateTimeSubCode(SqlDataType sql_type) {
  if (sql_type >= SQL_TYPE_DATE && sql_type <= SQL_TYPE_TIMESTAMP) return static_cast<int16_t>(sql_type - 90);
  if (sql_type >= SQL_INTERVAL_YEAR && sql_type <= SQL_INTERVAL_MINUTE_TO_SECOND) {
    return static_cast<int16_t>(sql_type - 100);
  }
  return std::nullopt;
}

columnar::Type::type ConvertCToArrowType(CDataType c_type) {
  using columnar::Type;
  switch (c_type) {
    case CDataType_CHAR:
    case CDataType_WCHAR: return Type::STRING;
    case CDataType_NUMERIC: return Type::DECIMAL128;
    case CDataType_FLOAT: return Type::FLOAT;
    case CDataType_DOUBLE: return Type::DOUBLE;
    case CDataType_DATE: return Type::DATE64;
    case CDataType_TIME: return Type::TIME64;
    case CDataType_TIMESTAMP: return Type::TIMESTAMP;
    case CDataType_BIT: return Type::BOOL;
    case CDataType_BINARY: return Type::BINARY;
    case CDataType_STINYINT: return Type::INT8;
    case CDataType_UTINYINT: return Type::UINT8;
    case CDataType_SSHORT: return Type::INT16;
    case CDataType_USHORT: return Type::UINT16;
    case CDataType_SLONG: return Type::INT32;
    case CDataType_ULONG: return Type::UINT32;
    case CDataType_SBIGINT: return Type::INT64;
    case CDataType_UBIGINT: return Type::UINT64;
    default: break;
  }
  throw DriverException::General("Invalid target type: " + std::to_string(static_cast<int>(c_type)));
}

std::shared_ptr<columnar::DataType> GetDefaultDataTypeForTypeId(columnar::Type::type type_id) {
  using columnar::Type;
  switch (type_id) {
    case Type::BOOL: return columnar::boolean();
    case Type::UINT8: return columnar::uint8();
    case Type::INT8: return columnar::int8();
    case Type::UINT16: return columnar::uint16();
    case Type::INT16: return columnar::int16();
    case Type::UINT32: return columnar::uint32();
    case Type::INT32: return columnar::int32();
    case Type::UINT64: return columnar::uint64();
    case Type::INT64: return columnar::int64();
    case Type::FLOAT: return columnar::float32();
    case Type::DOUBLE: return columnar::float64();
    case Type::STRING: return columnar::utf8();
    case Type::BINARY: return columnar::binary();
    case Type::DATE64: return columnar::date64();
    case Type::TIMESTAMP: return columnar::timestamp(columnar::TimeUnit::SECOND);
    case Type::TIME64: return columnar::time64(columnar::TimeUnit::MICRO);
    case Type::DECIMAL128: return columnar::decimal128(38, 0);
    default: break;
  }
  throw DriverException::General("Invalid type id: " + std::to_string(static_cast<int>(type_id)));
}

int32_t GetDecimalTypePrecision(const std::shared_ptr<columnar::DataType>& type) {
  return static_cast<const columnar::DecimalType&>(*type).precision();
}

int32_t GetDecimalTypeScale(const std::shared_ptr<columnar::DataType>& type) {
  return static_cast<const columnar::DecimalType&>(*type).scale();
}

}  // namespace quorvantel::odbc::core::util
