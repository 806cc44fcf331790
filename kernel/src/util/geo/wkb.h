#pragma once

#include <string>
#include <string_view>

#include "util/geo/geometry.h"

namespace quorvantel_sql_kernel::util::geo {

// Reads OGC or ISO WKB (either byte order per geometry, Z/M/SRID flag bits or 1000/2000/3000 type
// offsets). Every count is checked against the bytes left before anything is allocated; the whole
// input must be consumed. On failure returns false and sets `failure`.
bool read_wkb(std::string_view bytes, Geometry& out, std::string& failure);

// Exact byte size of the ISO little-endian WKB of `geometry`.
std::size_t wkb_size(const Geometry& geometry);
// Appends ISO little-endian WKB (empty points as NaN ordinates).
void write_wkb(const Geometry& geometry, std::string& out);

}  // namespace quorvantel_sql_kernel::util::geo
