#pragma once

#include <optional>

#include "types/result_reader.h"
#include "types/sea/result_manifest.h"

// Connecting the two descriptions of a result: the Arrow schema of its data and the manifest's
// columns with the service's own type names.
namespace quorvantel_sql_kernel::reader {

using types::sea::ResultManifest;

// Field metadata keys that carry the service column type to the driver.
inline constexpr const char* kTypeNameKey = "quorvantel.type_name";
inline constexpr const char* kTypeTextKey = "quorvantel.type_text";
inline constexpr const char* kSqlNameKey = "Quorvantel:DataType:SqlName";
inline constexpr const char* kJsonTypeKey = "Quorvantel:DataType:JsonType";
inline constexpr const char* kTypePrecisionKey = "quorvantel.type_precision";
inline constexpr const char* kTypeScaleKey = "quorvantel.type_scale";
inline constexpr const char* kIntervalTypeKey = "quorvantel.type_interval_type";

// One nullable field per manifest column, typed from its type text (Utf8 when unreadable); an
// empty schema without a manifest.
Result<SchemaPtr> extract_logical_schema_from_manifest(const std::optional<ResultManifest>& manifest);

// The manifest's serialized Arrow schema when it has one (DataLoss when it cannot be decoded or
// its field count differs from the columns), else the logical schema.
Result<SchemaPtr> resolve_manifest_schema(const std::optional<ResultManifest>& manifest);

// The schema of a result without data: resolve_manifest_schema, with nullability from the columns
// when the schema was built from them.
Result<SchemaPtr> empty_reader_schema(const std::optional<ResultManifest>& manifest);

// Fields renamed after the manifest columns (matched by position) and carrying the column's type
// information as field metadata.
SchemaPtr augment_schema_with_manifest(const SchemaPtr& schema, const ResultManifest& manifest);

}  // namespace quorvantel_sql_kernel::reader
