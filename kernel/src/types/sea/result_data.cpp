#include "types/sea/result_data.h"

#include "types/sea/debug_form.h"
#include "types/sea/read_helpers.h"

namespace quorvantel_sql_kernel::types::sea {

using util::json::FieldTracker;
using util::json::TokenKind;
using util::json::ValueReader;
using namespace detail;

namespace {

std::optional<std::map<std::string, std::string>> read_headers(ValueReader& r) {
  if (r.take_null()) return std::nullopt;
  std::map<std::string, std::string> headers;
  r.begin_object("a map");
  while (auto key = r.next_key()) headers[*key] = r.read_string();  // a repeated name: the later wins
  return headers;
}

std::optional<std::vector<ExternalLink>> read_links(ValueReader& r) {
  if (r.take_null()) return std::nullopt;
  return read_list(r, read_external_link);
}

std::string bytes_form(const std::optional<Bytes>& bytes) {
  return bytes ? "Some(<" + std::to_string(bytes->size()) + " bytes>)" : std::string("None");
}

}  // namespace

ExternalLink read_external_link(ValueReader& r) {
  ExternalLink out;
  r.begin_object("struct ExternalLink");
  FieldTracker seen(r);
  while (auto key = r.next_key()) {
    if (*key == "external_link") {
      seen.mark(0, "external_link");
      out.external_link = r.read_string();
    } else if (*key == "expiration") {
      seen.mark(1, "expiration");
      out.expiration = r.read_string();
    } else if (*key == "chunk_index") {
      seen.mark(2, "chunk_index");
      out.chunk_index = r.read_i64();
    } else if (*key == "row_offset") {
      seen.mark(3, "row_offset");
      out.row_offset = r.read_i64();
    } else if (*key == "row_count") {
      seen.mark(4, "row_count");
      out.row_count = r.read_i64();
    } else if (*key == "byte_count") {
      seen.mark(5, "byte_count");
      out.byte_count = r.read_i64();
    } else if (*key == "http_headers") {
      seen.mark(6, "http_headers");
      out.http_headers = read_headers(r);
    } else if (*key == "next_chunk_index") {
      seen.mark(7, "next_chunk_index");
      out.next_chunk_index = optional_i64(r);
    } else {
      r.skip_value();
    }
  }
  seen.require(0, "external_link");
  seen.require(1, "expiration");
  seen.require(2, "chunk_index");
  seen.require(3, "row_offset");
  seen.require(4, "row_count");
  seen.require(5, "byte_count");
  return out;
}

ResultData read_result_data(ValueReader& r) {
  ResultData out;
  r.begin_object("struct ResultData");
  FieldTracker seen(r);
  while (auto key = r.next_key()) {
    if (*key == "chunk_index") {
      seen.mark(0, "chunk_index");
      out.chunk_index = optional_i64(r);
    } else if (*key == "row_offset") {
      seen.mark(1, "row_offset");
      out.row_offset = optional_i64(r);
    } else if (*key == "row_count") {
      seen.mark(2, "row_count");
      out.row_count = optional_i64(r);
    } else if (*key == "byte_count") {
      seen.mark(3, "byte_count");
      out.byte_count = optional_i64(r);
    } else if (*key == "next_chunk_index") {
      seen.mark(4, "next_chunk_index");
      out.next_chunk_index = optional_i64(r);
    } else if (*key == "next_chunk_internal_link") {
      seen.mark(5, "next_chunk_internal_link");
      out.next_chunk_internal_link = optional_string(r);
    } else if (*key == "external_links") {
      seen.mark(6, "external_links");
      out.external_links = read_links(r);
    } else if (*key == "data_array") {
      seen.mark(7, "data_array");
      if (!r.take_null()) {
        out.data_array = read_list(r, [](ValueReader& row_reader) {
          return read_list(row_reader, [](ValueReader& cell) { return cell.read_string(); });
        });
      }
    } else if (*key == "attachment") {
      seen.mark(8, "attachment");
      out.attachment = deserialize_base64_attachment(r);
    } else {
      r.skip_value();
    }
  }
  return out;
}

GetChunksResponse read_get_chunks_response(ValueReader& r) {
  GetChunksResponse out;
  r.begin_object("struct GetChunksResponse");
  FieldTracker seen(r);
  while (auto key = r.next_key()) {
    if (*key == "statement_id") {
      seen.mark(0, "statement_id");
      out.statement_id = optional_string(r);
    } else if (*key == "chunk_index") {
      seen.mark(1, "chunk_index");
      out.chunk_index = optional_i64(r);
    } else if (*key == "row_offset") {
      seen.mark(2, "row_offset");
      out.row_offset = optional_i64(r);
    } else if (*key == "row_count") {
      seen.mark(3, "row_count");
      out.row_count = optional_i64(r);
    } else if (*key == "next_chunk_index") {
      seen.mark(4, "next_chunk_index");
      out.next_chunk_index = optional_i64(r);
    } else if (*key == "external_links") {
      seen.mark(5, "external_links");
      out.external_links = read_links(r);
    } else if (*key == "attachment") {
      seen.mark(6, "attachment");
      out.attachment = deserialize_base64_attachment(r);
    } else {
      r.skip_value();
    }
  }
  return out;
}

util::json::Parsed<GetChunksResponse> parse_get_chunks_response(std::string_view body) {
  return util::json::read_whole<GetChunksResponse>(body, read_get_chunks_response);
}

std::string ExternalLink::debug_string() const {
  std::string headers = "None";
  if (http_headers) {
    headers = "{";
    bool first = true;
    for (const auto& [name, value] : *http_headers) {
      headers += first ? "" : ", ";
      first = false;
      headers += debug::quoted(name) + ": <redacted>";
    }
    headers += "}";
    headers = "Some(" + headers + ")";
  }
  return debug::Struct("ExternalLink")
      .field("external_link", "<redacted>")
      .field("expiration", debug::value(expiration))
      .field("chunk_index", debug::value(chunk_index))
      .field("row_offset", debug::value(row_offset))
      .field("row_count", debug::value(row_count))
      .field("byte_count", debug::value(byte_count))
      .field("http_headers", headers)
      .field("next_chunk_index", debug::value(next_chunk_index))
      .finish();
}

std::string ResultData::debug_string() const {
  std::string rows = data_array ? "Some(<" + std::to_string(data_array->size()) + " rows>)" : "None";
  return debug::Struct("ResultData")
      .field("chunk_index", debug::value(chunk_index))
      .field("row_offset", debug::value(row_offset))
      .field("row_count", debug::value(row_count))
      .field("byte_count", debug::value(byte_count))
      .field("next_chunk_index", debug::value(next_chunk_index))
      .field("next_chunk_internal_link", debug::value(next_chunk_internal_link))
      .field("external_links", debug::value(external_links))
      .field("data_array", rows)
      .field("attachment", bytes_form(attachment))
      .finish();
}

std::string GetChunksResponse::debug_string() const {
  return debug::Struct("GetChunksResponse")
      .field("statement_id", debug::value(statement_id))
      .field("chunk_index", debug::value(chunk_index))
      .field("row_offset", debug::value(row_offset))
      .field("row_count", debug::value(row_count))
      .field("next_chunk_index", debug::value(next_chunk_index))
      .field("external_links", debug::value(external_links))
      .field("attachment", bytes_form(attachment))
      .finish();
}

}  // namespace quorvantel_sql_kernel::types::sea
