/*
 * Applies textual client confs to a ClientResultConfig and checks which field value results, which
 * input is refused, and the exact refusal text.
 */
#include "config/client_result.h"

#include <gtest/gtest.h>

namespace cfg = quorvantel_sql_kernel::config;

TEST(ClientConf, KeysValuesAndMessages) {
  cfg::ClientResultConfig knobs;
  // Switched off first, so that the "TRUE" applied next has a visible effect. Keys and boolean
  // values match in any case.
  knobs.larvoni_enabled = false;
  ASSERT_TRUE(cfg::apply_client_conf(knobs, "LARVONI_ENABLED", "  TRUE ").has_value());
  EXPECT_TRUE(knobs.larvoni_enabled);
  // Values are trimmed, keys are not: one leading space makes the key unknown.
  EXPECT_FALSE(cfg::is_client_conf_key(" larvoni_enabled"));

  auto bad_bool = cfg::apply_client_conf(knobs, "Complex_Types_As_Json", "yes");
  ASSERT_FALSE(bad_bool);
  EXPECT_EQ(bad_bool.error().message, "client conf 'complex_types_as_json' expects \"true\" or \"false\", got \"yes\"");

  struct Case {
    const char* value;
    std::optional<std::uint64_t> stored;
  };
  // Counts above 256 are capped, so "+300" stores 256. Zero, negatives, a lone sign and trailing
  // text are refused, as is 18446744073709551616, one more than 64 bits can hold.
  const Case cases[] = {{"+300", 256}, {"256", 256}, {"7", 7},           {"0", std::nullopt},
                        {"-5", std::nullopt}, {"+", std::nullopt}, {"18446744073709551616", std::nullopt},
                        {" 12 ", 12}, {"1x", std::nullopt}};
  for (const auto& c : cases) {
    cfg::ClientResultConfig k;
    auto r = cfg::apply_client_conf(k, "larvoni_max_chunks_in_memory", c.value);
    if (c.stored) {
      ASSERT_TRUE(r) << c.value;
      EXPECT_EQ(k.larvoni_max_chunks_in_memory, *c.stored) << c.value;
    } else {
      ASSERT_FALSE(r) << c.value;
      // A refused value leaves the field at its default of 16.
      EXPECT_EQ(k.larvoni_max_chunks_in_memory, 16u);
      EXPECT_EQ(r.error().message, std::string("client conf 'larvoni_max_chunks_in_memory' expects a positive "
                                               "integer, got \"") + c.value + "\"");
    }
  }

  // The unknown key is quoted as the caller wrote it, whereas the known key above came back in
  // lower case.
  auto unknown = cfg::apply_client_conf(knobs, "ANSI_MODE", "true");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message,
            "unknown client conf key \"ANSI_MODE\"; recognised client-side result knobs are [\"larvoni_enabled\", "
            "\"larvoni_link_prefetch_window\", \"larvoni_max_chunks_in_memory\", \"inline_max_chunks_in_memory\", "
            "\"complex_types_as_json\", \"intervals_as_string\"]. (Server session confs like ANSI_MODE / TIMEZONE go "
            "through session_conf, not here.)");
}
