/*
 * Decides from a column's type alone whether it holds geospatial values. Layout mismatches and
 * untagged structs are None, an ordinary column; once any of the three metadata keys is present,
 * every remaining rule must hold or the result is Malformed.
 */
#include "result_set/geospatial_tags.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "columnar/type.h"
#include "columnar/util/key_value_metadata.h"

namespace quorvantel::odbc {

namespace {

bool IsWholeInt32(const std::string& text) {
  size_t start = (!text.empty() && text[0] == '-') ? 1 : 0;
  // Rejects both an empty text and a lone minus sign.
  if (start == text.size()) return false;
  for (size_t i = start; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  // strtoll sets errno only on overflow, so an old value must be cleared first. 2147483648 parses
  // without error and then fails the INT32_MAX test.
  errno = 0;
  long long value = std::strtoll(text.c_str(), nullptr, 10);
  return errno == 0 && value >= INT32_MIN && value <= INT32_MAX;
}

}  // namespace

GeospatialTags InspectGeospatialTags(const std::shared_ptr<columnar::DataType>& type) {
  if (type == nullptr || type->id() != columnar::Type::STRUCT) return GeospatialTags::None;
  const auto& fields = type->fields();
  if (fields.size() != 2) return GeospatialTags::None;
  const auto& srid = fields[0];
  const auto& wkb = fields[1];
  if (srid->name() != "srid" || srid->type()->id() != columnar::Type::INT32) return GeospatialTags::None;
  if (wkb->name() != "wkb" || wkb->type()->id() != columnar::Type::BINARY) return GeospatialTags::None;
  const auto& metadata = wkb->metadata();
  if (metadata == nullptr) return GeospatialTags::None;
  int geometry = metadata->FindKey("geometry");
  int geography = metadata->FindKey("geography");
  int srid_key = metadata->FindKey("srid");
  if (geometry < 0 && geography < 0 && srid_key < 0) return GeospatialTags::None;

  if (srid->nullable() || srid_key < 0 || wkb->nullable()) return GeospatialTags::Malformed;
  // Equal means both keys or neither, and exactly one is required.
  if ((geometry >= 0) == (geography >= 0)) return GeospatialTags::Malformed;
  if (metadata->value(geometry >= 0 ? geometry : geography) != "true") return GeospatialTags::Malformed;
  if (!IsWholeInt32(metadata->value(srid_key))) return GeospatialTags::Malformed;
  return geometry >= 0 ? GeospatialTags::Geometry : GeospatialTags::Geography;
}

}  // namespace quorvantel::odbc
