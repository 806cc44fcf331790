/*
 * Reads metadata streams from the service through the C stream interface and turns them into
 * ODBC-shaped results, either gathered into one batch or reshaped batch by batch while the caller
 * reads. TransformStreaming first runs the batch function on an empty batch to learn the output
 * schema, then moves the source into a reader and exports that reader as a new stream. The batch
 * functions build on the helpers for column lookup, casting and projection. An input stream is
 * consumed whether the call succeeds or throws. Failures during setup are exceptions; those during
 * later reading travel as stream statuses.
 */
#include "catalog/metadata_transformer.h"

#include <exception>
#include <utility>

#include "columnar/array/array_base.h"
#include "columnar/c/bridge.h"
#include "columnar/compute/cast.h"
#include "columnar/compute/selection.h"
#include "quorvantel/odbc/core/driver_exception.h"

namespace quorvantel::odbc {

using core::DriverException;

namespace {

// Clearing the callback makes a second call harmless, and a zeroed stream, which has no callback,
// is skipped.
void ReleaseStream(ArrowArrayStream& stream) {
  if (stream.release != nullptr) stream.release(&stream);
  stream.release = nullptr;
}

// Releases a consumed input stream on every way out, unless the stream was handed on.
class StreamGuard {
 public:
  // Keeps a reference rather than a copy, so when the reader takes the stream and zeroes the
  // caller's object, the guard sees that and releases nothing.
  explicit StreamGuard(ArrowArrayStream& stream) : stream_(stream) {}
  ~StreamGuard() { ReleaseStream(stream_); }
  StreamGuard(const StreamGuard&) = delete;
  StreamGuard& operator=(const StreamGuard&) = delete;

 private:
  ArrowArrayStream& stream_;
};

// Reads the schema without consuming the stream; releasing the stream remains the caller's job.
// The error text is fetched before the exception unwinds, while the stream is still alive.
std::shared_ptr<columnar::Schema> ImportStreamSchema(ArrowArrayStream& stream) {
  ArrowSchema c_schema{};
  if (stream.get_schema(&stream, &c_schema) != 0) {
    throw DriverException::General("Failed to get schema from metadata stream: " +
                                   MetadataTransformer::LastStreamError(stream));
  }
  auto schema = columnar::ImportSchema(&c_schema);
  MetadataTransformer::CheckArrowStatus(schema.status(), "ImportSchema");
  return std::move(*schema);
}

// Reshapes the batches of the source stream one at a time as they are read.
class StreamingTransformReader : public columnar::RecordBatchReader {
 public:
  // Takes ownership by copying the C struct and zeroing the source. Without the zeroing, the guard
  // in TransformStreaming and this reader's destructor would both release the same stream.
  StreamingTransformReader(ArrowArrayStream& source, std::shared_ptr<columnar::Schema> source_schema,
                           std::shared_ptr<columnar::Schema> output_schema, MetadataTransformer::BatchFunction fn)
      : source_(source),
        source_schema_(std::move(source_schema)),
        output_schema_(std::move(output_schema)),
        fn_(std::move(fn)) {
    source = ArrowArrayStream{};
  }
  ~StreamingTransformReader() override { ReleaseStream(source_); }
  StreamingTransformReader(const StreamingTransformReader&) = delete;
  StreamingTransformReader& operator=(const StreamingTransformReader&) = delete;

  std::shared_ptr<columnar::Schema> schema() const override { return output_schema_; }

  // Pulls one batch from the source, imports it and passes it through the batch function. At most
  // one source batch is handled per call, so a long listing is not gathered in memory here.
  columnar::Status ReadNext(std::shared_ptr<columnar::RecordBatch>* out) override {
    ArrowArray array{};
    if (source_.get_next(&source_, &array) != 0) {
      return columnar::Status::IOError("Failed to get next batch from metadata stream: ",
                                       MetadataTransformer::LastStreamError(source_));
    }
    // In the C stream interface, success with a released array marks the end of the stream; it is
    // passed on as a null batch.
    if (array.release == nullptr) {
      *out = nullptr;
      return columnar::Status::OK();
    }
    // The import takes over the array's buffers, so the array needs no separate release here.
    auto batch = columnar::ImportRecordBatch(&array, source_schema_);
    if (!batch.ok()) return batch.status();
    // Exceptions must not leave this method: it is called through the callbacks of the exported C
    // stream, whose consumer can handle error codes but not C++ exceptions.
    try {
      *out = fn_(*batch);
    } catch (const std::exception& e) {
      return columnar::Status::ExecutionError("metadata transform failed: ", e.what());
    } catch (...) {
      return columnar::Status::ExecutionError("metadata transform failed with an unknown exception");
    }
    return columnar::Status::OK();
  }

 private:
  ArrowArrayStream source_;
  std::shared_ptr<columnar::Schema> source_schema_;
  std::shared_ptr<columnar::Schema> output_schema_;
  MetadataTransformer::BatchFunction fn_;
};

}  // namespace

// Bridges the library's status values to the driver's exceptions; the context goes in front of the
// message to tell which step failed.
void MetadataTransformer::CheckArrowStatus(const columnar::Status& status, const std::string& context) {
  if (!status.ok()) throw DriverException::General(context + ": " + status.ToString());
}

// The text belongs to the stream, so it is copied into the returned string and must be asked for
// before the stream is released.
std::string MetadataTransformer::LastStreamError(ArrowArrayStream& stream) {
  if (stream.get_last_error != nullptr) {
    if (const char* text = stream.get_last_error(&stream)) return text;
  }
  return "Unknown error";
}

// Drains the stream into a single batch for work that needs the rows together. The guard releases
// the stream on return and on failure, so the caller must not read from it again.
std::shared_ptr<columnar::RecordBatch> MetadataTransformer::ReadAllBatches(ArrowArrayStream& stream) {
  StreamGuard guard(stream);
  std::shared_ptr<columnar::Schema> schema = ImportStreamSchema(stream);
  columnar::RecordBatchVector batches;
  while (true) {
    ArrowArray array{};
    if (stream.get_next(&stream, &array) != 0) {
      throw DriverException::General("Failed to get next batch from metadata stream: " + LastStreamError(stream));
    }
    if (array.release == nullptr) break;
    auto batch = columnar::ImportRecordBatch(&array, schema);
    CheckArrowStatus(batch.status(), "ImportRecordBatch");
    batches.push_back(std::move(*batch));
  }
  // A stream without batches still has a schema, so the caller gets a batch of zero rows rather
  // than a null pointer.
  if (batches.empty()) {
    auto empty = columnar::RecordBatch::MakeEmpty(schema);
    CheckArrowStatus(empty.status(), "MakeEmpty");
    return std::move(*empty);
  }
  // A single batch is returned as it is, without copying its columns.
  if (batches.size() == 1) return batches.front();
  int64_t rows = 0;
  for (const auto& batch : batches) rows += batch->num_rows();
  columnar::ArrayVector columns;
  // Joins column by column, taking the pieces in stream order so that rows stay aligned across
  // columns. Batches of 3 and 2 rows give columns of 5.
  for (int column_idx = 0; column_idx < schema->num_fields(); ++column_idx) {
    columnar::ArrayVector pieces;
    for (const auto& batch : batches) pieces.push_back(batch->column(column_idx));
    auto joined = columnar::Concatenate(pieces);
    CheckArrowStatus(joined.status(), "Concatenate arrays");
    columns.push_back(std::move(*joined));
  }
  return columnar::RecordBatch::MakeUnchecked(schema, rows, std::move(columns));
}

// The exported stream shares ownership of the batch through its reader, so the caller may drop its
// own pointer. Whoever receives the stream must release it.
ArrowArrayStream MetadataTransformer::ExportBatch(const std::shared_ptr<columnar::RecordBatch>& batch) {
  auto reader = columnar::RecordBatchReader::Make({batch}, batch->schema());
  CheckArrowStatus(reader.status(), "RecordBatchReader::Make");
  ArrowArrayStream out{};
  CheckArrowStatus(columnar::ExportRecordBatchReader(std::move(*reader), &out), "ExportRecordBatchReader");
  return out;
}

// Sets up the reshaping without reading a batch. The function must therefore accept zero rows and
// return the same names and types for every later batch, since the schema is announced once.
ArrowArrayStream MetadataTransformer::TransformStreaming(ArrowArrayStream* stream, BatchFunction fn) {
  std::shared_ptr<columnar::RecordBatchReader> reader;
  {
    // Covers the steps up to the hand-over: if the schema import or the probe throws, the source
    // is released here.
    StreamGuard guard(*stream);
    std::shared_ptr<columnar::Schema> source_schema = ImportStreamSchema(*stream);
    auto empty = columnar::RecordBatch::MakeEmpty(source_schema);
    CheckArrowStatus(empty.status(), "MakeEmpty source");
    // Must run before the function is moved into the reader. A function with state, such as the
    // column row counter, sees this extra call too.
    std::shared_ptr<columnar::Schema> output_schema = fn(*empty)->schema();
    // The reader takes the stream over and leaves the guard an empty one.
    reader = std::make_shared<StreamingTransformReader>(*stream, std::move(source_schema), std::move(output_schema),
                                                        std::move(fn));
  }
  ArrowArrayStream out{};
  // Stands outside the guard's scope because the reader owns the source by now and releases it
  // when it is destroyed.
  CheckArrowStatus(columnar::ExportRecordBatchReader(std::move(reader), &out), "ExportRecordBatchReader");
  return out;
}

// Compares names exactly, including case, and returns the first match if a name occurs twice; -1
// means not found.
int MetadataTransformer::FindFieldIndex(const std::shared_ptr<columnar::Schema>& schema, const std::string& name) {
  for (int index = 0; index < schema->num_fields(); ++index) {
    if (schema->field(index)->name() == name) return index;
  }
  return -1;
}

int MetadataTransformer::FindFieldIndexByNames(const std::shared_ptr<columnar::Schema>& schema, const char* first,
                                               const char* second) {
  // The second name is tried only when the first is absent, so with both TABLE_CAT and catalogName
  // present, TABLE_CAT is used.
  const int index = FindFieldIndex(schema, first);
  return index >= 0 ? index : FindFieldIndex(schema, second);
}

std::shared_ptr<columnar::Array> MetadataTransformer::CastColumn(const std::shared_ptr<columnar::Array>& column,
                                                                 const std::shared_ptr<columnar::DataType>& type,
                                                                 bool allow_int_overflow) {
  // An equal type returns the same array, so callers may share it with the batch and must not
  // modify it.
  if (column->type()->Equals(*type)) return column;
  columnar::compute::CastOptions options = columnar::compute::CastOptions::Safe();
  // Overflow is tolerated between integer types only. Text cast to int16 stays under the safe
  // rules, and a value that does not convert raises an exception.
  options.allow_int_overflow =
      allow_int_overflow && columnar::is_integer(column->type()->id()) && columnar::is_integer(type->id());
  auto cast = columnar::compute::Cast(column, type, options);
  if (!cast.ok()) throw DriverException::General("Cast to " + type->ToString() + ": " + cast.status().ToString());
  return std::move(*cast);
}

std::shared_ptr<columnar::RecordBatch> MetadataTransformer::ProjectColumns(
    const std::shared_ptr<columnar::RecordBatch>& batch, const std::vector<ColumnSpec>& specs) {
  const int64_t rows = batch->num_rows();
  columnar::FieldVector fields;
  columnar::ArrayVector columns;
  // Output order follows the specs, not the batch, and source columns that no spec names are
  // dropped.
  for (const ColumnSpec& spec : specs) {
    std::shared_ptr<columnar::Array> column;
    for (const char* source : spec.sources) {
      const int index = FindFieldIndex(batch->schema(), source);
      if (index < 0) continue;
      // The first source name present settles the column, even if its values are all null; later
      // names are not consulted.
      column = CastColumn(batch->column(index), spec.type, spec.allow_int_overflow);
      break;
    }
    // A missing source becomes a column of nulls in the spec's type, so the output schema stays
    // the same whatever the service sends.
    if (column == nullptr) {
      auto nulls = columnar::MakeArrayOfNull(spec.type, rows);
      CheckArrowStatus(nulls.status(), "MakeNull " + spec.name);
      column = std::move(*nulls);
    }
    fields.push_back(columnar::field(spec.name, spec.type));
    columns.push_back(std::move(column));
  }
  // Lengths are not validated: the columns come from this batch, from casts of its columns, or
  // from null arrays made with the same row count.
  return columnar::RecordBatch::MakeUnchecked(columnar::schema(std::move(fields)), rows, std::move(columns));
}

}  // namespace quorvantel::odbc
