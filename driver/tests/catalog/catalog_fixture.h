/*
 * Builds columnar batches from literal cells, passes them through the Arrow C stream interface and
 * turns the results back into plain strings for comparison. A test typically makes columns, joins
 * them into a batch, exports the batches as a stream, hands that to a transform and reads the
 * output as one batch. A probe can be put around a stream to inject errors and count releases.
 * Fixture mistakes are reported as test failures.
 */
#pragma once

// Small Arrow fixtures for the catalog transforms: batches from columns of optional values, and
// readers of whole streams and single cells.

#include "columnar/array/array_binary.h"
#include "columnar/array/array_primitive.h"
#include "columnar/array/builder_binary.h"
#include "columnar/array/builder_primitive.h"
#include "columnar/c/bridge.h"
#include "columnar/record_batch.h"
#include "columnar/type.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalog/metadata_transformer.h"
#include "quorvantel/odbc/core/driver_exception.h"

namespace catalog_fixture {

using Text = std::optional<std::string>;
using Number = std::optional<int64_t>;
inline constexpr std::nullopt_t null = std::nullopt;

// One column of a fixture batch: text cells for utf8, numbers for the integer types.
struct Column {
  std::string name;
  std::shared_ptr<columnar::DataType> type;
  // Batch picks the list by the column type: this one for strings, the numbers for integer types.
  // The other list is ignored.
  std::vector<Text> texts;
  std::vector<Number> numbers;
};

inline Column TextColumn(std::string name, std::vector<Text> cells) {
  return {std::move(name), columnar::utf8(), std::move(cells), {}};
}
inline Column NumberColumn(std::string name, std::shared_ptr<columnar::DataType> type, std::vector<Number> cells) {
  return {std::move(name), std::move(type), {}, std::move(cells)};
}

// Cells are cast to the builder's value type without a range check, so 70000 in an int16 column
// becomes 4464.
template <typename Builder>
std::shared_ptr<columnar::Array> BuildNumbers(const std::vector<Number>& cells) {
  Builder builder;
  for (const Number& cell : cells) {
    EXPECT_TRUE((cell ? builder.Append(static_cast<typename Builder::value_type>(*cell)) : builder.AppendNull()).ok());
  }
  return *builder.Finish();
}

// The row count is taken from the last column, so all columns must be given the same number of
// cells. Without columns the batch has no rows.
inline std::shared_ptr<columnar::RecordBatch> Batch(const std::vector<Column>& columns) {
  columnar::FieldVector fields;
  columnar::ArrayVector arrays;
  int64_t rows = 0;
  for (const Column& column : columns) {
    fields.push_back(columnar::field(column.name, column.type));
    std::shared_ptr<columnar::Array> array;
    switch (column.type->id()) {
      case columnar::Type::STRING: {
        columnar::StringBuilder builder;
        for (const Text& cell : column.texts) EXPECT_TRUE((cell ? builder.Append(*cell) : builder.AppendNull()).ok());
        array = *builder.Finish();
        break;
      }
      case columnar::Type::INT16: array = BuildNumbers<columnar::Int16Builder>(column.numbers); break;
      case columnar::Type::INT32: array = BuildNumbers<columnar::Int32Builder>(column.numbers); break;
      case columnar::Type::INT64: array = BuildNumbers<columnar::Int64Builder>(column.numbers); break;
      case columnar::Type::UINT32: array = BuildNumbers<columnar::UInt32Builder>(column.numbers); break;
      // A type without a builder here fails the test and yields a null batch; a new column type
      // needs its own case above.
      default: ADD_FAILURE() << "fixture type " << column.type->ToString(); return nullptr;
    }
    // Must be read before the array is moved away in the next statement.
    rows = array->length();
    arrays.push_back(std::move(array));
  }
  return *columnar::RecordBatch::Make(columnar::schema(std::move(fields)), rows, std::move(arrays));
}

// A C stream over the batches (an empty list needs the schema).
inline ArrowArrayStream Stream(columnar::RecordBatchVector batches, std::shared_ptr<columnar::Schema> schema = nullptr) {
  // Taken before the batches are moved into the reader, which would leave nothing to ask for a
  // schema.
  if (schema == nullptr) schema = batches.front()->schema();
  ArrowArrayStream out{};
  EXPECT_TRUE(columnar::ExportRecordBatchReader(*columnar::RecordBatchReader::Make(std::move(batches), schema), &out)
                  .ok());
  return out;
}

// Wraps a stream to count its releases and to fail its schema or a read, without an error text.
struct Probe {
  // Holds the wrapped stream by plain struct copy, so the probe becomes responsible for it and the
  // caller must not release the original too.
  ArrowArrayStream inner{};
  int releases = 0;
  bool fail_schema = false;
  // Zero-based index of the failing read: 0 fails the first one, 1 lets one batch through, and -1
  // never matches.
  int fail_at_read = -1;
  int reads = 0;

  // The wrapping stream; the probe must outlive it.
  ArrowArrayStream Wrap(ArrowArrayStream stream) {
    inner = stream;
    ArrowArrayStream out{};
    // The callbacks are plain C function pointers and cannot capture, so they find the probe
    // through this pointer. The probe must therefore stay at its address while the stream is in
    // use.
    out.private_data = this;
    out.get_schema = [](ArrowArrayStream* self, ArrowSchema* schema) {
      auto* probe = static_cast<Probe*>(self->private_data);
      return probe->fail_schema ? 5 : probe->inner.get_schema(&probe->inner, schema);
    };
    out.get_next = [](ArrowArrayStream* self, ArrowArray* array) {
      auto* probe = static_cast<Probe*>(self->private_data);
      // The counter advances on failed reads too, so only one read fails and a later one reaches
      // the inner stream again.
      return probe->reads++ == probe->fail_at_read ? 5 : probe->inner.get_next(&probe->inner, array);
    };
    // A null text is permitted by the C stream interface, so consumers have to report the error
    // without one.
    out.get_last_error = [](ArrowArrayStream*) -> const char* { return nullptr; };
    out.release = [](ArrowArrayStream* self) {
      auto* probe = static_cast<Probe*>(self->private_data);
      ++probe->releases;
      probe->inner.release(&probe->inner);
      // A null release callback marks a stream as released in the C interface; consumers rely on
      // it to avoid a second release.
      self->release = nullptr;
    };
    return out;
  }
};

inline std::shared_ptr<columnar::RecordBatch> ReadAll(ArrowArrayStream stream) {
  return quorvantel::odbc::MetadataTransformer::ReadAllBatches(stream);
}

inline std::vector<std::string> FieldNames(const columnar::RecordBatch& batch) {
  std::vector<std::string> names;
  for (const auto& field : batch.schema()->fields()) names.push_back(field->name());
  return names;
}

// The column's cells as text: "<null>" for a null, numbers in decimal.
inline std::vector<std::string> Cells(const columnar::RecordBatch& batch, const std::string& name) {
  const auto column = batch.GetColumnByName(name);
  std::vector<std::string> cells;
  // A missing column fails the test but returns an empty list, so the remaining expectations still
  // run.
  if (column == nullptr) {
    ADD_FAILURE() << "no column " << name;
    return cells;
  }
  for (int64_t row = 0; row < column->length(); ++row) {
    if (column->IsNull(row)) {
      cells.emplace_back("<null>");
      continue;
    }
    switch (column->type_id()) {
      case columnar::Type::STRING:
        cells.push_back(static_cast<const columnar::StringArray&>(*column).GetString(row));
        break;
      case columnar::Type::INT16:
        cells.push_back(std::to_string(static_cast<const columnar::Int16Array&>(*column).Value(row)));
        break;
      case columnar::Type::INT32:
        cells.push_back(std::to_string(static_cast<const columnar::Int32Array&>(*column).Value(row)));
        break;
      default:
        // No cell is added here, so the list is also shorter than the column. The 64-bit and
        // unsigned types that Batch can build are not readable by this function.
        ADD_FAILURE() << name << " has type " << column->type()->ToString();
    }
  }
  return cells;
}

// The message of the DriverException the call throws (SQLSTATE HY000), or a failure.
template <typename Call>
std::string ErrorOf(Call&& call) {
  // Only DriverException is caught; another exception type passes through to the test framework.
  // The SQLSTATE check does not stop the function, so the message is returned even when the state
  // differs.
  try {
    call();
  } catch (const quorvantel::odbc::core::DriverException& e) {
    EXPECT_EQ(e.GetSqlState(), "HY000");
    return e.GetMessageText();
  }
  ADD_FAILURE() << "no DriverException";
  return {};
}

}  // namespace catalog_fixture
