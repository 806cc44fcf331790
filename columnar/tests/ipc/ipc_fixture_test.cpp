// Streams written by an independent writer (the apache-arrow npm package, see
// tests/fixtures/make_fixtures.mjs) must decode to the values recorded beside them.

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "columnar/api.h"

namespace columnar {
namespace {

// Binary mode keeps the bytes unchanged on platforms that translate line ends. A file that cannot
// be opened yields an empty string, which the decoding test checks for on the stream file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Iterating as unsigned char keeps bytes of 0x80 and above from becoming negative indexes; 0xFE
  // gives "fe".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// std::to_string has no overload for 8-bit types, so they are promoted to int and print as
// numbers: an int8_t of 65 gives "65", not "A".
template <typename T>
std::string IntText(T value) {
  return std::to_string(value);
}

// Walks an array and its JSON description in step, recursing into children for nested, union and
// dictionary types. The where string grows with each level, so a failure names the full path to
// the bad value.
class ValueChecker {
 public:
  // Compares value i of `array` against its JSON form; reports mismatches with `where`.
  void Check(const Array& array, int64_t i, const rapidjson::Value& expected, const std::string& where) {
    SCOPED_TRACE(where + " (" + array.type()->ToString() + ")");
    // A union has no validity bitmap of its own; a null sits in the selected child. Unions
    // therefore pass this check and go on to the switch, which repeats the check on the child with
    // the same JSON null.
    if (expected.IsNull()) {
      EXPECT_TRUE(array.IsNull(i) || array.type_id() == Type::SPARSE_UNION || array.type_id() == Type::DENSE_UNION)
          << "expected null";
      if (array.type_id() != Type::SPARSE_UNION && array.type_id() != Type::DENSE_UNION) return;
    } else {
      // A fatal assertion leaves this call of Check only; the caller continues with its next
      // value.
      ASSERT_TRUE(array.IsValid(i)) << "unexpected null";
    }
    switch (array.type_id()) {
      case Type::BOOL:
        EXPECT_EQ(static_cast<const BooleanArray&>(array).Value(i), expected.GetBool());
        break;
// Expands to one case per type whose Value(i) is a plain integer. Dates, times, timestamps and
// durations belong here because they are compared as their stored counts, not as formatted text.
#define INT_CASE(NAME)                                                                   \
  case NAME##Type::type_id:                                                              \
    ExpectText(IntText(static_cast<const NAME##Array&>(array).Value(i)), expected);      \
    break;
        INT_CASE(Int8)
        INT_CASE(Int16)
        INT_CASE(Int32)
        INT_CASE(Int64)
        INT_CASE(UInt8)
        INT_CASE(UInt16)
        INT_CASE(UInt32)
        INT_CASE(UInt64)
        INT_CASE(Date32)
        INT_CASE(Date64)
        INT_CASE(Time32)
        INT_CASE(Time64)
        INT_CASE(Timestamp)
        INT_CASE(Duration)
#undef INT_CASE
      case Type::FLOAT:
        // A float widens to double without loss, so one exact comparison serves both widths.
        ExpectFloat(static_cast<const FloatArray&>(array).Value(i), expected);
        break;
      case Type::DOUBLE:
        ExpectFloat(static_cast<const DoubleArray&>(array).Value(i), expected);
        break;
      case Type::STRING:
        EXPECT_EQ(static_cast<const StringArray&>(array).GetView(i), expected.GetString());
        break;
      case Type::LARGE_STRING:
        EXPECT_EQ(static_cast<const LargeStringArray&>(array).GetView(i), expected.GetString());
        break;
      case Type::BINARY:
        // Raw bytes need not be valid JSON text, so the expected file holds them as lowercase hex.
        EXPECT_EQ(Hex(static_cast<const BinaryArray&>(array).GetView(i)), expected.GetString());
        break;
      case Type::FIXED_SIZE_BINARY:
        EXPECT_EQ(Hex(static_cast<const FixedSizeBinaryArray&>(array).GetView(i)), expected.GetString());
        break;
      case Type::DECIMAL128:
        // The unscaled integer is compared; the scale belongs to the type and is checked through
        // the schema in the last test.
        EXPECT_EQ(static_cast<const Decimal128Array&>(array).GetValue(i).ToIntegerString(), expected.GetString());
        break;
      case Type::DECIMAL256:
        EXPECT_EQ(static_cast<const Decimal256Array&>(array).GetValue(i).ToIntegerString(), expected.GetString());
        break;
      case Type::INTERVAL_MONTHS:
        // Interval values are JSON arrays even when they have a single component, hence the index
        // 0.
        EXPECT_EQ(static_cast<const MonthIntervalArray&>(array).Value(i), expected[0].GetInt());
        break;
      case Type::INTERVAL_DAY_TIME: {
        const auto v = static_cast<const DayTimeIntervalArray&>(array).Value(i);
        EXPECT_EQ(v.days, expected[0].GetInt());
        EXPECT_EQ(v.milliseconds, expected[1].GetInt());
        break;
      }
      case Type::INTERVAL_MONTH_DAY_NANO: {
        const auto v = static_cast<const MonthDayNanoIntervalArray&>(array).Value(i);
        EXPECT_EQ(v.months, expected[0].GetInt());
        EXPECT_EQ(v.days, expected[1].GetInt());
        // Nanoseconds are a 64-bit count kept as a string in the JSON, since JavaScript numbers
        // are exact only up to 2^53.
        EXPECT_EQ(std::to_string(v.nanoseconds), expected[2].GetString());
        break;
      }
      case Type::LIST:
      case Type::FIXED_SIZE_LIST: {
        // Each slice starts at its own element 0, so k indexes the slice and the JSON array alike.
        std::shared_ptr<Array> slice = array.type_id() == Type::LIST
                                           ? static_cast<const ListArray&>(array).value_slice(i)
                                           : static_cast<const FixedSizeListArray&>(array).value_slice(i);
        // Equal lengths are required before the loop, which would otherwise index past the end of
        // the shorter side.
        ASSERT_EQ(slice->length(), static_cast<int64_t>(expected.Size()));
        for (rapidjson::SizeType k = 0; k < expected.Size(); ++k) {
          Check(*slice, k, expected[k], where + "[" + std::to_string(k) + "]");
        }
        break;
      }
      case Type::MAP: {
        const auto& map = static_cast<const MapArray&>(array);
        ASSERT_EQ(map.value_length(i), static_cast<int32_t>(expected.Size()));
        for (rapidjson::SizeType k = 0; k < expected.Size(); ++k) {
          // The keys and items are the whole child arrays, not a slice for this row, so the row's
          // start is added: with offset 3, entry 1 is at position 4.
          const int64_t pos = map.value_offset(i) + k;
          Check(*map.keys(), pos, expected[k][0], where + ".key" + std::to_string(k));
          Check(*map.items(), pos, expected[k][1], where + ".value" + std::to_string(k));
        }
        break;
      }
      case Type::STRUCT: {
        const auto& st = static_cast<const StructArray&>(array);
        // Struct children are read at the parent's own row index. Members are looked up by name in
        // the JSON, so their order there does not matter.
        for (int k = 0; k < st.num_fields(); ++k) {
          const auto& name = st.type()->field(k)->name();
          ASSERT_TRUE(expected.HasMember(name.c_str())) << name;
          Check(*st.field(k), i, expected[name.c_str()], where + "." + name);
        }
        break;
      }
      case Type::SPARSE_UNION: {
        const auto& un = static_cast<const SparseUnionArray&>(array);
        // A row's type code is mapped to a child position first, since codes need not equal
        // positions. Sparse children run parallel to the union and are not shifted by a slice, so
        // the union's offset is added.
        Check(*un.field(un.child_id(i)), i + un.offset(), expected, where + "|" + std::to_string(un.type_code(i)));
        break;
      }
      case Type::DENSE_UNION: {
        const auto& un = static_cast<const DenseUnionArray&>(array);
        // Dense children hold just their own rows, so the position comes from the stored value
        // offset.
        Check(*un.field(un.child_id(i)), un.value_offset(i), expected, where + "|" + std::to_string(un.type_code(i)));
        break;
      }
      case Type::DICTIONARY: {
        const auto& dict = static_cast<const DictionaryArray&>(array);
        // Checks the decoded value, not the index, so the JSON does not depend on how the
        // dictionary is ordered. Null rows have already returned above.
        Check(*dict.dictionary(), dict.GetValueIndex(i), expected, where + "@dict");
        break;
      }
      case Type::NA:
        break;
      // Fails for a type without a case, so a new fixture type cannot pass unchecked.
      default:
        ADD_FAILURE() << "no checker for type";
    }
  }

 private:
  // Integers may be recorded as strings or as numbers; comparing text covers signed and unsigned
  // 64-bit values with one function.
  static void ExpectText(const std::string& actual, const rapidjson::Value& expected) {
    if (expected.IsString()) {
      EXPECT_EQ(actual, expected.GetString());
    } else {
      EXPECT_EQ(actual, std::to_string(expected.GetInt64()));
    }
  }

  // JSON has no NaN or infinities, so these come as strings. A string other than "NaN" is taken as
  // an infinity whose sign is its first character. Finite values must match exactly, without
  // tolerance.
  static void ExpectFloat(double actual, const rapidjson::Value& expected) {
    if (expected.IsString()) {
      const std::string text = expected.GetString();
      if (text == "NaN") {
        EXPECT_TRUE(std::isnan(actual));
      } else {
        EXPECT_TRUE(std::isinf(actual));
        EXPECT_EQ(actual < 0, text[0] == '-');
      }
      return;
    }
    EXPECT_EQ(actual, expected.GetDouble());
  }
};

// The parameter is a fixture's base name, shared by its .arrows and .json files.
class ColumnarIpcFixtureTest : public ::testing::TestWithParam<std::string> {};

void CheckBatches(const std::vector<std::shared_ptr<RecordBatch>>& batches, const rapidjson::Document& expected) {
  const auto& expected_batches = expected["batches"];
  // The counts are asserted before they serve as loop bounds for indexing the batches, columns and
  // rows.
  ASSERT_EQ(batches.size(), expected_batches.Size());
  ValueChecker checker;
  for (rapidjson::SizeType b = 0; b < expected_batches.Size(); ++b) {
    const auto& eb = expected_batches[b];
    const auto& batch = batches[b];
    ASSERT_EQ(batch->num_rows(), eb["length"].GetInt64());
    ASSERT_EQ(batch->num_columns(), static_cast<int>(eb["columns"].Size()));
    for (int c = 0; c < batch->num_columns(); ++c) {
      const auto& column = eb["columns"][static_cast<rapidjson::SizeType>(c)];
      ASSERT_EQ(batch->column(c)->length(), static_cast<int64_t>(column.Size()));
      // Full validation comes before any value is read, so bad offsets are reported as an error
      // instead of being followed by the checker.
      ASSERT_TRUE(batch->column(c)->ValidateFull().ok()) << batch->column(c)->ValidateFull().ToString();
      for (rapidjson::SizeType r = 0; r < column.Size(); ++r) {
        checker.Check(*batch->column(c), r, column[r],
                      "batch " + std::to_string(b) + " column " + batch->column_name(c) + " row " + std::to_string(r));
      }
    }
  }
}

TEST_P(ColumnarIpcFixtureTest, DecodesToExpectedValues) {
  const std::string base = std::string(COLUMNAR_FIXTURE_DIR) + "/" + GetParam();
  const std::string bytes = ReadFile(base + ".arrows");
  ASSERT_FALSE(bytes.empty());
  rapidjson::Document expected;
  // RapidJSON's default number parsing may be off in the last bits, which the exact comparison in
  // ExpectFloat would report as a mismatch.
  expected.Parse<rapidjson::kParseFullPrecisionFlag>(ReadFile(base + ".json").c_str());
  ASSERT_FALSE(expected.HasParseError());

  auto buffer = Buffer::FromString(bytes);
  auto reader = ipc::RecordBatchStreamReader::Open(buffer);
  ASSERT_TRUE(reader.ok()) << reader.status().ToString();
  const auto& fields = expected["fields"];
  ASSERT_EQ((*reader)->schema()->num_fields(), static_cast<int>(fields.Size()));
  for (rapidjson::SizeType i = 0; i < fields.Size(); ++i) {
    const auto& f = (*reader)->schema()->field(static_cast<int>(i));
    EXPECT_EQ(f->name(), fields[i]["name"].GetString());
    EXPECT_EQ(f->nullable(), fields[i]["nullable"].GetBool());
  }
  auto batches = (*reader)->ToRecordBatches();
  ASSERT_TRUE(batches.ok()) << batches.status().ToString();
  CheckBatches(*batches, expected);

  // The same bytes through a pull source and the 8192-byte buffered reader (copies bodies).
  auto raw = std::make_shared<io::BufferReader>(std::string_view(bytes));
  // The view in raw points into bytes, which therefore has to stay alive until the pulled batches
  // have been read.
  auto buffered = io::BufferedInputStream::Create(8192, default_memory_pool(), raw);
  ASSERT_TRUE(buffered.ok());
  // Converting to the base stream pointer selects the pull-source form of Open rather than the
  // buffer form used above.
  auto pulled = ipc::RecordBatchStreamReader::Open(std::shared_ptr<io::InputStream>(*buffered));
  ASSERT_TRUE(pulled.ok()) << pulled.status().ToString();
  auto pulled_batches = (*pulled)->ToRecordBatches();
  ASSERT_TRUE(pulled_batches.ok()) << pulled_batches.status().ToString();
  CheckBatches(*pulled_batches, expected);
}

// Each name needs both files in the fixture directory, and each runs through the buffer path and
// the pull path.
INSTANTIATE_TEST_SUITE_P(Fixtures, ColumnarIpcFixtureTest,
                         ::testing::Values("primitives", "temporal", "decimals", "nested", "dictionary", "multi_batch",
                                           "unions", "schema_only"));

TEST(ColumnarFixtureTypes, SchemaTypesAndMetadata) {
  // Uses a non-fatal check because the fatal form cannot be used in a function that returns a
  // value. The schema is used after the reader and buffer of this lambda are gone.
  auto read_schema = [](const std::string& name) {
    auto buffer = Buffer::FromString(ReadFile(std::string(COLUMNAR_FIXTURE_DIR) + "/" + name + ".arrows"));
    auto reader = ipc::RecordBatchStreamReader::Open(buffer);
    EXPECT_TRUE(reader.ok()) << reader.status().ToString();
    return (*reader)->schema();
  };
  auto temporal = read_schema("temporal");
  const std::vector<std::string> temporal_types = {
      "date32[day]",      "date64[ms]",         "time32[s]",         "time32[ms]",
      "time64[us]",       "time64[ns]",         "timestamp[s]",      "timestamp[ms, tz=UTC]",
      "timestamp[us, tz=America/New_York]",     "timestamp[ns, tz=+05:30]",
      "duration[s]",      "duration[ms]",       "duration[us]",      "duration[ns]",
      "month_interval",   "day_time_interval",  "month_day_nano_interval"};
  // The count is asserted first because the loop indexes the expected list by field position.
  ASSERT_EQ(temporal->num_fields(), static_cast<int>(temporal_types.size()));
  for (int i = 0; i < temporal->num_fields(); ++i) EXPECT_EQ(temporal->field(i)->type()->ToString(), temporal_types[i]);

  auto decimals = read_schema("decimals");
  EXPECT_EQ(decimals->field(0)->type()->ToString(), "decimal128(10, 2)");
  EXPECT_EQ(decimals->field(2)->type()->ToString(), "decimal128(5, -2)");
  EXPECT_EQ(decimals->field(3)->type()->ToString(), "decimal256(76, 10)");

  auto nested = read_schema("nested");
  EXPECT_EQ(nested->field(0)->type()->ToString(), "list<item: int32>");
  EXPECT_EQ(nested->field(2)->type()->ToString(), "struct<a: int32, b: string>");
  EXPECT_EQ(nested->field(3)->type()->ToString(), "fixed_size_list<item: int16>[2]");
  EXPECT_EQ(nested->field(4)->type()->ToString(), "map<string, int64>");

  auto dict = read_schema("dictionary");
  EXPECT_EQ(dict->field(0)->type()->ToString(), "dictionary<values=string, indices=int32, ordered=0>");
  EXPECT_EQ(dict->field(1)->type()->id(), Type::NA);
  // Metadata is checked at both levels, on the schema and on a single field, since the two are
  // stored separately.
  ASSERT_TRUE(dict->HasMetadata());
  EXPECT_EQ(*dict->metadata()->Get("origin"), "fixture");
  ASSERT_TRUE(dict->field(0)->HasMetadata());
  EXPECT_EQ(*dict->field(0)->metadata()->Get("kind"), "enum");

  auto multi = read_schema("multi_batch");
  EXPECT_FALSE(multi->field(0)->nullable());
}

}  // namespace
}  // namespace columnar
