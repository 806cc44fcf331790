#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "reader/post_processor/geospatial/geometry_columns.h"
#include "reader/post_processor/geospatial/plan.h"

// Converting one array of geospatial values between the native struct (SRID + WKB) and EWKT text.
namespace quorvantel_sql_kernel::reader::post_processor::geospatial {

Result<ArrayPtr> native_to_text(const ArrayPtr& array, const std::string& name, const BitmapPtr& mask);
Result<ArrayPtr> text_to_native(const ArrayPtr& array, const DataTypePtr& target, const GeoTag& tag,
                                const std::string& name, const BitmapPtr& mask);

struct SridAndBody {
  std::int32_t srid;
  std::string_view body;
};
// The row's SRID (the default without a "SRID=...;" prefix) and its trimmed WKT body, or the failure
// text in `failure`.
std::optional<SridAndBody> parse_srid(std::string_view text, std::int32_t default_srid, std::string& failure);
bool check_wkt_shape(std::string_view body);
// MULTIPOINT members written EMPTY become points of NaN ordinates, which the WKT reader accepts.
std::string expand_multipoint_empty(std::string_view body);

}  // namespace quorvantel_sql_kernel::reader::post_processor::geospatial
