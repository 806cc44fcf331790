/*
 * Decodes WKB into a tree of Geometry values and encodes such trees back. Reading goes through one
 * cursor that advances only when enough bytes remain; the recursive Reader checks claimed counts
 * against those bytes before it allocates, and the first problem is stored as a message while
 * false passes up through the callers. Both byte orders and two ways of marking Z and M are
 * accepted, whereas writing uses little-endian order and thousands-based codes without an SRID.
 * wkb_size and write_wkb walk the tree alike and have to change together.
 */
#include "util/geo/wkb.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace quorvantel_sql_kernel::util::geo {

int ordinate_count(Dimension dim) {
  switch (dim) {
    case Dimension::Xy: return 2;
    case Dimension::Xyz:
    case Dimension::Xym: return 3;
    case Dimension::Xyzm: return 4;
  }
  return 2;
}

const char* dimension_name(Dimension dim) {
  switch (dim) {
    case Dimension::Xy: return "Xy";
    case Dimension::Xyz: return "Xyz";
    case Dimension::Xym: return "Xym";
    case Dimension::Xyzm: return "Xyzm";
  }
  return "Xy";
}

namespace {

class WkbCursor {
 public:
  explicit WkbCursor(std::string_view bytes) : bytes_(bytes) {}

  std::uint64_t remaining() const { return bytes_.size() - pos_; }

  bool u8(std::uint8_t& value) {
    if (remaining() < 1) return false;
    value = static_cast<std::uint8_t>(bytes_[pos_++]);
    return true;
  }
  bool u32(bool little, std::uint32_t& value) {
    if (remaining() < 4) return false;
    std::uint32_t raw = 0;
    // Copied with memcpy, since a WKB field may start at an address not aligned for its type.
    std::memcpy(&raw, bytes_.data() + pos_, 4);
    pos_ += 4;
    value = little == (std::endian::native == std::endian::little) ? raw : __builtin_bswap32(raw);
    return true;
  }
  bool f64(bool little, double& value) {
    if (remaining() < 8) return false;
    std::uint64_t raw = 0;
    std::memcpy(&raw, bytes_.data() + pos_, 8);
    pos_ += 8;
    if (little != (std::endian::native == std::endian::little)) raw = __builtin_bswap64(raw);
    std::memcpy(&value, &raw, 8);
    return true;
  }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

// Claimed counts only bound what is read; memory grows with what is actually decoded, so nested
// collections that each claim huge counts cannot multiply the allocation.
std::size_t bounded_reserve(std::uint32_t claimed) { return std::min<std::size_t>(claimed, 256); }

struct Reader {
  WkbCursor cursor;
  std::string& failure;

  bool fail(const char* text) {
    failure = text;
    return false;
  }

  // Checks the whole block first, so a false count cannot cause a large resize: 10 Xyz points need
  // 10 * 3 * 8 = 240 bytes.
  bool coordinates(bool little, std::uint64_t count, Dimension dim, std::vector<double>& out) {
    const auto per = static_cast<std::uint64_t>(ordinate_count(dim));
    // 64-bit arithmetic: count is at most 2^32 - 1, so count * per * 8 cannot wrap.
    if (count * per * 8 > cursor.remaining()) return fail("coordinate count exceeds the remaining bytes");
    out.resize(static_cast<std::size_t>(count * per));
    for (double& value : out) {
      if (!cursor.f64(little, value)) return fail("unexpected end of WKB");
    }
    return true;
  }

  // min_bytes_each is the least space one element can take, so a count of 1000 rings at 4 bytes
  // each is refused when fewer than 4000 bytes remain. It is only a lower bound; the elements are
  // checked again as they are read.
  bool count(bool little, std::uint64_t min_bytes_each, std::uint32_t& out) {
    if (!cursor.u32(little, out)) return fail("unexpected end of WKB");
    if (static_cast<std::uint64_t>(out) * min_bytes_each > cursor.remaining()) {
      return fail("element count exceeds the remaining bytes");
    }
    return true;
  }

  bool geometry(Geometry& out, int depth) {
    if (depth > kMaxGeometryDepth) return fail("geometry nesting is too deep");
    std::uint8_t order = 0;
    if (!cursor.u8(order)) return fail("unexpected end of WKB");
    if (order > 1) return fail("invalid byte order marker");
    const bool little = order == 1;
    std::uint32_t code = 0;
    if (!cursor.u32(little, code)) return fail("unexpected end of WKB");
    // High bits and thousands are alternative markings for Z and M and may be combined: 0x80000001
    // and 1001 both give a Point with Z, 3002 a LineString with Z and M. Codes from 4000 up keep
    // their thousands and fail the range check below.
    bool has_z = (code & 0x80000000u) != 0;
    bool has_m = (code & 0x40000000u) != 0;
    const bool has_srid = (code & 0x20000000u) != 0;
    code &= 0x0fffffffu;
    if (code >= 1000 && code < 4000) {
      const std::uint32_t thousands = code / 1000;
      has_z = has_z || thousands == 1 || thousands == 3;
      has_m = has_m || thousands == 2 || thousands == 3;
      code %= 1000;
    }
    if (code < 1 || code > 7) return fail("unknown geometry type code");
    if (has_srid) {
      // The SRID is not kept, but its four bytes have to be consumed, or the coordinates would be
      // read from the wrong place.
      std::uint32_t ignored = 0;
      if (!cursor.u32(little, ignored)) return fail("unexpected end of WKB");
    }
    out.type = static_cast<GeometryType>(code);
    out.dim = has_z ? (has_m ? Dimension::Xyzm : Dimension::Xyz) : (has_m ? Dimension::Xym : Dimension::Xy);
    std::uint32_t n = 0;
    switch (out.type) {
      case GeometryType::Point:
        return coordinates(little, 1, out.dim, out.ordinates);
      case GeometryType::LineString:
        if (!count(little, 16, n)) return false;
        return coordinates(little, n, out.dim, out.ordinates);
      case GeometryType::Polygon: {
        if (!count(little, 4, n)) return false;
        out.children.reserve(bounded_reserve(n));
        for (std::uint32_t i = 0; i < n; ++i) {
          // Rings have no header of their own: they take byte order and dimension from the polygon
          // and are stored as line strings.
          Geometry& ring = out.children.emplace_back();
          ring.type = GeometryType::LineString;
          ring.dim = out.dim;
          std::uint32_t points = 0;
          if (!count(little, 16, points)) return false;
          if (!coordinates(little, points, out.dim, ring.ordinates)) return false;
        }
        return true;
      }
      case GeometryType::MultiPoint:
      case GeometryType::MultiLineString:
      case GeometryType::MultiPolygon:
      case GeometryType::GeometryCollection: {
        // Each member starts with a byte order marker and a type code, so it takes five bytes at
        // least.
        if (!count(little, 5, n)) return false;
        // Multi types lie three above their member type: MultiPolygon 6 gives Polygon 3. For a
        // collection the value is not used.
        const auto member_type = static_cast<GeometryType>(code - 3);
        out.children.reserve(bounded_reserve(n));
        for (std::uint32_t i = 0; i < n; ++i) {
          Geometry& member = out.children.emplace_back();
          if (!geometry(member, depth + 1)) return false;
          if (out.type != GeometryType::GeometryCollection && member.type != member_type) {
            return fail("unexpected member type in multi geometry");
          }
        }
        return true;
      }
    }
    return fail("unknown geometry type code");
  }
};

// Low byte first whatever the host's order, to match the marker 1 that write_wkb puts in front.
void put_u32(std::uint32_t value, std::string& out) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i) & 0xff));
}

void put_f64(double value, std::string& out) {
  std::uint64_t raw = 0;
  std::memcpy(&raw, &value, 8);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(raw >> (8 * i) & 0xff));
}

// An Xyz Polygon gives 1003, which the reader splits back into Z and type 3.
std::uint32_t iso_code(const Geometry& geometry) {
  const std::uint32_t base = static_cast<std::uint32_t>(geometry.type);
  switch (geometry.dim) {
    case Dimension::Xy: return base;
    case Dimension::Xyz: return base + 1000;
    case Dimension::Xym: return base + 2000;
    case Dimension::Xyzm: return base + 3000;
  }
  return base;
}

}  // namespace

// failure is set only when false is returned, and out may then hold the part decoded so far. Bytes
// left after the geometry count as an error.
bool read_wkb(std::string_view bytes, Geometry& out, std::string& failure) {
  Reader reader{WkbCursor(bytes), failure};
  out = Geometry{};
  if (!reader.geometry(out, 0)) return false;
  if (reader.cursor.remaining() != 0) {
    failure = "trailing bytes after geometry";
    return false;
  }
  return true;
}

// The 5 is the marker plus the type code. An Xy line string of three points takes 5 + 4 + 6 * 8 =
// 57 bytes.
std::size_t wkb_size(const Geometry& geometry) {
  std::size_t size = 5;
  const auto per = static_cast<std::size_t>(ordinate_count(geometry.dim));
  switch (geometry.type) {
    case GeometryType::Point: return size + per * 8;
    case GeometryType::LineString: return size + 4 + geometry.ordinates.size() * 8;
    case GeometryType::Polygon:
      size += 4;
      for (const auto& ring : geometry.children) size += 4 + ring.ordinates.size() * 8;
      return size;
    default:
      size += 4;
      for (const auto& member : geometry.children) size += wkb_size(member);
      return size;
  }
}

// Appends to out without clearing it.
void write_wkb(const Geometry& geometry, std::string& out) {
  out.push_back(1);
  put_u32(iso_code(geometry), out);
  const auto per = static_cast<std::size_t>(ordinate_count(geometry.dim));
  switch (geometry.type) {
    case GeometryType::Point:
      // Missing ordinates are written as NaN, so a point without ordinates becomes an empty point
      // of the full length that wkb_size counts.
      for (std::size_t i = 0; i < per; ++i) {
        put_f64(i < geometry.ordinates.size() ? geometry.ordinates[i] : std::numeric_limits<double>::quiet_NaN(), out);
      }
      return;
    case GeometryType::LineString:
      put_u32(static_cast<std::uint32_t>(geometry.coordinate_count()), out);
      for (double value : geometry.ordinates) put_f64(value, out);
      return;
    case GeometryType::Polygon:
      put_u32(static_cast<std::uint32_t>(geometry.children.size()), out);
      for (const auto& ring : geometry.children) {
        // per comes from the polygon, so its rings need to have the same dimension.
        put_u32(static_cast<std::uint32_t>(ring.ordinates.size() / per), out);
        for (double value : ring.ordinates) put_f64(value, out);
      }
      return;
    default:
      put_u32(static_cast<std::uint32_t>(geometry.children.size()), out);
      for (const auto& member : geometry.children) write_wkb(member, out);
      return;
  }
}

}  // namespace quorvantel_sql_kernel::util::geo
