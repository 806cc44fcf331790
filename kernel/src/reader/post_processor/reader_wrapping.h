#pragma once

#include <optional>

#include "types/result_reader.h"
#include "types/sea/result_manifest.h"

namespace quorvantel_sql_kernel::reader::post_processor {

// The session's result switches, read once per reader.
struct PostProcessSwitches {
  bool complex_types_as_json = false;
  bool intervals_as_string = false;
  bool geospatial_enabled = true;
};

// Plans every column of the inner reader's result and wraps the reader: batches pass through, are
// rebound to the augmented schema, or are rewritten column by column.
Result<ResultReaderPtr> wrap_reader(ResultReaderPtr inner, const SchemaPtr& inner_schema,
                                    const std::optional<types::sea::ResultManifest>& manifest,
                                    const PostProcessSwitches& switches);

}  // namespace quorvantel_sql_kernel::reader::post_processor
