#include "types/sea/result_manifest.h"

#include "types/sea/debug_form.h"
#include "types/sea/read_helpers.h"

namespace quorvantel_sql_kernel::types::sea {

using util::json::FieldTracker;
using util::json::ValueReader;
using namespace detail;

ColumnInfo read_column_info(ValueReader& r) {
  ColumnInfo out;
  r.begin_object("struct ColumnInfo");
  FieldTracker seen(r);
  while (auto key = r.next_key()) {
    if (*key == "name") {
      seen.mark(0, "name");
      out.name = r.read_string();
    } else if (*key == "type_name") {
      seen.mark(1, "type_name");
      out.type_name = r.read_string();
    } else if (*key == "type_text") {
      seen.mark(2, "type_text");
      out.type_text = r.read_string();
    } else if (*key == "position") {
      seen.mark(3, "position");
      out.position = r.read_i32();
    } else if (*key == "type_precision") {
      seen.mark(4, "type_precision");
      out.type_precision = optional_i64(r);
    } else if (*key == "type_scale") {
      seen.mark(5, "type_scale");
      out.type_scale = optional_i64(r);
    } else if (*key == "type_interval_type") {
      seen.mark(6, "type_interval_type");
      out.type_interval_type = optional_string(r);
    } else if (*key == "type_json") {
      seen.mark(7, "type_json");
      out.type_json = optional_string(r);
    } else if (*key == "nullable") {
      seen.mark(8, "nullable");
      out.nullable = optional_bool(r);
    } else {
      r.skip_value();
    }
  }
  seen.require(0, "name");
  seen.require(1, "type_name");
  seen.require(2, "type_text");
  seen.require(3, "position");
  return out;
}

ResultSchema read_result_schema(ValueReader& r) {
  ResultSchema out;
  r.begin_object("struct ResultSchema");
  FieldTracker seen(r);
  while (auto key = r.next_key()) {
    if (*key == "column_count") {
      seen.mark(0, "column_count");
      out.column_count = r.read_i32();
    } else if (*key == "columns") {
      seen.mark(1, "columns");
      out.columns = read_list(r, read_column_info);
    } else {
      r.skip_value();
    }
  }
  seen.require(0, "column_count");
  return out;
}

ChunkInfo read_chunk_info(ValueReader& r) {
  ChunkInfo out;
  r.begin_object("struct ChunkInfo");
  FieldTracker seen(r);
  while (auto key = r.next_key()) {
    if (*key == "chunk_index") {
      seen.mark(0, "chunk_index");
      out.chunk_index = r.read_i64();
    } else if (*key == "row_offset") {
      seen.mark(1, "row_offset");
      out.row_offset = r.read_i64();
    } else if (*key == "row_count") {
      seen.mark(2, "row_count");
      out.row_count = r.read_i64();
    } else if (*key == "byte_count") {
      seen.mark(3, "byte_count");
      out.byte_count = optional_i64(r);
    } else {
      r.skip_value();
    }
  }
  seen.require(0, "chunk_index");
  seen.require(1, "row_offset");
  seen.require(2, "row_count");
  return out;
}

ResultManifest read_result_manifest(ValueReader& r) {
  ResultManifest out;
  r.begin_object("struct ResultManifest");
  FieldTracker seen(r);
  while (auto key = r.next_key()) {
    if (*key == "format") {
      seen.mark(0, "format");
      out.format = r.read_string();
    } else if (*key == "schema") {
      seen.mark(1, "schema");
      out.schema = read_result_schema(r);
    } else if (*key == "arrow_schema") {
      seen.mark(2, "arrow_schema");
      out.arrow_schema = deserialize_base64_attachment(r);
    } else if (*key == "total_chunk_count") {
      seen.mark(3, "total_chunk_count");
      out.total_chunk_count = optional_i64(r);
    } else if (*key == "total_row_count") {
      seen.mark(4, "total_row_count");
      out.total_row_count = optional_i64(r);
    } else if (*key == "total_byte_count") {
      seen.mark(5, "total_byte_count");
      out.total_byte_count = optional_i64(r);
    } else if (*key == "truncated") {
      seen.mark(6, "truncated");
      out.truncated = r.read_bool();
    } else if (*key == "chunks") {
      seen.mark(7, "chunks");
      if (!r.take_null()) out.chunks = read_list(r, read_chunk_info);
    } else if (*key == "result_compression") {
      seen.mark(8, "result_compression");
      out.result_compression = optional_string(r);
    } else if (*key == "is_native_metadata_result") {
      seen.mark(9, "is_native_metadata_result");
      out.is_native_metadata_result = optional_bool(r);
    } else {
      r.skip_value();
    }
  }
  seen.require(0, "format");
  seen.require(1, "schema");
  return out;
}

namespace {

std::string bytes_form(const std::optional<Bytes>& bytes) {
  return bytes ? "Some(<" + std::to_string(bytes->size()) + " bytes>)" : std::string("None");
}

}  // namespace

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

std::string ResultSchema::debug_string() const {
  return debug::Struct("ResultSchema")
      .field("column_count", debug::value(column_count))
      .field("columns", debug::value(columns))
      .finish();
}

std::string ChunkInfo::debug_string() const {
  return debug::Struct("ChunkInfo")
      .field("chunk_index", debug::value(chunk_index))
      .field("row_offset", debug::value(row_offset))
      .field("row_count", debug::value(row_count))
      .field("byte_count", debug::value(byte_count))
      .finish();
}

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
