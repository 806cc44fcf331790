#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "quorvantel/odbc/type_reporting_options.h"

namespace quorvantel::odbc {

// The ODBC type columns of one SQLColumns row, derived from the column's type text.
struct SQLColumnsRow {
  int16_t DATA_TYPE = 12;
  std::string TYPE_NAME;
  int32_t COLUMN_SIZE = 0;
  int32_t BUFFER_LENGTH = 0;
  std::optional<int16_t> DECIMAL_DIGITS;
  std::optional<int16_t> NUM_PREC_RADIX;
  std::optional<int32_t> CHAR_OCTET_LENGTH;
  int16_t SQL_DATA_TYPE = 12;
  std::optional<int16_t> SQL_DATETIME_SUB;

  // type_text as the service writes it ("DECIMAL(10,2)", "VARCHAR(100)", "STRING"); column_size
  // (0 when unknown) and decimal_digits (-1 when unknown) as the service reports them. Precision
  // from the text wins over the reported size; the reported digits win over the text's scale.
  static SQLColumnsRow Resolve(const std::string& type_text, int column_size, int decimal_digits,
                               const TypeReportingOptions& options);
};

}  // namespace quorvantel::odbc
