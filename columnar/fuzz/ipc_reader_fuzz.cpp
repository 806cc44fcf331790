// libFuzzer entry point: arbitrary bytes through the IPC stream reader, both zero-copy and through
// the buffered pull path. Every batch that decodes is walked completely, so an unchecked offset
// shows up as a sanitizer report.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "columnar/api.h"

namespace {

void Walk(const columnar::RecordBatch& batch) {
  for (const auto& column : batch.columns()) {
    for (int64_t i = 0; i < column->length(); ++i) {
      auto scalar = column->GetScalar(i);
      if (scalar.ok()) (void)(*scalar)->ToString();
    }
    ArrowArray c_array;
    ArrowSchema c_schema;
    if (columnar::ExportArray(*column, &c_array, &c_schema).ok()) {
      auto back = columnar::ImportArray(&c_array, &c_schema);
      (void)back;
    }
  }
}

void ReadAll(std::shared_ptr<columnar::io::InputStream> input) {
  auto reader = columnar::ipc::RecordBatchStreamReader::Open(std::move(input));
  if (!reader.ok()) return;
  for (int guard = 0; guard < 1000; ++guard) {
    auto batch = (*reader)->Next();
    if (!batch.ok() || *batch == nullptr) return;
    Walk(**batch);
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
