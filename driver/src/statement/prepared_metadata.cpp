/*
 * Finds the result columns of a prepared query before it is executed, by running DESCRIBE QUERY on
 * its text and reading the answer's rows as column names and types. GetPreparedResultSetMetadata
 * runs this for the prepared text and keeps the outcome, and ResolveParameterDescriptions calls
 * the same resolver with its own SELECT. The answer passes from an Arrow C stream to (name, type)
 * pairs, then to a schema whose field metadata carries the type text, and then to the result-set
 * module's factory. Most failures give null metadata rather than an error; a timeout is thrown to
 * the caller.
 */
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "columnar/array/array_binary.h"
#include "columnar/c/bridge.h"
#include "columnar/record_batch.h"
#include "columnar/type.h"
#include "columnar/util/key_value_metadata.h"
#include "kernel/kernel_arrow_stream.h"
#include "kernel/kernel_handles_internal.h"
#include "kernel/kernel_status.h"
#include "quorvantel/odbc/core/driver_exception.h"
#include "sql/sql_text.h"
#include "statement/kernel_statement.h"
#include "statement/result_set_factory.h"
#include "util/log_internal.h"

namespace quorvantel::odbc {
namespace {

struct DescribedColumn {
  std::string name;
  std::string type_text;
};

// ResolveDescribeQueryMetadata catches what this throws, so the message normally ends in the debug
// log, not with the application.
[[noreturn]] void ThrowDescribe(std::string message) {
  throw core::DriverException::General("DESCRIBE QUERY: " + std::move(message));
}

// Releases a borrowed stream on every way out of the scope, including a throw from
// ReadDescribeAnswer. The stream must be declared before its guard so that it outlives it.
class StreamGuard {
 public:
  explicit StreamGuard(ArrowArrayStream& stream) : stream_(stream) {}
  ~StreamGuard() {
    if (stream_.release != nullptr) stream_.release(&stream_);
  }
  StreamGuard(const StreamGuard&) = delete;
  StreamGuard& operator=(const StreamGuard&) = delete;

 private:
  ArrowArrayStream& stream_;
};

std::string CellText(const columnar::StringArray& column, int64_t row) {
  return column.IsNull(row) ? std::string() : column.GetString(row);
}

// The (name, type text) rows of a DESCRIBE QUERY answer; empty when the answer is not usable.
std::vector<DescribedColumn> ReadDescribeAnswer(ArrowArrayStream& stream) {
  ArrowSchema c_schema{};
  if (stream.get_schema(&stream, &c_schema) != 0) ThrowDescribe("failed to get result schema");
  auto imported_schema = columnar::ImportSchema(&c_schema);
  // Releases whatever the import left unreleased, before the status check, because the throw there
  // would skip it.
  if (c_schema.release != nullptr) c_schema.release(&c_schema);
  if (!imported_schema.ok()) ThrowDescribe("ImportSchema: " + imported_schema.status().ToString());
  const std::shared_ptr<columnar::Schema> schema = *imported_schema;

  std::vector<std::shared_ptr<columnar::RecordBatch>> batches;
  while (true) {
    ArrowArray array{};
    if (stream.get_next(&stream, &array) != 0) ThrowDescribe("failed to read result batch");
    // End of stream is a successful get_next that leaves the array without a release callback; a
    // batch with zero rows does not end the loop.
    if (array.release == nullptr) break;
    auto batch = columnar::ImportRecordBatch(&array, schema);
    if (array.release != nullptr) array.release(&array);
    if (!batch.ok()) ThrowDescribe("ImportRecordBatch: " + batch.status().ToString());
    batches.push_back(*batch);
  }

  // Batches are read in order, row by row: the same rows a concatenation would give.
  std::vector<DescribedColumn> columns;
  // The casts below are unchecked and rely on this test: the first two columns must be strings.
  // Further columns are ignored.
  if (schema->num_fields() < 2 || schema->field(0)->type()->id() != columnar::Type::STRING ||
      schema->field(1)->type()->id() != columnar::Type::STRING) {
    return columns;
  }
  for (const auto& batch : batches) {
    const auto& names = static_cast<const columnar::StringArray&>(*batch->column(0));
    const auto& types = static_cast<const columnar::StringArray&>(*batch->column(1));
    for (int64_t row = 0; row < batch->num_rows(); ++row) {
      columns.push_back({CellText(names, row), CellText(types, row)});
    }
  }
  return columns;
}

std::shared_ptr<columnar::Schema> DescribedSchema(const std::vector<DescribedColumn>& columns) {
  columnar::FieldVector fields;
  fields.reserve(columns.size());
  for (const DescribedColumn& column : columns) {
    auto metadata = std::make_shared<columnar::KeyValueMetadata>();
    metadata->Append("quorvantel.type_name", column.type_text);
    metadata->Append("quorvantel.type_text", column.type_text);
    // The type text itself is kept whole above; a decimal also gets its parsed numbers, so a parse
    // result of (10, 2) adds precision "10" and scale "2".
    if (const auto decimal = describable::ParseDecimalPrecisionScale(column.type_text)) {
      metadata->Append("quorvantel.type_precision", std::to_string(decimal->first));
      metadata->Append("quorvantel.type_scale", std::to_string(decimal->second));
    }
    // Every field is a nullable utf8 whatever the column's real type, which only the metadata
    // entries carry.
    fields.push_back(columnar::field(column.name, columnar::utf8(), true, std::move(metadata)));
  }
  return columnar::schema(std::move(fields));
}

}  // namespace

bool KernelStatement::PreparedTextIsQuery() const {
  return has_prepared_sql_ && describable::IsQueryStatement(prepared_sql_);
}

std::optional<std::shared_ptr<core::ResultSetMetadata>> KernelStatement::GetPreparedResultSetMetadata() {
  if (!has_prepared_sql_ || !describable::IsDescribableQuery(prepared_sql_)) return std::nullopt;
  if (describe_attempted_) {
    if (prepared_metadata_) return prepared_metadata_;
    return std::nullopt;
  }
  // Set before the call so that the attempt is not repeated even if it throws: after a timeout,
  // later calls return nullopt while this flag stays set.
  describe_attempted_ = true;
  LogDriver(DEBUG, "GetPreparedResultSetMetadata: resolving pre-execution metadata via DESCRIBE QUERY");
  prepared_metadata_ = ResolveDescribeQueryMetadata(prepared_sql_, type_options_);
  if (prepared_metadata_) return prepared_metadata_;
  return std::nullopt;
}

std::shared_ptr<core::ResultSetMetadata> KernelStatement::ResolveDescribeQueryMetadata(
    const std::string& sql, const TypeReportingOptions& options) {
  const std::string text = "DESCRIBE QUERY " + describable::SurroundPlaceholdersWithQuotes(sql);
  // Comes before session_ is used, which is null once disconnected. This and the statement's
  // creation are outside the try, so their errors reach the caller.
  EnsureConnected();
  // A statement of its own, so that the regular statement's text and parameters stay as they are.
  KernelStatementPtr statement;
  CheckKernel(kernel_session_new_statement(session_, OutHandle(statement)), "kernel_session_new_statement");
  // Declared after the statement so that on an early exit it is destroyed first, the same order as
  // the explicit resets below.
  KernelExecutedStatementPtr executed;

  std::vector<DescribedColumn> columns;
  try {
    CheckKernel(kernel_statement_set_sql(statement.get(), text.c_str()), "kernel_statement_set_sql");
    ExecuteWithTimeout(statement.get(), executed);
    KernelResultStreamPtr kernel_stream;
    CheckKernel(kernel_executed_statement_get_result_stream(executed.get(), OutHandle(kernel_stream)),
                "kernel_executed_statement_get_result_stream");
    ArrowArrayStream stream{};
    MakeKernelArrowArrayStream(std::move(kernel_stream), &stream);
    // The guard ends with the try block, so the stream is released before the executed statement
    // and the statement it came from.
    StreamGuard guard(stream);
    columns = ReadDescribeAnswer(stream);
  } catch (const core::DriverException& e) {
    // HYT00 is ODBC's timeout state. It is passed on, while any other DriverException leaves the
    // metadata to be found at execution.
    if (e.GetSqlState() == "HYT00") throw;
    LogDriver(DEBUG, "Prepare: DESCRIBE QUERY failed (", e.GetSqlState(), ": ", e.GetMessageText(),
              "); deferring metadata to execution");
    return nullptr;
  }
  executed.reset();
  statement.reset();
  // Covers both an answer of an unexpected shape and one without rows.
  if (columns.empty()) return nullptr;
  return MakeKernelResultSetMetadata(DescribedSchema(columns), options);
}

}  // namespace quorvantel::odbc
