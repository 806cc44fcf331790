/*
 * Checks the conversion of geospatial columns between a native struct of srid and WKB and EWKT
 * text. The tag sits in metadata on the wkb child: parse_geo_tag reads kind and srid from it, plan
 * weighs the attachment type against an optional logical field, and the output type it picks is
 * handed to rewrite_column together with the array. The tests also call the leaf conversions
 * native_to_text and text_to_native directly, and wrap_batch runs whole batches through the post
 * processor. Many expectations compare complete error messages, so a change of wording, row number
 * or column path in the converters shows up here.
 */
#include <gtest/gtest.h>

#include "columnar/array/array_binary.h"
#include "columnar/array/array_nested.h"
#include "columnar/array/builder_binary.h"
#include "columnar/array/builder_primitive.h"
#include "columnar/buffer.h"
#include "columnar/testing/gtest_util.h"
#include "columnar/util/bit_util.h"
#include "columnar/util/key_value_metadata.h"
#include "post_processor_support.h"
#include "reader/post_processor/geospatial/geometry_columns.h"
#include "reader/post_processor/geospatial/plan.h"
#include "reader/post_processor/geospatial/geometry_text.h"
#include "util/geo/wkb.h"
#include "util/geo/wkt.h"

namespace quorvantel_sql_kernel::reader::post_processor::geospatial {
namespace {

using testing::geo_struct;
using testing::untagged_geo_struct;

// Makes WKB with the project's own WKT reader and WKB writer, so expected bytes follow the writer
// rather than a fixed literal. The check is an EXPECT because gtest's ASSERT macros return without
// a value and cannot be used in a function that returns a string.
std::string wkb_of(const std::string& wkt) {
  util::geo::Geometry g;
  EXPECT_TRUE(util::geo::read_wkt(wkt, g)) << wkt;
  std::string out;
  util::geo::write_wkb(g, out);
  return out;
}

// Rows of (srid, wkt); a null wkt makes a null struct row, "<nullwkb>" a valid row with a null wkb.
ArrayPtr native(const DataTypePtr& type, const std::vector<std::pair<int, std::optional<std::string>>>& rows) {
  // Children are built side by side, one srid and one wkb entry per row, so that both have the
  // length of the struct, null rows included.
  columnar::Int32Builder srids;
  columnar::BinaryBuilder wkbs;
  std::vector<bool> valid;
  for (const auto& [srid, wkt] : rows) {
    (void)srids.Append(srid);
    // The two kinds of null go to different places. "<nullwkb>" puts a null in the child under a
    // valid struct row, while a missing wkt stores an empty non-null value and leaves it to the
    // struct bitmap to mark the row null.
    if (wkt && *wkt == "<nullwkb>") {
      (void)wkbs.AppendNull();
    } else {
      (void)wkbs.Append(wkt ? wkb_of(*wkt) : std::string());
    }
    // has_value is true for "<nullwkb>" too, which is what keeps that row valid at the struct
    // level.
    valid.push_back(wkt.has_value());
  }
  // A boolean array packs its values one bit per row, the same layout as a validity bitmap.
  // buffers[1] holds those values and can serve directly as the struct's bitmap; buffers[0] would
  // be the validity of the boolean array itself.
  columnar::BooleanBuilder validity;
  for (bool v : valid) (void)validity.Append(v);
  auto bits = (*validity.Finish())->data()->buffers[1];
  // Passing type->fields() rather than bare names carries the metadata on the wkb field into the
  // array's type, so a tagged type stays tagged.
  return *columnar::StructArray::Make({*srids.Finish(), *wkbs.Finish()}, type->fields(), bits);
}

// The reference cast throws std::bad_cast for anything but a StringArray, so using this helper
// also checks the output type. Nulls become "<null>" and empty strings stay "", which lets tests
// tell a null row from a placeholder for a skipped value.
std::vector<std::string> texts(const columnar::Array& array) {
  const auto& strings = dynamic_cast<const columnar::StringArray&>(array);
  std::vector<std::string> out;
  for (int64_t i = 0; i < strings.length(); ++i) out.push_back(strings.IsNull(i) ? "<null>" : strings.GetString(i));
  return out;
}

TEST(GeoTag, ParsesAndRejectsMalformedTags) {
  // The single dereference unwraps the Result and leaves the optional: a struct without a tag is a
  // success with nothing in it, not an error.
  EXPECT_FALSE(*parse_geo_tag(*untagged_geo_struct()));
  auto tag = *parse_geo_tag(*geo_struct("geography", "-1"));
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->kind, GeoKind::Geography);
  EXPECT_EQ(tag->srid, -1);
  // Puts the metadata on the wkb child, where the tag is looked for, and returns the error text.
  // keys and values pair up by position.
  const auto failure = [](std::vector<std::string> keys, std::vector<std::string> values) {
    auto type = columnar::struct_({columnar::field("srid", columnar::int32(), false),
                                   columnar::field("wkb", columnar::binary(), false,
                                                   columnar::key_value_metadata(keys, values))});
    auto parsed = parse_geo_tag(*type);
    return parsed ? std::string("<ok>") : parsed.error().message;
  };
  // Two kinds at once are as malformed as none. The next case reaches the same message because the
  // value is compared by case: "TRUE" does not count as true.
  EXPECT_EQ(failure({"geometry", "geography", "srid"}, {"true", "true", "0"}),
            "malformed geospatial Arrow tag: expected exactly one of geometry=true or geography=true");
  EXPECT_EQ(failure({"geometry", "srid"}, {"TRUE", "0"}),
            "malformed geospatial Arrow tag: expected exactly one of geometry=true or geography=true");
  EXPECT_EQ(failure({"geometry"}, {"true"}), "malformed geospatial Arrow tag: missing type-level srid");
  // The trailing blank in "4326 " is rejected, not trimmed, unlike the blanks around the srid of
  // an EWKT prefix.
  EXPECT_EQ(failure({"geometry", "srid"}, {"true", "4326 "}),
            "malformed geospatial Arrow tag: invalid type-level srid: invalid digit found in string");
}

// The last argument of plan is the geospatial switch. With it on, a text attachment for a tagged
// logical type must become the native struct; with it off the text is already in its final form,
// so no rewrite is needed, yet the column is still reported as a geo leaf.
TEST(GeoPlan, LeafDecisions) {
  auto logical = columnar::field("g", geo_struct("geometry", "4326"));
  auto text = columnar::field("g", columnar::utf8());
  auto on = **plan(*text, logical.get(), true);
  EXPECT_TRUE(on.needs_rewrite);
  EXPECT_TRUE(on.output_type->Equals(*logical->type(), true));
  auto off = **plan(*text, logical.get(), false);
  EXPECT_FALSE(off.needs_rewrite);
  EXPECT_TRUE(off.geo_leaf);

  // Both sides carry srid 4326, so the kind alone causes the mismatch.
  auto wrong = columnar::field("g", geo_struct("geometry", "4326"));
  auto declared = columnar::field("g", geo_struct("geography", "4326"));
  auto mismatch = plan(*wrong, declared.get(), true);
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().message,
            "geospatial value 'g' is declared GEOGRAPHY(4326) but its attachment is tagged GEOMETRY(4326)");

  // Without a logical field the attachment's own tag decides. It is native already and the switch
  // is on, so the plan has nothing to rewrite.
  auto no_manifest = **plan(*columnar::field("g", geo_struct("geometry", "0")), nullptr, true);
  EXPECT_FALSE(no_manifest.needs_rewrite);
  EXPECT_TRUE(no_manifest.geo_leaf);

  // A container is rewritten because of its child: the tagged element turns into a string when the
  // switch is off. geo_leaf stays false since the column itself is a list, and the element keeps
  // its field name.
  auto list = columnar::field("l", columnar::list(columnar::field("element", geo_struct("geometry", "0"))));
  auto list_plan = **plan(*list, nullptr, false);
  EXPECT_TRUE(list_plan.needs_rewrite);
  EXPECT_FALSE(list_plan.geo_leaf);
  EXPECT_EQ(list_plan.output_type->field(0)->type()->id(), columnar::Type::STRING);
  EXPECT_EQ(list_plan.output_type->field(0)->name(), "element");

  // Dictionary-encoded geometry is refused even with the switch on, where a plain native struct
  // would need no rewrite.
  auto dict = columnar::field("d", columnar::dictionary(columnar::int32(), geo_struct("geometry", "0")));
  auto dict_plan = plan(*dict, nullptr, true);
  ASSERT_FALSE(dict_plan.has_value());
  EXPECT_EQ(dict_plan.error().kind, kernel_error::ErrorKind::InvalidArgument);

  // int32 against utf8 yields a success without a plan: a type difference that involves no tag is
  // not reported here.
  EXPECT_FALSE(*plan(*columnar::field("a", columnar::int32()), columnar::field("a", columnar::utf8()).get(), true));
}

TEST(NativeToText, EwktTextsNullsAndFaults) {
  auto type = geo_struct("geometry", "0");
  // Srid 0 is written without a prefix, while other values, negative ones included, get "SRID=n;".
  // So {4326, "POINT(1 2)"} reads "SRID=4326;POINT(1 2)" and {0, "POINT(1 2)"} stays bare.
  auto array = native(type, {{0, "POINT(1 2)"}, {4326, "POINT(1 2)"}, {-1, "POINT(1 2)"}, {0, "POINT EMPTY"},
                             {0, "POINT Z EMPTY"}, {0, std::nullopt}, {0, "MULTIPOLYGON(EMPTY,((0 0,1 0,1 1,0 0)))"}});
  auto out = native_to_text(array, "g", nullptr);
  ASSERT_TRUE(out.has_value()) << out.error().message;
  EXPECT_EQ(texts(**out), (std::vector<std::string>{"POINT(1 2)", "SRID=4326;POINT(1 2)", "SRID=-1;POINT(1 2)",
                                                      "POINT EMPTY", "POINT Z EMPTY", "<null>",
                                                      "MULTIPOLYGON(EMPTY,((0 0,1 0,1 1,0 0)))"}));

  // A null wkb under a valid row is an error and is not turned into a null text. Row numbers in
  // messages count from zero, hence row 1 for the second entry.
  auto null_child = native_to_text(native(type, {{0, "POINT(1 2)"}, {0, "<nullwkb>"}}), "g", nullptr);
  ASSERT_FALSE(null_child.has_value());
  EXPECT_EQ(null_child.error().message,
            "geospatial value 'g' has malformed native Arrow data: row 1 has a null child under a non-null struct");
}

TEST(TextToNative, PrefixesDefaultsAndRowFailures) {
  // Derives the tag from the target type itself, so the srid default and the output type cannot
  // disagree within a case.
  const auto convert = [](const std::string& target_srid, const char* kind, const std::string& json) {
    auto target = geo_struct(kind, target_srid.c_str());
    auto tag = **parse_geo_tag(*target);
    return text_to_native(columnar::testing::ArrayFromJSON(columnar::utf8(), json), target, tag, "g", nullptr);
  };
  // The target srid is -1, so row 1, which has no prefix, gets 4326 as its srid. Row 0 shows that
  // the prefix matches in lower case, that outer blanks are dropped and that its own srid wins
  // over the default.
  auto ok = convert("-1", "geography", R"j(["  srid=3857;POINT(1 2) ", "POINT(1 2)", null, "MULTIPOINT(EMPTY,(1 2))"])j");
  ASSERT_TRUE(ok.has_value()) << ok.error().message;
  const auto& structs = dynamic_cast<const columnar::StructArray&>(**ok);
  const auto& srids = dynamic_cast<const columnar::Int32Array&>(*structs.field(0));
  EXPECT_EQ(srids.Value(0), 3857);
  EXPECT_EQ(srids.Value(1), 4326);
  EXPECT_TRUE(structs.IsNull(2));
  // The way back proves that an empty member inside a MultiPoint survives the WKB form, and that
  // the defaulted 4326 was stored in the row, since it now appears as a prefix.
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
  // Whole messages are compared, which matters for "POINT(1 a)": its text, "contains invalid WKT",
  // is a prefix of the one for trailing input, and a looser match would mix the two up.
  for (const auto& [json, text] : failures) {
    auto failed = convert("0", "geometry", json);
    ASSERT_FALSE(failed.has_value()) << json;
    EXPECT_EQ(failed.error().message, std::string("geospatial value 'g' row 0 has malformed text data: ") + text);
  }
  EXPECT_TRUE(check_wkt_shape("point z empty"));
}

TEST(RewriteColumn, ListsAreRebuiltAndMaskedRowsSkipped) {
  auto element = columnar::field("element", geo_struct("geometry", "0"));
  // The middle value would fail the conversion if it were read, so success of the rewrite shows
  // that the null list above it was respected.
  auto values = native(element->type(), {{0, "POINT(1 2)"}, {0, "<nullwkb>"}, {0, "POINT(3 4)"}});
  // Row 0 = [values 0], row 1 = null list over the value with the null wkb, row 2 = [values 2].
  auto offsets = columnar::testing::ArrayFromJSON(columnar::int32(), "[0,1,2,3]");
  columnar::BooleanBuilder validity;
  for (bool v : {true, false, true}) (void)validity.Append(v);
  // The list constructor takes raw buffers: buffers[1] of the int32 array is its value buffer and
  // becomes the list offsets, and the boolean values become the validity bitmap.
  auto list = std::make_shared<columnar::ListArray>(columnar::list(element), 3, offsets->data()->buffers[1], values,
                                                    (*validity.Finish())->data()->buffers[1]);
  auto planned = **plan(*columnar::field("l", list->type()), nullptr, false);
  auto out = rewrite_column(list, planned.output_type, "l");
  ASSERT_TRUE(out.has_value()) << out.error().message;
  const auto& rebuilt = dynamic_cast<const columnar::ListArray&>(**out);
  // The skipped value leaves an empty string, not a gap. The child therefore keeps its three
  // entries and the offsets 0,1,2,3 still point at the right ones.
  EXPECT_EQ(texts(*rebuilt.values()), (std::vector<std::string>{"POINT(1 2)", "", "POINT(3 4)"}));
  EXPECT_TRUE(rebuilt.IsNull(1));
}

TEST(RewriteColumn, StructChildNamesAndSizeMismatch) {
  auto type = columnar::struct_({columnar::field("a", columnar::int64()), columnar::field("g", geo_struct("geometry", "0"))});
  auto a = columnar::testing::ArrayFromJSON(columnar::int64(), "[1]");
  // The broken value is there only to provoke an error whose text shows the path: the child name
  // is appended to the column name with a dot, giving "p.g".
  auto g = native(type->field(1)->type(), {{0, "<nullwkb>"}});
  auto array = *columnar::StructArray::Make({a, g}, type->fields());
  auto planned = **plan(*columnar::field("p", type), nullptr, false);
  auto failed = rewrite_column(array, planned.output_type, "p");
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().message.find("geospatial value 'p.g'"), std::string::npos);

  // List sizes 3 and 2 cannot be mapped onto each other even though the element types agree; the
  // rewrite reports it instead of regrouping values.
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
  // The first flag turns on JSON text and the last is the geospatial switch, here off. Elements
  // must become EWKT before the list is rendered as JSON, which is why they appear as quoted
  // strings in one text value.
  auto wrapped = testing::wrap_batch(batch, {true, false, false});
  ASSERT_TRUE(wrapped.first.has_value()) << wrapped.first.error().message;
  EXPECT_EQ(texts(*(*wrapped.first)->column(0)),
            (std::vector<std::string>{R"j(["POINT(1 2)","SRID=4326;LINESTRING(0 0,1 1)"])j"}));
}

// The "<ok>" marker keeps the helper from reading an error out of a successful result, and makes
// an unexpected success show up as a readable mismatch.
std::string error_of(const Result<ArrayPtr>& result) { return result ? std::string("<ok>") : result.error().message; }

std::string error_of_plan(const columnar::Field& attachment, const columnar::Field* logical, bool enabled) {
  auto planned = plan(attachment, logical, enabled);
  return planned ? std::string("<ok>") : planned.error().message;
}

TEST(GeoPlan, MismatchesBetweenAttachmentAndManifest) {
  auto tagged = geo_struct("geometry", "4326");
  EXPECT_EQ(error_of_plan(*columnar::field("g", tagged), columnar::field("g", columnar::binary()).get(), true),
            "geospatial value 'g' is tagged GEOMETRY(4326) in the attachment but its logical manifest type is binary");
  // The switch is off here, yet the attachment is still checked against the declared type: int32
  // can be neither the native struct nor its text form.
  EXPECT_EQ(error_of_plan(*columnar::field("g", columnar::int32()), columnar::field("g", tagged).get(), false),
            "geospatial value 'g' is declared GEOMETRY but its attachment type is int32; expected "
            "struct<srid:int32,wkb:binary>");
  // The element type is named when a container cannot be paired with a tagged logical type.
  auto logical_list = columnar::field("l", columnar::list(columnar::field("element", tagged)));
  const std::string list_error = error_of_plan(*columnar::field("l", columnar::large_list(columnar::utf8())),
                                               logical_list.get(), true);
  // rfind with position 0 can match only at the start, so this is a starts-with test. The rest of
  // the message, the printed logical type, is left open.
  EXPECT_EQ(list_error.rfind("geospatial value 'l' has attachment type string, which does not match logical type ", 0), 0u)
      << list_error;
  // A malformed tag fails wherever the traversal meets it, even in an unrelated child.
  auto broken = columnar::struct_({columnar::field("srid", columnar::int32()),
                                   columnar::field("wkb", columnar::binary(), true,
                                                   columnar::key_value_metadata({"srid"}, {"1"}))});
  // The tag on b has a srid but no kind. That counts as a malformed tag rather than as no tag, so
  // planning the outer struct fails although the column is otherwise plain.
  auto holder = columnar::field("s", columnar::struct_({columnar::field("a", columnar::int32()), columnar::field("b", broken)}));
  EXPECT_EQ(error_of_plan(*holder, nullptr, true),
            "malformed geospatial Arrow tag: expected exactly one of geometry=true or geography=true");
  // Metadata on the struct field or on the "srid" child is not a tag.
  auto misplaced = columnar::struct_({columnar::field("srid", columnar::int32(), false,
                                                      columnar::key_value_metadata({"geometry", "srid"}, {"true", "0"})),
                                      columnar::field("wkb", columnar::binary())});
  EXPECT_FALSE(*plan(*columnar::field("g", misplaced, true, columnar::key_value_metadata({"geometry", "srid"}, {"true", "0"})),
                     nullptr, false));
}

// An untagged struct that matches the declared geometry needs new type metadata but no new values,
// so the plan asks for a rewrite that keeps the buffers.
TEST(RewriteColumn, UntaggedNativeIsRelabelledWithTheLogicalType) {
  auto logical = columnar::field("g", geo_struct("geometry", "4326"));
  auto attachment = native(untagged_geo_struct(), {{4326, "POINT(1 2)"}, {0, std::nullopt}});
  auto planned = **plan(*columnar::field("g", attachment->type()), logical.get(), true);
  EXPECT_TRUE(planned.needs_rewrite);
  EXPECT_TRUE(planned.geo_leaf);
  auto out = rewrite_column(attachment, planned.output_type, "g");
  ASSERT_TRUE(out.has_value()) << out.error().message;
  // The true argument includes field metadata in the comparison. Without it the tagged and
  // untagged structs would compare equal and the relabelling would go unchecked.
  EXPECT_TRUE((*out)->type()->Equals(*logical->type(), true));
  const auto& relabelled = dynamic_cast<const columnar::StructArray&>(**out);
  const auto& original = dynamic_cast<const columnar::StructArray&>(*attachment);
  // buffers[2] of a binary array holds the bytes, after validity and offsets. Comparing the shared
  // pointers tests identity, so an equal copy would fail.
  EXPECT_EQ(relabelled.field(1)->data()->buffers[2], original.field(1)->data()->buffers[2]);  // bytes shared
  EXPECT_TRUE(relabelled.IsNull(1));
  // An attachment of the planned type is handed back as it is.
  auto same = rewrite_column(*out, planned.output_type, "g");
  ASSERT_TRUE(same.has_value());
  // This compares pointers as well: the very same array object has to come back.
  EXPECT_EQ(*same, *out);
}

TEST(RewriteColumn, MapValuesAreConvertedUnderTheMapName) {
  auto value_type = geo_struct("geography", "4326");
  auto map_type = std::make_shared<columnar::MapType>(columnar::field("key", columnar::utf8(), false),
                                                      columnar::field("value", value_type), false);
  auto keys = columnar::testing::ArrayFromJSON(columnar::utf8(), R"(["a","b"])");
  auto values = native(value_type, {{4326, "POINT(1 2)"}, {4326, std::nullopt}});
  // A map array is a list of key and value structs, so the entries are built with the exact fields
  // of the map's entry type, tag included.
  auto entries = *columnar::StructArray::Make({keys, values}, map_type->field(0)->type()->fields());
  auto offsets = columnar::testing::ArrayFromJSON(columnar::int32(), "[0,2]");
  auto map = std::make_shared<columnar::MapArray>(map_type, 1, offsets->data()->buffers[1], entries);
  auto planned = **plan(*columnar::field("m", map_type), nullptr, false);
  EXPECT_FALSE(planned.geo_leaf);
  auto out = rewrite_column(map, planned.output_type, "m");
  ASSERT_TRUE(out.has_value()) << out.error().message;
  const auto& rebuilt = dynamic_cast<const columnar::MapArray&>(**out);
  const auto& rebuilt_entries = dynamic_cast<const columnar::StructArray&>(*rebuilt.values());
  // Only the value column is converted; the key bytes must be the same buffer as before, not an
  // equal copy.
  EXPECT_EQ(rebuilt_entries.field(0)->data()->buffers[2], entries->field(0)->data()->buffers[2]);  // keys shared
  EXPECT_EQ(texts(*rebuilt_entries.field(1)), (std::vector<std::string>{"SRID=4326;POINT(1 2)", "<null>"}));

  auto broken = native(value_type, {{4326, "POINT(1 2)"}, {4326, "<nullwkb>"}});
  auto broken_entries = *columnar::StructArray::Make({keys, broken}, map_type->field(0)->type()->fields());
  auto broken_map = std::make_shared<columnar::MapArray>(map_type, 1, offsets->data()->buffers[1], broken_entries);
  // The path names the map's value field after the column, "m.value", and the row is the position
  // within the entries, not the map row, which would be 0.
  EXPECT_EQ(error_of(rewrite_column(broken_map, planned.output_type, "m")),
            "geospatial value 'm.value' has malformed native Arrow data: row 1 has a null child under a non-null struct");

  // The planned map keeps its own entries field, whatever it is named.
  auto entries_field = columnar::field("key_value", map_type->field(0)->type(), false);
  // Uses a different entries name and sorted keys, both of which would be lost if the planned type
  // were built from key and value types alone.
  auto renamed = *columnar::MapType::Make(entries_field, true);
  auto renamed_plan = **plan(*columnar::field("m", renamed), nullptr, false);
  const auto& planned_map = static_cast<const columnar::MapType&>(*renamed_plan.output_type);
  EXPECT_EQ(planned_map.field(0)->name(), "key_value");
  EXPECT_TRUE(planned_map.keys_sorted());
  EXPECT_EQ(planned_map.item_type()->id(), columnar::Type::STRING);
}

TEST(RewriteColumn, ValuesOutsideLiveRangesAreNeverRead) {
  auto element = columnar::field("element", geo_struct("geometry", "0"));
  // Value 0 lies before the first range, value 2 in a null row, value 4 after the last range: all
  // three are broken and must not be read.
  auto values = native(element->type(), {{0, "<nullwkb>"}, {0, "POINT(1 2)"}, {0, "<nullwkb>"}, {0, "POINT(3 4)"},
                                         {0, "<nullwkb>"}});
  // Row 0 covers value 1, row 1 value 2 and row 2 value 3. With row 1 null, only values 1 and 3
  // are live.
  auto offsets = columnar::testing::ArrayFromJSON(columnar::int32(), "[1,2,3,4]");
  columnar::BooleanBuilder validity;
  for (bool v : {true, false, true}) (void)validity.Append(v);
  auto list = std::make_shared<columnar::ListArray>(columnar::list(element), 3, offsets->data()->buffers[1], values,
                                                    (*validity.Finish())->data()->buffers[1]);
  auto planned = **plan(*columnar::field("l", list->type()), nullptr, false);
  auto out = rewrite_column(list, planned.output_type, "l");
  ASSERT_TRUE(out.has_value()) << out.error().message;
  // The child keeps all five positions, with empty strings at 0, 2 and 4, so that offsets starting
  // at 1 stay correct without being rebuilt.
  EXPECT_EQ(texts(*dynamic_cast<const columnar::ListArray&>(**out).values()),
            (std::vector<std::string>{"", "POINT(1 2)", "", "POINT(3 4)", ""}));

  // A slice of the list keeps its offsets: only the rows in the slice are live.
  auto sliced_out = rewrite_column(list->Slice(2, 1), planned.output_type, "l");
  // The slice holds row 2 alone, so value 3 is the only live one. Value 1 converted in the full
  // list but is now blank, which shows that liveness follows the slice rather than the whole
  // parent.
  ASSERT_TRUE(sliced_out.has_value()) << sliced_out.error().message;
  EXPECT_EQ(texts(*dynamic_cast<const columnar::ListArray&>(**sliced_out).values()),
            (std::vector<std::string>{"", "", "", "POINT(3 4)", ""}));

  // A fixed-size list names a failing value by its position in the child array.
  auto fixed_type = columnar::fixed_size_list(element, 2);
  // With size 2, row 1 covers values 2 and 3. The broken one is reported as row 3, its child
  // position, and the slice of row 0 below succeeds because it reaches values 0 and 1 only.
  auto fixed_values = native(element->type(), {{0, "POINT(1 2)"}, {0, "POINT(3 4)"}, {0, "POINT(5 6)"}, {0, "<nullwkb>"}});
  auto fixed = std::make_shared<columnar::FixedSizeListArray>(fixed_type, 2, fixed_values);
  auto fixed_plan = **plan(*columnar::field("f", fixed_type), nullptr, false);
  EXPECT_EQ(error_of(rewrite_column(fixed, fixed_plan.output_type, "f")),
            "geospatial value 'f' has malformed native Arrow data: row 3 has a null child under a non-null struct");
  EXPECT_TRUE(rewrite_column(fixed->Slice(0, 1), fixed_plan.output_type, "f").has_value());
}

TEST(NativeToText, MalformedStructsAndValues) {
  // The struct has the right child types but the wrong name, so this shows that the srid child is
  // looked up by name and not by position.
  auto renamed = columnar::struct_({columnar::field("id", columnar::int32()), columnar::field("wkb", columnar::binary())});
  auto array = columnar::testing::ArrayFromJSON(renamed, R"([{"id":0,"wkb":"x"}])");
  EXPECT_EQ(error_of(native_to_text(array, "g", nullptr)),
            "geospatial value 'g' has malformed native Arrow data: missing Int32 child 'srid'");
  auto ints = columnar::testing::ArrayFromJSON(columnar::int32(), "[1]");
  EXPECT_EQ(error_of(native_to_text(ints, "g", nullptr)), "geospatial value 'g' advertised StructArray but supplied int32");

  // Wraps arbitrary bytes in a one-row column, for input that the WKB writer used by wkb_of would
  // not produce.
  const auto one_row = [](const std::string& wkb) {
    columnar::Int32Builder srids;
    columnar::BinaryBuilder wkbs;
    (void)srids.Append(0);
    (void)wkbs.Append(wkb);
    return ArrayPtr(*columnar::StructArray::Make({*srids.Finish(), *wkbs.Finish()}, untagged_geo_struct()->fields()));
  };
  // The explicit length is needed because the literal contains zero bytes, at which a string built
  // from a plain C pointer would end. Only the start of the message is compared, leaving the
  // reader's own detail free to change.
  const std::string truncated = error_of(native_to_text(one_row(std::string("\x01\x01\x00\x00\x00", 5)), "g", nullptr));
  EXPECT_EQ(truncated.rfind("geospatial value 'g' row 0 contains invalid WKB: ", 0), 0u) << truncated;
  // A three-ordinate point inside a two-ordinate MultiPoint.
  std::string mixed("\x01\x04\x00\x00\x00\x01\x00\x00\x00", 9);
  // The nested point gets through the WKB reading and is caught when the text is written, so the
  // message speaks of rendering and not of invalid WKB.
  mixed += wkb_of("POINT Z (1 2 3)");
  EXPECT_EQ(error_of(native_to_text(one_row(mixed), "g", nullptr)),
            "geospatial value 'g' row 0 could not be rendered as WKT: coordinate dimension Xyz does not match geometry "
            "dimension Xy");

  // A slice of a struct array reads the rows of the slice.
  auto rows = native(untagged_geo_struct(), {{0, "POINT(1 2)"}, {3857, "POINT(3 4)"}, {0, std::nullopt}});
  // Rows 1 and 2 remain. If the slice offset were ignored for either child, the text or the 3857
  // prefix of the first row would be wrong.
  auto sliced = native_to_text(rows->Slice(1, 2), "g", nullptr);
  ASSERT_TRUE(sliced.has_value()) << sliced.error().message;
  EXPECT_EQ(texts(**sliced), (std::vector<std::string>{"SRID=3857;POINT(3 4)", "<null>"}));
}

TEST(TextToNative, NullAndMaskedRowsAndLargeText) {
  auto target = geo_struct("geometry", "3857");
  auto tag = **parse_geo_tag(*target);
  auto text = columnar::testing::ArrayFromJSON(columnar::large_utf8(), R"j([null, "POINT(1 2)", "not wkt"])j");
  auto mask = *columnar::AllocateBitmap(3, true);
  // Clearing bit 2 marks that row as hidden by its parent; bits 0 and 1 stay set, so the null text
  // in row 0 is handled by its own null, not by the mask.
  columnar::bit_util::ClearBit(const_cast<std::uint8_t*>(mask->data()), 2);  // the bad text is under a null parent
  auto out = text_to_native(text, target, tag, "g", mask);
  ASSERT_TRUE(out.has_value()) << out.error().message;
  EXPECT_TRUE((*out)->type()->Equals(*target, true));
  const auto& structs = dynamic_cast<const columnar::StructArray&>(**out);
  EXPECT_TRUE(structs.IsNull(0));
  // A masked row is skipped but not made null in the result: the mask belongs to the parent, and
  // only a null in the text itself clears the struct's validity.
  EXPECT_TRUE(structs.IsValid(2));
  const auto& srids = dynamic_cast<const columnar::Int32Array&>(*structs.field(0));
  const auto& wkbs = dynamic_cast<const columnar::BinaryArray&>(*structs.field(1));
  // Nullness lives on the struct alone. Null and masked rows get filler values in the children,
  // srid 0 and empty bytes for row 0 rather than the target's 3857.
  EXPECT_EQ(srids.null_count() + wkbs.null_count(), 0);
  EXPECT_EQ(srids.Value(0), 0);
  EXPECT_EQ(wkbs.GetView(0), "");
  EXPECT_EQ(srids.Value(1), 3857);
  EXPECT_EQ(wkbs.GetView(1), wkb_of("POINT(1 2)"));
  EXPECT_EQ(wkbs.GetView(2), "");
  // The same text without the mask fails at row 2, which proves that the mask was what spared it
  // above.
  EXPECT_EQ(error_of(text_to_native(text, target, tag, "g", nullptr)),
            "geospatial value 'g' row 2 has malformed text data: contains invalid WKT or trailing input");
  auto ints = columnar::testing::ArrayFromJSON(columnar::int32(), "[1]");
  auto unexpected = text_to_native(ints, target, tag, "g", nullptr);
  ASSERT_FALSE(unexpected.has_value());
  // A column that is not text reaching this function is classed as an internal error, not as bad
  // input from the data.
  EXPECT_EQ(unexpected.error().kind, kernel_error::ErrorKind::Internal);
  EXPECT_EQ(unexpected.error().message, "geospatial text conversion for 'g' received unexpected Arrow type int32");
}

TEST(TextToNative, SridPrefixParsing) {
  std::string failure;
  // Folds both outcomes into one string: "srid|body" on success, "!" and the message on failure.
  // failure is shared between calls, so it is cleared first to keep an earlier message from
  // showing up in a later case.
  const auto srid_of = [&](std::string_view text, std::int32_t fallback) {
    failure.clear();
    auto parsed = parse_srid(text, fallback, failure);
    return parsed ? std::to_string(parsed->srid) + "|" + std::string(parsed->body) : "!" + failure;
  };
  EXPECT_EQ(srid_of("\u00a0SRID=+7 ; POINT(1 2)\u3000", 0), "7|POINT(1 2)");  // Unicode blanks trimmed
  EXPECT_EQ(srid_of("SRID=-1;POINT EMPTY", 0), "-1|POINT EMPTY");
  EXPECT_EQ(srid_of("SRID", 5), "5|SRID");  // too short for a prefix: the body as it came
  EXPECT_EQ(srid_of("SRID=;POINT(1 2)", 0), "!invalid SRID: cannot parse integer from empty string");
  // The srid must fit a signed 32-bit integer, whose range ends at 2147483647 and -2147483648. One
  // step beyond either end gives its own message, and the lowest value itself is accepted.
  EXPECT_EQ(srid_of("SRID=2147483648;POINT(1 2)", 0), "!invalid SRID: number too large to fit in target type");
  EXPECT_EQ(srid_of("SRID=-2147483649;POINT(1 2)", 0), "!invalid SRID: number too small to fit in target type");
  EXPECT_EQ(srid_of("SRID=-2147483648;POINT(1 2)", 0), "-2147483648|POINT(1 2)");
  EXPECT_EQ(srid_of("SRID=-;POINT(1 2)", 0), "!invalid SRID: invalid digit found in string");

  // The length 11 takes in the zero byte after the closing parenthesis, so it is seen as trailing
  // input. A plain literal would end before it and pass.
  EXPECT_FALSE(check_wkt_shape(std::string("POINT(1 2)\0", 11)));
  EXPECT_FALSE(check_wkt_shape("POINT(1 2"));
  EXPECT_TRUE(check_wkt_shape("LINESTRING ZM (1 2 3 4,5 6 7 8) "));
  // Each empty member becomes one NaN per ordinate, so ZM gives four and Z three. The dimension
  // may be joined to the keyword, "empty" matches in lower case, and a nested MultiPoint is
  // reached; a lone POINT EMPTY stays untouched.
  EXPECT_EQ(expand_multipoint_empty("GEOMETRYCOLLECTION(MULTIPOINT ZM (EMPTY,(1 2 3 4)),MULTIPOINTZ(empty))"),
            "GEOMETRYCOLLECTION(MULTIPOINT ZM (+NaN +NaN +NaN +NaN,(1 2 3 4)),MULTIPOINTZ(+NaN +NaN +NaN))");
  EXPECT_EQ(expand_multipoint_empty("POINT EMPTY"), "POINT EMPTY");
}

TEST(PostProcessorGeo, ManifestDecidesTheFormOfTextAttachments) {
  auto schema = columnar::schema({columnar::field("g", columnar::utf8()), columnar::field("n", columnar::int32())});
  auto batch = columnar::testing::RecordBatchFromJSON(schema, R"j([{"g":"POINT(1 2)","n":1},{"g":null,"n":2}])j");
  types::sea::ResultManifest manifest;
  for (const auto& [name, type] : {std::pair{"g", "GEOMETRY(3857)"}, std::pair{"n", "INT"}}) {
    types::sea::ColumnInfo column;
    // The size is read before push_back, so g gets position 0 and n position 1, matching the order
    // of the batch's columns.
    column.position = static_cast<std::int32_t>(manifest.schema.columns.size());
    column.name = name;
    // Cuts the parameters off: "GEOMETRY(3857)" gives "GEOMETRY". "INT" has no parenthesis, so
    // find returns npos and substr keeps the whole name.
    column.type_name = std::string(type).substr(0, std::string(type).find('('));
    column.type_text = type;
    manifest.schema.columns.push_back(column);
  }
  // Switch on: text becomes the native struct (and stays a struct with JSON text on).
  auto on = testing::wrap_batch(batch, {true, false, true}, manifest);
  ASSERT_TRUE(on.first.has_value()) << on.first.error().message;
  const auto& field = *on.schema->field(0);
  ASSERT_TRUE(is_geospatial_struct(*field.type()));
  // The text column carries no srid of its own, so 3857 can only come from the manifest's type
  // text. It ends up both in the type's tag and in the row whose text has no prefix.
  EXPECT_EQ((**parse_geo_tag(*field.type())).srid, 3857);
  EXPECT_EQ(*field.metadata()->Get("quorvantel.type_name"), "GEOMETRY");
  const auto& structs = dynamic_cast<const columnar::StructArray&>(*(*on.first)->column(0));
  EXPECT_EQ(dynamic_cast<const columnar::Int32Array&>(*structs.field(0)).Value(0), 3857);
  EXPECT_TRUE(structs.IsNull(1));
  // Comparing the array pointers shows that the int column is passed on as the same object and not
  // rebuilt along with its neighbour.
  EXPECT_EQ((*on.first)->column(1), batch->column(1));

  // Switch off: text attachments pass through as delivered, under the augmented schema.
  auto off = testing::wrap_batch(batch, {true, true, false}, manifest);
  ASSERT_TRUE(off.first.has_value()) << off.first.error().message;
  // Again a pointer comparison: with the switch off the delivered text array itself is returned,
  // and its schema field stays a string despite the manifest's GEOMETRY.
  EXPECT_EQ((*off.first)->column(0), batch->column(0));
  EXPECT_EQ(off.schema->field(0)->type()->id(), columnar::Type::STRING);
}

}  // namespace
}  // namespace quorvantel_sql_kernel::reader::post_processor::geospatial
