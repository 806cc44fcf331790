#pragma once
// The result manifest of a statement response: format, column schema, optional Arrow schema, counts,
// chunk list and compression. Read-only records of the service's JSON.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "types/sea/base64_attachment.h"
#include "util/json/json_reader.h"

namespace quorvantel_sql_kernel::types::sea {

struct ColumnInfo {
  std::string name;
  std::string type_name;
  std::string type_text;
  std::int32_t position = 0;
  std::optional<std::int64_t> type_precision;
  std::optional<std::int64_t> type_scale;
  std::optional<std::string> type_interval_type;
  std::optional<std::string> type_json;
  std::optional<bool> nullable;

  std::string debug_string() const;
};

struct ResultSchema {
  std::int32_t column_count = 0;  // as the service states it; not checked against columns
  std::vector<ColumnInfo> columns;

  std::string debug_string() const;
};

struct ChunkInfo {
  std::int64_t chunk_index = 0;
  std::int64_t row_offset = 0;
  std::int64_t row_count = 0;
  std::optional<std::int64_t> byte_count;

  std::string debug_string() const;
};

struct ResultManifest {
  std::string format;
  ResultSchema schema;
  std::optional<Bytes> arrow_schema;  // Arrow IPC stream whose first message is the schema
  std::optional<std::int64_t> total_chunk_count;
  std::optional<std::int64_t> total_row_count;
  std::optional<std::int64_t> total_byte_count;
  bool truncated = false;
  std::optional<std::vector<ChunkInfo>> chunks;
  std::optional<std::string> result_compression;  // "LZ4_FRAME" (exactly) means LZ4 frames
  std::optional<bool> is_native_metadata_result;

  bool is_lz4_compressed() const { return result_compression && *result_compression == "LZ4_FRAME"; }
  std::string debug_string() const;
};

// Readers by the common strict rules; each throws util::json::ReadError.
ColumnInfo read_column_info(util::json::ValueReader& r);
ResultSchema read_result_schema(util::json::ValueReader& r);
ChunkInfo read_chunk_info(util::json::ValueReader& r);
ResultManifest read_result_manifest(util::json::ValueReader& r);

}  // namespace quorvantel_sql_kernel::types::sea
