/*
 * Builds the Arrow schema of a result from its manifest and labels data schemas with the
 * manifest's column details. The logical schema is built first, and a serialized Arrow schema in
 * the manifest takes precedence over it once it decodes and its field count agrees. Results
 * without data go through the same choice and then have nullability filled in, while schemas of
 * real data are matched to manifest columns by position.
 */
#include "reader/manifest_schema.h"

#include <algorithm>
#include <map>

#include "logging/log.h"
#include "types/type_mapping.h"
#include "reader/arrow_parser.h"

namespace quorvantel_sql_kernel::reader {

Result<SchemaPtr> extract_logical_schema_from_manifest(const std::optional<ResultManifest>& manifest) {
  if (!manifest) {
    KERNEL_LOG_WARN("No manifest available for empty result set, using empty schema");
    return columnar::schema({});
  }
  columnar::FieldVector fields;
  fields.reserve(manifest->schema.columns.size());
  for (const auto& column : manifest->schema.columns) {
    std::optional<std::string_view> qualifier;
    if (column.type_interval_type) qualifier = *column.type_interval_type;
    auto type = metadata::type_mapping::parse_type_text(column.type_text, qualifier, /*geospatial=*/true, 0);
    // The column is kept as text instead of being dropped, so field i still belongs to manifest
    // column i, which empty_reader_schema relies on.
    if (!type) type = columnar::utf8();
    fields.push_back(columnar::field(column.name, std::move(type), true));
  }
  return columnar::schema(std::move(fields));
}

Result<SchemaPtr> resolve_manifest_schema(const std::optional<ResultManifest>& manifest) {
  KERNEL_TRY_ASSIGN(SchemaPtr logical, extract_logical_schema_from_manifest(manifest));
  if (!manifest || !manifest->arrow_schema || manifest->arrow_schema->empty()) return logical;
  auto decoded = read_ipc_schema(*manifest->arrow_schema);
  // A present but undecodable schema is an error; falling back to the logical one would hide that
  // the two descriptions disagree.
  if (!decoded.ok()) {
    return Error::data_loss().format("failed to decode manifest.arrow_schema: {}", decoded.status().ToString());
  }
  const SchemaPtr& schema = *decoded;
  if (static_cast<std::size_t>(schema->num_fields()) != manifest->schema.columns.size()) {
    return Error::data_loss().format("manifest.arrow_schema has {} columns but structured manifest has {}",
                                     schema->num_fields(), manifest->schema.columns.size());
  }
  return schema;
}

Result<SchemaPtr> empty_reader_schema(const std::optional<ResultManifest>& manifest) {
  KERNEL_TRY_ASSIGN(SchemaPtr schema, resolve_manifest_schema(manifest));
  // A serialized schema states its own nullability, and without a manifest there are no columns to
  // ask.
  if (!manifest || (manifest->arrow_schema && !manifest->arrow_schema->empty())) return schema;
  const auto& columns = manifest->schema.columns;
  columnar::FieldVector fields;
  const std::size_t count = std::min(static_cast<std::size_t>(schema->num_fields()), columns.size());
  for (std::size_t i = 0; i < count; ++i) {
    // Only an explicit false makes the field non-nullable; a column that says nothing stays
    // nullable.
    fields.push_back(schema->field(static_cast<int>(i))->WithNullable(columns[i].nullable.value_or(true)));
  }
  return columnar::schema(std::move(fields), schema->metadata());
}

SchemaPtr augment_schema_with_manifest(const SchemaPtr& schema, const ResultManifest& manifest) {
  // Keyed by zero-based field index: a column with position 2 describes the third field, wherever
  // it stands in the manifest's list. The pointers refer into the manifest, which outlives the
  // map.
  std::map<std::int32_t, const types::sea::ColumnInfo*> by_position;
  for (const auto& column : manifest.schema.columns) {
    if (column.position >= 0) by_position[column.position] = &column;  // a later duplicate wins
  }
  columnar::FieldVector fields;
  fields.reserve(static_cast<std::size_t>(schema->num_fields()));
  for (int i = 0; i < schema->num_fields(); ++i) {
    const auto& field = schema->field(i);
    const auto found = by_position.find(i);
    // A field that no column claims keeps its name and metadata unchanged.
    if (found == by_position.end()) {
      fields.push_back(field);
      continue;
    }
    const types::sea::ColumnInfo& column = *found->second;
    columnar::KeyValueMetadata added;
    added.Append(kTypeNameKey, column.type_name);
    added.Append(kTypeTextKey, column.type_text);
    added.Append(kSqlNameKey, column.type_text);
    // Optional details get a key only when the manifest has them, so a missing key means not
    // stated.
    if (column.type_json) added.Append(kJsonTypeKey, *column.type_json);
    if (column.type_precision) added.Append(kTypePrecisionKey, std::to_string(*column.type_precision));
    if (column.type_scale) added.Append(kTypeScaleKey, std::to_string(*column.type_scale));
    if (column.type_interval_type) added.Append(kIntervalTypeKey, *column.type_interval_type);
    fields.push_back(field->WithName(column.name)->WithMergedMetadata(added));
  }
  return columnar::schema(std::move(fields), schema->metadata());
}

}  // namespace quorvantel_sql_kernel::reader
