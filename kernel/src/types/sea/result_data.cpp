/*
 * Reads result pages and their download links from JSON and renders them as diagnostic text. Each
 * record has a constexpr table that ties JSON names to fields and value readers; read_record works
 * from that table, and nested records plug in through their own read functions. The debug forms
 * replace download URLs, header values and bulk data by placeholders or sizes.
 */
#include "types/sea/result_data.h"

#include "types/sea/debug_form.h"
#include "util/json/record_reader.h"

namespace quorvantel_sql_kernel::types::sea {

using namespace util::json;

namespace {

// Null is taken here, which is why the http_headers entry needs no or_null. An empty object gives
// an empty map, which stays distinct from absent.
std::optional<std::map<std::string, std::string>> read_headers(ValueReader& r) {
  if (r.take_null()) return std::nullopt;
  std::map<std::string, std::string> headers;
  r.begin_object("a map");
  while (auto key = r.next_key()) headers[*key] = r.read_string();  // a repeated name: the later wins
  return headers;
}

// Shows the size, not the content: 2048 bytes give "Some(<2048 bytes>)". Passed to debug::value,
// the bytes would be listed one by one as numbers.
std::string bytes_form(const std::optional<Bytes>& bytes) {
  return bytes ? "Some(<" + std::to_string(bytes->size()) + " bytes>)" : std::string("None");
}

// The six Required members are plain fields that cannot show absence: without the rule, a missing
// row_count would look like a count of 0.
constexpr Member<ExternalLink> kExternalLinkMembers[] = {
    member<&ExternalLink::external_link, read_text>("external_link", Presence::Required),
    member<&ExternalLink::expiration, read_text>("expiration", Presence::Required),
    member<&ExternalLink::chunk_index, read_i64>("chunk_index", Presence::Required),
    member<&ExternalLink::row_offset, read_i64>("row_offset", Presence::Required),
    member<&ExternalLink::row_count, read_i64>("row_count", Presence::Required),
    member<&ExternalLink::byte_count, read_i64>("byte_count", Presence::Required),
    member<&ExternalLink::http_headers, read_headers>("http_headers"),
    member<&ExternalLink::next_chunk_index, or_null<read_i64>>("next_chunk_index"),
};

// No member is Required, so an empty object reads as a page with every field absent, and callers
// must test a field before use. attachment has no or_null because its reader itself gives absent
// for null.
constexpr Member<ResultData> kResultDataMembers[] = {
    member<&ResultData::chunk_index, or_null<read_i64>>("chunk_index"),
    member<&ResultData::row_offset, or_null<read_i64>>("row_offset"),
    member<&ResultData::row_count, or_null<read_i64>>("row_count"),
    member<&ResultData::byte_count, or_null<read_i64>>("byte_count"),
    member<&ResultData::next_chunk_index, or_null<read_i64>>("next_chunk_index"),
    member<&ResultData::next_chunk_internal_link, or_null<read_text>>("next_chunk_internal_link"),
    member<&ResultData::external_links, or_null<list_of<read_external_link>>>("external_links"),
    member<&ResultData::data_array, or_null<list_of<list_of<read_text>>>>("data_array"),
    member<&ResultData::attachment, deserialize_base64_attachment>("attachment"),
};

// Links go through the same read_external_link as in ResultData, so the Required members of a link
// hold on both paths. There is no data_array here: a chunk reply carries its rows as links or as
// an attachment.
constexpr Member<GetChunksResponse> kGetChunksResponseMembers[] = {
    member<&GetChunksResponse::statement_id, or_null<read_text>>("statement_id"),
    member<&GetChunksResponse::chunk_index, or_null<read_i64>>("chunk_index"),
    member<&GetChunksResponse::row_offset, or_null<read_i64>>("row_offset"),
    member<&GetChunksResponse::row_count, or_null<read_i64>>("row_count"),
    member<&GetChunksResponse::next_chunk_index, or_null<read_i64>>("next_chunk_index"),
    member<&GetChunksResponse::external_links, or_null<list_of<read_external_link>>>("external_links"),
    member<&GetChunksResponse::attachment, deserialize_base64_attachment>("attachment"),
};

}  // namespace

ExternalLink read_external_link(ValueReader& r) {
  return read_record("struct ExternalLink", r, kExternalLinkMembers);
}

ResultData read_result_data(ValueReader& r) { return read_record("struct ResultData", r, kResultDataMembers); }

GetChunksResponse read_get_chunks_response(ValueReader& r) {
  return read_record("struct GetChunksResponse", r, kGetChunksResponseMembers);
}

// Hands read_whole the same reader function that other callers can use on a value inside a larger
// document.
util::json::Parsed<GetChunksResponse> parse_get_chunks_response(std::string_view body) {
  return util::json::read_whole<GetChunksResponse>(body, read_get_chunks_response);
}

// Header names are shown, in the map's sorted order, but not their values: one header "a" gives
// Some({"a": <redacted>}), an empty map Some({}) and no map None. A new field that holds a
// credential has to be masked here too.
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

// Only the number of rows is shown, so cell values stay out of the text: three rows give Some(<3
// rows>). external_links goes through ExternalLink::debug_string, which keeps the redaction inside
// the list.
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
