#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "columnar/array/array_base.h"
#include "columnar/status.h"
#include "columnar/type.h"

namespace columnar {

// Columns of equal length under a schema. Immutable; slices and schema rebinds share columns.
class RecordBatch {
 public:
  // Checks the column count, each column's length and type against the schema, and that
  // non-nullable fields hold no nulls.
  static Result<std::shared_ptr<RecordBatch>> Make(std::shared_ptr<Schema> schema, int64_t num_rows,
                                                   ArrayVector columns);
  static Result<std::shared_ptr<RecordBatch>> Make(std::shared_ptr<Schema> schema, int64_t num_rows,
                                                   std::vector<std::shared_ptr<ArrayData>> columns);
  // Without checks, for callers that built the columns from the schema themselves.
  static std::shared_ptr<RecordBatch> MakeUnchecked(std::shared_ptr<Schema> schema, int64_t num_rows,
                                                    ArrayVector columns);
  // Zero rows, one empty column per field.
  static Result<std::shared_ptr<RecordBatch>> MakeEmpty(std::shared_ptr<Schema> schema,
                                                        MemoryPool* pool = default_memory_pool());
  // A batch from a struct array's children (the struct must have no nulls).
  static Result<std::shared_ptr<RecordBatch>> FromStructArray(const std::shared_ptr<Array>& array);

  const std::shared_ptr<Schema>& schema() const { return schema_; }
  int64_t num_rows() const { return num_rows_; }
  int num_columns() const { return static_cast<int>(columns_.size()); }
  const std::shared_ptr<Array>& column(int i) const { return columns_[static_cast<size_t>(i)]; }
  const ArrayVector& columns() const { return columns_; }
  const std::shared_ptr<ArrayData>& column_data(int i) const { return columns_[static_cast<size_t>(i)]->data(); }
  const std::string& column_name(int i) const { return schema_->field(i)->name(); }
  // Null when there is no column of this name or more than one.
  std::shared_ptr<Array> GetColumnByName(std::string_view name) const;

  std::shared_ptr<RecordBatch> Slice(int64_t offset) const;
  std::shared_ptr<RecordBatch> Slice(int64_t offset, int64_t length) const;
  // The same columns under another schema with equal field count and types (names, nullability
  // and metadata may differ; nullability is checked against the data).
  Result<std::shared_ptr<RecordBatch>> ReplaceSchema(std::shared_ptr<Schema> schema) const;
  Result<std::shared_ptr<RecordBatch>> AddColumn(int i, std::shared_ptr<Field> field,
                                                 std::shared_ptr<Array> column) const;
  Result<std::shared_ptr<RecordBatch>> SetColumn(int i, std::shared_ptr<Field> field,
                                                 std::shared_ptr<Array> column) const;
  Result<std::shared_ptr<RecordBatch>> RemoveColumn(int i) const;
  // One non-null struct array whose children are the columns.
  Result<std::shared_ptr<Array>> ToStructArray() const;

  bool Equals(const RecordBatch& other, bool check_metadata = false) const;
  Status Validate() const;
  Status ValidateFull() const;
  std::string ToString() const;

 private:
  RecordBatch(std::shared_ptr<Schema> schema, int64_t num_rows, ArrayVector columns)
      : schema_(std::move(schema)), num_rows_(num_rows), columns_(std::move(columns)) {}

  std::shared_ptr<Schema> schema_;
  int64_t num_rows_;
  ArrayVector columns_;
};

// A pull stream of batches under one schema. Subclass it to produce batches lazily.
class RecordBatchReader {
 public:
  virtual ~RecordBatchReader() = default;

  virtual std::shared_ptr<Schema> schema() const = 0;
  // Sets *batch to the next batch, or to null at the end of the stream.
  virtual Status ReadNext(std::shared_ptr<RecordBatch>* batch) = 0;
  // Releases resources; reading after Close gives the end of the stream. Default: nothing.
  virtual Status Close() { return Status::OK(); }

  Result<std::shared_ptr<RecordBatch>> Next() {
    std::shared_ptr<RecordBatch> batch;
    COLUMNAR_RETURN_NOT_OK(ReadNext(&batch));
    return batch;
  }
  // Reads the rest of the stream.
  Result<RecordBatchVector> ToRecordBatches();

  // A reader over batches in memory; each must match the schema (inferred from the first batch
  // when `schema` is null, which then needs at least one batch).
  static Result<std::shared_ptr<RecordBatchReader>> Make(RecordBatchVector batches,
                                                         std::shared_ptr<Schema> schema = nullptr);
};

}  // namespace columnar
