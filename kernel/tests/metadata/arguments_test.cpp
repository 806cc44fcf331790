// Validation of catalog names and patterns, and the C interface's conversion of its text arguments.
#include <gtest/gtest.h>

#include "c_abi/metadata_args.h"
#include "metadata_v0/identifier.h"

namespace quorvantel_sql_kernel::metadata_v0 {
namespace {

// Returns a copy, so the text stays valid after the temporary result that held the error is gone.
std::string message_of(const kernel_error::Error& error) { return error.message; }

// Some cases break two rules at once and so fix the order of the checks: 300 spaces are reported
// as whitespace and not as too long, and a long name holding a NUL is reported as too long.
TEST(CatalogArguments, IdentifierRules) {
  const std::string nul_in_long(300, 'a');
  std::string with_nul = nul_in_long;
  with_nul[10] = '\0';
  std::string three_byte_chars;
  // The euro sign takes three bytes in UTF-8, so 100 of them make 300 bytes. The limit counts
  // bytes, not characters.
  for (int i = 0; i < 100; ++i) three_byte_chars += "€";
  const struct {
    std::string text;
    const char* error;  // null: accepted
  } cases[] = {
      {"main", nullptr},
      {" padded ", nullptr},
      {std::string(255, 'x'), nullptr},
      {"it's \"odd\" \\ 50%", nullptr},
      {"", "identifier must not be empty"},
      {" \t\xE3\x80\x80", "identifier must not be all whitespace"},
      {std::string(300, ' '), "identifier must not be all whitespace"},
      {std::string(256, 'x'), "identifier exceeds 255-byte limit (256 bytes)"},
      {three_byte_chars, "identifier exceeds 255-byte limit (300 bytes)"},
      {with_nul, "identifier exceeds 255-byte limit (300 bytes)"},
      {std::string("a\0b", 3), "identifier must not contain a NUL byte"},
      {"a`b", "identifier must not contain a backtick character"},
  };
  for (const auto& c : cases) {
    auto made = Identifier::make(c.text);
    if (c.error == nullptr) {
      ASSERT_TRUE(made) << c.text;
      // An accepted name is kept exactly as given; " padded " does not lose its spaces.
      EXPECT_EQ(made->text(), c.text);
    } else {
      ASSERT_FALSE(made) << c.text;
      EXPECT_EQ(made.error().kind, kernel_error::ErrorKind::InvalidArgument);
      EXPECT_FALSE(made.error().retryable);
      EXPECT_EQ(message_of(made.error()), c.error);
    }
  }
  // The variant for callers to whom an empty name is valid input.
  EXPECT_TRUE(Identifier::make_allow_empty(""));
}

TEST(CatalogArguments, PatternRules) {
  EXPECT_TRUE(LikePattern::make(""));
  // Patterns may hold a backtick, which identifiers may not.
  EXPECT_TRUE(LikePattern::make("a`b"));
  // 255 bytes is the longest accepted pattern; 256 below is the first one refused.
  EXPECT_TRUE(LikePattern::make(std::string(255, '%')));
  EXPECT_EQ(message_of(LikePattern::make("  ").error()),
            "LIKE pattern must not be all whitespace (pass None for \"match all\")");
  EXPECT_EQ(message_of(LikePattern::make(std::string(256, 'x')).error()),
            "LIKE pattern exceeds 255-byte limit (256 bytes)");
  // The explicit length of 2 keeps the NUL in the string. Built from the literal alone, the string
  // would end before it.
  EXPECT_EQ(message_of(LikePattern::make(std::string("a\0", 2)).error()), "LIKE pattern must not contain a NUL byte");
}

TEST(CatalogArguments, ExactCatalogAndPattern) {
  // The blank pattern would be refused by LikePattern::make, yet here it is accepted and comes
  // back as present but empty, while the empty catalog comes back as no value.
  auto empty_catalog = exact_catalog_and_pattern(std::string_view(""), std::string_view("   "));
  ASSERT_TRUE(empty_catalog);
  EXPECT_FALSE(empty_catalog->first);
  ASSERT_TRUE(empty_catalog->second);
  EXPECT_TRUE(empty_catalog->second->empty());
  // The pattern is blank here too, but the error reported is the one about the catalog.
  EXPECT_EQ(exact_catalog_and_pattern(std::string_view("a`"), std::string_view("  ")).error().message,
            "identifier must not contain a backtick character");
}

TEST(CatalogArguments, CTextConversion) {
  using c_abi::optional_identifier;
  using c_abi::optional_like_pattern;
  for (const char* absent : {static_cast<const char*>(nullptr), "", "  \t"}) {
    // The star unwraps the successful result, so the check is on the optional inside it: null,
    // empty and blank text all mean "not given".
    EXPECT_FALSE(*optional_identifier(absent, "catalog"));
    EXPECT_FALSE(*optional_like_pattern(absent, "schema_pattern"));
  }
  EXPECT_EQ((*optional_identifier(" c ", "catalog"))->text(), " c ");
  // The UTF-8 error carries the argument's name, while the identifier rules checked after it use a
  // fixed text.
  EXPECT_EQ(optional_identifier("\xFF", "catalog").error().message, "catalog is not valid UTF-8");
  EXPECT_EQ(optional_identifier("a`b", "catalog").error().message, "identifier must not contain a backtick character");
  EXPECT_TRUE(*optional_like_pattern("a`b", "schema_pattern"));
  EXPECT_EQ(c_abi::required_identifier(nullptr, "table").error().message, "table must not be null");
  // For a required name, empty and blank text are not taken as absent but go on to the identifier
  // rules. Only null has a message of its own.
  EXPECT_EQ(c_abi::required_identifier("", "table").error().message, "identifier must not be empty");
  EXPECT_EQ(c_abi::required_identifier(" ", "table").error().message, "identifier must not be all whitespace");
}

TEST(CatalogArguments, TableTypeLists) {
  // Entries are split at commas and trimmed, and blank ones are dropped: " TABLE , , VIEW" gives
  // TABLE and VIEW. If nothing is left the result is nullopt, not an empty list. Case, duplicates
  // and quotes are kept as they are.
  const struct {
    const char* text;
    std::optional<std::vector<std::string>> types;
  } cases[] = {
      {nullptr, std::nullopt},
      {"", std::nullopt},
      {" , ,", std::nullopt},
      {" TABLE , , VIEW", std::vector<std::string>{"TABLE", "VIEW"}},
      {"view,VIEW,view", std::vector<std::string>{"view", "VIEW", "view"}},
      {"'TABLE'", std::vector<std::string>{"'TABLE'"}},
  };
  for (const auto& c : cases) EXPECT_EQ(*c_abi::split_table_types(c.text, "table_types"), c.types);
  // 0xC3 opens a two-byte UTF-8 sequence that never gets its second byte.
  EXPECT_EQ(c_abi::split_table_types("\xC3", "table_types").error().message, "table_types is not valid UTF-8");
}

}  // namespace
}  // namespace quorvantel_sql_kernel::metadata_v0
