#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "columnar/c/abi.h"
#include "columnar/record_batch.h"
#include "columnar/status.h"
#include "columnar/type.h"
#include "quorvantel/odbc/type_reporting_options.h"

namespace quorvantel::odbc {

// One output column of a projection: the first of `sources` that the input batch has, cast to
// `type`, or an all-null column when it has none of them.
struct ColumnSpec {
  std::string name;
  std::shared_ptr<columnar::DataType> type;
  std::vector<const char*> sources;
  bool allow_int_overflow = false;
};

// Reshapes the kernel's catalog streams into the ODBC result columns. Every operation that takes a
// stream consumes it: the stream is released once the operation is done with it, also when it
// throws, unless it is handed on inside the returned stream. Failures throw DriverException with
// SQLSTATE HY000.
class MetadataTransformer {
 public:
  using BatchFunction = std::function<std::shared_ptr<columnar::RecordBatch>(
      const std::shared_ptr<columnar::RecordBatch>&)>;

  // Every row of the stream in one batch under the stream's schema.
  static std::shared_ptr<columnar::RecordBatch> ReadAllBatches(ArrowArrayStream& stream);
  // A stream (owned by the caller) that yields the batch once.
  static ArrowArrayStream ExportBatch(const std::shared_ptr<columnar::RecordBatch>& batch);
  // A stream that yields fn(batch) for every batch of the source as it is read. fn runs once at
  // once on an empty batch of the source schema to learn the output schema, so a function that
  // cannot work on that schema fails here; later it runs on whichever thread reads the stream.
  static ArrowArrayStream TransformStreaming(ArrowArrayStream* stream, BatchFunction fn);
  static std::shared_ptr<columnar::RecordBatch> ProjectColumns(const std::shared_ptr<columnar::RecordBatch>& batch,
                                                               const std::vector<ColumnSpec>& specs);
  // Index of the first field named exactly `name`, or -1.
  static int FindFieldIndex(const std::shared_ptr<columnar::Schema>& schema, const std::string& name);
  // The ODBC name first, the kernel's own name second.
  static int FindFieldIndexByNames(const std::shared_ptr<columnar::Schema>& schema, const char* first,
                                   const char* second);
  // The column itself when it already has the type; otherwise a safe cast.
  static std::shared_ptr<columnar::Array> CastColumn(const std::shared_ptr<columnar::Array>& column,
                                                     const std::shared_ptr<columnar::DataType>& type,
                                                     bool allow_int_overflow);
  // SQLTables: the table list, filtered by the application's table-type list (null: every type),
  // and the catalog, schema and table-type listings, all in the five table columns.
  static ArrowArrayStream TransformTables(ArrowArrayStream* stream, const std::string* table_types);
  static ArrowArrayStream TransformCatalogs(ArrowArrayStream* stream);
  static ArrowArrayStream TransformSchemas(ArrowArrayStream* stream);
  static ArrowArrayStream TransformTableTypes(ArrowArrayStream* stream);
  // The rows whose utf8 column (first name, else second) holds one of the values; the batch itself
  // when there is no such utf8 column.
  static std::shared_ptr<columnar::RecordBatch> FilterRowsByValueSet(
      const std::shared_ptr<columnar::RecordBatch>& batch, const char* first, const char* second,
      const std::unordered_set<std::string>& values);
  // "TABLE, 'VIEW'" gives TABLE and VIEW: comma-separated, blanks, tabs and quotes trimmed, empty
  // entries dropped, nothing else changed.
  static std::vector<std::string> SplitTableTypeList(const std::string& list);
  static std::unordered_set<std::string> ParseTableTypeList(const std::string& list);

  // SQLPrimaryKeys and SQLForeignKeys; the foreign keys are those of the given primary-key table,
  // compared without regard to ASCII case.
  static ArrowArrayStream TransformPrimaryKeys(ArrowArrayStream* stream);
  static ArrowArrayStream TransformForeignKeys(ArrowArrayStream* stream, const std::string* pk_catalog,
                                               const std::string* pk_schema, const std::string* pk_table);
  static ArrowArrayStream TransformForeignKeysEmpty();

  // SQLProcedures and SQLProcedureColumns.
  static ArrowArrayStream TransformProcedures(ArrowArrayStream* stream);
  static ArrowArrayStream TransformProcedureColumns(ArrowArrayStream* stream);

  // SQLColumns: the ODBC type columns derived from each column's type text under the options.
  static ArrowArrayStream TransformColumns(ArrowArrayStream* stream, const TypeReportingOptions& options);

  // Throws "<context>: <status text>" for a failed status.
  static void CheckArrowStatus(const columnar::Status& status, const std::string& context);
  static std::string LastStreamError(ArrowArrayStream& stream);
};

}  // namespace quorvantel::odbc
