/*
 * Turns the WKB half of a geospatial struct column into EWKB, one row at a time.
 * ConvertGeospatialColumnToEwkb gives each non-null row its own WkbCursor, and ConvertWkbToEwkb
 * walks the geometry recursively, reading through that cursor and appending to its out buffer as
 * it goes. Thousands-style dimension codes become high flag bits, while byte order and coordinates
 * pass through unchanged. Malformed input throws, so a half-written value does not reach the
 * builder.
 */
#include "result_set/geometry/wkb_to_ewkb.h"

#include "columnar/array/array_binary.h"
#include "columnar/array/array_nested.h"
#include "columnar/array/array_primitive.h"
#include "columnar/array/builder_binary.h"
#include "quorvantel/odbc/core/driver_exception.h"

namespace quorvantel::odbc {

namespace {

// Bounds the recursion: the outermost geometry has depth 0, so depth 256 still converts and 257
// throws.
constexpr unsigned kMaxNestingDepth = 256;
constexpr uint32_t kZFlag = 0x80000000u;
constexpr uint32_t kMFlag = 0x40000000u;
constexpr uint32_t kSridFlag = 0x20000000u;

enum GeometryBase : uint32_t {
  kPoint = 1,
  kLineString = 2,
  kPolygon = 3,
  kMultiPoint = 4,
  kMultiLineString = 5,
  kMultiPolygon = 6,
  kGeometryCollection = 7,
};

// The subtraction cannot wrap, because position never passes length: reads check this difference
// before they advance.
size_t Remaining(const WkbCursor& cursor) { return cursor.length - cursor.position; }

uint32_t ReadUInt32(WkbCursor& cursor, bool little_endian) {
  if (Remaining(cursor) < 4) ThrowMalformedWkb("truncated uint32");
  const uint8_t* p = cursor.data + cursor.position;
  cursor.position += 4;
  if (little_endian) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
  }
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

void AppendUInt32(WkbCursor& cursor, uint32_t value, bool little_endian) {
  // 4326 is 0x10E6, so it goes out as E6 10 00 00 in little-endian and as 00 00 10 E6 in
  // big-endian.
  for (int i = 0; i < 4; ++i) {
    const int shift = little_endian ? 8 * i : 8 * (3 - i);
    cursor.out.push_back(static_cast<uint8_t>(value >> shift));
  }
}

// Sizes are computed in 64 bits, so a huge count cannot wrap into a small one.
void CopyBytes(WkbCursor& cursor, uint64_t count) {
  if (count > Remaining(cursor)) ThrowMalformedWkb("truncated payload");
  cursor.out.insert(cursor.out.end(), cursor.data + cursor.position, cursor.data + cursor.position + count);
  cursor.position += static_cast<size_t>(count);
}

// Serves line strings and polygon rings, which share one layout: a count, then coordinates. Three
// points of 2 ordinates copy 3 * 2 * 8 = 48 bytes.
void CopyPointList(WkbCursor& cursor, bool little_endian, uint32_t ordinates) {
  const uint32_t points = ReadUInt32(cursor, little_endian);
  AppendUInt32(cursor, points, little_endian);
  CopyBytes(cursor, uint64_t{points} * ordinates * 8);
}

}  // namespace

void ThrowMalformedWkb(const std::string& detail) {
  throw core::DriverException::General("Malformed GEOMETRY / GEOGRAPHY WKB: " + detail);
}

uint32_t ConvertWkbToEwkb(WkbCursor& cursor, bool with_srid, int32_t srid, unsigned depth) {
  if (depth > kMaxNestingDepth) ThrowMalformedWkb("geometry nesting is too deep");
  // One byte-order byte plus a four-byte type word. Members bring their own header, so byte order
  // may differ between them.
  if (Remaining(cursor) < 5) ThrowMalformedWkb("truncated header");
  const uint8_t byte_order = cursor.data[cursor.position++];
  if (byte_order > 1) ThrowMalformedWkb("invalid byte order");
  const bool little_endian = byte_order == 1;
  const uint32_t code = ReadUInt32(cursor, little_endian);
  if (code >= 0x10000000u) ThrowMalformedWkb("unexpected EWKB type flags");

  uint32_t base = code;
  uint32_t ordinates = 2;
  uint32_t flags = 0;
  // The thousands digit carries the dimensions: 1001 gives base 1, three ordinates and the Z flag,
  // so the word written is 0x80000001, or 0xA0000001 with an SRID. Codes such as 1000 (base 0) and
  // 4001 (left as it is) fail the range check below.
  if (code >= 3000 && code <= 3999) {
    base = code - 3000, ordinates = 4, flags = kZFlag | kMFlag;
  } else if (code >= 2000 && code <= 2999) {
    base = code - 2000, ordinates = 3, flags = kMFlag;
  } else if (code >= 1000 && code <= 1999) {
    base = code - 1000, ordinates = 3, flags = kZFlag;
  }
  if (base < kPoint || base > kGeometryCollection) ThrowMalformedWkb("unsupported geometry type");

  cursor.out.push_back(byte_order);
  AppendUInt32(cursor, base | flags | (with_srid ? kSridFlag : 0), little_endian);
  if (with_srid) AppendUInt32(cursor, static_cast<uint32_t>(srid), little_endian);

  switch (base) {
    // A point has no count field, just its ordinates.
    case kPoint: CopyBytes(cursor, uint64_t{ordinates} * 8); break;
    case kLineString: CopyPointList(cursor, little_endian, ordinates); break;
    case kPolygon: {
      const uint32_t rings = ReadUInt32(cursor, little_endian);
      AppendUInt32(cursor, rings, little_endian);
      // Every ring needs at least its count, so a ring count beyond the bytes left fails on the way.
      for (uint32_t ring = 0; ring < rings; ++ring) CopyPointList(cursor, little_endian, ordinates);
      break;
    }
    default: {
      const uint32_t members = ReadUInt32(cursor, little_endian);
      AppendUInt32(cursor, members, little_endian);
      for (uint32_t member = 0; member < members; ++member) {
        const uint32_t member_base = ConvertWkbToEwkb(cursor, false, 0, depth + 1);
        // Each multi type is its member type plus 3, so kMultiPolygon (6) accepts only kPolygon
        // (3). A collection takes any supported type, nested collections included.
        if (base != kGeometryCollection && member_base != base - 3) {
          ThrowMalformedWkb("invalid child geometry type");
        }
      }
      break;
    }
  }
  return base;
}

std::shared_ptr<columnar::Array> ConvertGeospatialColumnToEwkb(const std::shared_ptr<columnar::Array>& column) {
  const auto& geo = static_cast<const columnar::StructArray&>(*column);
  // These casts are unchecked: the caller must already know that the fields are int32 and binary,
  // in this order.
  const auto& srids = static_cast<const columnar::NumericArray<columnar::Int32Type>&>(*geo.field(0));
  const auto& wkbs = static_cast<const columnar::BinaryArray&>(*geo.field(1));
  columnar::BinaryBuilder builder;
  auto check_append = [](const columnar::Status& status) {
    if (!status.ok()) {
      throw core::DriverException("Failed to build GEOMETRY / GEOGRAPHY EWKB: " + status.ToString(), "HY001");
    }
  };
  for (int64_t row = 0; row < geo.length(); ++row) {
    if (geo.IsNull(row)) {
      check_append(builder.AppendNull());
      continue;
    }
    if (srids.IsNull(row) || wkbs.IsNull(row)) {
      throw core::DriverException::General("GEOMETRY / GEOGRAPHY value at row " + std::to_string(row) +
                                           " has a null srid or wkb child");
    }
    const std::string_view wkb = wkbs.GetView(row);
    WkbCursor cursor;
    cursor.data = reinterpret_cast<const uint8_t*>(wkb.data());
    cursor.length = wkb.size();
    // Only the outermost SRID adds bytes, so a well-formed value grows by exactly four.
    cursor.out.reserve(wkb.size() + 4);
    ConvertWkbToEwkb(cursor, true, srids.Value(row), 0);
    // A value must hold exactly one geometry, so the walk has to end on the last byte.
    if (cursor.position != cursor.length) ThrowMalformedWkb("trailing bytes");
    check_append(builder.Append(cursor.out.data(), static_cast<int64_t>(cursor.out.size())));
  }
  std::shared_ptr<columnar::Array> ewkb;
  if (auto status = builder.Finish(&ewkb); !status.ok()) {
    throw core::DriverException("Failed to finish GEOMETRY / GEOGRAPHY EWKB: " + status.ToString(), "HY001");
  }
  return ewkb;
}

}  // namespace quorvantel::odbc
