#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "columnar/type.h"
#include "kernel_error/result.h"

// Which result columns hold geometry or geography values (at the top or nested), whether the
// attachment agrees with the manifest's logical type, and what type each column leaves with.
namespace quorvantel_sql_kernel::reader::post_processor::geospatial {

using kernel_error::Result;
using kernel_error::Status;
using DataTypePtr = std::shared_ptr<columnar::DataType>;

enum class GeoKind { Geometry, Geography };
const char* geo_kind_text(GeoKind kind);  // "GEOMETRY" / "GEOGRAPHY"

struct GeoTag {
  GeoKind kind;
  std::int32_t srid;
};

struct GeoPlan {
  DataTypePtr output_type;
  bool needs_rewrite = false;
  bool geo_leaf = false;
};

struct FieldPlan {
  DataTypePtr output_type;
  bool has_geo = false;
  bool geo_leaf = false;
};

// Struct<srid: Int32, wkb: Binary> exactly, tag or no tag.
bool is_geospatial_struct(const columnar::DataType& type);
// The tag in the "wkb" child's metadata; none for an untagged or non-geospatial type.
Result<std::optional<GeoTag>> parse_geo_tag(const columnar::DataType& type);
// Whether a tag occurs at or anywhere below the type.
Result<bool> find_geo_tag(const columnar::DataType& type);
Status check_native_attachment(const columnar::DataType& attachment, const GeoTag& declared, const std::string& name);
Result<FieldPlan> plan_field(const DataTypePtr& attachment, const DataTypePtr& logical, bool geospatial_enabled,
                             const std::string& name);
// None when the column holds no geospatial content.
Result<std::optional<GeoPlan>> plan(const columnar::Field& attachment, const columnar::Field* logical,
                                    bool geospatial_enabled);

// Signed 32-bit decimal with one optional sign and nothing else; on failure `failure` names the cause
// ("invalid digit found in string", ...).
std::optional<std::int32_t> parse_i32(std::string_view text, const char*& failure);

}  // namespace quorvantel_sql_kernel::reader::post_processor::geospatial
