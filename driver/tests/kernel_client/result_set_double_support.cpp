/*
 * Defines the factory functions that hand out result sets and their metadata, so code linked with
 * it gets recording doubles instead. The two result-set factories wrap the given stream in a
 * RecordingResultSet and append it to a shared list; the metadata factory copies the schema's
 * field names and key-value pairs into a second list. Tests read both lists as copies and clear
 * them with Reset, and one mutex guards them.
 */
#include <mutex>
#include <stdexcept>

#include "columnar/array/array_binary.h"
#include "columnar/c/bridge.h"
#include "columnar/record_batch.h"
#include "columnar/type.h"
#include "columnar/util/key_value_metadata.h"
#include "result_set_double.h"
#include "statement/result_set_factory.h"

namespace result_set_double {
namespace {

std::mutex mutex;
// The shared ownership keeps a double readable after the driver has dropped it. It also delays the
// destructor's Close until Reset, so a count in closes seen before that comes from an explicit
// Close.
std::vector<std::shared_ptr<RecordingResultSet>> made;
std::vector<DescribedField> described;

}  // namespace

// The struct is copied bit by bit, so this object now owns the release duty and the caller must
// not release its own copy.
RecordingResultSet::RecordingResultSet(ArrowArrayStream given, quorvantel::odbc::core::Diagnostics* sink)
    : stream(given), warning_sink(sink) {}

RecordingResultSet::~RecordingResultSet() { Close(); }

std::shared_ptr<quorvantel::odbc::core::ResultSetMetadata> RecordingResultSet::GetMetadata() {
  throw std::logic_error("the statement never asks the result set for its metadata here");
}

// Releasing a C stream sets its release pointer to null, so a second Close returns early: two
// calls leave closes at 1. The destructor relies on this.
void RecordingResultSet::Close() {
  if (stream.release == nullptr) return;
  ++closes;
  stream.release(&stream);
}

// Consumes the stream, so call it once and before Close.
std::vector<std::string> RecordingResultSet::ReadFirstColumn() {
  std::vector<std::string> values;
  ArrowSchema c_schema{};
  if (stream.get_schema(&stream, &c_schema) != 0) throw std::runtime_error("get_schema failed");
  // One import serves all batches, because a C array carries buffers but no type.
  auto schema = columnar::ImportSchema(&c_schema);
  while (true) {
    ArrowArray array{};
    if (stream.get_next(&stream, &array) != 0) throw std::runtime_error(stream.get_last_error(&stream));
    // The end of a stream is a successful get_next that leaves the array released, not an error
    // code.
    if (array.release == nullptr) break;
    auto batch = columnar::ImportRecordBatch(&array, *schema);
    // The cast is unchecked: the first column must really be a string column.
    const auto& column = static_cast<const columnar::StringArray&>(*(*batch)->column(0));
    for (int64_t row = 0; row < column.length(); ++row) {
      values.push_back(column.IsNull(row) ? "<null>" : column.GetString(row));
    }
  }
  return values;
}

// The list is a snapshot, but its pointers are shared, so the counters seen through it stay live.
std::vector<std::shared_ptr<RecordingResultSet>> Made() {
  std::lock_guard<std::mutex> lock(mutex);
  return made;
}

void Reset() {
  std::lock_guard<std::mutex> lock(mutex);
  // Doubles held nowhere else are destroyed here with the mutex locked, so a stream's release
  // callback must not call back into these functions.
  made.clear();
  described.clear();
}

std::vector<DescribedField> LastDescribedFields() {
  std::lock_guard<std::mutex> lock(mutex);
  return described;
}

}  // namespace result_set_double

namespace quorvantel::odbc {

std::shared_ptr<core::ResultSet> MakeKernelResultSet(ArrowArrayStream stream, const TypeReportingOptions&,
                                                     core::Diagnostics* statement_diagnostics) {
  auto result_set = std::make_shared<result_set_double::RecordingResultSet>(stream, statement_diagnostics);
  std::lock_guard<std::mutex> lock(result_set_double::mutex);
  result_set_double::made.push_back(result_set);
  return result_set;
}

std::shared_ptr<core::ResultSet> MakeCatalogResultSet(core::Diagnostics* statement_diagnostics,
                                                      const ColumnDescriptor*, size_t count, const char* label,
                                                      ArrowArrayStream stream) {
  auto result_set = std::make_shared<result_set_double::RecordingResultSet>(stream, statement_diagnostics);
  // Both fields are set before the double enters the list, so another thread calling Made finds
  // them filled. The label must not be null.
  result_set->catalog_label = label;
  result_set->descriptor_count = count;
  std::lock_guard<std::mutex> lock(result_set_double::mutex);
  result_set_double::made.push_back(result_set);
  return result_set;
}

namespace {

// Answers the column count and names; the tests look at the recorded schema for the rest.
class NamesOnlyMetadata : public core::ResultSetMetadata {
 public:
  explicit NamesOnlyMetadata(std::vector<std::string> names) : names_(std::move(names)) {}
  size_t GetColumnCount() override { return names_.size(); }
  // Columns count from 1: column 1 reads index 0. Column 0 wraps to a huge index, and at() throws
  // for it as for one past the end.
  std::string GetColumnName(int column) override { return names_.at(static_cast<size_t>(column - 1)); }
  std::string GetName(int column) override { return GetColumnName(column); }
  std::string GetColumnLabel(int column) override { return GetColumnName(column); }
  std::string GetBaseColumnName(int column) override { return GetColumnName(column); }
  size_t GetPrecision(int) override { return 0; }
  size_t GetScale(int) override { return 0; }
  core::SqlDataType GetDataType(int) override { return core::SqlDataType_VARCHAR; }
  int16_t IsNullable(int) override { return 1; }
  std::string GetSchemaName(int) override { return {}; }
  std::string GetCatalogName(int) override { return {}; }
  std::string GetTableName(int) override { return {}; }
  size_t GetColumnDisplaySize(int) override { return 0; }
  std::string GetBaseTableName(int) override { return {}; }
  core::SqlDataType GetConciseType(int) override { return core::SqlDataType_VARCHAR; }
  size_t GetLength(int) override { return 0; }
  std::string GetLiteralPrefix(int) override { return {}; }
  std::string GetLiteralSuffix(int) override { return {}; }
  std::string GetLocalTypeName(int) override { return {}; }
  size_t GetNumPrecRadix(int) override { return 0; }
  size_t GetOctetLength(int) override { return 0; }
  std::string GetTypeName(int, int16_t) override { return {}; }
  int16_t GetUpdatable(int) override { return 1; }
  bool IsAutoUnique(int) override { return false; }
  bool IsCaseSensitive(int) override { return true; }
  int16_t IsSearchable(int) override { return 3; }
  bool IsUnsigned(int) override { return true; }
  bool IsFixedPrecScale(int) override { return false; }

 private:
  std::vector<std::string> names_;
};

}  // namespace

std::shared_ptr<core::ResultSetMetadata> MakeKernelResultSetMetadata(std::shared_ptr<columnar::Schema> schema,
                                                                     const TypeReportingOptions&) {
  std::vector<result_set_double::DescribedField> fields;
  for (const auto& field : schema->fields()) {
    result_set_double::DescribedField described{field->name(), {}};
    if (field->metadata()) {
      for (int64_t i = 0; i < field->metadata()->size(); ++i) {
        described.metadata.emplace_back(field->metadata()->key(i), field->metadata()->value(i));
      }
    }
    fields.push_back(std::move(described));
  }
  std::vector<std::string> names;
  // The names are copied out before fields is moved from below.
  for (const auto& field : fields) names.push_back(field.name);
  std::lock_guard<std::mutex> lock(result_set_double::mutex);
  // Replaces the earlier record, so only the last call's schema can be read back.
  result_set_double::described = std::move(fields);
  return std::make_shared<NamesOnlyMetadata>(std::move(names));
}

}  // namespace quorvantel::odbc
