/*
 * Maps type names and columnar type ids to a small kind, then answers ODBC's questions about a
 * column from that kind. Lookups are plain tables and switches without shared mutable state. A
 * kind carries no precision, scale or length of its own, so the answers are fixed numbers,
 * configured lengths from the options or, in Length, values passed in by the caller.
 */
#include "result_set/quorvantel_type.h"

#include <cctype>
#include <string_view>
#include <utility>

#include "columnar/type.h"

namespace quorvantel::odbc {

namespace {

using Kind = QuorvantelType::Kind;

// Several names may share a kind, so the original spelling is lost: LONG comes back from ToString
// as BIGINT, and TIME is treated as a string.
constexpr std::pair<std::string_view, Kind> kKeywords[] = {
    {"TINYINT", Kind::TINYINT},     {"BYTE", Kind::TINYINT},
    {"SMALLINT", Kind::SMALLINT},   {"SHORT", Kind::SMALLINT},
    {"INT", Kind::INT},             {"INTEGER", Kind::INT},
    {"BIGINT", Kind::BIGINT},       {"LONG", Kind::BIGINT},
    {"FLOAT", Kind::FLOAT},         {"REAL", Kind::FLOAT},
    {"DOUBLE", Kind::DOUBLE},       {"DECIMAL", Kind::DECIMAL},
    {"NUMERIC", Kind::DECIMAL},     {"STRING", Kind::STRING},
    {"CHAR", Kind::CHAR},           {"VARCHAR", Kind::VARCHAR},
    {"BINARY", Kind::BINARY},       {"VARBINARY", Kind::BINARY},
    {"BOOLEAN", Kind::BOOLEAN},     {"DATE", Kind::DATE},
    {"TIME", Kind::STRING},         {"TIMESTAMP", Kind::TIMESTAMP},
    {"TIMESTAMP_LTZ", Kind::TIMESTAMP}, {"TIMESTAMP_NTZ", Kind::TIMESTAMP_NTZ},
    {"ARRAY", Kind::ARRAY},         {"MAP", Kind::MAP},
    {"STRUCT", Kind::STRUCT},       {"VARIANT", Kind::VARIANT},
    {"INTERVAL", Kind::INTERVAL},   {"GEOGRAPHY", Kind::GEOGRAPHY},
    {"GEOMETRY", Kind::GEOMETRY},   {"NULL", Kind::NULL_TYPE},
    {"VOID", Kind::VOID},
};

// Indexed by Kind, so the order must follow the enum from TINYINT (0) to VOID (23). A kind
// inserted there needs its name at the same position here.
constexpr const char* kNames[] = {"TINYINT", "SMALLINT", "INT",       "BIGINT",   "FLOAT",         "DOUBLE",
                                  "DECIMAL", "STRING",   "CHAR",      "VARCHAR",  "BINARY",        "BOOLEAN",
                                  "DATE",    "TIMESTAMP", "TIMESTAMP_NTZ", "ARRAY", "MAP",         "STRUCT",
                                  "VARIANT", "INTERVAL", "GEOGRAPHY", "GEOMETRY", "NULL",          "VOID"};

// Unlike IsStringLike, this takes in UNKNOWN, so a column of unrecognised type is measured as
// text. The range relies on the enum order.
bool IsCharacterLike(Kind kind) {
  return kind == Kind::STRING || kind == Kind::CHAR || kind == Kind::VARCHAR ||
         (kind >= Kind::ARRAY && kind <= Kind::VOID) || kind == Kind::UNKNOWN;
}

}  // namespace

// Ignores case and drops everything from the first parenthesis: "decimal(10,2)" becomes "DECIMAL".
// The rest must equal a keyword exactly; otherwise, as for an empty name, the result is UNKNOWN.
QuorvantelType QuorvantelType::FromString(const std::string& type_name) {
  std::string text = type_name;
  // The cast to unsigned char matters: toupper is undefined for negative values, which bytes of
  // non-ASCII text can be.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (auto paren = text.find('('); !text.empty() && paren != std::string::npos) text.resize(paren);
  for (const auto& [keyword, kind] : kKeywords) {
    if (text == keyword) return QuorvantelType(kind);
  }
  return QuorvantelType(UNKNOWN);
}

// Ids without a case, nested types among them, become STRING, so this never yields UNKNOWN as
// FromString can. Only the id is known here, so a timestamp gives TIMESTAMP whether or not it has
// a time zone.
QuorvantelType QuorvantelType::FromArrowTypeId(int arrow_type_id) {
  using columnar::Type;
  switch (arrow_type_id) {
    case Type::BOOL: return QuorvantelType(BOOLEAN);
    case Type::INT8: return QuorvantelType(TINYINT);
    case Type::INT16: return QuorvantelType(SMALLINT);
    case Type::INT32: return QuorvantelType(INT);
    case Type::INT64: return QuorvantelType(BIGINT);
    case Type::HALF_FLOAT:
    case Type::FLOAT: return QuorvantelType(FLOAT);
    case Type::DOUBLE: return QuorvantelType(DOUBLE);
    case Type::BINARY:
    case Type::FIXED_SIZE_BINARY:
    case Type::LARGE_BINARY: return QuorvantelType(BINARY);
    case Type::DATE32:
    case Type::DATE64: return QuorvantelType(DATE);
    case Type::TIMESTAMP: return QuorvantelType(TIMESTAMP);
    case Type::INTERVAL_MONTHS:
    case Type::INTERVAL_DAY_TIME:
    case Type::INTERVAL_MONTH_DAY_NANO: return QuorvantelType(INTERVAL);
    case Type::DECIMAL128:
    case Type::DECIMAL256: return QuorvantelType(DECIMAL);
    default: return QuorvantelType(STRING);
  }
}

std::string QuorvantelType::ToString() const {
  // UNKNOWN is 24, one past the end of kNames, so it must be caught before the lookup.
  if (kind_ < TINYINT || kind_ > VOID) return "UNKNOWN";
  return kNames[kind_];
}

// Returns ODBC SQL type codes. FLOAT gives 7 (SQL_REAL), matching its 4-byte OctetLength, and
// kinds without a case, such as ARRAY, INTERVAL and UNKNOWN, are reported as 12 (SQL_VARCHAR).
int16_t QuorvantelType::ToSqlType() const {
  switch (kind_) {
    case TINYINT: return -6;
    case SMALLINT: return 5;
    case INT: return 4;
    case BIGINT: return -5;
    case FLOAT: return 7;
    case DOUBLE: return 8;
    case DECIMAL: return 3;
    case CHAR: return 1;
    case BINARY: return -3;
    case BOOLEAN: return -7;
    case DATE: return 91;
    case TIMESTAMP:
    case TIMESTAMP_NTZ: return 93;
    default: return 12;
  }
}

// Decimal digits for the numbers, fractional second digits for the timestamps. DECIMAL falls to 0
// because its precision is not part of the kind.
int64_t QuorvantelType::DefaultPrecision() const {
  switch (kind_) {
    case TINYINT: return 3;
    case SMALLINT: return 5;
    case INT: return 10;
    case BIGINT: return 19;
    case FLOAT: return 7;
    case DOUBLE: return 15;
    case BOOLEAN: return 1;
    case TIMESTAMP:
    case TIMESTAMP_NTZ: return 6;
    default: return 0;
  }
}

int64_t QuorvantelType::DefaultScale() const { return kind_ == TIMESTAMP || kind_ == TIMESTAMP_NTZ ? 6 : 0; }

// Sizes in digits or characters, without a sign. A timestamp's 26 is the date (10), a space, the
// time (8), a point and 6 fractional digits.
int64_t QuorvantelType::ColumnSize(const TypeReportingOptions& options) const {
  switch (kind_) {
    case TINYINT: return 3;
    case SMALLINT: return 5;
    case INT: return 10;
    case BIGINT: return 19;
    case FLOAT: return 7;
    case DOUBLE: return 15;
    case DECIMAL: return 38;
    case BINARY: return static_cast<int64_t>(options.binary_column_length);
    case BOOLEAN: return 1;
    case DATE: return 10;
    case TIMESTAMP:
    case TIMESTAMP_NTZ: return 26;
    default: return static_cast<int64_t>(options.default_string_column_length);
  }
}

// Integers get one place more than in ColumnSize for the minus sign: "-128" needs 4. Binary needs
// two hex digits a byte, so a length of 100 gives 200.
int64_t QuorvantelType::DisplaySize(const TypeReportingOptions& options) const {
  switch (kind_) {
    case TINYINT: return 4;
    case SMALLINT: return 6;
    case INT: return 11;
    case BIGINT: return 20;
    case FLOAT: return 14;
    case DOUBLE: return 24;
    case DECIMAL: return 136;
    case BINARY: return 2 * static_cast<int64_t>(options.binary_column_length);
    case BOOLEAN: return 1;
    case DATE: return 10;
    case TIMESTAMP:
    case TIMESTAMP_NTZ: return 26;
    default: return static_cast<int64_t>(options.default_string_column_length);
  }
}

// Bytes rather than characters. The date's 6 and the timestamp's 16 are the sizes of the ODBC C
// structures; text allows 4 bytes a character, so a length of 255 gives 1020.
int64_t QuorvantelType::OctetLength(const TypeReportingOptions& options) const {
  switch (kind_) {
    case TINYINT: return 1;
    case SMALLINT: return 2;
    case INT: return 4;
    case BIGINT: return 20;  // the length of its character form
    case FLOAT: return 4;
    case DOUBLE: return 8;
    case DECIMAL: return 136;
    case BINARY: return static_cast<int64_t>(options.binary_column_length);
    case BOOLEAN: return 1;
    case DATE: return 6;
    case TIMESTAMP:
    case TIMESTAMP_NTZ: return 16;
    default: return 4 * static_cast<int64_t>(options.default_string_column_length);
  }
}

// Exact numbers count in decimal digits and floating-point ones in bits; 0 stands for kinds where
// a radix has no meaning.
int16_t QuorvantelType::Radix() const {
  switch (kind_) {
    case TINYINT:
    case SMALLINT:
    case INT:
    case BIGINT:
    case DECIMAL: return 10;
    case FLOAT:
    case DOUBLE: return 2;
    default: return 0;
  }
}

// Which argument counts depends on the kind: text-like kinds use display_size, while numbers and
// BOOLEAN use precision, so a DECIMAL of precision 10 gives 10. Binary, date and timestamp columns
// ignore both.
int64_t QuorvantelType::Length(uint64_t precision, uint64_t display_size, const TypeReportingOptions& options) const {
  if (kind_ == BINARY) return static_cast<int64_t>(options.binary_column_length);
  if (IsCharacterLike(kind_)) return static_cast<int64_t>(display_size);
  if (kind_ == TIMESTAMP || kind_ == TIMESTAMP_NTZ) return 26;
  if (kind_ == DATE) return 10;
  return static_cast<int64_t>(precision);
}

}  // namespace quorvantel::odbc
