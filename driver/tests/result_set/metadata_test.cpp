// The column type model, the type utilities and the result metadata in both forms.
#include "columnar/type.h"
#include "columnar/util/key_value_metadata.h"

#include "result_set/kernel_result_set_metadata.h"

#include <gtest/gtest.h>

#include "quorvantel/odbc/core/driver_exception.h"
#include "result_set/odbc_type_util.h"
#include "result_set/warning_spec.h"

namespace quorvantel::odbc {
namespace {

using columnar::Type;

// Builds a nullable field for the schemas below. With no keys the metadata pointer stays null, so
// such a field carries no key-value metadata at all rather than an empty set, and its type must
// come from the Arrow type alone.
std::shared_ptr<columnar::Field> Field(const std::string& name, std::shared_ptr<columnar::DataType> type,
                                       std::vector<std::pair<std::string, std::string>> keys = {}) {
  std::shared_ptr<columnar::KeyValueMetadata> metadata;
  if (!keys.empty()) {
    metadata = std::make_shared<columnar::KeyValueMetadata>();
    for (auto& [key, value] : keys) metadata->Append(key, value);
  }
  return columnar::field(name, std::move(type), true, metadata);
}

// Uses the constructor that takes only a schema, where every property comes from the field's keys
// or Arrow type. The descriptor form has its own test at the end.
KernelResultSetMetadata Metadata(std::vector<std::shared_ptr<columnar::Field>> fields,
                                 TypeReportingOptions options = {}) {
  return KernelResultSetMetadata(columnar::schema(std::move(fields)), options);
}

// Passes only if the call throws a DriverException whose text and state match exactly. A call that
// returns reaches FAIL, and an exception of another type is not caught here and fails the whole
// test.
void ExpectFailure(const std::function<void()>& call, const std::string& message, const std::string& state) {
  try {
    call();
    FAIL() << "expected: " << message;
  } catch (const core::DriverException& e) {
    EXPECT_EQ(e.GetMessageText(), message);
    EXPECT_EQ(e.GetSqlState(), state);
  }
}

TEST(QuorvantelTypeTest, NamesAndArrowIds) {
  // Names match in any case, and a parameter list directly after the name is dropped, so
  // "decimal(10,2)" is DECIMAL. Spaces are not trimmed: " INT" and "DECIMAL (10,2)" both end as
  // UNKNOWN. "TIME" is recognised but reported as STRING.
  const std::vector<std::pair<std::string, QuorvantelType::Kind>> names = {
      {"decimal(10,2)", QuorvantelType::DECIMAL}, {"Decimal", QuorvantelType::DECIMAL},
      {"varchar(255)", QuorvantelType::VARCHAR},  {"timestamp_ltz", QuorvantelType::TIMESTAMP},
      {"TIME", QuorvantelType::STRING},           {"ARRAY<INT>", QuorvantelType::UNKNOWN},
      {"INTERVAL DAY TO SECOND", QuorvantelType::UNKNOWN}, {"DECIMAL (10,2)", QuorvantelType::UNKNOWN},
      {" INT", QuorvantelType::UNKNOWN},          {"", QuorvantelType::UNKNOWN},
      {"void", QuorvantelType::VOID},             {"byte", QuorvantelType::TINYINT},
  };
  for (const auto& [name, kind] : names) EXPECT_EQ(QuorvantelType::FromString(name).kind(), kind) << name;
  // Unlike an unrecognised name, an Arrow id without a kind of its own becomes STRING, not
  // UNKNOWN. That covers real types such as UINT32 and LIST as well as numbers like 99.
  EXPECT_EQ(QuorvantelType::FromArrowTypeId(Type::UINT32).kind(), QuorvantelType::STRING);
  EXPECT_EQ(QuorvantelType::FromArrowTypeId(Type::LIST).kind(), QuorvantelType::STRING);
  EXPECT_EQ(QuorvantelType::FromArrowTypeId(0).kind(), QuorvantelType::STRING);
  EXPECT_EQ(QuorvantelType::FromArrowTypeId(99).kind(), QuorvantelType::STRING);
  EXPECT_EQ(QuorvantelType::FromArrowTypeId(Type::DECIMAL256).kind(), QuorvantelType::DECIMAL);
  EXPECT_EQ(QuorvantelType::FromArrowTypeId(Type::LARGE_BINARY).kind(), QuorvantelType::BINARY);

  // The first option is the length reported for strings, the second the one for binary. A string
  // counts four octets per character, 1000 * 4 = 4000, and binary displays two characters per
  // byte, 10 * 2 = 20.
  TypeReportingOptions options{1000, 10, false};
  QuorvantelType string(QuorvantelType::STRING);
  EXPECT_EQ(string.ColumnSize(options), 1000);
  EXPECT_EQ(string.OctetLength(options), 4000);
  QuorvantelType binary(QuorvantelType::BINARY);
  EXPECT_EQ(binary.DisplaySize(options), 20);
  EXPECT_EQ(binary.Length(0, 0, options), 10);
  // A default-constructed type still reports a usable SQL type, the same 12 that a STRING column
  // reports further down, yet it does not count as string-like.
  QuorvantelType unknown;
  EXPECT_EQ(unknown.ToSqlType(), 12);
  EXPECT_FALSE(unknown.IsStringLike());
  EXPECT_EQ(QuorvantelType(QuorvantelType::TIMESTAMP_NTZ).ToString(), "TIMESTAMP_NTZ");
}

TEST(OdbcTypeUtilTest, TablesAndFailures) {
  using namespace core::util;
  // Both the older and the newer date code give the same name.
  EXPECT_EQ(GetTypeNameFromSqlDataType(9), "DATE");
  EXPECT_EQ(GetTypeNameFromSqlDataType(91), "DATE");
  // An unlisted code throws instead of returning a placeholder name, and the message carries the
  // code.
  ExpectFailure([] { GetTypeNameFromSqlDataType(94); }, "Unsupported data type: 94", "HY000");
  // Types without a numeric radix give an empty optional, so callers must test it before use.
  // FLOAT counts in binary digits, hence 2.
  EXPECT_FALSE(GetRadixFromSqlDataType(core::SqlDataType_BIT).has_value());
  EXPECT_EQ(GetRadixFromSqlDataType(core::SqlDataType_FLOAT), 2);
  // The concise code splits into a general type and a subcode. All intervals share type 10, and
  // the interval subcode is the code less 100, so 113 gives 13. A type that is neither datetime
  // nor interval has no subcode.
  EXPECT_EQ(GetNonConciseDataType(core::SqlDataType_TYPE_TIMESTAMP), 9);
  EXPECT_EQ(GetNonConciseDataType(static_cast<core::SqlDataType>(107)), 10);
  EXPECT_EQ(GetSqlDateTimeSubCode(core::SqlDataType_TYPE_TIME), 2);
  EXPECT_EQ(GetSqlDateTimeSubCode(static_cast<core::SqlDataType>(113)), 13);
  EXPECT_FALSE(GetSqlDateTimeSubCode(core::SqlDataType_INTEGER).has_value());
  EXPECT_EQ(ConvertCToArrowType(core::CDataType_WCHAR), Type::STRING);
  ExpectFailure([] { ConvertCToArrowType(core::CDataType_LONG); }, "Invalid target type: 4", "HY000");
  EXPECT_EQ(GetDefaultDataTypeForTypeId(Type::TIMESTAMP)->ToString(), "timestamp[s]");
  // Being a valid Arrow id is not enough here: DATE32 has no default type in this table and
  // throws, while TIMESTAMP gets one in seconds.
  ExpectFailure([] { GetDefaultDataTypeForTypeId(Type::DATE32); }, "Invalid type id: 16", "HY000");
  EXPECT_EQ(GetDecimalTypePrecision(columnar::decimal256(50, 10)), 50);
  EXPECT_EQ(GetDecimalTypeScale(columnar::decimal256(50, 10)), 10);
  EXPECT_EQ(LookupWarningSpec(WarningKind::FractionalTruncation).native_error, 400);
  EXPECT_EQ(LookupWarningSpec(WarningKind::RightTruncation).sql_state, "01004");
  EXPECT_EQ(LookupWarningSpec(WarningKind::Custom).message, "");
}

TEST(KernelResultSetMetadataTest, DecimalPrecisionFromKeysOrArrowType) {
  // One column for each source of precision and scale: valid keys, an unreadable key over a
  // decimal type, no keys over a non-decimal type, and keys with odd but parseable text.
  auto md = Metadata({Field("d", columnar::decimal128(12, 4),
                            {{"quorvantel.type_name", "DECIMAL"}, {"quorvantel.type_precision", "10"},
                             {"quorvantel.type_scale", "2"}}),
                      Field("bad", columnar::decimal128(12, 4),
                            {{"quorvantel.type_name", "DECIMAL"}, {"quorvantel.type_precision", "x1"}}),
                      Field("other", columnar::utf8(), {{"quorvantel.type_name", "DECIMAL"}}),
                      Field("negative_scale", columnar::utf8(),
                            {{"quorvantel.type_name", "DECIMAL"}, {"quorvantel.type_precision", " 7"},
                             {"quorvantel.type_scale", "-1"}})});
  EXPECT_EQ(md.GetDataType(1), 3);
  // The keys win over the Arrow type: 10 and 2 are reported although the array type is
  // decimal128(12, 4).
  EXPECT_EQ(md.GetPrecision(1), 10u);
  EXPECT_EQ(md.GetScale(1), 2u);
  EXPECT_EQ(md.GetColumnDisplaySize(1), 136u);
  EXPECT_EQ(md.GetOctetLength(1), 136u);
  EXPECT_EQ(md.GetLength(1), 10u);
  EXPECT_EQ(md.GetNumPrecRadix(1), 10u);
  EXPECT_TRUE(md.IsFixedPrecScale(1));
  EXPECT_FALSE(md.IsUnsigned(1));
  EXPECT_EQ(md.GetTypeName(1, 0), "DECIMAL");
  // "x1" is not a number, so precision falls back to the Arrow type's 12. The scale key is absent
  // and falls back the same way to 4.
  EXPECT_EQ(md.GetPrecision(2), 12u);
  EXPECT_EQ(md.GetScale(2), 4u);
  // With neither a key nor an Arrow decimal to ask, precision becomes 38.
  EXPECT_EQ(md.GetPrecision(3), 38u);
  // A leading space in " 7" is accepted, and a scale of -1 is reported as 0 because the getter
  // returns an unsigned value.
  EXPECT_EQ(md.GetPrecision(4), 7u);
  EXPECT_EQ(md.GetScale(4), 0u);
}

TEST(KernelResultSetMetadataTest, KindsWithoutKeysAndStringSizes) {
  // The first two columns have no keys, so their kind is derived from the Arrow type. The third
  // takes its kind from the key and its fractional digits from the Arrow time unit.
  auto md = Metadata({Field("big", columnar::int64()), Field("u", columnar::uint32()),
                      Field("ts", columnar::timestamp(columnar::TimeUnit::MICRO),
                            {{"quorvantel.type_name", "TIMESTAMP_NTZ"}})});
  EXPECT_EQ(md.GetColumnCount(), 3u);
  EXPECT_EQ(md.GetDataType(1), -5);
  EXPECT_EQ(md.GetTypeName(1, 0), "BIGINT");
  EXPECT_EQ(md.GetPrecision(1), 19u);
  // The 19 digits of a 64-bit integer plus a sign make 20.
  EXPECT_EQ(md.GetColumnDisplaySize(1), 20u);
  EXPECT_EQ(md.GetOctetLength(1), 20u);
  EXPECT_EQ(md.IsNullable(1), 1);
  // uint32 has no kind of its own and is reported as a string, with the default length of 255
  // characters and 255 * 4 = 1020 octets.
  EXPECT_EQ(md.GetDataType(2), 12);
  EXPECT_EQ(md.GetColumnDisplaySize(2), 255u);
  EXPECT_EQ(md.GetOctetLength(2), 1020u);
  EXPECT_EQ(md.GetLength(2), 255u);
  EXPECT_TRUE(md.IsCaseSensitive(2));
  EXPECT_EQ(md.IsSearchable(2), 3);
  EXPECT_EQ(md.GetLiteralPrefix(2), "'");
  EXPECT_EQ(md.GetLiteralSuffix(2), "'");
  EXPECT_EQ(md.GetDataType(3), 93);
  // Microseconds give 6 fractional digits. The length of 26 is 19 characters for date and time,
  // the point and those 6 digits, while the octet length is that of the 16-byte timestamp struct.
  EXPECT_EQ(md.GetPrecision(3), 6u);
  EXPECT_EQ(md.GetScale(3), 6u);
  EXPECT_EQ(md.GetOctetLength(3), 16u);
  EXPECT_EQ(md.GetLength(3), 26u);
  EXPECT_EQ(md.GetTypeName(3, 0), "TIMESTAMP_NTZ");
  // Positions count from 1, so both 0 and one past the last column are rejected. The state is the
  // same for every getter tried here.
  ExpectFailure([&] { md.GetColumnName(0); }, "Invalid column position: 0", "07009");
  ExpectFailure([&] { md.GetPrecision(4); }, "Invalid column position: 4", "07009");
  // A schema without fields is valid and has no columns. Only a null schema is refused, as the
  // descriptor test shows.
  EXPECT_EQ(Metadata({}).GetColumnCount(), 0u);
}

// Builds the binary layout of a geospatial value. The tags sit on the inner "wkb" field, whereas
// the type name key sits on the outer column, so the two can be made to disagree. A nullable srid
// breaks the layout without touching the tags.
std::shared_ptr<columnar::DataType> GeoStruct(std::vector<std::pair<std::string, std::string>> tags,
                                              bool srid_nullable = false) {
  auto metadata = std::make_shared<columnar::KeyValueMetadata>();
  for (auto& [key, value] : tags) metadata->Append(key, value);
  return columnar::struct_({columnar::field("srid", columnar::int32(), srid_nullable),
                            columnar::field("wkb", columnar::binary(), false, metadata)});
}

TEST(KernelResultSetMetadataTest, GeospatialTags) {
  const std::vector<std::pair<std::string, std::string>> good = {{"geometry", "true"}, {"srid", "4326"}};
  auto md = Metadata({Field("g", GeoStruct(good), {{"quorvantel.type_name", "GEOMETRY"}})},
                     TypeReportingOptions{255, 100, false});
  EXPECT_EQ(md.GetDataType(1), -3);
  // Sizes follow the binary length of 100 from the options: 100 octets, shown as 200 characters.
  EXPECT_EQ(md.GetColumnDisplaySize(1), 200u);
  EXPECT_EQ(md.GetOctetLength(1), 100u);
  EXPECT_EQ(md.GetLength(1), 100u);
  EXPECT_EQ(md.GetLiteralPrefix(1), "0x");
  EXPECT_EQ(md.GetLiteralSuffix(1), "");
  EXPECT_FALSE(md.IsCaseSensitive(1));
  EXPECT_EQ(md.IsSearchable(1), 2);
  EXPECT_EQ(md.GetTypeName(1, 0), "GEOMETRY");

  // Each set breaks one rule: the flag must be exactly "true", only one of the two flags may be
  // set, and the srid must be a number to its last character. The constructor itself throws, so no
  // getter is needed.
  for (auto tags : std::vector<std::vector<std::pair<std::string, std::string>>>{
           {{"geometry", "TRUE"}, {"srid", "4326"}},
           {{"geometry", "true"}, {"geography", "true"}, {"srid", "4326"}},
           {{"geometry", "true"}, {"srid", "4326abc"}}}) {
    ExpectFailure([&] { Metadata({Field("g", GeoStruct(tags), {{"quorvantel.type_name", "GEOMETRY"}})}); },
                  "Malformed GEOMETRY / GEOGRAPHY Arrow tags on column 'g'", "HY000");
  }
  ExpectFailure([&] { Metadata({Field("g", GeoStruct(good, true), {{"quorvantel.type_name", "GEOMETRY"}})}); },
                "Malformed GEOMETRY / GEOGRAPHY Arrow tags on column 'g'", "HY000");
  // These tags are well formed, so this failure comes from comparing them with the type name key,
  // not from parsing them.
  ExpectFailure([&] { Metadata({Field("g", GeoStruct(good), {{"quorvantel.type_name", "GEOGRAPHY"}})}); },
                "Geospatial Arrow tags disagree with the manifest type on column 'g'", "HY000");
  // A struct without any tags has a message of its own, apart from that for malformed ones.
  ExpectFailure([&] { Metadata({Field("g", GeoStruct({}), {{"quorvantel.type_name", "GEOMETRY"}})}); },
                "Binary GEOMETRY / GEOGRAPHY column 'g' is missing canonical Arrow tags", "HY000");
  // A text column named GEOMETRY needs no tags. It reports 12 by default, and the third option
  // switches it to -3, the code that the binary form reports.
  auto text = Field("t", columnar::utf8(), {{"quorvantel.type_name", "GEOMETRY"}});
  EXPECT_EQ(Metadata({text}).GetDataType(1), 12);
  EXPECT_EQ(Metadata({text}, TypeReportingOptions{255, 32767, true}).GetDataType(1), -3);
}

TEST(KernelResultSetMetadataTest, DescriptorForm) {
  // Static storage keeps the array valid however long the metadata may refer to it, since the
  // constructor is given only a pointer and a count.
  static const ColumnDescriptor kDescriptors[] = {{"SMALL", 5, 5, false, false}, {"TEXT", 1024, -9, true, true}};
  auto schema = columnar::schema({columnar::field("SMALL", columnar::int16()), columnar::field("TEXT", columnar::utf8())});
  KernelResultSetMetadata md(schema, kDescriptors, 2, TypeReportingOptions{});
  EXPECT_EQ(md.GetPrecision(1), 5u);
  // Five digits plus a sign display in 6 characters, but the octet length is the 2 bytes of a
  // 16-bit integer.
  EXPECT_EQ(md.GetColumnDisplaySize(1), 6u);
  EXPECT_EQ(md.GetOctetLength(1), 2u);
  EXPECT_EQ(md.GetLength(1), 5u);
  EXPECT_EQ(md.GetNumPrecRadix(1), 10u);
  EXPECT_EQ(md.IsNullable(1), 0);
  EXPECT_EQ(md.IsSearchable(1), 0);
  EXPECT_EQ(md.GetUpdatable(1), 0);
  // Text has no precision here. Its descriptor size of 1024 serves as display size and gives 1024
  // * 4 = 4096 octets.
  EXPECT_EQ(md.GetPrecision(2), 0u);
  EXPECT_EQ(md.GetColumnDisplaySize(2), 1024u);
  EXPECT_EQ(md.GetOctetLength(2), 4096u);
  EXPECT_EQ(md.GetTypeName(2, 0), "WVARCHAR");
  EXPECT_EQ(md.GetLocalTypeName(2), "WVARCHAR");
  EXPECT_EQ(md.GetColumnName(2), "TEXT");
  // The count must equal the number of fields: one descriptor for two fields is refused even
  // though the array holds two.
  ExpectFailure([&] { KernelResultSetMetadata(schema, kDescriptors, 1, TypeReportingOptions{}); },
                "Descriptor count must match schema field count", "HY000");
  ExpectFailure([&] { KernelResultSetMetadata(nullptr, TypeReportingOptions{}); },
                "Cannot create metadata from null schema", "HY000");
}

}  // namespace
}  // namespace quorvantel::odbc
