/*
 * Sets up input for the post-processor tests: it puts the reader under test around one in-memory
 * batch, polls it once, and keeps the outcome whether that is a batch or an error. It also builds
 * geospatial struct types with and without metadata on the wkb field.
 */
#include "post_processor_support.h"

#include "columnar/util/key_value_metadata.h"

namespace quorvantel_sql_kernel::reader::post_processor::testing {

Wrapped wrap_batch(const RecordBatchPtr& batch, const PostProcessSwitches& switches,
                   const std::optional<types::sea::ResultManifest>& manifest) {
  auto inner = std::make_unique<InMemoryReader>(batch->schema(), std::vector<RecordBatchPtr>{batch});
  auto wrapped = wrap_reader(std::move(inner), batch->schema(), manifest, switches);
  Wrapped out;
  if (!wrapped) {
    out.first = std::move(wrapped).error();
    return out;
  }
  out.reader = std::move(wrapped).value();
  auto poll = out.reader->try_next_batch();
  if (!poll) {
    out.first = std::move(poll).error();
  } else if (poll->is_ready()) {
    out.first = poll->take_batch();
  }
  // An error, or a poll that was not ready, leaves no batch to ask, so the schema stays null in
  // those cases.
  if (out.first && *out.first) out.schema = (*out.first)->schema();
  return out;
}

std::shared_ptr<columnar::DataType> geo_struct(const char* kind, const char* srid) {
  auto metadata = columnar::key_value_metadata({kind, "srid"}, {"true", srid});
  return columnar::struct_({columnar::field("srid", columnar::int32(), false),
                            columnar::field("wkb", columnar::binary(), false, metadata)});
}

std::shared_ptr<columnar::DataType> untagged_geo_struct() {
  return columnar::struct_({columnar::field("srid", columnar::int32(), false),
                            columnar::field("wkb", columnar::binary(), false)});
}

}  // namespace quorvantel_sql_kernel::reader::post_processor::testing
