#pragma once

#include <memory>

#include "columnar/type_fwd.h"

namespace quorvantel::odbc {

enum class GeospatialTags { None = 0, Geometry = 1, Geography = 2, Malformed = 3 };

// Classifies a column type: a struct<srid: int32, wkb: binary> whose "wkb" field carries the
// geometry or geography tag is a geospatial value; a half-tagged one is malformed.
GeospatialTags InspectGeospatialTags(const std::shared_ptr<columnar::DataType>& type);

}  // namespace quorvantel::odbc
