#include <gtest/gtest.h>

#include "util/geo/wkb.h"
#include "util/geo/wkt.h"

namespace geo = quorvantel_sql_kernel::util::geo;

namespace {

std::string round_trip(const std::string& wkt) {
  geo::Geometry parsed;
  if (!geo::read_wkt(wkt, parsed)) return "<unreadable>";
  std::string bytes;
  geo::write_wkb(parsed, bytes);
  EXPECT_EQ(bytes.size(), geo::wkb_size(parsed));
  geo::Geometry decoded;
  std::string failure;
  if (!geo::read_wkb(bytes, decoded, failure)) return "<bad wkb: " + failure + ">";
  std::string out;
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
  for (const char* wkt : cases) EXPECT_EQ(round_trip(wkt), wkt);
}

TEST(WktWriter, Ordinates) {
  std::string out;
  for (double v : {0.1, 1e21, -0.0, 1.0, 1e-7}) {
    geo::append_ordinate(v, out);
    out += "|";
  }
  EXPECT_EQ(out, "0.1|1000000000000000000000|-0|1|0.0000001|");
}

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
  EXPECT_FALSE(geo::read_wkb(huge, g, failure));
  EXPECT_FALSE(geo::read_wkb(std::string("\x02\x01\x00\x00\x00", 5), g, failure));  // bad byte order
  EXPECT_FALSE(geo::read_wkb(std::string("\x01\x09\x00\x00\x00", 5), g, failure));  // bad type
  EXPECT_FALSE(geo::read_wkb(std::string(), g, failure));
  // Collections nested beyond the cap.
  std::string deep;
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

}  // namespace
