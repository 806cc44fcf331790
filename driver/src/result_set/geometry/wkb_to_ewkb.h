#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "columnar/array/array_base.h"

namespace quorvantel::odbc {

// Reading position in one WKB value and the EWKB text being written for it.
struct WkbCursor {
  const uint8_t* data = nullptr;
  size_t length = 0;
  size_t position = 0;
  std::vector<uint8_t> out;
};

[[noreturn]] void ThrowMalformedWkb(const std::string& detail);

// Appends the EWKB form of the geometry at the cursor (type words in flag form; the SRID after the
// outermost type word) and returns its base type code, 1 to 7. Every count is checked against the
// bytes left before anything is copied.
uint32_t ConvertWkbToEwkb(WkbCursor& cursor, bool with_srid, int32_t srid, unsigned depth);

// A geospatial struct<srid: int32, wkb: binary> column as a BINARY column of EWKB values; null
// rows stay null.
std::shared_ptr<columnar::Array> ConvertGeospatialColumnToEwkb(const std::shared_ptr<columnar::Array>& column);

}  // namespace quorvantel::odbc
