#include "columnar/record_batch.h"

#include "array/validate_internal.h"
#include "columnar/array/array_nested.h"

namespace columnar {

namespace {

Status CheckColumns(const Schema& schema, int64_t num_rows, const ArrayVector& columns) {
  if (num_rows < 0) return Status::Invalid("Number of rows must be non-negative, got ", num_rows);
  if (static_cast<int>(columns.size()) != schema.num_fields()) {
    return Status::Invalid("Number of columns did not match schema: schema has ", schema.num_fields(),
                           " fields, got ", columns.size(), " columns");
  }
  for (int i = 0; i < schema.num_fields(); ++i) {
    const auto& column = columns[static_cast<size_t>(i)];
    const auto& f = schema.field(i);
    if (column == nullptr) return Status::Invalid("Column ", i, " is null");
    if (column->length() != num_rows) {
      return Status::Invalid("Number of rows in column ", i, " did not match batch: ", column->length(), " vs ",
                             num_rows);
    }
    if (!column->type()->Equals(*f->type())) {
      return Status::Invalid("Column ", i, " type not match schema: ", column->type()->ToString(), " vs ",
                             f->type()->ToString());
    }
    if (!f->nullable() && column->null_count() > 0) {
      return Status::Invalid("Column '", f->name(), "' is declared non-nullable but contains nulls");
    }
  }
  return Status::OK();
}

}  // namespace

Result<std::shared_ptr<RecordBatch>> RecordBatch::Make(std::shared_ptr<Schema> schema, int64_t num_rows,
                                                       ArrayVector columns) {
  if (!schema) return Status::Invalid("Record batch schema is null");
  COLUMNAR_RETURN_NOT_OK(CheckColumns(*schema, num_rows, columns));
  return MakeUnchecked(std::move(schema), num_rows, std::move(columns));
}

Result<std::shared_ptr<RecordBatch>> RecordBatch::Make(std::shared_ptr<Schema> schema, int64_t num_rows,
                                                       std::vector<std::shared_ptr<ArrayData>> columns) {
  ArrayVector arrays;
  arrays.reserve(columns.size());
  for (const auto& data : columns) {
    if (!data) return Status::Invalid("Column data is null");
    arrays.push_back(MakeArray(data));
  }
  return Make(std::move(schema), num_rows, std::move(arrays));
}

std::shared_ptr<RecordBatch> RecordBatch::MakeUnchecked(std::shared_ptr<Schema> schema, int64_t num_rows,
                                                        ArrayVector columns) {
  return std::shared_ptr<RecordBatch>(new RecordBatch(std::move(schema), num_rows, std::move(columns)));
}

Result<std::shared_ptr<RecordBatch>> RecordBatch::MakeEmpty(std::shared_ptr<Schema> schema, MemoryPool* pool) {
  if (!schema) return Status::Invalid("Record batch schema is null");
  ArrayVector columns;
  for (const auto& f : schema->fields()) {
    COLUMNAR_ASSIGN_OR_RAISE(auto column, MakeEmptyArray(f->type(), pool));
    columns.push_back(std::move(column));
  }
  return MakeUnchecked(std::move(schema), 0, std::move(columns));
}

Result<std::shared_ptr<RecordBatch>> RecordBatch::FromStructArray(const std::shared_ptr<Array>& array) {
  if (array->type_id() != Type::STRUCT) return Status::TypeError("Cannot construct record batch from array of type ",
                                                                 array->type()->ToString());
  if (array->null_count() != 0) {
    return Status::Invalid("Unable to construct record batch from a StructArray with non-zero nulls.");
  }
  const auto& st = static_cast<const StructArray&>(*array);
  return Make(columnar::schema(array->type()->fields()), array->length(), st.fields());
}

std::shared_ptr<Array> RecordBatch::GetColumnByName(std::string_view name) const {
  const int index = schema_->GetFieldIndex(name);
  return index < 0 ? nullptr : columns_[static_cast<size_t>(index)];
}

std::shared_ptr<RecordBatch> RecordBatch::Slice(int64_t offset) const {
  return Slice(offset, offset < num_rows_ ? num_rows_ - offset : 0);
}

std::shared_ptr<RecordBatch> RecordBatch::Slice(int64_t offset, int64_t length) const {
  if (offset < 0) offset = 0;
  if (offset > num_rows_) offset = num_rows_;
  if (length < 0 || length > num_rows_ - offset) length = num_rows_ - offset;
  ArrayVector sliced;
  sliced.reserve(columns_.size());
  for (const auto& column : columns_) sliced.push_back(column->Slice(offset, length));
  return MakeUnchecked(schema_, length, std::move(sliced));
}

Result<std::shared_ptr<RecordBatch>> RecordBatch::ReplaceSchema(std::shared_ptr<Schema> schema) const {
  if (!schema) return Status::Invalid("Record batch schema is null");
  if (schema->num_fields() != num_columns()) {
    return Status::Invalid("RecordBatch schema fields", num_columns(), ", did not match new schema fields: ",
                           schema->num_fields());
  }
  for (int i = 0; i < num_columns(); ++i) {
    const auto& old_type = columns_[static_cast<size_t>(i)]->type();
    const auto& new_type = schema->field(i)->type();
    if (!old_type->Equals(*new_type)) {
      return Status::Invalid("RecordBatch schema field index ", i, " type is ", old_type->ToString(),
                             ", did not match new schema field type: ", new_type->ToString());
    }
  }
  COLUMNAR_RETURN_NOT_OK(CheckColumns(*schema, num_rows_, columns_));
  return MakeUnchecked(std::move(schema), num_rows_, columns_);
}

Result<std::shared_ptr<RecordBatch>> RecordBatch::AddColumn(int i, std::shared_ptr<Field> field,
                                                            std::shared_ptr<Array> column) const {
  COLUMNAR_ASSIGN_OR_RAISE(auto new_schema, schema_->AddField(i, std::move(field)));
  ArrayVector columns = columns_;
  columns.insert(columns.begin() + i, std::move(column));
  return Make(std::move(new_schema), num_rows_, std::move(columns));
}

Result<std::shared_ptr<RecordBatch>> RecordBatch::SetColumn(int i, std::shared_ptr<Field> field,
                                                            std::shared_ptr<Array> column) const {
  COLUMNAR_ASSIGN_OR_RAISE(auto new_schema, schema_->SetField(i, std::move(field)));
  ArrayVector columns = columns_;
  columns[static_cast<size_t>(i)] = std::move(column);
  return Make(std::move(new_schema), num_rows_, std::move(columns));
}

Result<std::shared_ptr<RecordBatch>> RecordBatch::RemoveColumn(int i) const {
  COLUMNAR_ASSIGN_OR_RAISE(auto new_schema, schema_->RemoveField(i));
  ArrayVector columns = columns_;
  columns.erase(columns.begin() + i);
  return MakeUnchecked(std::move(new_schema), num_rows_, std::move(columns));
}

Result<std::shared_ptr<Array>> RecordBatch::ToStructArray() const {
  return std::shared_ptr<Array>(std::make_shared<StructArray>(struct_(schema_->fields()), num_rows_, columns_));
}

bool RecordBatch::Equals(const RecordBatch& other, bool check_metadata) const {
  if (num_rows_ != other.num_rows_ || num_columns() != other.num_columns()) return false;
  if (!schema_->Equals(*other.schema_, check_metadata)) return false;
  for (int i = 0; i < num_columns(); ++i) {
    if (!column(i)->Equals(*other.column(i))) return false;
  }
  return true;
}

Status RecordBatch::Validate() const {
  COLUMNAR_RETURN_NOT_OK(CheckColumns(*schema_, num_rows_, columns_));
  for (const auto& column : columns_) COLUMNAR_RETURN_NOT_OK(column->Validate());
  return Status::OK();
}

Status RecordBatch::ValidateFull() const {
  COLUMNAR_RETURN_NOT_OK(CheckColumns(*schema_, num_rows_, columns_));
  for (const auto& column : columns_) COLUMNAR_RETURN_NOT_OK(column->ValidateFull());
  return Status::OK();
}

std::string RecordBatch::ToString() const {
  std::string out;
  for (int i = 0; i < num_columns(); ++i) {
    out += column_name(i) + ":   " + column(i)->ToString() + "\n";
  }
  return out;
}

// ---------------------------------------------------------------------------------------------

Result<RecordBatchVector> RecordBatchReader::ToRecordBatches() {
  RecordBatchVector batches;
  while (true) {
    std::shared_ptr<RecordBatch> batch;
    COLUMNAR_RETURN_NOT_OK(ReadNext(&batch));
    if (!batch) break;
    batches.push_back(std::move(batch));
  }
  return batches;
}

namespace {

class VectorRecordBatchReader final : public RecordBatchReader {
 public:
  VectorRecordBatchReader(RecordBatchVector batches, std::shared_ptr<Schema> schema)
      : batches_(std::move(batches)), schema_(std::move(schema)) {}

  std::shared_ptr<Schema> schema() const override { return schema_; }

  Status ReadNext(std::shared_ptr<RecordBatch>* batch) override {
    if (index_ >= batches_.size()) {
      batch->reset();
      return Status::OK();
    }
    *batch = batches_[index_++];
    return Status::OK();
  }

  Status Close() override {
    batches_.clear();
    index_ = 0;
    return Status::OK();
  }

 private:
  RecordBatchVector batches_;
  std::shared_ptr<Schema> schema_;
  size_t index_ = 0;
};

}  // namespace

Result<std::shared_ptr<RecordBatchReader>> RecordBatchReader::Make(RecordBatchVector batches,
                                                                   std::shared_ptr<Schema> schema) {
  if (!schema) {
    if (batches.empty()) return Status::Invalid("Cannot infer schema from empty vector of RecordBatch");
    schema = batches[0]->schema();
  }
  for (const auto& batch : batches) {
    if (!batch) return Status::Invalid("Null record batch");
    if (!batch->schema()->Equals(*schema, false)) {
      return Status::Invalid("Schema mismatch: expected ", schema->ToString(), " got ", batch->schema()->ToString());
    }
  }
  return std::shared_ptr<RecordBatchReader>(std::make_shared<VectorRecordBatchReader>(std::move(batches), std::move(schema)));
}

}  // namespace columnar
