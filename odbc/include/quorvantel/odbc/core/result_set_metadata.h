/*
 * Abstract interface that answers questions about a result's columns one at a time: types, sizes,
 * names and capabilities. GetColumnCount gives the upper bound for the column numbers the other
 * calls take. No method is const, so callers need a non-const object.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "quorvantel/odbc/core/odbc_types.h"

namespace quorvantel::odbc::core {

// Description of the columns of a result; every column argument is 1-based.
class ResultSetMetadata {
 public:
  virtual ~ResultSetMetadata() = default;

  virtual size_t GetColumnCount() = 0;
  virtual std::string GetColumnName(int column) = 0;
  virtual size_t GetPrecision(int column) = 0;
  // Unsigned, so a negative scale cannot be expressed.
  virtual size_t GetScale(int column) = 0;
  virtual SqlDataType GetDataType(int column) = 0;
  // SQL_NO_NULLS 0, SQL_NULLABLE 1, SQL_NULLABLE_UNKNOWN 2.
  virtual int16_t IsNullable(int column) = 0;
  virtual std::string GetSchemaName(int column) = 0;
  virtual std::string GetCatalogName(int column) = 0;
  virtual std::string GetTableName(int column) = 0;
  virtual std::string GetColumnLabel(int column) = 0;
  virtual size_t GetColumnDisplaySize(int column) = 0;
  virtual std::string GetBaseColumnName(int column) = 0;
  virtual std::string GetBaseTableName(int column) = 0;
  // In ODBC the concise type tells datetime kinds apart: SQL_TYPE_DATE (91), where the verbose
  // type is just SQL_DATETIME (9).
  virtual SqlDataType GetConciseType(int column) = 0;
  virtual size_t GetLength(int column) = 0;
  virtual std::string GetLiteralPrefix(int column) = 0;
  virtual std::string GetLiteralSuffix(int column) = 0;
  virtual std::string GetLocalTypeName(int column) = 0;
  virtual std::string GetName(int column) = 0;
  // ODBC uses 10 when precision counts decimal digits, 2 when it counts bits, 0 for non-numeric
  // columns.
  virtual size_t GetNumPrecRadix(int column) = 0;
  virtual size_t GetOctetLength(int column) = 0;
  // Takes the type as a raw int16_t, not as SqlDataType.
  virtual std::string GetTypeName(int column, int16_t data_type) = 0;
  // SQL_ATTR_READONLY 0, SQL_ATTR_WRITE 1, SQL_ATTR_READWRITE_UNKNOWN 2.
  virtual int16_t GetUpdatable(int column) = 0;
  virtual bool IsAutoUnique(int column) = 0;
  virtual bool IsCaseSensitive(int column) = 0;
  // SQL_PRED_NONE 0, SQL_PRED_CHAR 1, SQL_PRED_BASIC 2, SQL_PRED_SEARCHABLE 3.
  virtual int16_t IsSearchable(int column) = 0;
  virtual bool IsUnsigned(int column) = 0;
  virtual bool IsFixedPrecScale(int column) = 0;
};

}  // namespace quorvantel::odbc::core
