// Zoned timestamps: the embedded zone table as cctz sees it, wall-clock text and structures across
// DST changes, and zone names that must not reach the file system.
#include <cctz/time_zone.h>
#include <cctz/zone_info_source.h>

#include <cstring>
#include <limits>

#include "exttypes_fixture.h"
#include "quorvantel/odbc/wide_text.h"
#include "result_set/timezone/embedded_tzdata.h"
#include "result_set/timezone/embedded_zone_source.h"
#include "result_set/timezone/zone_name.h"
#include "result_set/timezone/zoned_timestamp.h"

namespace quorvantel::odbc {
namespace {

using exttypes_fixture::CharCell;
using exttypes_fixture::ExpectDriverError;

// Builds a timestamp column whose type carries the zone name. The JSON numbers are instants
// counted from 1970-01-01 UTC in the given unit, not local times.
std::shared_ptr<columnar::Array> Timestamps(columnar::TimeUnit::type unit, const std::string& zone,
                                            const std::string& json) {
  return columnar::testing::ArrayFromJSON(columnar::timestamp(unit, zone), json);
}

// Walks the table once with a running offset. If the first entry has 100 bytes, the second must
// start at 100, so gaps and overlaps both fail, and the final sum must equal the blob size, so no
// bytes are left over at the end. Names must rise strictly in strcmp order, which also rules out
// duplicates.
TEST(EmbeddedTzdataTest, TableIsSortedContiguousAndVersioned) {
  ASSERT_GT(embedded_tzdata::kZoneCount, 300u);
  size_t expected_offset = 0;
  for (size_t i = 0; i < embedded_tzdata::kZoneCount; ++i) {
    const auto& entry = embedded_tzdata::kZones[i];
    EXPECT_EQ(entry.offset, expected_offset) << entry.name;
    // Zone files begin with the four bytes TZif, so an offset that points into the middle of an
    // entry is caught here.
    EXPECT_EQ(std::memcmp(embedded_tzdata::kBlob + entry.offset, "TZif", 4), 0) << entry.name;
    if (i > 0) {
      EXPECT_LT(std::strcmp(embedded_tzdata::kZones[i - 1].name, entry.name), 0);
    }
    expected_offset += entry.size;
  }
  EXPECT_EQ(expected_offset, embedded_tzdata::kBlobSize);
  // A release name such as 2025b, read from the data.
  const std::string version = embedded_tzdata::kTzdataVersion;
  // Asserted, because the next line reads the fifth character.
  ASSERT_EQ(version.size(), 5u);
  EXPECT_TRUE(version[4] >= 'a' && version[4] <= 'z');
}

TEST(EmbeddedTzdataTest, SourcesReadSkipAndReportTheVersion) {
  // FindZone takes the name with its length, so each number must match its string: a shorter one
  // would look up a prefix.
  const auto* utc = embedded_tzdata::FindZone("UTC", 3);
  const auto* localtime = embedded_tzdata::FindZone("localtime", 9);
  const auto* posixrules = embedded_tzdata::FindZone("posixrules", 10);
  const auto* new_york = embedded_tzdata::FindZone("America/New_York", 16);
  // The pointers are dereferenced from here on, so a missing zone has to end the test.
  ASSERT_TRUE(utc && localtime && posixrules && new_york);
  // "localtime" is UTC, never the machine's zone; "posixrules" is New York.
  EXPECT_EQ(localtime->size, utc->size);
  EXPECT_EQ(std::memcmp(embedded_tzdata::kBlob + localtime->offset, embedded_tzdata::kBlob + utc->offset, utc->size), 0);
  EXPECT_EQ(posixrules->size, new_york->size);
  // Lookup is case-sensitive and does not fold etc/utc to a known name. The empty name is absent
  // too, and both give null rather than an error.
  EXPECT_EQ(embedded_tzdata::FindZone("etc/utc", 7), nullptr);
  EXPECT_EQ(embedded_tzdata::FindZone("", 0), nullptr);

  // A source reads from a span of the blob and keeps its own position. An entry of 250 bytes would
  // come back as 100, 100, 50 and then 0, and that 0 ends the loop.
  embedded_tzdata::EmbeddedZoneSource source(embedded_tzdata::kBlob + utc->offset, utc->size);
  char chunk[100];
  size_t total = 0;
  size_t got;
  while ((got = source.Read(chunk, sizeof(chunk))) > 0) total += got;
  EXPECT_EQ(total, utc->size);
  embedded_tzdata::EmbeddedZoneSource skipping(embedded_tzdata::kBlob + utc->offset, utc->size);
  // A skip far past the end still reports success with 0 and stops at the end, so the following
  // read finds nothing.
  EXPECT_EQ(skipping.Skip(100000), 0);
  EXPECT_EQ(skipping.Read(chunk, sizeof(chunk)), 0u);
  EXPECT_EQ(skipping.Version(), embedded_tzdata::kTzdataVersion);
}

TEST(EmbeddedTzdataTest, CctzLoadsZonesThroughTheEmbeddedFactory) {
  // Names that the table lacks reach the fallback only in the shape of a zone identifier.
  int fallback_calls = 0;
  // The fallback records its call and returns null, so a non-null result from the factory can come
  // from the embedded table alone.
  std::string fallback_name;
  auto fallback = [&](const std::string& name) -> std::unique_ptr<cctz::ZoneInfoSource> {
    ++fallback_calls;
    fallback_name = name;
    return nullptr;
  };
  EXPECT_NE(cctz_extension::zone_info_source_factory("Europe/Berlin", fallback), nullptr);
  EXPECT_EQ(fallback_calls, 0);
  // Well formed but not in the table: the name is passed to the fallback unchanged, and the
  // fallback's null becomes the result.
  EXPECT_EQ(cctz_extension::zone_info_source_factory("Mars/Olympus_Mons", fallback), nullptr);
  EXPECT_EQ(fallback_name, "Mars/Olympus_Mons");
  for (const char* refused : {"/etc/passwd", "file:/etc/localtime", "../../etc/passwd", "Europe/../../x", "a//b",
                              "Europe/Berlin ", ""}) {
    // The call for Mars/Olympus_Mons has already raised the counter, so it is cleared before each
    // refused name. A null result alone would prove little, since the fallback also returns null;
    // the count shows that it was not asked.
    fallback_calls = 0;
    EXPECT_EQ(cctz_extension::zone_info_source_factory(refused, fallback), nullptr) << refused;
    EXPECT_EQ(fallback_calls, 0) << refused;
  }
  cctz::time_zone berlin;
  ASSERT_TRUE(cctz::load_time_zone("Europe/Berlin", &berlin));
  // The loaded zone reports the embedded version string, which shows that cctz took its data from
  // the embedded source.
  EXPECT_EQ(berlin.version(), embedded_tzdata::kTzdataVersion);
}

TEST(ZoneNameTest, OnlyZoneIdentifierShapesPass) {
  // Digits, plus, minus, underscore and more than one slash are accepted inside a name.
  for (const char* good : {"UTC", "Etc/GMT+5", "America/Argentina/Buenos_Aires", "America/Port-au-Prince"}) {
    EXPECT_TRUE(IsWellFormedZoneName(good)) << good;
  }
  for (const char* bad : {"", "/UTC", "UTC/", "Europe/./Berlin", "..", "file:UTC", "Europe\\Berlin", "A B",
                          "Europe/Berlin\n"}) {
    EXPECT_FALSE(IsWellFormedZoneName(bad)) << bad;
  }
  // Each character here is allowed, so the length of 65 alone causes the refusal.
  EXPECT_FALSE(IsWellFormedZoneName(std::string(65, 'A')));
}

// An instant in the given unit and the local text expected for it in the zone.
struct ZonedCase {
  columnar::TimeUnit::type unit;
  const char* zone;
  int64_t value;
  const char* text;
};

TEST(ZonedTimestampTest, CharAndWideTextShowTheZonesWallClock) {
  using columnar::TimeUnit;
  // The text is the instant plus the zone's offset at that instant. 1704085200 seconds is 05:00
  // UTC, and New York is five hours behind in January, giving midnight. Trailing zeros of the
  // fraction are dropped, so 1500 ms ends in .5 and whole seconds show no point. For -1 ms the
  // seconds round down to -1 and the fraction becomes .999.
  const ZonedCase cases[] = {
      {TimeUnit::MICRO, "America/New_York", 1704085200000000, "2024-01-01 00:00:00"},
      {TimeUnit::SECOND, "Asia/Kolkata", 0, "1970-01-01 05:30:00"},
      {TimeUnit::MILLI, "Etc/GMT", 1500, "1970-01-01 00:00:01.5"},
      {TimeUnit::MILLI, "UTC", 1500, "1970-01-01 00:00:01.5"},
      // Berlin around the spring change (01:00 UTC on 2024-03-31): 01:59:59 CET then 03:00:00 CEST.
      {TimeUnit::SECOND, "Europe/Berlin", 1711846799, "2024-03-31 01:59:59"},
      {TimeUnit::SECOND, "Europe/Berlin", 1711846800, "2024-03-31 03:00:00"},
      // ...and the autumn change: 02:30 occurs twice, CEST first.
      {TimeUnit::SECOND, "Europe/Berlin", 1729989000, "2024-10-27 02:30:00"},
      {TimeUnit::SECOND, "Europe/Berlin", 1729992600, "2024-10-27 02:30:00"},
      // New York spring forward at 07:00 UTC on 2024-03-10, with a fraction kept.
      {TimeUnit::NANO, "America/New_York", 1710053999123456789, "2024-03-10 01:59:59.123456789"},
      {TimeUnit::NANO, "America/New_York", 1710054000000000000, "2024-03-10 03:00:00"},
      // Before 1970 with a negative fraction.
      {TimeUnit::MILLI, "Asia/Kolkata", -1, "1970-01-01 05:29:59.999"},
  };
  for (const auto& c : cases) {
    // Each column gets a null as second row, so null handling is checked with each zone and unit.
    auto column = Timestamps(c.unit, c.zone, std::string("[").append(std::to_string(c.value)).append(", null]"));
    EXPECT_EQ(CharCell(column, 0), c.text) << c.zone << " " << c.value;
    EXPECT_EQ(CharCell(column, 1), "<NULL>");
    // The wide text column carries the same characters.
    auto wide = CreateAccessor(column, SQL_C_WCHAR);
    // 256 bytes hold the longest text here, 29 characters, even with 4-byte wide characters and a
    // terminator.
    std::vector<char> buffer(256);
    int64_t indicator = 0, offset = 0;
    core::ColumnBinding binding{buffer.data(), &indicator, buffer.size(), core::CDataType_WCHAR, 0, 0};
    auto diagnostics = exttypes_fixture::MakeDiagnostics();
    wide->GetColumnarData(&binding, 0, 1, offset, true, diagnostics, nullptr);
    // The indicator counts bytes without the terminator. Nineteen characters make 38 bytes with
    // 2-byte wide characters and 76 with 4-byte ones.
    EXPECT_EQ(static_cast<size_t>(indicator), std::strlen(c.text) * core::GetSqlWCharSize()) << c.zone;
  }
}

TEST(ZonedTimestampTest, TimestampStructsCarryTheWallClockAndFraction) {
  auto column = Timestamps(columnar::TimeUnit::MICRO, "Europe/Berlin", "[1719828000123456]");  // 2024-07-01 10:00 UTC
  auto accessor = CreateAccessor(column, SQL_C_TYPE_TIMESTAMP);
  SQL_TIMESTAMP_STRUCT ts{};
  int64_t indicator = 0, offset = 0;
  core::ColumnBinding binding{&ts, &indicator, sizeof(ts), core::CDataType_TIMESTAMP, 0, 0};
  auto diagnostics = exttypes_fixture::MakeDiagnostics();
  accessor->GetColumnarData(&binding, 0, 1, offset, false, diagnostics, nullptr);
  EXPECT_EQ(ts.year, 2024);
  EXPECT_EQ(ts.month, 7);
  EXPECT_EQ(ts.day, 1);
  // 10:00 UTC becomes 12 because Berlin is two hours ahead in July.
  EXPECT_EQ(ts.hour, 12);
  EXPECT_EQ(ts.minute, 0);
  // The structure's fraction is in nanoseconds, so the column's 123456 microseconds are multiplied
  // by 1000.
  EXPECT_EQ(ts.fraction, 123456000u);
}

TEST(ZonedTimestampTest, InstantsAtTheEndsOfTheRangeSaturateInsteadOfOverflowing) {
  cctz::time_zone berlin;
  cctz::time_zone new_york;
  ASSERT_TRUE(cctz::load_time_zone("Europe/Berlin", &berlin));
  ASSERT_TRUE(cctz::load_time_zone("America/New_York", &new_york));
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // Each zone pushes its value outward: Berlin lies east and adds to the maximum, New York lies
  // west and subtracts from the minimum. Plain 64-bit addition would overflow, which is undefined
  // for signed integers, so the result stays at the limit.
  EXPECT_EQ(LocalizeTimestampValue(kMax, 0, berlin), kMax);
  EXPECT_EQ(LocalizeTimestampValue(kMin, 3, new_york), kMin);
  // Inside the range the shift is exact, fraction included.
  EXPECT_EQ(LocalizeTimestampValue(kMin + 3600 * int64_t{1000000000}, 3, berlin),
            kMin + 3600 * int64_t{1000000000} + 3208 * int64_t{1000000000});  // Berlin's local mean time, +0:53:28
  // The same limits go through whole columns. Both zones meet both ends, so one pair overflows and
  // the other moves inward. The text is required to be non-empty and its content is left open.
  for (const char* zone : {"Europe/Berlin", "America/New_York"}) {
    for (auto unit : {columnar::TimeUnit::SECOND, columnar::TimeUnit::NANO}) {
      auto column = Timestamps(unit, zone, "[\"" + std::to_string(kMax) + "\", \"" + std::to_string(kMin) + "\"]");
      EXPECT_FALSE(CharCell(column, 0).empty());
      EXPECT_FALSE(CharCell(column, 1).empty());
      // This covers creating the accessor, with no cell read. The largest count of seconds lies
      // about 292 billion years ahead, far beyond the structure's 16-bit year.
      EXPECT_NO_THROW(CreateAccessor(column, SQL_C_TYPE_TIMESTAMP));
    }
  }
}

TEST(ZonedTimestampTest, UnknownAndPathLikeZonesAreUnknownTimezones) {
  // Lower-case utc is no UTC shortcut: it is looked up like any name, and the database has no such zone.
  for (const char* zone : {"utc", "Mars/Olympus_Mons", "/etc/localtime", "file:/usr/share/zoneinfo/UTC", "../zoneinfo/UTC",
                           "+05:00"}) {
    // Row 0 holds a valid instant, so the zone name is the sole cause of the error.
    auto column = Timestamps(columnar::TimeUnit::SECOND, zone, "[0]");
    for (int16_t c_type : {SQL_C_CHAR, SQL_C_WCHAR, SQL_C_TYPE_TIMESTAMP}) {
      // The zone is resolved when the accessor is created, for each of the three C types, so a bad
      // name fails before any row is fetched. Malformed names and well-formed unknown ones give
      // the same message, with the name repeated as written.
      ExpectDriverError([&] { CreateAccessor(column, c_type); }, "HY000", std::string("Unknown timezone: ") + zone);
    }
  }
}

}  // namespace
}  // namespace quorvantel::odbc
