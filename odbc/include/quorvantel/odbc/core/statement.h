#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/variant.hpp>

#include "quorvantel/odbc/core/result_set.h"
#include "quorvantel/odbc/core/result_set_metadata.h"

namespace quorvantel::odbc::core {

class Diagnostics;

// A driver statement. Failures are thrown as DriverException; warnings go to GetDiagnostics().
class Statement {
 public:
  enum StatementAttributeId : int32_t {
    MAX_LENGTH = 0,     // SQL_ATTR_MAX_LENGTH
    METADATA_ID = 1,    // SQL_ATTR_METADATA_ID
    NOSCAN = 2,         // SQL_ATTR_NOSCAN
    QUERY_TIMEOUT = 3,  // SQL_ATTR_QUERY_TIMEOUT
    ASYNC_ENABLE = 4,   // SQL_ATTR_ASYNC_ENABLE
  };
  using StatementAttributeValue = boost::variant<uint64_t>;

  // One parameter of one parameter-set row, as the application bound it. value_ptr is not owned
  // and stays valid until the statement has executed.
  struct BoundParameter {
    int16_t c_type = 99;               // SQL_C_DEFAULT when unbound or NULL by SQLPutData
    int16_t sql_type = 0;              // declared SQL type; 0 without an IPD record
    const void* value_ptr = nullptr;   // this row's value; null when unbound or NULL
    int64_t length_or_indicator = -1;  // octet length, SQL_NTS (-3), SQL_NULL_DATA (-1), ...
    int64_t buffer_length = 0;         // BufferLength of SQLBindParameter, or collected bytes
    int16_t column_size = 0;           // low 16 bits of ColumnSize
    int16_t decimal_digits = 0;
  };

  // A parameter marker of the prepared text as the data source describes it before the application
  // binds it, in the terms of a result column: concise SQL type, precision, scale and length.
  struct ParameterDescription {
    int16_t concise_type = 0;
    int16_t precision = 0;
    int16_t scale = 0;
    uint64_t length = 0;
  };

  // Results of StartAsyncPrepared and PollAsync.
  static constexpr int32_t ASYNC_RUNNING = 0;
  static constexpr int32_t ASYNC_DONE_WITH_RESULT = 1;
  static constexpr int32_t ASYNC_DONE_WITHOUT_RESULT = 2;

  virtual ~Statement() = default;

  // True when the driver statement stores the attribute.
  virtual bool SetAttribute(StatementAttributeId id, const StatementAttributeValue& value) = 0;
  virtual std::optional<StatementAttributeValue> GetAttribute(StatementAttributeId id) = 0;
  virtual std::optional<std::shared_ptr<ResultSetMetadata>> Prepare(const std::string& query) = 0;
  virtual std::optional<std::shared_ptr<ResultSetMetadata>> GetPreparedResultSetMetadata() = 0;
  // True when the execution produced a result set.
  virtual bool ExecutePrepared() = 0;
  virtual bool Execute(const std::string& query) = 0;
  virtual int32_t StartAsyncPrepared() = 0;
  virtual int32_t PollAsync() = 0;
  virtual bool IsAsyncExecuting() const = 0;
  virtual std::shared_ptr<ResultSet> GetResultSet() = 0;
  virtual int64_t GetUpdateCount() = 0;
  virtual uint64_t GetParameterCount() = 0;
  // True when the prepared text is a query, one that answers with a result set, as far as its
  // leading keywords tell.
  virtual bool PreparedTextIsQuery() const = 0;
  // Parameter marker `number` (1-based) of the prepared text; no value when the data source cannot
  // tell its type.
  virtual std::optional<ParameterDescription> DescribeParameter(uint16_t number) = 0;
  virtual void BindParameters(const std::vector<BoundParameter>& parameters) = 0;
  virtual void ResetParameters() = 0;

  // Catalog operations: a null name is an absent argument.
  virtual std::shared_ptr<ResultSet> GetTables_V2(const std::string* catalog, const std::string* schema,
                                                  const std::string* table, const std::string* table_type) = 0;
  virtual std::shared_ptr<ResultSet> GetTables_V3(const std::string* catalog, const std::string* schema,
                                                  const std::string* table, const std::string* table_type) = 0;
  virtual std::shared_ptr<ResultSet> GetColumns_V2(const std::string* catalog, const std::string* schema,
                                                   const std::string* table, const std::string* column) = 0;
  virtual std::shared_ptr<ResultSet> GetColumns_V3(const std::string* catalog, const std::string* schema,
                                                   const std::string* table, const std::string* column) = 0;
  virtual std::shared_ptr<ResultSet> GetTypeInfo_V2(int16_t data_type) = 0;
  virtual std::shared_ptr<ResultSet> GetTypeInfo_V3(int16_t data_type) = 0;
  virtual std::shared_ptr<ResultSet> GetStatistics(const std::string* catalog, const std::string* schema,
                                                   const std::string* table, uint16_t unique,
                                                   uint16_t reserved) = 0;
  virtual std::shared_ptr<ResultSet> GetSpecialColumns(uint16_t identifier_type, const std::string* catalog,
                                                       const std::string* schema, const std::string* table,
                                                       uint16_t scope, uint16_t nullable) = 0;
  virtual std::shared_ptr<ResultSet> GetProcedureColumns(const std::string* catalog, const std::string* schema,
                                                         const std::string* procedure,
                                                         const std::string* column) = 0;
  virtual std::shared_ptr<ResultSet> GetTablePrivileges(const std::string* catalog, const std::string* schema,
                                                        const std::string* table) = 0;
  virtual std::shared_ptr<ResultSet> GetColumnPrivileges(const std::string* catalog, const std::string* schema,
                                                         const std::string* table, const std::string* column) = 0;
  virtual std::shared_ptr<ResultSet> GetProcedures(const std::string* catalog, const std::string* schema,
                                                   const std::string* procedure) = 0;
  virtual std::shared_ptr<ResultSet> GetPrimaryKeys(const std::string* catalog, const std::string* schema,
                                                    const std::string* table) = 0;
  virtual std::shared_ptr<ResultSet> GetForeignKeys(const std::string* pk_catalog, const std::string* pk_schema,
                                                    const std::string* pk_table, const std::string* fk_catalog,
                                                    const std::string* fk_schema, const std::string* fk_table) = 0;

  virtual Diagnostics& GetDiagnostics() = 0;
  // May arrive from another thread while a call on this statement runs.
  virtual void Cancel() = 0;
  // The cursor is closed (SQLCloseCursor, SQLFreeStmt with SQL_CLOSE, SQLMoreResults, a catalog
  // call, the handle's end): the statement lets go of its result set and of what served it, so
  // that a later Cancel has nothing of that result to stop and sends nothing.
  virtual void CloseCursor() = 0;
  // The connection is about to close: lets go of everything the statement holds on it, so that its
  // own clean-up reaches the data source first; calls that need the connection then fail with
  // 08003.
  virtual void Disconnect() = 0;
};

}  // namespace quorvantel::odbc::core
