#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The OGC Simple Features model in the shape WKB and WKT share: seven geometry types, each in one
// of four dimensions.
namespace quorvantel_sql_kernel::util::geo {

enum class GeometryType : std::uint32_t {
  Point = 1,
  LineString = 2,
  Polygon = 3,
  MultiPoint = 4,
  MultiLineString = 5,
  MultiPolygon = 6,
  GeometryCollection = 7,
};

enum class Dimension { Xy, Xyz, Xym, Xyzm };

int ordinate_count(Dimension dim);
const char* dimension_name(Dimension dim);  // "Xy", "Xyz", "Xym", "Xyzm"

// A point holds its ordinates (all NaN when empty), a line string its coordinates flattened; a
// polygon holds its rings and the multi types and collections their members as children.
struct Geometry {
  GeometryType type = GeometryType::Point;
  Dimension dim = Dimension::Xy;
  std::vector<double> ordinates;
  std::vector<Geometry> children;

  std::size_t coordinate_count() const {
    return ordinates.size() / static_cast<std::size_t>(ordinate_count(dim));
  }
};

// Deepest nesting of collections accepted when reading, so hostile input cannot exhaust the stack.
inline constexpr int kMaxGeometryDepth = 64;

}  // namespace quorvantel_sql_kernel::util::geo
