/*
 * Checks trimming at both ends, at the start or at the end, with the set of blanks passed in by
 * the caller. One table drives all the functions, so their results for a text must agree with each
 * other.
 */
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "columnar/util/trim.h"

namespace columnar::util {
namespace {

TEST(ColumnarTrim, EachFormatKeepsItsOwnBlanks) {
  struct Case {
    std::string_view text;
    std::string_view blanks;
    std::string_view trimmed;
    std::string_view start;
    std::string_view end;
  };
  // Trimming stops at the first character outside the set: in "\f\v x\f" the web set removes '\f'
  // but not '\v', so the blank after it stays too. Inner blanks are kept, as in "a b".
  const std::vector<Case> cases = {
      {"", kAsciiWhiteSpace, "", "", ""},
      {" \t\n\v\f\r", kAsciiWhiteSpace, "", "", ""},
      {" \t a b \r\n", kAsciiWhiteSpace, "a b", "a b \r\n", " \t a b"},
      {"x", kAsciiWhiteSpace, "x", "x", "x"},
      // Only ASCII: a no-break space (U+00A0) and NUL are not blanks.
      {"\xC2\xA0x\xC2\xA0", kAsciiWhiteSpace, "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},
      {std::string_view("\0x\0", 3), kAsciiWhiteSpace, std::string_view("\0x\0", 3), std::string_view("\0x\0", 3),
       std::string_view("\0x\0", 3)},
      {" \tv\t ", kSpaceAndTab, "v", "v\t ", " \tv"},
      {"\r\n v \r\n", kSpaceAndTab, "\r\n v \r\n", "\r\n v \r\n", "\r\n v \r\n"},
      {"\v x \f", kJsonWhiteSpace, "\v x \f", "\v x \f", "\v x \f"},
      {"\n\r\t x \t\r\n", kJsonWhiteSpace, "x", "x \t\r\n", "\n\r\t x"},
      {"\f\v x\f", kWebAsciiWhiteSpace, "\v x", "\v x\f", "\f\v x"},
      {" 'a' ", " \t'\"", "a", "a' ", " 'a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Trim(c.text, c.blanks), c.trimmed);
    EXPECT_EQ(TrimStart(c.text, c.blanks), c.start);
    EXPECT_EQ(TrimEnd(c.text, c.blanks), c.end);
    // A text is blank exactly when trimming leaves nothing, which includes the empty text.
    EXPECT_EQ(IsBlank(c.text, c.blanks), c.trimmed.empty());
  }
  // These are evaluated at compile time, so the functions must stay constexpr.
  static_assert(Trim("  a ") == "a");
  static_assert(IsBlankChar('\v') && !IsBlankChar('\v', kJsonWhiteSpace) && !IsBlankChar('\0'));
}

}  // namespace
}  // namespace columnar::util
