/*
 * Checks conversion between UTF-8 and SQLWCHAR text whose units are two or four bytes wide, and
 * how the driver settles on that width. The parameterized fixture stores a width in
 * core::SqlWCharSize before each test and puts the former one back afterwards, while its Units
 * helper builds expected bytes for the same width. The plain tests at the end store 0 instead,
 * hand in text of a known width and look at which width results. That variable and WCHAR_ENCODING
 * belong to the whole process, so these tests cannot run side by side in threads.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "encoding/driver_manager_width.h"
#include "quorvantel/odbc/core/diagnostics.h"
#include "quorvantel/odbc/core/driver_exception.h"
#include "quorvantel/odbc/text_input.h"
#include "quorvantel/odbc/text_output.h"
#include "quorvantel/odbc/wide_text.h"

namespace {

namespace core = quorvantel::odbc::core;

// Runs each case at both SQLWCHAR widths.
class WideTextTest : public ::testing::TestWithParam<uint32_t> {
 protected:
  // The width has to be stored before the test body runs, as the conversions take no width
  // argument and read it from here.
  void SetUp() override { core::SqlWCharSize.store(GetParam()); }
  void TearDown() override { core::SqlWCharSize.store(saved_); }
  uint32_t Width() const { return GetParam(); }

  // Lays the units out in the machine's own byte order, as an application's SQLWCHAR array has
  // them. No terminator is added, so a caller that needs one passes a final 0.
  std::vector<uint8_t> Units(std::initializer_list<uint32_t> units) const {
    std::vector<uint8_t> out;
    for (uint32_t unit : units) {
      uint8_t bytes[4];
      if (Width() == 2) {
        // Only the low 16 bits survive, so a character above U+FFFF has to be passed as its two
        // surrogates when the width is 2.
        const auto narrow = static_cast<uint16_t>(unit);
        std::memcpy(bytes, &narrow, 2);
      } else {
        std::memcpy(bytes, &unit, 4);
      }
      out.insert(out.end(), bytes, bytes + Width());
    }
    return out;
  }

  // Initialized while the fixture is constructed, which comes before SetUp() overwrites the stored
  // width. GoogleTest constructs a new fixture for each test.
  uint32_t saved_ = core::GetSqlWCharSize();
};

TEST_P(WideTextTest, ConvertsIntoBufferAndTerminates) {
  // The filler 0xAA differs from every byte the conversion should write, so an untouched byte
  // shows.
  std::vector<uint8_t> buffer(4 * Width(), 0xAA);
  // The buffer length is in bytes and so is the result, which leaves out the terminator: at width
  // 2, a buffer of 8 takes all of "abc" and the call returns 6.
  EXPECT_EQ(ODBC::ConvertToSqlWChar("abc", reinterpret_cast<SQLWCHAR*>(buffer.data()), 4 * Width()), 3 * Width());
  EXPECT_EQ(buffer, Units({'a', 'b', 'c', 0}));

  // Room for three units holds two characters and the terminator. The result is still the size of
  // the whole text, which is how a caller notices the cut.
  std::vector<uint8_t> short_buffer(3 * Width(), 0xAA);
  EXPECT_EQ(ODBC::ConvertToSqlWChar("abc", reinterpret_cast<SQLWCHAR*>(short_buffer.data()), 3 * Width()),
            3 * Width());
  EXPECT_EQ(short_buffer, Units({'a', 'b', 0}));

  uint8_t one_byte[2] = {0xAA, 0xAA};
  // One byte is less than a unit at either width. On a little-endian machine the first byte of the
  // unit is the letter itself.
  ODBC::ConvertToSqlWChar("abc", reinterpret_cast<SQLWCHAR*>(one_byte), 1);
  EXPECT_EQ(one_byte[0], 'a');  // part of the first unit, no terminator
  EXPECT_EQ(one_byte[1], 0xAA);

  // Without a buffer the call only measures.
  EXPECT_EQ(ODBC::ConvertToSqlWChar("abc", nullptr, 0), 3 * Width());

  // Empty text (found by fuzzing: nothing converted must still be a valid copy): the terminator only.
  std::vector<uint8_t> empty_text(2 * Width(), 0xAA);
  EXPECT_EQ(ODBC::ConvertToSqlWChar("", reinterpret_cast<SQLWCHAR*>(empty_text.data()), 2 * Width()), 0u);
  std::vector<uint8_t> expected = Units({0});
  // The second unit of the buffer must keep its filler, which shows that one terminator was
  // written and nothing after it.
  expected.resize(2 * Width(), 0xAA);
  EXPECT_EQ(empty_text, expected);
}

TEST_P(WideTextTest, SupplementaryCharacters) {
  const std::string clef = "\xF0\x9D\x84\x9E";  // U+1D11E
  // Both widths need four bytes here: two surrogates of two bytes each, or one unit of four.
  EXPECT_EQ(ODBC::ConvertToSqlWChar(clef, nullptr, 0), Width() == 2 ? 4u : 4u);
  std::vector<uint8_t> buffer(16, 0);
  ODBC::ConvertToSqlWChar(clef, reinterpret_cast<SQLWCHAR*>(buffer.data()), 16);
  const auto expected = Width() == 2 ? Units({0xD834, 0xDD1E, 0}) : Units({0x1D11E, 0});
  // Compares only as far as the expected bytes go, since the buffer is longer than the text at
  // either width.
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
  EXPECT_EQ(ODBC::SqlWcharToString(reinterpret_cast<SQLWCHAR*>(buffer.data()), SQL_NTS), clef);
}

TEST_P(WideTextTest, InputText) {
  auto text = Units({'h', 'i', 0, 'x', 0});
  auto* wide = reinterpret_cast<SQLWCHAR*>(text.data());
  // The search for the terminator ends at the first zero unit, so the 'x' behind it is not seen.
  EXPECT_EQ(ODBC::SqlWcharToString(wide, SQL_NTS), "hi");
  EXPECT_EQ(ODBC::SqlWcharToString(wide, 4), std::string("hi\0x", 4));  // explicit lengths keep zero units
  // Application text drops those that only end it (a length that counts the terminator).
  EXPECT_EQ(core::TextInput(core::TextForm::kWide, wide, 3), "hi");
  // Of the two zero units only the last is dropped, because the first has 'x' after it.
  EXPECT_EQ(core::TextInput(core::TextForm::kWide, wide, 5), std::string("hi\0x", 4));
  auto leading = Units({0, 'x', 0, 0});
  EXPECT_EQ(core::TextInput(core::TextForm::kWide, leading.data(), 4), std::string("\0x", 2));  // to be refused
  // The same bytes give empty text when the terminator is searched for, as the very first unit is
  // zero.
  EXPECT_EQ(core::TextInput(core::TextForm::kWide, leading.data(), SQL_NTS), "");
  EXPECT_EQ(ODBC::SqlWcharToString(wide, 0), "");
  EXPECT_EQ(ODBC::SqlWcharToString(nullptr, 5), "");
  auto empty = Units({0});
  EXPECT_EQ(ODBC::SqlWcharToString(reinterpret_cast<SQLWCHAR*>(empty.data()), SQL_NTS), "");
  try {
    ODBC::SqlWcharToString(wide, -1);
    FAIL();
  } catch (const core::DriverException& e) {
    EXPECT_EQ(e.GetSqlState(), "HY090");
  }
  // The bound wins over the search for a zero: the text has two units before its terminator, but
  // the count stops at 1.
  EXPECT_EQ(ODBC::SqlWcharLengthBounded(wide, 1), 1u);
}

TEST_P(WideTextTest, AttributeTextByteLengths) {
  auto text = Units({'a', 'b', 'c'});
  std::string out = "old";
  // Lengths are in bytes here, unlike those of SqlWcharToString: 5 bytes at width 2, or 9 at width
  // 4, hold two whole units and one byte over.
  ODBC::SetAttributeSQLWCHAR(text.data(), 2 * Width() + 1, out);  // a partial unit is dropped
  EXPECT_EQ(out, "ab");
  ODBC::SetAttributeSQLWCHAR(text.data(), 0, out);
  EXPECT_EQ(out, "");
  ODBC::SetAttributeSQLWCHAR(nullptr, SQL_NTS, out);
  EXPECT_EQ(out, "");
}

// Attribute lengths count bytes: whole units are taken by the NUL rule of all input text.
TEST_P(WideTextTest, AttributeTextRefusesNulInside) {
  std::string out = "old";
  auto terminated = Units({'s', 'a', 'm', 0});
  // Four units in bytes, so the length counts the terminator, which must not end up in the
  // attribute.
  core::AttributeTextInput(core::TextForm::kWide, terminated.data(), static_cast<int32_t>(4 * Width()), out, "The text");
  EXPECT_EQ(out, "sam");
  core::AttributeTextInput(core::TextForm::kWide, terminated.data(), static_cast<int32_t>(2 * Width() + 1), out,
                           "The text");  // a partial unit is dropped
  EXPECT_EQ(out, "sa");
  core::AttributeTextInput(core::TextForm::kWide, terminated.data(), SQL_NTS, out, "The text");
  EXPECT_EQ(out, "sam");
  // A zero unit in the middle, one at the start, and a run of two with text after it. The last
  // text also ends in a zero, which must not excuse the earlier ones.
  for (auto inner : {Units({'s', 0, 'm'}), Units({0, 's'}), Units({'s', 0, 0, 'm', 0})}) {
    out = "old";
    try {
      core::AttributeTextInput(core::TextForm::kWide, inner.data(), static_cast<int32_t>(inner.size()), out,
                               "The catalog name");
      ADD_FAILURE() << "accepted";
    } catch (const core::DriverException& e) {
      EXPECT_EQ(e.GetSqlState(), "HYC00");
      EXPECT_EQ(std::string(e.what()).rfind("The catalog name contains a NUL character", 0), 0u) << e.what();
    }
    EXPECT_EQ(out, "old");
    // NulFreeTextInput counts in units where AttributeTextInput counts in bytes, so the same text
    // needs a second length.
    auto characters = static_cast<int32_t>(inner.size() / Width());
    EXPECT_THROW(core::NulFreeTextInput(core::TextForm::kWide, inner.data(), characters, "The text"),
                 core::DriverException);
  }
}

TEST_P(WideTextTest, InvalidInputIsAnError) {
  // The first half of a surrogate pair followed by a letter instead of the second half. This is
  // checked at width 2, where pairs exist.
  auto lone_surrogate = Units({0xD800, 'a', 0});
  if (Width() == 2) {
    EXPECT_THROW(ODBC::SqlWcharToString(reinterpret_cast<SQLWCHAR*>(lone_surrogate.data()), SQL_NTS),
                 std::exception);
  }
  // One past the last Unicode code point, U+10FFFF. At width 2 the helper would shorten it to 0
  // and leave plain empty text, so only width 4 is checked.
  auto too_high = Units({0x110000, 0});
  if (Width() == 4) {
    EXPECT_THROW(ODBC::SqlWcharToString(reinterpret_cast<SQLWCHAR*>(too_high.data()), SQL_NTS), std::exception);
  }
  // Bad UTF-8 is refused even when the call only measures.
  EXPECT_THROW(ODBC::ConvertToSqlWChar("\xFF", nullptr, 0), std::exception);
}

TEST_P(WideTextTest, TextOutputTruncationRule) {
  using core::LengthUnit;
  using core::TextForm;
  // One object serves the whole test, so its count also proves which of the later calls add no
  // warning.
  core::Diagnostics diagnostics("V", "C", core::V_3);
  std::vector<uint8_t> buffer(8 * Width(), 0);
  int16_t length = 0;
  // Four characters of room are just enough for "abc" and its terminator.
  EXPECT_EQ(
      core::WriteTextOutput("abc", TextForm::kWide, LengthUnit::kCharacters, buffer.data(), 4, &length, &diagnostics),
      SQL_SUCCESS);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(
      core::WriteTextOutput("abc", TextForm::kWide, LengthUnit::kCharacters, buffer.data(), 3, &length, &diagnostics),
      SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(diagnostics.GetWarningCount(), 1u);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 3 * Width()), Units({'a', 'b', 0}));
  EXPECT_EQ(core::WriteTextOutput("abc", TextForm::kWide, LengthUnit::kBytes, buffer.data(),
                                  static_cast<int16_t>(4 * Width()), &length, &diagnostics),
            SQL_SUCCESS);
  // With LengthUnit::kBytes the reported length is in bytes as well: 6 at width 2 and 12 at width
  // 4.
  EXPECT_EQ(length, static_cast<int16_t>(3 * Width()));
  // Null with length 0 only asks for the size, so it counts as success and not as a cut.
  EXPECT_EQ(core::WriteTextOutput("abc", TextForm::kWide, LengthUnit::kBytes, nullptr, 0, &length, &diagnostics),
            SQL_SUCCESS);
  // A diagnostic read reports the truncation in its return code only; a negative length holds nothing.
  EXPECT_EQ(core::WriteTextOutput("abc", TextForm::kWide, LengthUnit::kBytes, buffer.data(), -1, &length,
                                  static_cast<core::Diagnostics*>(nullptr)),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(diagnostics.GetWarningCount(), 1u);
  // Narrow text: bytes and characters are one unit.
  char narrow[3] = {'x', 'x', 'x'};
  // Three bytes hold two letters and the NUL, while the length still tells of all three letters.
  EXPECT_EQ(core::WriteTextOutput("abc", TextForm::kNarrow, LengthUnit::kBytes, narrow, 3, &length, &diagnostics),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(narrow, "ab");
  EXPECT_EQ(length, 3);
}

// "é日😀": in UTF-16 four units, the last two a surrogate pair; in UTF-32 three.
TEST_P(WideTextTest, ShortBufferCutsBetweenCharactersAndReportsTheWholeLength) {
  using core::LengthUnit;
  using core::TextForm;
  const std::string mixed = "\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80";
  const bool utf16 = Width() == 2;
  const uint32_t whole = utf16 ? 4 : 3;
  const std::vector<uint8_t> all = utf16 ? Units({0xE9, 0x65E5, 0xD83D, 0xDE00}) : Units({0xE9, 0x65E5, 0x1F600});
  // Builds the first units of the text plus a terminator. The count is in units although it is
  // called characters: in UTF-16, prefix(4) includes both halves of the surrogate pair.
  const auto prefix = [&](size_t characters) {
    std::vector<uint8_t> text(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(characters * Width()));
    const std::vector<uint8_t> terminator = Units({0});
    text.insert(text.end(), terminator.begin(), terminator.end());
    return text;
  };
  struct Case {
    LengthUnit unit;
    int64_t buffer_length;   // in `unit`
    std::vector<uint8_t> written;  // up to and with the terminator
  };
  std::vector<Case> cases = {
      {LengthUnit::kCharacters, 5, prefix(whole)},
      {LengthUnit::kCharacters, 3, prefix(2)},
      {LengthUnit::kCharacters, 2, prefix(1)},
      {LengthUnit::kCharacters, 1, prefix(0)},
  };
  if (utf16) {
    // Room for the first half of the pair only: the pair goes whole, in characters and in bytes.
    cases.push_back({LengthUnit::kCharacters, 4, prefix(2)});
    // Eight bytes are four units, three of them for text. The third would be the first half of the
    // pair, so the cut moves back to two.
    cases.push_back({LengthUnit::kBytes, 8, prefix(2)});
    // The ninth byte does not make another unit, so the outcome is that of 8.
    cases.push_back({LengthUnit::kBytes, 9, prefix(2)});
    // Ten bytes are five units: the four of the text and the terminator.
    cases.push_back({LengthUnit::kBytes, 10, prefix(4)});
  } else {
    cases.push_back({LengthUnit::kCharacters, 4, prefix(3)});
    // Fifteen bytes hold three whole units of four bytes, so two characters and the terminator
    // fit.
    cases.push_back({LengthUnit::kBytes, 15, prefix(2)});
  }
  for (const Case& c : cases) {
    // The expected bytes include the terminator, so they are one unit longer than the text exactly
    // when nothing was cut.
    const bool fits = c.written.size() == all.size() + Width();
    core::Diagnostics diagnostics("V", "C", core::V_3);
    std::vector<uint8_t> buffer(6 * Width(), 0xAA);
    int16_t length = 0;
    EXPECT_EQ(core::WriteTextOutput(mixed, TextForm::kWide, c.unit, buffer.data(), c.buffer_length, &length,
                                    &diagnostics),
              fits ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO)
        << c.buffer_length;
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(c.written.size())),
              c.written)
        << c.buffer_length;
    EXPECT_EQ(length, c.unit == LengthUnit::kBytes ? whole * Width() : whole) << c.buffer_length;
    EXPECT_EQ(diagnostics.GetWarningCount(), fits ? 0u : 1u) << c.buffer_length;
    if (!fits) {
      EXPECT_EQ(diagnostics.GetSqlState(0), "01004");
    }
  }
}

// The values are unit sizes in bytes; the lambda turns them into readable endings for the test
// names.
INSTANTIATE_TEST_SUITE_P(Widths, WideTextTest, ::testing::Values(2u, 4u),
                         [](const auto& param_info) { return param_info.param == 2 ? "Utf16" : "Utf32"; });

// Wide text as the named width writes it, zero-terminated.
std::vector<uint8_t> WideText(const char* text, uint32_t width) {
  std::vector<uint8_t> out;
  // The loop has no condition of its own: the zero is appended like any other unit and only then
  // ends the loop.
  for (const char* c = text;; ++c) {
    // Going through unsigned char keeps a byte above 0x7F from turning into a huge value by sign
    // extension.
    const uint32_t unit = static_cast<unsigned char>(*c);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&unit);
    if (width == 2) {
      const auto narrow = static_cast<uint16_t>(unit);
      bytes = reinterpret_cast<const uint8_t*>(&narrow);
      // This insert has to stay inside the block, since `bytes` points at a local that ends with
      // it.
      out.insert(out.end(), bytes, bytes + 2);
    } else {
      out.insert(out.end(), bytes, bytes + 4);
    }
    if (*c == '\0') break;
  }
  return out;
}

TEST(SqlWCharSizeTest, EnvironmentDecidesThenDriverManagerThenIncomingText) {
  const uint32_t saved = core::GetSqlWCharSize();
  struct Case {
    const char* encoding;
    const char* incoming;  // text handed in when the width is first needed, in `incoming_width`
    uint32_t incoming_width;
    uint32_t width;
  };
  // No driver manager in a unit-test process, so without WCHAR_ENCODING the incoming text decides,
  // and without one (or with one too short to tell) the width is 2.
  const Case cases[] = {
      {"utf-32", nullptr, 0, 4},           {"UTF-16", "DSN=qv", 4, 2},        {"UCS-2", nullptr, 0, 2},
      {nullptr, nullptr, 0, 2},            {nullptr, "DSN=qv", 4, 4},         {nullptr, "DSN=qv", 2, 2},
      {nullptr, "", 4, 2},                 {"UCS-2", "Driver=x", 4, 4},
  };
  // "UTF-16" holds its width of 2 even against four-byte text, while "UCS-2" gives 2 without text
  // and 4 when four-byte text comes in. Empty text settles nothing, so the width falls back to 2.
  for (const Case& c : cases) {
    if (c.encoding) {
      setenv("WCHAR_ENCODING", c.encoding, 1);
    } else {
      unsetenv("WCHAR_ENCODING");
    }
    // Forgets the width of the case before, so that it is decided anew under the environment just
    // set.
    core::SqlWCharSize.store(0);
    std::string converted;
    if (c.incoming) {
      const std::vector<uint8_t> text = WideText(c.incoming, c.incoming_width);
      // This conversion comes before the width is asked for, so that the text is at hand when the
      // width is first needed.
      converted = ODBC::SqlWcharToString(reinterpret_cast<const SQLWCHAR*>(text.data()), SQL_NTS);
    }
    EXPECT_EQ(core::GetSqlWCharSize(), c.width) << (c.encoding ? c.encoding : "unset") << " "
                                                << (c.incoming ? c.incoming : "no text");
    // Where the decided width differs from that of the text, the result is not compared, as the
    // bytes were read in the wrong units.
    if (c.incoming && c.incoming_width == c.width) {
      EXPECT_EQ(converted, c.incoming);
    }
  }
  // The environment outlives the test, so the last case's value would otherwise reach later ones.
  unsetenv("WCHAR_ENCODING");
  core::SqlWCharSize.store(saved);
}

TEST(SqlWCharSizeTest, MeasuresTheWidthOfIncomingText) {
  struct Case {
    std::vector<uint8_t> bytes;
    // In bytes; -1 means that the text is zero-terminated. The 12 and 24 below are the six
    // characters of "DSN=qv" at each width, without the terminator.
    int64_t bound;
    std::optional<uint32_t> width;
  };
  const std::vector<uint8_t> utf16 = WideText("DSN=qv", 2);
  const std::vector<uint8_t> utf32 = WideText("DSN=qv", 4);
  const Case cases[] = {
      {utf16, -1, 2u},
      {utf32, -1, 4u},
      {utf16, 12, 2u},
      {utf32, 24, 4u},
      {WideText("", 2), -1, std::nullopt},  // empty: only the terminator may be read
      {WideText("", 4), -1, std::nullopt},
      {utf32, 2, std::nullopt},  // one character's bytes in UTF-16 are too few to tell
      {WideText("x", 4), -1, 4u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(core::MeasureWideTextWidth(c.bytes.data(), c.bound), c.width)
        << c.bytes.size() << " bytes, bound " << c.bound;
  }
  EXPECT_EQ(core::MeasureWideTextWidth(nullptr, -1), std::nullopt);
  // No driver manager library is loaded into a unit-test process.
  EXPECT_EQ(core::LoadedDriverManagerWidth(), std::nullopt);
}

}  // namespace
