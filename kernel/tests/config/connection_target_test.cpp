/*
 * Turns a host and an HTTP path into a base URL, a warehouse id and an optional org id. The path
 * table runs the two id parsers and then the combined parse on the same input, so their answers
 * must agree.
 */
#include "config/connection_target.h"

#include <gtest/gtest.h>

namespace cfg = quorvantel_sql_kernel::config;

TEST(NormaliseHost, SchemesAndTrailingSlashes) {
  struct Case {
    const char* host;
    const char* expected;
  };
  // A missing scheme becomes https, and http or https is lowered while the host keeps its case.
  // Another scheme such as ftp is left alone.
  const Case cases[] = {
      {"example.com", "https://example.com"},
      {"example.com///", "https://example.com"},
      {"HTTPS://Example.COM/", "https://Example.COM"},
      {"Http://host:8080", "http://host:8080"},
      {"ftp://host/", "ftp://host"},
      {"https://host/base/", "https://host/base"},
  };
  for (const auto& c : cases) EXPECT_EQ(cfg::normalise_host(c.host), c.expected) << c.host;
}

TEST(ParseHttpPath, WarehouseIdsAndOrgIds) {
  struct Case {
    const char* path;
    std::optional<std::string> warehouse;
    std::optional<std::string> org;
  };
  // A final slash is dropped only at the very end of the path: "abc/?o=42" keeps "abc/". The first
  // o parameter decides, so "o=&o=42" gives no org id, and "4%32" is not percent-decoded.
  const Case cases[] = {
      {"/sql/1.0/warehouses/abc123", "abc123", std::nullopt},
      {"sql/1.0/endpoints/abc123/", "abc123", std::nullopt},
      {"/sql/1.0/warehouses/abc?o=42", "abc", "42"},
      {"/sql/1.0/warehouses/abc/?o=42", "abc/", "42"},
      {"/sql/1.0/warehouses/abc?x=1&o=42", "abc", "42"},
      {"/sql/1.0/warehouses/abc?o=&o=42", "abc", std::nullopt},
      {"/sql/1.0/warehouses/abc?oo=42", "abc", std::nullopt},
      {"/sql/1.0/warehouses/abc?o=4%32", "abc", "4%32"},
      {"/sql/1.0/warehouses/a/b", "a/b", std::nullopt},
      {"/sql/1.0/warehouses/", std::nullopt, std::nullopt},
      {"/sql/1.0/warehouses/?o=1", std::nullopt, "1"},
      {"/SQL/1.0/warehouses/abc", std::nullopt, std::nullopt},
      {"/sql/2.0/endpoints/abc", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cfg::parse_warehouse_id(c.path), c.warehouse) << c.path;
    EXPECT_EQ(cfg::parse_org_id(c.path), c.org) << c.path;
    auto target = cfg::parse_http_path("h.example", c.path);
    // The warehouse id alone decides success. "/sql/1.0/warehouses/?o=1" has an org id and still
    // fails, with the query included in the quoted path.
    if (c.warehouse) {
      ASSERT_TRUE(target) << c.path;
      EXPECT_EQ(target->base_url, "https://h.example");
      EXPECT_EQ(target->warehouse_id, *c.warehouse);
      EXPECT_EQ(target->org_id, c.org);
    } else {
      ASSERT_FALSE(target) << c.path;
      EXPECT_EQ(target.error().message, std::string("http_path '") + c.path +
                                            "' does not match /sql/1.0/warehouses/{id} or /sql/1.0/endpoints/{id}");
    }
  }
}
