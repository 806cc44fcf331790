#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/geo/geometry.h"

namespace quorvantel_sql_kernel::util::geo {

struct WktRenderError {
  std::string text;
};

// Appends the WKT text: keyword, dimension suffix (" Z", " M", " ZM"), " EMPTY" or the body; ordinates
// as shortest round-trip positional decimals. Fails when a coordinate's dimension differs from the
// geometry that owns it.
std::optional<WktRenderError> write_wkt(const Geometry& geometry, std::string& out);

// Reads the seven geometry types in the four dimensions as write_wkt writes them (keywords in any
// case, free white space). Without a dimension suffix the first coordinate's ordinate count decides.
bool read_wkt(std::string_view text, Geometry& out);

// One ordinate as write_wkt writes it: 1, 0.1, -0, NaN, inf, -inf, no exponent.
void append_ordinate(double value, std::string& out);

}  // namespace quorvantel_sql_kernel::util::geo
