#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "columnar/record_batch.h"
#include "reader/post_processor/reader_wrapping.h"

namespace quorvantel_sql_kernel::reader::post_processor::testing {

// Wraps an in-memory reader of one batch and returns the wrapper with its first batch.
struct Wrapped {
  ResultReaderPtr reader;
  SchemaPtr schema;
  Result<RecordBatchPtr> first = RecordBatchPtr();
};

Wrapped wrap_batch(const RecordBatchPtr& batch, const PostProcessSwitches& switches,
                   const std::optional<types::sea::ResultManifest>& manifest = std::nullopt);

// Tagged geospatial struct type, as the service's type mapping builds it.
std::shared_ptr<columnar::DataType> geo_struct(const char* kind, const char* srid);
std::shared_ptr<columnar::DataType> untagged_geo_struct();

}  // namespace quorvantel_sql_kernel::reader::post_processor::testing
