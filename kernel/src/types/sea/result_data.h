#pragma once
// Result pages: the first page inside a statement response (ResultData), the reply to a result-chunk
// request (GetChunksResponse) and the presigned download links both may carry (ExternalLink).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "types/sea/base64_attachment.h"
#include "util/json/json_reader.h"

namespace quorvantel_sql_kernel::types::sea {

struct ExternalLink {
  std::string external_link;  // presigned URL: a credential, never logged
  std::string expiration;     // RFC 3339 text, parsed only when a LarvoniLink is built
  std::int64_t chunk_index = 0;
  std::int64_t row_offset = 0;
  std::int64_t row_count = 0;
  std::int64_t byte_count = 0;
  std::optional<std::map<std::string, std::string>> http_headers;  // values may be credentials too
  std::optional<std::int64_t> next_chunk_index;

  // URL and header values are shown as "<redacted>".
  std::string debug_string() const;
};

struct ResultData {
  std::optional<std::int64_t> chunk_index;
  std::optional<std::int64_t> row_offset;
  std::optional<std::int64_t> row_count;
  std::optional<std::int64_t> byte_count;
  std::optional<std::int64_t> next_chunk_index;
  std::optional<std::string> next_chunk_internal_link;
  std::optional<std::vector<ExternalLink>> external_links;
  std::optional<std::vector<std::vector<std::string>>> data_array;
  std::optional<Bytes> attachment;  // Arrow IPC stream bytes, LZ4 frames when the manifest says so

  std::string debug_string() const;
};

struct GetChunksResponse {
  std::optional<std::string> statement_id;
  std::optional<std::int64_t> chunk_index;
  std::optional<std::int64_t> row_offset;
  std::optional<std::int64_t> row_count;
  std::optional<std::int64_t> next_chunk_index;
  std::optional<std::vector<ExternalLink>> external_links;
  std::optional<Bytes> attachment;

  std::string debug_string() const;
};

ExternalLink read_external_link(util::json::ValueReader& r);
ResultData read_result_data(util::json::ValueReader& r);
GetChunksResponse read_get_chunks_response(util::json::ValueReader& r);

// A whole chunk reply body; on failure the reader's message.
util::json::Parsed<GetChunksResponse> parse_get_chunks_response(std::string_view body);

}  // namespace quorvantel_sql_kernel::types::sea
