/*
 * Answers information requests about the driver and its data source. KernelConnection::GetInfo
 * handles the two answers that depend on the connection first, then looks the rest up in a table
 * that is built on the first call of StaticInfoAnswers and shared by all connections. The C++ type
 * stored with each answer, text, 16-bit or 32-bit, is part of the answer, because callers receive
 * it inside the InfoValue.
 */
#include <initializer_list>
#include <unordered_map>

#include "connection/kernel_connection.h"
#include "quorvantel/odbc/core/driver_exception.h"
#include "quorvantel/odbc/odbc_headers.h"

namespace quorvantel::odbc {
namespace {

// One comma-separated list without spaces. The adjacent literals are joined as they stand, so each
// line but the last has to end with a comma or two keywords would run together.
constexpr const char* kKeywords =
    "CACHE,CONF,CUBE,DATABASE,DAYOFWEEK,EXCHANGE,EXTENDED,FLOOR,FOLLOWING,FUNCTION,GROUPING,IF,IMPORT,LATERAL,LESS,"
    "MACRO,MORE,OUT,OVER,PARTIALSCAN,PARTITION,PERCENT,PRECEDING,RANGE,READS,REDUCE,REGEXP,RLIKE,ROLLUP,ROW,START,"
    "TABLESAMPLE,TRANSFORM,TRIGGER,TRUNCATE,UNBOUNDED,UNIQUEJOIN,UTC_TIMESTAMP,WINDOW";

using InfoTable = std::unordered_map<uint16_t, core::Connection::InfoValue>;

void Put(InfoTable& table, std::initializer_list<int> info_types, const core::Connection::InfoValue& value) {
  // emplace keeps an entry that is already there. A second Put for the same info type has no
  // effect, so changing an answer means taking the type out of its old list.
  for (const int info_type : info_types) table.emplace(static_cast<uint16_t>(info_type), value);
}

// The answers that do not depend on the connection, built once on first use.
InfoTable BuildInfoTable() {
  InfoTable table;
  // Allows an average of one entry per bucket before the table rehashes.
  table.max_load_factor(1.0f);
  Put(table, {SQL_DRIVER_NAME}, std::string("Quorvantel ODBC Driver"));
  // Written out separately from kDriverVersion, which says 0.9.0, so a version change has to touch
  // both.
  Put(table, {SQL_DRIVER_VER}, std::string("00.09.0000"));
  Put(table,
      {SQL_SERVER_NAME, SQL_DBMS_NAME},
      std::string("Quorvantel SQL"));
  // The C++ escape stands for a single backslash, the character that escapes pattern wildcards in
  // catalog calls.
  Put(table, {SQL_SEARCH_PATTERN_ESCAPE}, std::string("\\"));
  Put(table, {SQL_DBMS_VER}, std::string("3.1.1"));
  Put(table,
      {SQL_ACCESSIBLE_TABLES, SQL_PROCEDURES, SQL_EXPRESSIONS_IN_ORDERBY, SQL_OUTER_JOINS, SQL_COLUMN_ALIAS, SQL_ORDER_BY_COLUMNS_IN_SELECT, SQL_LIKE_ESCAPE_CLAUSE, SQL_CATALOG_NAME},
      std::string("Y"));
  Put(table,
      {SQL_ACCESSIBLE_PROCEDURES, SQL_DATA_SOURCE_READ_ONLY, SQL_INTEGRITY, SQL_MAX_ROW_SIZE_INCLUDES_LONG, SQL_DESCRIBE_PARAMETER},
      std::string("N"));
  Put(table, {SQL_IDENTIFIER_QUOTE_CHAR}, std::string("`"));
  Put(table, {SQL_SCHEMA_TERM}, std::string("schema"));
  Put(table, {SQL_PROCEDURE_TERM}, std::string("procedure"));
  Put(table, {SQL_CATALOG_NAME_SEPARATOR}, std::string("."));
  Put(table, {SQL_CATALOG_TERM}, std::string("catalog"));
  Put(table,
      {SQL_USER_NAME, SQL_SPECIAL_CHARACTERS, SQL_COLLATION_SEQ},
      std::string(""));
  Put(table, {SQL_DRIVER_ODBC_VER}, std::string("03.80"));
  Put(table, {SQL_KEYWORDS}, std::string(kKeywords));
  Put(table, {SQL_XOPEN_CLI_YEAR}, std::string("2003"));
  // Types are grouped by equal value and width, not by meaning. Zero states no known limit for the
  // SQL_MAX_ types here, but for others, such as SQL_NULL_COLLATION, it is an ordinary code of
  // that type.
  Put(table,
      {SQL_MAX_DRIVER_CONNECTIONS, SQL_MAX_CONCURRENT_ACTIVITIES, SQL_ODBC_SAG_CLI_CONFORMANCE, SQL_CONCAT_NULL_BEHAVIOR, SQL_MAX_CURSOR_NAME_LEN, SQL_MAX_PROCEDURE_NAME_LEN, SQL_NON_NULLABLE_COLUMNS, SQL_NULL_COLLATION, SQL_MAX_COLUMNS_IN_GROUP_BY, SQL_MAX_COLUMNS_IN_INDEX, SQL_MAX_COLUMNS_IN_ORDER_BY, SQL_MAX_COLUMNS_IN_SELECT, SQL_MAX_COLUMNS_IN_TABLE, SQL_MAX_TABLES_IN_SELECT, SQL_MAX_USER_NAME_LEN},
      uint16_t(0));
  Put(table,
      {SQL_ODBC_SQL_CONFORMANCE, SQL_CURSOR_COMMIT_BEHAVIOR, SQL_CURSOR_ROLLBACK_BEHAVIOR, SQL_CATALOG_LOCATION},
      uint16_t(1));
  Put(table,
      {SQL_IDENTIFIER_CASE, SQL_QUOTED_IDENTIFIER_CASE},
      uint16_t(4));
  // The name limits differ per kind of object, so a single identifier length cannot stand in for
  // them.
  Put(table, {SQL_MAX_COLUMN_NAME_LEN}, uint16_t(767));
  Put(table,
      {SQL_MAX_SCHEMA_NAME_LEN, SQL_MAX_CATALOG_NAME_LEN},
      uint16_t(1024));
  Put(table, {SQL_MAX_TABLE_NAME_LEN}, uint16_t(256));
  Put(table, {SQL_CORRELATION_NAME}, uint16_t(2));
  Put(table, {SQL_GROUP_BY}, uint16_t(3));
  Put(table, {SQL_MAX_IDENTIFIER_LEN}, uint16_t(128));
  // The same value that KernelConnection::SetAttribute accepts for TXN_ISOLATION; the two have to
  // agree. From here on the answers are 32 bits wide.
  Put(table, {SQL_DEFAULT_TXN_ISOLATION}, uint32_t(8));
  Put(table,
      {SQL_CONVERT_FUNCTIONS, SQL_UNION, SQL_SQL92_VALUE_EXPRESSIONS, SQL_STANDARD_CLI_CONFORMANCE},
      uint32_t(2));
  // Most of the 32-bit answers from here on are bit masks, in which each bit is one capability, so
  // adding one means setting its bit with the others left alone.
  Put(table, {SQL_NUMERIC_FUNCTIONS}, uint32_t(0x7FFF7F));
  Put(table, {SQL_STRING_FUNCTIONS}, uint32_t(0x27EFD));
  // A zero for an SQL_CONVERT_ type reports that no conversion from that source type is offered.
  Put(table,
      {SQL_SYSTEM_FUNCTIONS, SQL_CONVERT_BINARY, SQL_CONVERT_FLOAT, SQL_CONVERT_LONGVARCHAR, SQL_CONVERT_NUMERIC, SQL_CONVERT_TIME, SQL_CONVERT_LONGVARBINARY, SQL_MAX_INDEX_SIZE, SQL_MAX_ROW_SIZE, SQL_MAX_STATEMENT_LEN, SQL_MAX_CHAR_LITERAL_LEN, SQL_MAX_BINARY_LITERAL_LEN, SQL_ALTER_DOMAIN, SQL_CONVERT_INTERVAL_DAY_TIME, SQL_CONVERT_INTERVAL_YEAR_MONTH, SQL_CONVERT_WLONGVARCHAR, SQL_CREATE_ASSERTION, SQL_CREATE_CHARACTER_SET, SQL_CREATE_COLLATION, SQL_CREATE_DOMAIN, SQL_CREATE_SCHEMA, SQL_CREATE_TRANSLATION, SQL_DROP_ASSERTION, SQL_DROP_CHARACTER_SET, SQL_DROP_COLLATION, SQL_DROP_DOMAIN, SQL_DROP_SCHEMA, SQL_DROP_TRANSLATION, SQL_INDEX_KEYWORDS, SQL_INFO_SCHEMA_VIEWS, SQL_SQL92_FOREIGN_KEY_DELETE_RULE, SQL_SQL92_FOREIGN_KEY_UPDATE_RULE, SQL_SQL92_GRANT, SQL_SQL92_NUMERIC_VALUE_FUNCTIONS, SQL_SQL92_REVOKE, SQL_CONVERT_GUID, SQL_CURSOR_SENSITIVITY, SQL_DRIVER_AWARE_POOLING_SUPPORTED},
      uint32_t(0));
  Put(table, {SQL_TIMEDATE_FUNCTIONS}, uint32_t(0xA7DF4));
  // All the source types in this list share one mask of target types. A type that gains or loses a
  // target needs its own Put.
  Put(table,
      {SQL_CONVERT_BIGINT, SQL_CONVERT_BIT, SQL_CONVERT_CHAR, SQL_CONVERT_DATE, SQL_CONVERT_DECIMAL, SQL_CONVERT_DOUBLE, SQL_CONVERT_INTEGER, SQL_CONVERT_REAL, SQL_CONVERT_SMALLINT, SQL_CONVERT_TIMESTAMP, SQL_CONVERT_TINYINT, SQL_CONVERT_VARBINARY, SQL_CONVERT_VARCHAR, SQL_CONVERT_WCHAR, SQL_CONVERT_WVARCHAR},
      uint32_t(0x2F9DF));
  // 11 is 1 + 2 + 8, so three separate capability bits are set and the bit for 4 is not.
  Put(table, {SQL_GETDATA_EXTENSIONS}, uint32_t(11));
  Put(table, {SQL_ALTER_TABLE}, uint32_t(32));
  // The same 5, bits 1 and 4, names different capabilities for each of these types; moving one of
  // them to another value leaves the others unaffected.
  Put(table,
      {SQL_SCHEMA_USAGE, SQL_DATETIME_LITERALS, SQL_CREATE_TABLE, SQL_SQL92_DATETIME_FUNCTIONS, SQL_INSERT_STATEMENT},
      uint32_t(5));
  Put(table,
      {SQL_CATALOG_USAGE, SQL_SQL_CONFORMANCE, SQL_CREATE_VIEW, SQL_DROP_TABLE, SQL_DROP_VIEW},
      uint32_t(1));
  Put(table, {SQL_SUBQUERIES}, uint32_t(23));
  Put(table, {SQL_OJ_CAPABILITIES}, uint32_t(7));
  Put(table, {SQL_SQL92_PREDICATES}, uint32_t(0x1E07));
  Put(table, {SQL_SQL92_RELATIONAL_JOIN_OPERATORS}, uint32_t(0x15A));
  Put(table,
      {SQL_SQL92_ROW_VALUE_CONSTRUCTOR, SQL_DDL_INDEX},
      uint32_t(3));
  Put(table, {SQL_SQL92_STRING_FUNCTIONS}, uint32_t(14));
  Put(table, {SQL_AGGREGATE_FUNCTIONS}, uint32_t(0x7F));
  return table;
}

}  // namespace

const std::unordered_map<uint16_t, core::Connection::InfoValue>& StaticInfoAnswers() {
  // A function-local static is initialised once even when threads race to it. The table is const
  // afterwards, so lookups need no lock.
  static const InfoTable kInfoTable = BuildInfoTable();
  return kInfoTable;
}

core::Connection::InfoValue KernelConnection::GetInfo(uint16_t info_type) {
  // The catalog can change during a session, so it is asked for each time; the call may run a
  // query on the server.
  if (info_type == SQL_DATABASE_NAME) return CurrentCatalog();
  // Both constants are cast to the 16-bit width of this answer. After a connect resets
  // ignore_transactions_ to true, the answer is SQL_TC_NONE unless the flag is cleared later.
  if (info_type == SQL_TXN_CAPABLE) return static_cast<uint16_t>(ignore_transactions_ ? SQL_TC_NONE : SQL_TC_DML);
  const InfoTable& table = StaticInfoAnswers();
  const auto it = table.find(info_type);
  // An unlisted type is reported as an optional feature instead of being given a made-up default.
  if (it == table.end()) {
    throw core::DriverException::OptionalFeature("GetInfo not yet implemented for this info type");
  }
  return it->second;
}

}  // namespace quorvantel::odbc
