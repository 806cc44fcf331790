/*
 * Checks the WKT and WKB readers and writers against each other and against hand-made bytes. Text
 * is parsed into a Geometry, encoded, decoded and written back, so a fault in any of those steps
 * shows up as different text. A big-endian encoder local to the tests supplies the byte order and
 * flag-bit forms independently of write_wkb. The rest feeds the readers truncated, oversized,
 * mistyped and too deeply nested input, which they must refuse.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "util/geo/wkb.h"
#include "util/geo/wkt.h"

namespace geo = quorvantel_sql_kernel::util::geo;

namespace {

// Takes text through read_wkt, write_wkb, read_wkb and write_wkt. A failed read returns a marker
// in angle brackets, which can't equal any WKT, so the caller's comparison fails and its message
// names the step.
std::string round_trip(const std::string& wkt) {
  geo::Geometry parsed;
  if (!geo::read_wkt(wkt, parsed)) return "<unreadable>";
  std::string bytes;
  geo::write_wkb(parsed, bytes);
  // wkb_size has to predict exactly what write_wkb appends to an empty string.
  EXPECT_EQ(bytes.size(), geo::wkb_size(parsed));
  geo::Geometry decoded;
  std::string failure;
  if (!geo::read_wkb(bytes, decoded, failure)) return "<bad wkb: " + failure + ">";
  std::string out;
  // write_wkt returns an optional error, so no value means success.
  EXPECT_FALSE(geo::write_wkt(decoded, out).has_value());
  return out;
}

TEST(WktRoundTrip, SevenTypesFourDimensions) {
  const char* cases[] = {
      "POINT(1 2)", "POINT Z (1 2 3)", "POINT M (1 2 3)", "POINT ZM (1 2 3 4)", "POINT EMPTY", "POINT ZM EMPTY",
      "LINESTRING(0 0,1 1)", "LINESTRING M (0 0 5,1 1 6)", "LINESTRING EMPTY",
      "POLYGON((0 0,4 0,4 4,0 0),(1 1,2 1,2 2,1 1))", "POLYGON Z ((0 0 1,4 0 1,4 4 1,0 0 1))", "POLYGON EMPTY",
      "MULTIPOINT((1 2),(3 4))", "MULTIPOINT ZM ((1 2 3 4))", "MULTIPOINT EMPTY",
      "MULTILINESTRING((0 0,1 1),EMPTY)", "MULTILINESTRING Z ((0 0 0,1 1 1))",
      "MULTIPOLYGON(EMPTY,((0 0,1 0,1 1,0 0)))", "MULTIPOLYGON M (((0 0 1,1 0 1,1 1 1,0 0 1)))",
      "GEOMETRYCOLLECTION(POINT(1 2),LINESTRING M (0 0 5,1 1 6))", "GEOMETRYCOLLECTION EMPTY",
      "GEOMETRYCOLLECTION Z (POINT Z (1 2 3))"};
  // The input doubles as the expected output, so each case must be spelled exactly as write_wkt
  // spells it, spaces included: "POINT Z (1 2 3)" but "POINT(1 2)".
  for (const char* wkt : cases) EXPECT_EQ(round_trip(wkt), wkt);
}

TEST(WktWriter, Ordinates) {
  std::string out;
  for (double v : {0.1, 1e21, -0.0, 1.0, 1e-7}) {
    // append_ordinate adds to what is already there, so one string collects all five results, with
    // a bar ending each.
    geo::append_ordinate(v, out);
    out += "|";
  }
  EXPECT_EQ(out, "0.1|1000000000000000000000|-0|1|0.0000001|");
}

// The header reads 0x00 for big-endian, then the code 0x80000001: type 1, a point, with the top
// bit marking Z. The doubles follow, most significant byte first, 3f f0 and six zero bytes being
// 1.0.
TEST(WkbReader, BigEndianAndOgcFlags) {
  // Big-endian OGC point with the Z flag bit: (1, 2, 3).
  const unsigned char bytes[] = {0x00, 0x80, 0x00, 0x00, 0x01, 0x3f, 0xf0, 0, 0, 0, 0, 0, 0,
                                 0x40, 0x00, 0,    0,    0,    0,    0,    0, 0x40, 0x08, 0, 0, 0, 0, 0, 0};
  geo::Geometry g;
  std::string failure;
  ASSERT_TRUE(geo::read_wkb(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes), g, failure)) << failure;
  std::string out;
  ASSERT_FALSE(geo::write_wkt(g, out).has_value());
  EXPECT_EQ(out, "POINT Z (1 2 3)");
}

TEST(WkbReader, MalformedInputIsRejected) {
  geo::Geometry g;
  std::string failure;
  // Line string claiming 2^32-1 points in 9 bytes.
  std::string huge("\x01\x02\x00\x00\x00\xff\xff\xff\xff", 9);
  // The count alone would call for 2^32-1 points of 16 bytes each, while nothing follows the
  // 9-byte header.
  EXPECT_FALSE(geo::read_wkb(huge, g, failure));
  EXPECT_FALSE(geo::read_wkb(std::string("\x02\x01\x00\x00\x00", 5), g, failure));  // bad byte order
  EXPECT_FALSE(geo::read_wkb(std::string("\x01\x09\x00\x00\x00", 5), g, failure));  // bad type
  EXPECT_FALSE(geo::read_wkb(std::string(), g, failure));
  // Collections nested beyond the cap.
  std::string deep;
  // Each 9-byte piece is a little-endian collection (type 7) with one member, which is the next
  // piece. The empty collection appended last completes the nesting, so depth is the only thing
  // left to refuse, and the message is compared to prove it.
  for (int i = 0; i < 100; ++i) deep += std::string("\x01\x07\x00\x00\x00\x01\x00\x00\x00", 9);
  deep += std::string("\x01\x07\x00\x00\x00\x00\x00\x00\x00", 9);
  EXPECT_FALSE(geo::read_wkb(deep, g, failure));
  EXPECT_EQ(failure, "geometry nesting is too deep");
  // Trailing bytes.
  std::string point;
  geo::Geometry p;
  ASSERT_TRUE(geo::read_wkt("POINT(1 2)", p));
  geo::write_wkb(p, point);
  EXPECT_FALSE(geo::read_wkb(point + "x", g, failure));
}

// Big-endian WKB of a geometry in the OGC form (Z and M as flag bits), optionally with an SRID.
void put_be32(std::uint32_t v, std::string& out) {
  // Starts at shift 24, so the most significant byte goes out first whatever the host's byte
  // order.
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>(v >> (8 * i) & 0xff));
}
void put_be64(double d, std::string& out) {
  std::uint64_t v = 0;
  // Copies the bit pattern of the double; a cast would convert its value instead.
  std::memcpy(&v, &d, 8);
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>(v >> (8 * i) & 0xff));
}
// Appends to `out` and calls itself for members. The flags add up: a ZM point has code 0xC0000001,
// and 0xE0000001 with an SRID.
void big_endian_wkb(const geo::Geometry& g, std::string& out, std::optional<std::uint32_t> srid = std::nullopt) {
  std::uint32_t code = static_cast<std::uint32_t>(g.type);
  if (g.dim == geo::Dimension::Xyz || g.dim == geo::Dimension::Xyzm) code |= 0x80000000u;
  if (g.dim == geo::Dimension::Xym || g.dim == geo::Dimension::Xyzm) code |= 0x40000000u;
  if (srid) code |= 0x20000000u;
  out.push_back('\0');
  put_be32(code, out);
  if (srid) put_be32(*srid, out);
  const auto per = static_cast<std::size_t>(geo::ordinate_count(g.dim));
  switch (g.type) {
    case geo::GeometryType::Point:
      // A point has no count in WKB; its length follows from the dimension in the code.
      for (double v : g.ordinates) put_be64(v, out);
      return;
    case geo::GeometryType::LineString:
      // Ordinates are stored flat, so the number of points is a quotient: LINESTRING Z (0 0 1,1 1
      // 2) has 6 ordinates, 3 per point, hence 2.
      put_be32(static_cast<std::uint32_t>(g.ordinates.size() / per), out);
      for (double v : g.ordinates) put_be64(v, out);
      return;
    case geo::GeometryType::Polygon:
      put_be32(static_cast<std::uint32_t>(g.children.size()), out);
      // Rings have no byte order or type code of their own, only a count and their points.
      for (const auto& ring : g.children) {
        put_be32(static_cast<std::uint32_t>(ring.ordinates.size() / per), out);
        for (double v : ring.ordinates) put_be64(v, out);
      }
      return;
    default:
      put_be32(static_cast<std::uint32_t>(g.children.size()), out);
      // Members are complete geometries with their own header. The SRID isn't passed on, so only
      // the outermost one carries it.
      for (const auto& member : g.children) big_endian_wkb(member, out);
      return;
  }
}

std::string wkt_of_wkb(const std::string& bytes) {
  geo::Geometry g;
  std::string failure;
  if (!geo::read_wkb(bytes, g, failure)) return "<bad wkb: " + failure + ">";
  std::string out;
  if (auto error = geo::write_wkt(g, out)) return "<render: " + error->text + ">";
  return out;
}

TEST(WkbReader, BigEndianOgcAndEwkbFormsReadLikeIso) {
  const char* cases[] = {
      "POINT ZM (1 2 3 4)", "LINESTRING Z (0 0 1,1 1 2)", "POLYGON M ((0 0 1,4 0 1,4 4 1,0 0 1),(1 1 0,2 1 0,2 2 0,1 1 0))",
      "MULTIPOINT((1 2),(3 4))", "MULTILINESTRING ZM ((0 0 0 0,1 1 1 1),EMPTY)", "MULTIPOLYGON(((0 0,1 0,1 1,0 0)),EMPTY)",
      "GEOMETRYCOLLECTION(POINT(1 2),GEOMETRYCOLLECTION(LINESTRING(0 0,1 1)),POLYGON EMPTY)", "POINT EMPTY"};
  for (const char* wkt : cases) {
    geo::Geometry g;
    ASSERT_TRUE(geo::read_wkt(wkt, g)) << wkt;
    std::string plain;
    big_endian_wkb(g, plain);
    EXPECT_EQ(wkt_of_wkb(plain), wkt);
    std::string with_srid;
    big_endian_wkb(g, with_srid, 4326);  // the SRID of EWKB is skipped, the text carries the row's
    EXPECT_EQ(wkt_of_wkb(with_srid), wkt);
  }
  // Each member may have its own byte order.
  geo::Geometry point;
  ASSERT_TRUE(geo::read_wkt("POINT(5 6)", point));
  // A little-endian collection header announcing two members, whose bytes the next two calls
  // append; the first of them is big-endian.
  std::string mixed("\x01\x07\x00\x00\x00\x02\x00\x00\x00", 9);
  big_endian_wkb(point, mixed);
  geo::write_wkb(point, mixed);
  EXPECT_EQ(wkt_of_wkb(mixed), "GEOMETRYCOLLECTION(POINT(5 6),POINT(5 6))");
}

TEST(WkbReader, UntrustedCountsAndShapesFail) {
  const auto iso = [](const char* wkt) {
    geo::Geometry g;
    EXPECT_TRUE(geo::read_wkt(wkt, g)) << wkt;
    std::string out;
    geo::write_wkb(g, out);
    return out;
  };
  const std::string polygon = iso("POLYGON((0 0,1 0,1 1,0 0))");
  const std::string multi_point = iso("MULTIPOINT((1 2))");
  // `what` labels a failed expectation, since the bytes themselves would be unreadable in a
  // message.
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"every proper prefix of a polygon", ""},
      {"a ring claiming 2^32-1 points", std::string("\x01\x03\x00\x00\x00\x01\x00\x00\x00\xff\xff\xff\xff", 13)},
      {"a collection claiming 2^32-1 members", std::string("\x01\x07\x00\x00\x00\xff\xff\xff\xff", 9)},
      {"a line string as a multi point member",
       std::string("\x01\x04\x00\x00\x00\x01\x00\x00\x00", 9) + iso("LINESTRING(0 0,1 1)")},
      {"type code 0", std::string("\x01\x00\x00\x00\x00", 5)},
      {"type code 4007", std::string("\x01\xa7\x0f\x00\x00", 5)},
      {"a trailing byte", multi_point + std::string(1, '\0')},
  };
  for (const auto& c : cases) {
    geo::Geometry g;
    // Fresh for every case, so a non-empty message can only come from this call.
    std::string failure;
    EXPECT_FALSE(geo::read_wkb(c.bytes, g, failure)) << c.what;
    EXPECT_FALSE(failure.empty()) << c.what;
  }
  // Stops short of the full size, since the complete polygon is valid. Cuts fall inside the
  // header, the counts and the ordinates alike.
  for (std::size_t cut = 0; cut < polygon.size(); ++cut) {
    geo::Geometry g;
    std::string failure;
    EXPECT_FALSE(geo::read_wkb(polygon.substr(0, cut), g, failure)) << cut;
  }
}

TEST(WktReader, AcceptsFreeFormAndRejectsMalformedText) {
  // Pairs of the text read and the text written back, which differ where the reader is more
  // lenient than the writer: letter case, spacing, a missing Z, bare multipoint members. A member
  // whose ordinates are all NaN comes back as EMPTY.
  const std::pair<const char*, const char*> accepted[] = {
      {"point(1 2)", "POINT(1 2)"},
      {"  LineString ( 0 0 , 1 1 )  ", "LINESTRING(0 0,1 1)"},
      {"POINT(1 2 3)", "POINT Z (1 2 3)"},  // no suffix: the first coordinate decides
      {"MULTIPOINT(1 2,3 4)", "MULTIPOINT((1 2),(3 4))"},
      {"POLYGON((0 0,1 0,1 1,0 0),())", "POLYGON((0 0,1 0,1 1,0 0),())"},
      {"POINT(-0 1e-7)", "POINT(-0 0.0000001)"},
      {"MULTIPOINT(+NaN +NaN,(1 2))", "MULTIPOINT(EMPTY,(1 2))"},
  };
  for (const auto& [text, written] : accepted) {
    geo::Geometry g;
    ASSERT_TRUE(geo::read_wkt(text, g)) << text;
    std::string out;
    ASSERT_FALSE(geo::write_wkt(g, out).has_value()) << text;
    EXPECT_EQ(out, written);
  }
  for (const char* text : {"POINT(1)", "POINT Z (1 2)", "LINESTRING(0 0,1 1 1)", "CIRCLE(1 2)", "POINT(1 2))",
                           "GEOMETRYCOLLECTION(POINT(1 2)", "POINT(1 2 3 4 5)", ""}) {
    geo::Geometry g;
    EXPECT_FALSE(geo::read_wkt(text, g)) << text;
  }
  std::string deep;
  // The parentheses balance, 100 opened and 100 closed around a valid point, so the nesting is
  // what must be refused.
  for (int i = 0; i < 100; ++i) deep += "GEOMETRYCOLLECTION(";
  deep += "POINT(1 2)" + std::string(100, ')');
  geo::Geometry g;
  EXPECT_FALSE(geo::read_wkt(deep, g));
}

}  // namespace
