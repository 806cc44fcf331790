// libFuzzer entry point: arbitrary bytes through the IPC stream reader, both zero-copy and through
// the buffered pull path. Every batch that decodes is used the way the driver and kernel use result
// data (scalars, text, casts, concatenation, selection, the C data interface, writing it out again),
// so an unchecked offset or length anywhere shows up as a sanitizer report.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "columnar/api.h"
#include "columnar/compute/api.h"

namespace {

void Walk(const std::shared_ptr<columnar::RecordBatch>& batch) {
  (void)columnar::util::TotalBufferSize(*batch);
  for (const auto& column : batch->columns()) {
    for (int64_t i = 0; i < column->length() && i < 64; ++i) {
      auto scalar = column->GetScalar(i);
      if (!scalar.ok()) continue;
      (void)(*scalar)->ToString();
      (void)(*scalar)->CastTo(columnar::utf8());
    }
    (void)column->ToString();
    (void)column->ValidateFull();
    (void)columnar::compute::Cast(column, columnar::utf8());
    (void)columnar::compute::Cast(column, columnar::int64(), columnar::compute::CastOptions::NullOnFailure());
    (void)columnar::Concatenate({column->Slice(column->length() / 2), column});
    ArrowArray c_array;
    ArrowSchema c_schema;
    if (columnar::ExportArray(*column, &c_array, &c_schema).ok()) {
      auto back = columnar::ImportArray(&c_array, &c_schema);
      (void)back;
    }
  }
  if (batch->num_columns() > 0 && batch->num_rows() > 0) {
    auto reversed = columnar::compute::SortIndices({{batch->column(0), columnar::compute::SortOrder::kDescending}});
    if (reversed.ok()) (void)columnar::compute::Take(*batch, **reversed);
  }
  (void)columnar::ipc::SerializeRecordBatchStream(batch->schema(), {batch->Slice(batch->num_rows() / 3)});
}

void ReadAll(std::shared_ptr<columnar::io::InputStream> input) {
  auto reader = columnar::ipc::RecordBatchStreamReader::Open(std::move(input));
  if (!reader.ok()) return;
  for (int guard = 0; guard < 1000; ++guard) {
    auto batch = (*reader)->Next();
    if (!batch.ok() || *batch == nullptr) return;
    Walk(*batch);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ReadAll(std::make_shared<columnar::io::BufferReader>(bytes));
  auto buffered = columnar::io::BufferedInputStream::Create(8192, columnar::default_memory_pool(),
                                                            std::make_shared<columnar::io::BufferReader>(bytes));
  if (buffered.ok()) ReadAll(*buffered);
  return 0;
}
