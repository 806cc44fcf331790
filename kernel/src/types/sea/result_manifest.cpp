/*
 * Reads the manifest tree from JSON: the manifest table calls the schema and chunk readers, and
 * the schema table calls the column reader. The tables name readers defined further down, which
 * works because the header declares them. Debug text follows the same nesting through
 * debug::value.
 */
#include "types/sea/result_manifest.h"

#include "types/sea/debug_form.h"
#include "util/json/record_reader.h"

namespace quorvantel_sql_kernel::types::sea {

using namespace util::json;

namespace {

// type_name stays text, so a type unknown to this code does not fail the read. position is read as
// 32 bits, while precision and scale use 64.
constexpr Member<ColumnInfo> kColumnInfoMembers[] = {
    member<&ColumnInfo::name, read_text>("name", Presence::Required),
    member<&ColumnInfo::type_name, read_text>("type_name", Presence::Required),
    member<&ColumnInfo::type_text, read_text>("type_text", Presence::Required),
    member<&ColumnInfo::position, read_i32>("position", Presence::Required),
    member<&ColumnInfo::type_precision, or_null<read_i64>>("type_precision"),
    member<&ColumnInfo::type_scale, or_null<read_i64>>("type_scale"),
    member<&ColumnInfo::type_interval_type, or_null<read_text>>("type_interval_type"),
    member<&ColumnInfo::type_json, or_null<read_text>>("type_json"),
    member<&ColumnInfo::nullable, or_null<read_bool>>("nullable"),
};

// column_count must be there, yet columns may be missing, which leaves the vector empty;
// manifest_is_dml_count then gives false. columns has no or_null, since a plain vector has no
// absent state.
constexpr Member<ResultSchema> kResultSchemaMembers[] = {
    member<&ResultSchema::column_count, read_i32>("column_count", Presence::Required),
    member<&ResultSchema::columns, list_of<read_column_info>>("columns"),
};

// byte_count alone may be missing or null; ExternalLink, by contrast, requires its byte_count.
constexpr Member<ChunkInfo> kChunkInfoMembers[] = {
    member<&ChunkInfo::chunk_index, read_i64>("chunk_index", Presence::Required),
    member<&ChunkInfo::row_offset, read_i64>("row_offset", Presence::Required),
    member<&ChunkInfo::row_count, read_i64>("row_count", Presence::Required),
    member<&ChunkInfo::byte_count, or_null<read_i64>>("byte_count"),
};

// format and result_compression stay plain text, so an unfamiliar value is not rejected here;
// is_lz4_compressed later compares the compression exactly. truncated is a plain bool that stays
// false when the member is missing. arrow_schema needs no or_null, as its reader turns null and ""
// into absent.
constexpr Member<ResultManifest> kResultManifestMembers[] = {
    member<&ResultManifest::format, read_text>("format", Presence::Required),
    member<&ResultManifest::schema, read_result_schema>("schema", Presence::Required),
    member<&ResultManifest::arrow_schema, deserialize_base64_attachment>("arrow_schema"),
    member<&ResultManifest::total_chunk_count, or_null<read_i64>>("total_chunk_count"),
    member<&ResultManifest::total_row_count, or_null<read_i64>>("total_row_count"),
    member<&ResultManifest::total_byte_count, or_null<read_i64>>("total_byte_count"),
    member<&ResultManifest::truncated, read_bool>("truncated"),
    member<&ResultManifest::chunks, or_null<list_of<read_chunk_info>>>("chunks"),
    member<&ResultManifest::result_compression, or_null<read_text>>("result_compression"),
    member<&ResultManifest::is_native_metadata_result, or_null<read_bool>>("is_native_metadata_result"),
};

}  // namespace

ColumnInfo read_column_info(ValueReader& r) { return read_record("struct ColumnInfo", r, kColumnInfoMembers); }

ResultSchema read_result_schema(ValueReader& r) {
  return read_record("struct ResultSchema", r, kResultSchemaMembers);
}

ChunkInfo read_chunk_info(ValueReader& r) { return read_record("struct ChunkInfo", r, kChunkInfoMembers); }

ResultManifest read_result_manifest(ValueReader& r) {
  return read_record("struct ResultManifest", r, kResultManifestMembers);
}

namespace {

// Same helper as in result_data.cpp; the unnamed namespace gives each file its own copy, so the
// two do not clash at link time.
std::string bytes_form(const std::optional<Bytes>& bytes) {
  return bytes ? "Some(<" + std::to_string(bytes->size()) + " bytes>)" : std::string("None");
}

}  // namespace

// nullable shows as Some(true), Some(false) or None, so an unstated value is not mistaken for
// false.
std::string ColumnInfo::debug_string() const {
  return debug::Struct("ColumnInfo")
      .field("name", debug::value(name))
      .field("type_name", debug::value(type_name))
      .field("type_text", debug::value(type_text))
      .field("position", debug::value(position))
      .field("type_precision", debug::value(type_precision))
      .field("type_scale", debug::value(type_scale))
      .field("type_interval_type", debug::value(type_interval_type))
      .field("type_json", debug::value(type_json))
      .field("nullable", debug::value(nullable))
      .finish();
}

// column_count is printed beside the full list, so a mismatch between the two can be seen.
std::string ResultSchema::debug_string() const {
  return debug::Struct("ResultSchema")
      .field("column_count", debug::value(column_count))
      .field("columns", debug::value(columns))
      .finish();
}

// A chunk without a size reads "ChunkInfo { chunk_index: 0, row_offset: 0, row_count: 10,
// byte_count: None }".
std::string ChunkInfo::debug_string() const {
  return debug::Struct("ChunkInfo")
      .field("chunk_index", debug::value(chunk_index))
      .field("row_offset", debug::value(row_offset))
      .field("row_count", debug::value(row_count))
      .field("byte_count", debug::value(byte_count))
      .finish();
}

// arrow_schema is given by its decoded size, not its Base64 length: 512 bytes show as Some(<512
// bytes>).
std::string ResultManifest::debug_string() const {
  return debug::Struct("ResultManifest")
      .field("format", debug::value(format))
      .field("schema", debug::value(schema))
      .field("arrow_schema", bytes_form(arrow_schema))
      .field("total_chunk_count", debug::value(total_chunk_count))
      .field("total_row_count", debug::value(total_row_count))
      .field("total_byte_count", debug::value(total_byte_count))
      .field("truncated", debug::value(truncated))
      .field("chunks", debug::value(chunks))
      .field("result_compression", debug::value(result_compression))
      .field("is_native_metadata_result", debug::value(is_native_metadata_result))
      .finish();
}

}  // namespace quorvantel_sql_kernel::types::sea
