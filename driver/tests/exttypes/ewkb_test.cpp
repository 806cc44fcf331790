// Geometry and geography columns as EWKB: both byte orders, Z/M/ZM, multi and collection
// geometries, and malformed WKB refused with a clear error.
#include <optional>
#include <vector>

#include "columnar/array/builder_binary.h"
#include "columnar/array/builder_nested.h"
#include "columnar/array/builder_primitive.h"
#include "columnar/util/key_value_metadata.h"
#include "exttypes_fixture.h"
#include "result_set/geometry/wkb_to_ewkb.h"

namespace quorvantel::odbc {
namespace {

using Bytes = std::vector<uint8_t>;
using exttypes_fixture::ExpectDriverError;

// One row's two children. An empty optional makes that child null inside a struct that is not
// null, which the driver refuses, unlike a null struct, which is an ordinary NULL.
struct GeoValue {
  std::optional<int32_t> srid;
  std::optional<Bytes> wkb;
};

// A tagged struct<srid, wkb> column; std::nullopt rows are null structs.
std::shared_ptr<columnar::Array> GeoColumn(const std::vector<std::optional<GeoValue>>& rows,
                                           const char* tag = "geometry") {
  // The tag sits on the wkb field, not on the struct. The srid entry here is fixed at 4326, while
  // the rows carry their own values in the srid child.
  auto metadata = std::make_shared<columnar::KeyValueMetadata>();
  metadata->Append(tag, "true");
  metadata->Append("srid", "4326");
  auto type = columnar::struct_({columnar::field("srid", columnar::int32(), false),
                                 columnar::field("wkb", columnar::binary(), false, metadata)});
  auto srids = std::make_shared<columnar::NumericBuilder<columnar::Int32Type>>();
  auto wkbs = std::make_shared<columnar::BinaryBuilder>();
  columnar::StructBuilder builder(type, columnar::default_memory_pool(), {srids, wkbs});
  for (const auto& row : rows) {
    EXPECT_TRUE(builder.Append(row.has_value()).ok());
    // A null struct still appends a placeholder to both children, because the struct builder needs
    // its children to be as long as itself.
    GeoValue value = row.value_or(GeoValue{0, Bytes{}});
    EXPECT_TRUE((value.srid ? srids->Append(*value.srid) : srids->AppendNull()).ok());
    EXPECT_TRUE((value.wkb ? wkbs->Append(value.wkb->data(), static_cast<int64_t>(value.wkb->size()))
                           : wkbs->AppendNull())
                    .ok());
  }
  std::shared_ptr<columnar::Array> out;
  EXPECT_TRUE(builder.Finish(&out).ok());
  return out;
}

// Takes the bytes from the low end for little-endian and from the high end otherwise. 4326 is
// 0x10E6, which gives E6 10 00 00 or 00 00 10 E6.
void Put32(Bytes& out, uint32_t value, bool little) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (little ? 8 * i : 8 * (3 - i))));
}

// Header plus `ordinates` doubles whose bytes are 0x10, 0x11, ... so copying is visible.
Bytes Point(bool little, uint32_t code, int ordinates) {
  Bytes out{static_cast<uint8_t>(little ? 1 : 0)};
  Put32(out, code, little);
  for (int i = 0; i < ordinates * 8; ++i) out.push_back(static_cast<uint8_t>(0x10 + i));
  return out;
}

// Writes the 9-byte header of order, type and count, then the members with their own headers,
// whose byte order may differ. Without members it also serves as an empty LineString when the code
// is 2.
Bytes Collection(bool little, uint32_t code, const std::vector<Bytes>& members) {
  Bytes out{static_cast<uint8_t>(little ? 1 : 0)};
  Put32(out, code, little);
  Put32(out, static_cast<uint32_t>(members.size()), little);
  for (const auto& member : members) out.insert(out.end(), member.begin(), member.end());
  return out;
}

// Converts one whole geometry and checks that the input was used up to its last byte. The cursor
// borrows the input bytes and collects the result in out.
Bytes Ewkb(const Bytes& wkb, int32_t srid) {
  WkbCursor cursor;
  cursor.data = wkb.data();
  cursor.length = wkb.size();
  ConvertWkbToEwkb(cursor, true, srid, 0);
  EXPECT_EQ(cursor.position, wkb.size());
  return cursor.out;
}

TEST(EwkbTest, PointsInBothByteOrdersGetTheSridHeader) {
  // A two-ordinate point takes 1 + 4 + 16 = 21 bytes; the SRID adds four, giving 25.
  const Bytes input = Point(true, 1, 2);
  Bytes little = Ewkb(input, 4326);
  ASSERT_EQ(little.size(), 25u);
  // The order byte, the type word 0x20000001 with the SRID flag set, then 4326, both in
  // little-endian order.
  EXPECT_EQ(Bytes(little.begin(), little.begin() + 9), (Bytes{0x01, 0x01, 0x00, 0x00, 0x20, 0xE6, 0x10, 0x00, 0x00}));
  // The ordinates begin at byte 5 of the input and at byte 9 of the output, and are copied
  // unchanged.
  EXPECT_EQ(Bytes(little.begin() + 9, little.end()), Bytes(input.begin() + 5, input.end()));
  Bytes big = Ewkb(Point(false, 1, 2), 4326);
  EXPECT_EQ(Bytes(big.begin(), big.begin() + 9), (Bytes{0x00, 0x20, 0x00, 0x00, 0x01, 0x00, 0x00, 0x10, 0xE6}));
  // SRID 0 still carries the flag and the four bytes.
  EXPECT_EQ(Ewkb(Point(true, 1, 2), 0).size(), 25u);
}

TEST(EwkbTest, DimensionsBecomeFlags) {
  struct Case {
    uint32_t code;
    int ordinates;
    uint32_t word;
  };
  // The thousands of the WKB code become high bits: 1001 is Z, so 0x80000000 | 0x20000000 | 1 =
  // 0xA0000001. M uses 0x40000000, and 3001 sets both.
  for (const Case& c : {Case{1001, 3, 0xA0000001u}, Case{2001, 3, 0x60000001u}, Case{3001, 4, 0xE0000001u},
                        Case{1002, 3, 0xA0000002u}}) {
    Bytes wkb = c.code == 1002 ? Bytes{} : Point(true, c.code, c.ordinates);
    if (c.code == 1002) {  // a LineString Z of two points
      wkb = {1};
      Put32(wkb, 1002, true);
      Put32(wkb, 2, true);
      wkb.resize(wkb.size() + 2 * 3 * 8, 0x42);
    }
    Bytes ewkb = Ewkb(wkb, 4326);
    EXPECT_EQ(ewkb.size(), wkb.size() + 4) << c.code;
    // The top byte is widened before the shift, since moving 0xA0 up by 24 bits does not fit a
    // signed int.
    uint32_t word = ewkb[1] | (ewkb[2] << 8) | (ewkb[3] << 16) | (uint32_t{ewkb[4]} << 24);
    EXPECT_EQ(word, c.word) << c.code;
  }
}

TEST(EwkbTest, MembersKeepTheirByteOrderWithoutSrid) {
  // A little-endian MultiPoint holding one big-endian and one little-endian point.
  Bytes wkb = Collection(true, 4, {Point(false, 1, 2), Point(true, 1, 2)});
  Bytes ewkb = Ewkb(wkb, 3857);
  // Four bytes are added for the whole geometry, not for each member.
  ASSERT_EQ(ewkb.size(), wkb.size() + 4);
  // Order byte, type word, SRID and member count: 13 bytes come before the first member.
  const size_t first_member = 1 + 4 + 4 + 4;
  EXPECT_EQ(Bytes(ewkb.begin() + first_member, ewkb.begin() + first_member + 5), (Bytes{0x00, 0, 0, 0, 0x01}));
  // A member keeps its plain 21 bytes, as it gets no SRID of its own; its type word must therefore
  // lack the 0x20 flag.
  const size_t second_member = first_member + 21;
  EXPECT_EQ(Bytes(ewkb.begin() + second_member, ewkb.begin() + second_member + 5), (Bytes{0x01, 0x01, 0, 0, 0}));
  // A collection of a point, a polygon and a nested (empty) collection converts; so does an empty one.
  Bytes polygon{1};
  // A polygon with one ring of four points, 16 bytes a point.
  Put32(polygon, 3, true);
  Put32(polygon, 1, true);
  Put32(polygon, 4, true);
  polygon.resize(polygon.size() + 4 * 16, 0x07);
  Bytes nested = Collection(false, 7, {Point(true, 1, 2), polygon, Collection(true, 7, {})});
  EXPECT_EQ(Ewkb(nested, 1).size(), nested.size() + 4);
  EXPECT_EQ(Ewkb(Collection(true, 7, {}), 1).size(), 13u);
}

TEST(EwkbTest, NestingIsCappedAt256) {
  Bytes deepest = Collection(true, 7, {});
  // The outermost collection is depth 0, so 256 wrappings put the empty one at depth 256, the last
  // depth accepted. One more wrapping must fail.
  for (int depth = 0; depth < 256; ++depth) deepest = Collection(true, 7, {deepest});
  EXPECT_EQ(Ewkb(deepest, 1).size(), deepest.size() + 4);  // members down to depth 256
  Bytes too_deep = Collection(true, 7, {deepest});
  ExpectDriverError([&] { Ewkb(too_deep, 1); }, "HY000", "Malformed GEOMETRY / GEOGRAPHY WKB: geometry nesting is too deep");
}

TEST(EwkbTest, MalformedWkbIsRefused) {
  Bytes line{1};
  Put32(line, 2, true);
  // 0xFFFFFFFF points of 16 bytes need 0xFFFFFFFF0 bytes, far more than the 16 that follow.
  Put32(line, 0xFFFFFFFFu, true);  // a count whose byte size overflows 32 bits
  line.resize(line.size() + 16, 0);
  Bytes huge_rings{1};
  Put32(huge_rings, 3, true);
  // No ring follows this count, so the failure comes from reading the first ring's point count.
  Put32(huge_rings, 0x7FFFFFFFu, true);
  Bytes trailing = Point(true, 1, 2);
  trailing.push_back(0);
  Bytes short_point = Point(true, 1, 2);
  short_point.pop_back();
  struct Case {
    Bytes wkb;
    const char* message;
  };
  // Input that already has the SRID flag is refused, as plain WKB is expected. The two code 6 rows
  // differ in the member: the first is a LineString cut off before its count, which fails as
  // truncated, while the second is a complete empty LineString, so the wrong member type is what
  // gets reported.
  const std::vector<Case> cases = {
      {Bytes{1, 1, 0, 0}, "truncated header"},
      {Bytes{2, 1, 0, 0, 0}, "invalid byte order"},
      {Point(true, 0x20000001u, 2), "unexpected EWKB type flags"},
      {Point(true, 8, 2), "unsupported geometry type"},
      {short_point, "truncated payload"},
      {line, "truncated payload"},
      {huge_rings, "truncated uint32"},
      {Collection(true, 6, {Point(true, 2, 0)}), "truncated uint32"},
      {Collection(true, 6, {Collection(true, 2, {})}), "invalid child geometry type"},
      {trailing, "trailing bytes"},
  };
  for (const auto& c : cases) {
    auto column = GeoColumn({GeoValue{4326, c.wkb}});
    // The error comes from creating the accessor, before a cell is read, so bad bytes in a column
    // stop it at once.
    ExpectDriverError([&] { CreateAccessor(column, SQL_C_BINARY); }, "HY000",
                      std::string("Malformed GEOMETRY / GEOGRAPHY WKB: ") + c.message);
  }
}

TEST(EwkbTest, ColumnsServeBinaryAndHexTextWithNulls) {
  for (const char* tag : {"geometry", "geography"}) {
    auto column = GeoColumn({GeoValue{4326, Point(true, 1, 2)}, std::nullopt}, tag);
    auto accessor = CreateAccessor(column, SQL_C_BINARY);
    uint8_t buffer[2][64];
    int64_t indicators[2];
    int64_t offset = 0;
    core::ColumnBinding binding{buffer, indicators, 64, core::CDataType_BINARY, 0, 0};
    auto diagnostics = exttypes_fixture::MakeDiagnostics();
    accessor->GetColumnarData(&binding, 0, 2, offset, false, diagnostics, nullptr);
    EXPECT_EQ(indicators[0], 25);
    EXPECT_EQ(Bytes(buffer[0], buffer[0] + 25), Ewkb(Point(true, 1, 2), 4326));
    EXPECT_EQ(indicators[1], SQL_NULL_DATA);
    // The text form writes two hex digits a byte, so 18 characters cover the 9-byte header.
    EXPECT_EQ(exttypes_fixture::CharCell(column, 0).substr(0, 18), "0101000020E6100000");
  }
  ExpectDriverError([&] { CreateAccessor(GeoColumn({GeoValue{std::nullopt, Point(true, 1, 2)}}), SQL_C_BINARY); },
                    "HY000", "GEOMETRY / GEOGRAPHY value at row 0 has a null srid or wkb child");
}

TEST(EwkbTest, SlicedColumnsConvertTheirOwnRows) {
  // A batch column that starts inside its buffers: each row keeps its own SRID and WKB, and row
  // numbers in errors count from the slice.
  auto column = GeoColumn({GeoValue{1, Point(true, 1, 2)}, std::nullopt, GeoValue{3857, Point(false, 1001, 3)},
                           GeoValue{std::nullopt, Point(true, 1, 2)}});
  // Keeps rows 1 and 2 of the column. Row 3 has a null srid, and creating the accessor succeeds
  // because that row lies outside the slice.
  auto sliced = column->Slice(1, 2);
  auto accessor = CreateAccessor(sliced, SQL_C_BINARY);
  uint8_t buffer[2][64];
  int64_t indicators[2];
  int64_t offset = 0;
  core::ColumnBinding binding{buffer, indicators, 64, core::CDataType_BINARY, 0, 0};
  auto diagnostics = exttypes_fixture::MakeDiagnostics();
  accessor->GetColumnarData(&binding, 0, 2, offset, false, diagnostics, nullptr);
  EXPECT_EQ(indicators[0], SQL_NULL_DATA);
  // A Z point takes 5 + 24 = 29 bytes, and the SRID makes 33. The check is fatal because the next
  // line reads that many bytes.
  ASSERT_EQ(indicators[1], 33);
  EXPECT_EQ(Bytes(buffer[1], buffer[1] + 33), Ewkb(Point(false, 1001, 3), 3857));
  // This slice starts at row 2, so the bad row 3 of the column is reported as row 1.
  ExpectDriverError([&] { CreateAccessor(column->Slice(2, 2), SQL_C_BINARY); }, "HY000",
                    "GEOMETRY / GEOGRAPHY value at row 1 has a null srid or wkb child");
}

}  // namespace
}  // namespace quorvantel::odbc
