#include <gtest/gtest.h>

#include "columnar/array/array_binary.h"
#include "columnar/array/array_nested.h"
#include "columnar/array/builder_binary.h"
#include "columnar/array/builder_primitive.h"
#include "columnar/testing/gtest_util.h"
#include "columnar/util/key_value_metadata.h"
#include "post_processor_support.h"
#include "reader/post_processor/geospatial/column_rewrite.h"
#include "reader/post_processor/geospatial/plan.h"
#include "reader/post_processor/geospatial/value_text.h"
#include "util/geo/wkb.h"
#include "util/geo/wkt.h"

namespace quorvantel_sql_kernel::reader::post_processor::geospatial {
namespace {

using testing::geo_struct;
using testing::untagged_geo_struct;

std::string wkb_of(const std::string& wkt) {
  util::geo::Geometry g;
  EXPECT_TRUE(util::geo::read_wkt(wkt, g)) << wkt;
  std::string out;
  util::geo::write_wkb(g, out);
  return out;
}

// Rows of (srid, wkt); a null wkt makes a null struct row, "<nullwkb>" a valid row with a null wkb.
ArrayPtr native(const DataTypePtr& type, const std::vector<std::pair<int, std::optional<std::string>>>& rows) {
  columnar::Int32Builder srids;
  columnar::BinaryBuilder wkbs;
  std::vector<bool> valid;
  for (const auto& [srid, wkt] : rows) {
    (void)srids.Append(srid);
    if (wkt && *wkt == "<nullwkb>") {
      (void)wkbs.AppendNull();
    } else {
      (void)wkbs.Append(wkt ? wkb_of(*wkt) : std::string());
    }
    valid.push_back(wkt.has_value());
  }
  columnar::BooleanBuilder validity;
  for (bool v : valid) (void)validity.Append(v);
  auto bits = (*validity.Finish())->data()->buffers[1];
  return *columnar::StructArray::Make({*srids.Finish(), *wkbs.Finish()}, type->fields(), bits);
}

std::vector<std::string> texts(const columnar::Array& array) {
  const auto& strings = dynamic_cast<const columnar::StringArray&>(array);
  std::vector<std::string> out;
  for (int64_t i = 0; i < strings.length(); ++i) out.push_back(strings.IsNull(i) ? "<null>" : strings.GetString(i));
  return out;
}

TEST(GeoTag, ParsesAndRejectsMalformedTags) {
  EXPECT_FALSE(*parse_geo_tag(*untagged_geo_struct()));
  auto tag = *parse_geo_tag(*geo_struct("geography", "-1"));
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->kind, GeoKind::Geography);
  EXPECT_EQ(tag->srid, -1);
  const auto failure = [](std::vector<std::string> keys, std::vector<std::string> values) {
    auto type = columnar::struct_({columnar::field("srid", columnar::int32(), false),
                                   columnar::field("wkb", columnar::binary(), false,
                                                   columnar::key_value_metadata(keys, values))});
    auto parsed = parse_geo_tag(*type);
    return parsed ? std::string("<ok>") : parsed.error().message;
  };
  EXPECT_EQ(failure({"geometry", "geography", "srid"}, {"true", "true", "0"}),
            "malformed geospatial Arrow tag: expected exactly one of geometry=true or geography=true");
  EXPECT_EQ(failure({"geometry", "srid"}, {"TRUE", "0"}),
            "malformed geospatial Arrow tag: expected exactly one of geometry=true or geography=true");
  EXPECT_EQ(failure({"geometry"}, {"true"}), "malformed geospatial Arrow tag: missing type-level srid");
  EXPECT_EQ(failure({"geometry", "srid"}, {"true", "4326 "}),
            "malformed geospatial Arrow tag: invalid type-level srid: invalid digit found in string");
}

TEST(GeoPlan, LeafDecisions) {
  auto logical = columnar::field("g", geo_struct("geometry", "4326"));
  auto text = columnar::field("g", columnar::utf8());
  auto on = **plan(*text, logical.get(), true);
  EXPECT_TRUE(on.needs_rewrite);
  EXPECT_TRUE(on.output_type->Equals(*logical->type(), true));
  auto off = **plan(*text, logical.get(), false);
  EXPECT_FALSE(off.needs_rewrite);
  EXPECT_TRUE(off.geo_leaf);

  auto wrong = columnar::field("g", geo_struct("geometry", "4326"));
  auto declared = columnar::field("g", geo_struct("geography", "4326"));
  auto mismatch = plan(*wrong, declared.get(), true);
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().message,
            "geospatial value 'g' is declared GEOGRAPHY(4326) but its attachment is tagged GEOMETRY(4326)");

  auto no_manifest = **plan(*columnar::field("g", geo_struct("geometry", "0")), nullptr, true);
  EXPECT_FALSE(no_manifest.needs_rewrite);
  EXPECT_TRUE(no_manifest.geo_leaf);

  auto list = columnar::field("l", columnar::list(columnar::field("element", geo_struct("geometry", "0"))));
  auto list_plan = **plan(*list, nullptr, false);
  EXPECT_TRUE(list_plan.needs_rewrite);
  EXPECT_FALSE(list_plan.geo_leaf);
  EXPECT_EQ(list_plan.output_type->field(0)->type()->id(), columnar::Type::STRING);
  EXPECT_EQ(list_plan.output_type->field(0)->name(), "element");

  auto dict = columnar::field("d", columnar::dictionary(columnar::int32(), geo_struct("geometry", "0")));
  auto dict_plan = plan(*dict, nullptr, true);
  ASSERT_FALSE(dict_plan.has_value());
  EXPECT_EQ(dict_plan.error().kind, kernel_error::ErrorKind::InvalidArgument);

  EXPECT_FALSE(*plan(*columnar::field("a", columnar::int32()), columnar::field("a", columnar::utf8()).get(), true));
}

TEST(NativeToText, EwktTextsNullsAndFaults) {
  auto type = geo_struct("geometry", "0");
  auto array = native(type, {{0, "POINT(1 2)"}, {4326, "POINT(1 2)"}, {-1, "POINT(1 2)"}, {0, "POINT EMPTY"},
                             {0, "POINT Z EMPTY"}, {0, std::nullopt}, {0, "MULTIPOLYGON(EMPTY,((0 0,1 0,1 1,0 0)))"}});
  auto out = native_to_text(array, "g", nullptr);
  ASSERT_TRUE(out.has_value()) << out.error().message;
  EXPECT_EQ(texts(**out), (std::vector<std::string>{"POINT(1 2)", "SRID=4326;POINT(1 2)", "SRID=-1;POINT(1 2)",
                                                      "POINT EMPTY", "POINT Z EMPTY", "<null>",
                                                      "MULTIPOLYGON(EMPTY,((0 0,1 0,1 1,0 0)))"}));

  auto null_child = native_to_text(native(type, {{0, "POINT(1 2)"}, {0, "<nullwkb>"}}), "g", nullptr);
  ASSERT_FALSE(null_child.has_value());
  EXPECT_EQ(null_child.error().message,
            "geospatial value 'g' has malformed native Arrow data: row 1 has a null child under a non-null struct");
}

TEST(TextToNative, PrefixesDefaultsAndRowFailures) {
  const auto convert = [](const std::string& target_srid, const char* kind, const std::string& json) {
    auto target = geo_struct(kind, target_srid.c_str());
    auto tag = **parse_geo_tag(*target);
    return text_to_native(columnar::testing::ArrayFromJSON(columnar::utf8(), json), target, tag, "g", nullptr);
  };
  auto ok = convert("-1", "geography", R"j(["  srid=3857;POINT(1 2) ", "POINT(1 2)", null, "MULTIPOINT(EMPTY,(1 2))"])j");
  ASSERT_TRUE(ok.has_value()) << ok.error().message;
  const auto& structs = dynamic_cast<const columnar::StructArray&>(**ok);
  const auto& srids = dynamic_cast<const columnar::Int32Array&>(*structs.field(0));
  EXPECT_EQ(srids.Value(0), 3857);
  EXPECT_EQ(srids.Value(1), 4326);
  EXPECT_TRUE(structs.IsNull(2));
  auto back = native_to_text(*ok, "g", nullptr);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(texts(**back)[3], "SRID=4326;MULTIPOINT(EMPTY,(1 2))");

  const std::pair<const char*, const char*> failures[] = {
      {R"j(["SRID=4326POINT(1 2)"])j", "has invalid EWKT: SRID prefix is missing ';'"},
      {R"j(["SRID=abc;POINT(1 2)"])j", "has invalid EWKT: invalid SRID: invalid digit found in string"},
      {R"j(["SRID=4326;"])j", "has invalid EWKT: WKT body is empty"},
      {R"j(["   "])j", "has invalid EWKT: value is empty"},
      {R"j(["POINT(1 2) x"])j", "contains invalid WKT or trailing input"},
      {R"j(["POINT"])j", "contains invalid WKT or trailing input"},
      {R"j(["POINT(1 a)"])j", "contains invalid WKT"},
  };
  for (const auto& [json, text] : failures) {
    auto failed = convert("0", "geometry", json);
    ASSERT_FALSE(failed.has_value()) << json;
    EXPECT_EQ(failed.error().message, std::string("geospatial value 'g' row 0 has malformed text data: ") + text);
  }
  EXPECT_TRUE(check_wkt_shape("point z empty"));
}

TEST(RewriteColumn, ListsAreRebuiltAndMaskedRowsSkipped) {
  auto element = columnar::field("element", geo_struct("geometry", "0"));
  auto values = native(element->type(), {{0, "POINT(1 2)"}, {0, "<nullwkb>"}, {0, "POINT(3 4)"}});
  // Row 0 = [values 0], row 1 = null list over the value with the null wkb, row 2 = [values 2].
  auto offsets = columnar::testing::ArrayFromJSON(columnar::int32(), "[0,1,2,3]");
  columnar::BooleanBuilder validity;
  for (bool v : {true, false, true}) (void)validity.Append(v);
  auto list = std::make_shared<columnar::ListArray>(columnar::list(element), 3, offsets->data()->buffers[1], values,
                                                    (*validity.Finish())->data()->buffers[1]);
  auto planned = **plan(*columnar::field("l", list->type()), nullptr, false);
  auto out = rewrite_column(list, planned.output_type, "l");
  ASSERT_TRUE(out.has_value()) << out.error().message;
  const auto& rebuilt = dynamic_cast<const columnar::ListArray&>(**out);
  EXPECT_EQ(texts(*rebuilt.values()), (std::vector<std::string>{"POINT(1 2)", "", "POINT(3 4)"}));
  EXPECT_TRUE(rebuilt.IsNull(1));
}

TEST(RewriteColumn, StructChildNamesAndSizeMismatch) {
  auto type = columnar::struct_({columnar::field("a", columnar::int64()), columnar::field("g", geo_struct("geometry", "0"))});
  auto a = columnar::testing::ArrayFromJSON(columnar::int64(), "[1]");
  auto g = native(type->field(1)->type(), {{0, "<nullwkb>"}});
  auto array = *columnar::StructArray::Make({a, g}, type->fields());
  auto planned = **plan(*columnar::field("p", type), nullptr, false);
  auto failed = rewrite_column(array, planned.output_type, "p");
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().message.find("geospatial value 'p.g'"), std::string::npos);

  auto fixed = columnar::testing::ArrayFromJSON(columnar::fixed_size_list(columnar::int32(), 3), "[[1,2,3]]");
  auto mismatch = rewrite_column(fixed, columnar::fixed_size_list(columnar::int32(), 2), "f");
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_NE(mismatch.error().message.find("geospatial rewrite for 'f' cannot map Arrow type"), std::string::npos);
}

TEST(PostProcessorGeo, GeospatialListAsJsonWhenSwitchOff) {
  auto element = columnar::field("element", geo_struct("geometry", "0"));
  auto values = native(element->type(), {{0, "POINT(1 2)"}, {4326, "LINESTRING(0 0,1 1)"}});
  auto offsets = columnar::testing::ArrayFromJSON(columnar::int32(), "[0,2]");
  auto list = std::make_shared<columnar::ListArray>(columnar::list(element), 1, offsets->data()->buffers[1], values);
  auto schema = columnar::schema({columnar::field("l", list->type())});
  auto batch = *columnar::RecordBatch::Make(schema, 1, {list});
  auto wrapped = testing::wrap_batch(batch, {true, false, false});
  ASSERT_TRUE(wrapped.first.has_value()) << wrapped.first.error().message;
  EXPECT_EQ(texts(*(*wrapped.first)->column(0)),
            (std::vector<std::string>{R"j(["POINT(1 2)","SRID=4326;LINESTRING(0 0,1 1)"])j"}));
}

}  // namespace
}  // namespace quorvantel_sql_kernel::reader::post_processor::geospatial
