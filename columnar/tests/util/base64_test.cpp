/*
 * Checks the Base64 encoders and decoders against fixed tables and against each other. Bytes go
 * through the standard, URL and appending encoders and back through the matching decoders, then
 * malformed text is fed in to pin down what gets refused. The standard decoder reports through a
 * bool and an error string, the URL one through an empty optional, and the group decoder writes to
 * a raw buffer that the caller must have sized.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "columnar/util/base64.h"

namespace columnar::util {
namespace {

std::string AsText(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(ColumnarBase64, EncodesBothAlphabetsAndRoundTrips) {
  struct Case {
    std::string_view bytes;
    std::string_view standard;
    std::string_view url;
  };
  // The row "\xFB\xFF\xBF" splits into the six-bit values 62, 63, 62, 63, the two places where the
  // alphabets differ. The NUL row gives its length because a view built from a bare literal would
  // end at the first NUL.
  const std::vector<Case> cases = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xFB\xFF\xBF", "+/+/", "-_-_"},
      {std::string_view("\0\0", 2), "AAA=", "AAA"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.standard);
    EXPECT_EQ(base64url_encode(c.bytes), c.url);
    std::string appended = "x";
    append_base64(c.bytes, appended);
    EXPECT_EQ(appended, std::string("x").append(c.standard));

    std::vector<std::uint8_t> decoded;
    std::string error;
    ASSERT_TRUE(base64_decode(c.standard, decoded, error)) << c.standard << ": " << error;
    EXPECT_EQ(AsText(decoded), c.bytes);
    // Empty text must give an engaged optional holding an empty string, which is different from
    // nullopt, the refusal.
    EXPECT_EQ(base64url_decode(c.url), std::optional<std::string>(std::string(c.bytes))) << c.url;
  }
}

TEST(ColumnarBase64, StrictStandardDecodingSaysWhatIsWrong) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // A bad symbol wins over a bad length: "Zm9v Yg==" has nine characters, yet the blank at offset
  // 4 is reported. An '=' with more text after it counts as a bad symbol, not as padding. In
  // "Zh==", 'h' is 33, binary 100001, and its low four bits belong to no byte, so they must be
  // zero; 'g' is 32 and passes.
  const std::vector<Case> cases = {
      {"QU*D", "Invalid symbol 42, offset 2."},
      {"Zm9v Yg==", "Invalid symbol 32, offset 4."},
      {"Zm9v-_==", "Invalid symbol 45, offset 4."},
      {"Zg=a", "Invalid symbol 61, offset 2."},
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},
      {"Q!=Q", "Invalid symbol 33, offset 1."},
      {"Zm9v=Yg=", "Invalid symbol 61, offset 4."},
      {"Z", "Invalid input length: 1"},
      {"Zm9vY", "Invalid input length: 5"},
      {"Zg", "Invalid padding"},
      {"QUJDRA", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zm8==", "Invalid padding"},
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> decoded{1, 2};
    std::string error;
    EXPECT_FALSE(base64_decode(c.text, decoded, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(ColumnarBase64, GroupsDecodeEveryLengthAndStopAtAnyBadSymbol) {
  // Lengths around the two-groups-at-a-time loop's ends, every byte value.
  for (std::size_t size = 0; size <= 40; ++size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 97 + size * 31) & 0xFF);
    const std::string text = base64_encode(bytes);
    std::vector<std::uint8_t> decoded;
    std::string error;
    ASSERT_TRUE(base64_decode(text, decoded, error)) << size << ": " << error;
    EXPECT_EQ(AsText(decoded), bytes) << size;

    // Only complete three-byte groups go in, so no padding reaches this decoder. For size 8 the
    // text has 12 symbols, whole is 8, six bytes are written and groups[6] must still be 0xEE.
    const std::size_t whole = size / 3 * 4;
    std::vector<std::uint8_t> groups(whole / 4 * 3 + 8, 0xEE);
    ASSERT_TRUE(base64_decode_groups(std::string_view(text).substr(0, whole), groups.data())) << size;
    EXPECT_EQ(std::string(groups.begin(), groups.begin() + static_cast<std::ptrdiff_t>(whole / 4 * 3)),
              bytes.substr(0, size / 3 * 3));
    EXPECT_EQ(groups[whole / 4 * 3], 0xEE) << "wrote past the groups' bytes at size " << size;
  }
  const std::string text = base64_encode(std::string(18, 'q'));
  for (std::size_t at = 0; at < text.size(); ++at) {
    // Padding and the URL alphabet are bad symbols here too, and '\x80' is negative where char is
    // signed, which would break a table lookup without an unsigned cast.
    for (char bad : {'=', '-', ' ', '\x80'}) {
      std::string broken = text;
      broken[at] = bad;
      std::vector<std::uint8_t> out(18);
      EXPECT_FALSE(base64_decode_groups(broken, out.data())) << at << " " << bad;
    }
  }
}

TEST(ColumnarBase64, StrictUrlDecodingRefuses) {
  for (std::string_view text : {"Zg==", "Zg=", "Z", "Zm9vY", "+/+/", "Zh", "Zm9", "a b"}) {
    EXPECT_EQ(base64url_decode(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace columnar::util
