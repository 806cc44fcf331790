#pragma once

#include <memory>

#include "columnar/c/abi.h"
#include "columnar/c/helpers.h"
#include "columnar/record_batch.h"
#include "columnar/status.h"
#include "columnar/type.h"

namespace columnar {

// Export: on success `out` owns shared references to the exported data and must be released
// (once) by the consumer; on failure nothing is written that needs releasing. Field and schema
// metadata are encoded in the binary form of the C interface; nullability goes to the flags.

Status ExportType(const DataType& type, ArrowSchema* out);
Status ExportField(const Field& field, ArrowSchema* out);
// A struct-typed schema whose children are the fields, carrying the schema metadata.
Status ExportSchema(const Schema& schema, ArrowSchema* out);
// The array, and its type into `out_schema` when given.
Status ExportArray(const Array& array, ArrowArray* out, ArrowSchema* out_schema = nullptr);
// The batch as one non-null struct array whose children are the columns.
Status ExportRecordBatch(const RecordBatch& batch, ArrowArray* out, ArrowSchema* out_schema = nullptr);
// A stream that pulls from the reader; ends with a released array at the end of the reader.
Status ExportRecordBatchReader(std::shared_ptr<RecordBatchReader> reader, ArrowArrayStream* out);

// Import: takes ownership of the struct (it is moved from and marked released, also on failure),
// checks it, and builds zero-copy arrays whose buffers keep the imported struct alive; the
// producer's release runs once, when the last buffer goes.

Result<std::shared_ptr<DataType>> ImportType(ArrowSchema* schema);
Result<std::shared_ptr<Field>> ImportField(ArrowSchema* schema);
// Expects a struct-typed schema.
Result<std::shared_ptr<Schema>> ImportSchema(ArrowSchema* schema);
Result<std::shared_ptr<Array>> ImportArray(ArrowArray* array, std::shared_ptr<DataType> type);
Result<std::shared_ptr<Array>> ImportArray(ArrowArray* array, ArrowSchema* type);
// Expects a struct array without nulls at the top level.
Result<std::shared_ptr<RecordBatch>> ImportRecordBatch(ArrowArray* array, std::shared_ptr<Schema> schema);
Result<std::shared_ptr<RecordBatch>> ImportRecordBatch(ArrowArray* array, ArrowSchema* schema);
// Reads the stream's schema at once; each ReadNext pulls one array. Takes ownership of the stream.
Result<std::shared_ptr<RecordBatchReader>> ImportRecordBatchReader(ArrowArrayStream* stream);

}  // namespace columnar
