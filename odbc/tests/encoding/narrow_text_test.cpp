/*
 * Checks how UTF-8 text crosses the driver's boundary as narrow characters, both out into an
 * application's buffer and in from a pointer and a length. Output tests compare the bytes written,
 * the length reported and the warning raised; input tests compare the text taken or the exception
 * thrown. Expected values follow from counting bytes, often on kMixed, whose characters differ in
 * size. The last test stores 0 in the process-wide SQLWCHAR size and puts the former value back at
 * its end, so nothing else may convert wide text while it runs.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "quorvantel/odbc/core/diagnostics.h"
#include "quorvantel/odbc/core/driver_exception.h"
#include "quorvantel/odbc/text_input.h"
#include "quorvantel/odbc/text_output.h"
#include "quorvantel/odbc/wide_text.h"

namespace {

namespace core = quorvantel::odbc::core;
using core::LengthUnit;
using core::TextForm;

// "é日😀": characters of two, three and four bytes, nine bytes in all.
const std::string kMixed = "\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80";

// One byte of the buffer is kept for the NUL, and the rest is filled up to the end of a character.
// The characters of kMixed end at bytes 2, 5 and 9: a buffer of 9 has room for 8, so the cut falls
// back to 5, and a buffer of 5 has room for 4, so it falls back to 2.
TEST(NarrowTextOutputTest, ShortBufferCutsBetweenCharactersAndReportsTheWholeLength) {
  struct Case {
    int16_t buffer_length;
    std::string written;
    SQLRETURN rc;
  };
  const Case cases[] = {
      {10, kMixed, SQL_SUCCESS},
      {9, kMixed.substr(0, 5), SQL_SUCCESS_WITH_INFO},  // no room for the terminator: the emoji goes whole
      {6, kMixed.substr(0, 5), SQL_SUCCESS_WITH_INFO},
      {5, kMixed.substr(0, 2), SQL_SUCCESS_WITH_INFO},  // é and its NUL
      {3, kMixed.substr(0, 2), SQL_SUCCESS_WITH_INFO},
      {2, "", SQL_SUCCESS_WITH_INFO},                   // é itself does not fit beside the NUL
      {1, "", SQL_SUCCESS_WITH_INFO},
  };
  for (const Case& c : cases) {
    // New diagnostics for each case, so that the count below is of this one call.
    core::Diagnostics diagnostics("V", "C", core::V_3);
    char buffer[16];
    // With no zero byte in the buffer beforehand, the string read back below can only end at a NUL
    // that the call wrote.
    std::memset(buffer, 'x', sizeof(buffer));
    int16_t length = 0;
    EXPECT_EQ(core::WriteTextOutput(kMixed, TextForm::kNarrow, LengthUnit::kCharacters, buffer, c.buffer_length,
                                    &length, &diagnostics),
              c.rc)
        << c.buffer_length;
    EXPECT_EQ(std::string(buffer), c.written) << c.buffer_length;
    EXPECT_EQ(length, 9) << c.buffer_length;
    EXPECT_EQ(diagnostics.GetWarningCount(), c.rc == SQL_SUCCESS ? 0u : 1u) << c.buffer_length;
    if (c.rc != SQL_SUCCESS) {
      EXPECT_EQ(diagnostics.GetSqlState(0), "01004");
    }
  }
}

TEST(NarrowTextOutputTest, TextThatIsNotUtf8IsStillCutWithinTheBuffer) {
  // Stray continuation bytes have no character start to move back to.
  const std::string stray(8, '\x80');
  char buffer[5];
  // A buffer of 5 leaves room for 4 bytes and the NUL, and the cut stays at 4 instead of moving
  // back to an empty text.
  const core::CopiedText copied = core::CopyTextOutput(stray, TextForm::kNarrow, LengthUnit::kBytes, buffer, 5);
  EXPECT_TRUE(copied.truncated);
  EXPECT_EQ(std::strlen(buffer), 4u);
}

TEST(NarrowTextInputTest, TakesUtf8AsItIsAndRefusesOtherBytes) {
  EXPECT_EQ(core::TextInput(TextForm::kNarrow, kMixed.c_str(), SQL_NTS), kMixed);
  // Five bytes end just after the second character; four would split it, which the list further
  // down expects to be refused.
  EXPECT_EQ(core::TextInput(TextForm::kNarrow, kMixed.c_str(), 5), kMixed.substr(0, 5));
  // An explicit length may carry NUL bytes, as an explicit wide length carries zero units: those
  // with text after them stay for the caller to refuse, those that only end the text are dropped.
  EXPECT_EQ(core::TextInput(TextForm::kNarrow, "a\0b", 3), std::string("a\0b", 3));
  EXPECT_EQ(core::TextInput(TextForm::kNarrow, "SELECT 1\0", 9), "SELECT 1");
  EXPECT_EQ(core::TextInput(TextForm::kNarrow, "AB\0\0", 4), "AB");
  EXPECT_EQ(core::TextInput(TextForm::kNarrow, "a\0b\0", 4), std::string("a\0b", 3));
  EXPECT_EQ(core::TextInput(TextForm::kNarrow, "\0\0", 2), "");
  // A null pointer gives empty text whatever the length says.
  EXPECT_EQ(core::TextInput(TextForm::kNarrow, nullptr, 7), "");
  EXPECT_EQ(core::TextInput(TextForm::kNarrow, "abc", 0), "");

  struct Bad {
    const char* what;
    std::string bytes;
  };
  const Bad bad[] = {
      {"Latin-1", "caf\xE9"},
      {"cut character", kMixed.substr(0, 4)},
      {"overlong", "\xC0\xAF"},
      {"surrogate", "\xED\xA0\x80"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80"},
  };
  for (const Bad& b : bad) {
    try {
      core::TextInput(TextForm::kNarrow, b.bytes.data(), static_cast<int32_t>(b.bytes.size()));
      // This records the failure and carries on, so the remaining byte sequences are still tried.
      ADD_FAILURE() << b.what << " was accepted";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "Invalid UTF-8") << b.what;
    }
  }
  try {
    // SQL_NTS is itself negative (-3), so it has to be told apart from other negative lengths such
    // as this one.
    core::TextInput(TextForm::kNarrow, "abc", -1);
    ADD_FAILURE() << "a negative length was accepted";
  } catch (const core::DriverException& e) {
    EXPECT_EQ(e.GetSqlState(), "HY090");
  }
}

// Text used whole at its entry point and attribute text share one rule: NULs that only end the
// text are its terminator; one with text after it refuses the text, which is never cut there.
TEST(NarrowTextInputTest, NulInsideIsRefusedAndTerminatorsDropped) {
  struct Case {
    std::string bytes;
    std::optional<std::string> taken;  // no value: refused
  };
  // The sizes are spelled out because a string built from a plain literal would stop at its first
  // NUL.
  const Case cases[] = {
      {std::string("PWD=tok\0zz", 10), std::nullopt},
      {std::string("sam\0ples", 8), std::nullopt},
      {std::string("samples\0xyz", 11), std::nullopt},
      {std::string("\0samples", 8), std::nullopt},
      {std::string("samples\0", 8), "samples"},
      {std::string("PWD=tok\0\0", 9), "PWD=tok"},
      {std::string("\0\0", 2), ""},
  };
  for (const Case& c : cases) {
    const auto length = static_cast<int32_t>(c.bytes.size());
    // No case gives this value, so it tells an attribute left alone from one that was written.
    std::string attribute = "old";
    if (c.taken) {
      EXPECT_EQ(core::NulFreeTextInput(TextForm::kNarrow, c.bytes.data(), length, "The text"), *c.taken);
      core::AttributeTextInput(TextForm::kNarrow, c.bytes.data(), length, attribute, "The text");
      EXPECT_EQ(attribute, *c.taken);
      continue;
    }
    try {
      core::NulFreeTextInput(TextForm::kNarrow, c.bytes.data(), length, "The password");
      ADD_FAILURE() << "accepted: " << c.bytes;
    } catch (const core::DriverException& e) {
      EXPECT_EQ(e.GetSqlState(), "HYC00");
      // rfind at position 0 is a prefix test: the message has to open with the name that the
      // caller passed in.
      EXPECT_EQ(std::string(e.what()).rfind("The password contains a NUL character (U+0000) with text after it", 0), 0u)
          << e.what();
    }
    EXPECT_THROW(core::AttributeTextInput(TextForm::kNarrow, c.bytes.data(), length, attribute, "The catalog name"),
                 core::DriverException);
    EXPECT_EQ(attribute, "old") << "a refused value leaves the one before";
  }
}

TEST(NarrowTextInputTest, AttributeTextLengths) {
  std::string out = "old";
  core::AttributeTextInput(TextForm::kNarrow, kMixed.c_str(), SQL_NTS, out, "The text");
  EXPECT_EQ(out, kMixed);
  core::AttributeTextInput(TextForm::kNarrow, "abc", 0, out, "The text");
  EXPECT_EQ(out, "");
  out = "old";
  // Null clears the attribute even with SQL_NTS, where a length would otherwise have to be
  // searched for.
  core::AttributeTextInput(TextForm::kNarrow, nullptr, SQL_NTS, out, "The text");
  EXPECT_EQ(out, "");
  // The byte 0xFF occurs in no valid UTF-8 text.
  EXPECT_THROW(core::AttributeTextInput(TextForm::kNarrow, "\xFF", SQL_NTS, out, "The text"), std::exception);
}

TEST(NarrowTextTest, NeverDecidesTheSqlWCharWidth) {
  const uint32_t saved = core::GetSqlWCharSize();
  // 0 stands for a width that is not decided yet.
  core::SqlWCharSize.store(0);
  std::string out;
  char buffer[4];
  core::TextInput(TextForm::kNarrow, "DSN=qv", SQL_NTS);
  core::AttributeTextInput(TextForm::kNarrow, "main", SQL_NTS, out, "The text");
  core::CopyTextOutput(kMixed, TextForm::kNarrow, LengthUnit::kBytes, buffer, sizeof(buffer));
  // Read with load(), because GetSqlWCharSize() answers with a width even while 0 is stored and so
  // could not show this.
  EXPECT_EQ(core::SqlWCharSize.load(), 0u);
  core::SqlWCharSize.store(saved);
}

}  // namespace
