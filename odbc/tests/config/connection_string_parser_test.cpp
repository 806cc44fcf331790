/*
 * Tests how connection settings are gathered, from connection strings, from NUL-separated
 * attribute lists and from DSN entries. Parsing cases run text through ConnectionStringParser into
 * a Configuration and compare the resulting properties. The DSN cases swap the process-wide
 * profile reader for one in memory, which also counts its reads, and check which source wins when
 * both name a key.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "config/configuration.h"
#include "config/connection_string_parser.h"
#include "config/profile_reader.h"
#include "handles/odbc_connection.h"
#include "quorvantel/odbc/core/driver_exception.h"

namespace {

using quorvantel::odbc::core::ConnPropertyMap;
using quorvantel::odbc::core::DriverException;
namespace config = quorvantel::odbc::core::config;

// Copies the properties into a plain std::map. Its keys are case-sensitive, unlike lookups in the
// configuration, so the expected maps also fix which spelling of a key was kept.
std::map<std::string, std::string> Parse(const std::string& text) {
  config::Configuration configuration;
  config::ConnectionStringParser(configuration).ParseConnectionString(text);
  return {configuration.GetProperties().begin(), configuration.GetProperties().end()};
}

struct ParseCase {
  std::string text;
  std::map<std::string, std::string> expected;
};

class ConnectionStringParserTest : public ::testing::TestWithParam<ParseCase> {};

// Comparing whole maps catches surplus keys as well as wrong values.
TEST_P(ConnectionStringParserTest, ParsesPairs) { EXPECT_EQ(Parse(GetParam().text), GetParam().expected); }

// The first non-empty value wins whatever the key's case: Host=a;HOST=b keeps a, but Host=;HOST=x
// stores x under HOST. Inside braces a semicolon is plain text and a doubled closing brace stands
// for one, so {a}}b} gives a}b; text after the closing brace is dropped up to the next semicolon.
// Closed braces keep blanks, while an unclosed one gives a trimmed value. A newline before the
// brace makes the braces literal. Pieces without an equals sign are skipped.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectionStringParserTest,
    ::testing::Values(
        ParseCase{"DSN=x;Host=a;HOST=b", {{"DSN", "x"}, {"Host", "a"}}},
        ParseCase{"Driver={My Driver};Host= {a}}b} ;Port=443", {{"Driver", "My Driver"}, {"Host", "a}b"}, {"Port", "443"}}},
        ParseCase{"Driver=d;Host={a;b}junk;Port=1", {{"Driver", "d"}, {"Host", "a;b"}, {"Port", "1"}}},
        ParseCase{"Driver=d;Host={ ab ", {{"Driver", "d"}, {"Host", "ab"}}},
        ParseCase{"Driver=d;Host={  x  }", {{"Driver", "d"}, {"Host", "  x  "}}},
        ParseCase{"Driver=d;Host=;HOST=x", {{"Driver", "d"}, {"HOST", "x"}}},
        ParseCase{"Driver=d;Host={}", {{"Driver", "d"}}},
        ParseCase{"Driver=d;;;Host=x;junk;Port=1", {{"Driver", "d"}, {"Host", "x"}, {"Port", "1"}}},
        ParseCase{"  dsn = x ;Host=h", {{"dsn", "x"}, {"Host", "h"}}},
        ParseCase{"Driver=d;=v", {{"Driver", "d"}, {"", "v"}}},
        ParseCase{"Driver=d;Host=\n{a}", {{"Driver", "d"}, {"Host", "{a}"}}},
        ParseCase{std::string("Driver=d;Host=x\0\0", 17), {{"Driver", "d"}, {"Host", "x"}}},
        ParseCase{"", {}}));

TEST(ConfigAttributesTest, NulDelimitedList) {
  config::Configuration configuration;
  // The literal's own terminator follows the written one, so two NULs end the list, and the parser
  // has to read on past the single NUL after a=1. Looking up B finds b, as keys ignore case.
  config::ConnectionStringParser(configuration).ParseConfigAttributes("a=1\0b=2\0");
  EXPECT_EQ(configuration.Get("a"), "1");
  EXPECT_EQ(configuration.Get("B"), "2");
  config::Configuration empty;
  config::ConnectionStringParser(empty).ParseConfigAttributes("\0");
  EXPECT_TRUE(empty.GetProperties().empty());
}

TEST(ConnectionStringTest, FirstKeyMustBeDsnOrDriver) {
  EXPECT_EQ(ODBC::ODBCConnection::GetDsnIfExists("DSN=x;Host=h"), std::optional<std::string>("x"));
  // A Driver key in first place is valid but names no DSN. Blanks and letter case around the key
  // do not matter.
  EXPECT_EQ(ODBC::ODBCConnection::GetDsnIfExists(" driver = d;Host=h"), std::nullopt);
  // Only the first pair counts: an empty piece, an empty key or another key in front is refused
  // even when a DSN follows.
  for (const char* faulty : {";DSN=x", "=v;DSN=x", "", "Host=h;DSN=x"}) {
    try {
      ODBC::ODBCConnection::GetDsnIfExists(faulty);
      // Reached only when nothing was thrown. It records a failure without leaving the loop, so
      // the other strings are still tried.
      ADD_FAILURE() << "accepted: " << faulty;
    } catch (const DriverException& e) {
      EXPECT_EQ(e.GetSqlState(), "HY000");
      EXPECT_EQ(e.GetMessageText(), "Connection string is faulty. The first key should be DSN or Driver.");
    }
  }
}

// DSN entries served from memory in place of the installer library.
class MemoryProfile : public config::ProfileReader {
 public:
  // Independent of entries, so a test can hold a value that the listing does not mention.
  std::vector<std::string> ListEntries(const std::string&) override { return listed; }
  std::string ReadEntry(const std::string&, const std::string& entry) override {
    // Counted before the lookup and under the exact spelling asked for, so misses count too, and
    // "host" and "Host" are kept apart.
    ++reads[entry];
    for (const auto& [key, value] : entries) {
      if (config::EqualsIgnoreCase(key, entry)) return value;
    }
    return {};
  }
  std::vector<std::string> listed;
  std::vector<std::pair<std::string, std::string>> entries;
  std::map<std::string, int> reads;
};

// The reader is shared by the whole process, so TearDown has to withdraw the pointer before
// profile is destroyed.
class DsnTest : public ::testing::Test {
 protected:
  void SetUp() override { config::SetProfileReaderForTesting(&profile); }
  void TearDown() override { config::SetProfileReaderForTesting(nullptr); }
  MemoryProfile profile;
};

// Loads a DSN that mixes recognised keys with custom ones and uses the read counts to show under
// which spelling each was requested.
TEST_F(DsnTest, RecognisedAndCustomEntries) {
  profile.listed = {"Host", "MyKey", "DRIVER", "http.header.X-Test"};
  profile.entries = {{"Host", "  "}, {"MyKey", "v"}, {"DRIVER", "/lib/d.so"}, {"http.header.X-Test", "1"}};
  config::Configuration configuration;
  configuration.LoadDsn("qv");
  const auto& properties = configuration.GetProperties();
  EXPECT_EQ(configuration.Get("dsn"), "qv");
  EXPECT_EQ(properties.count("host"), 0u);  // blank entries leave no key
  EXPECT_EQ(profile.reads["host"], 2);      // read among the first keys and again in the full list
  EXPECT_EQ(configuration.Get("driver"), "/lib/d.so");
  EXPECT_EQ(profile.reads["DRIVER"], 0);  // a recognised key is not read again under its listed name
  ASSERT_EQ(properties.count("MyKey"), 1u);
  // A custom key keeps the spelling it was listed with, though lookups ignore case.
  EXPECT_EQ(properties.find("mykey")->first, "MyKey");
  EXPECT_EQ(configuration.Get("http.header.x-test"), "1");
}

TEST_F(DsnTest, ConnectionStringOverridesDsn) {
  profile.entries = {{"port", "1"}, {"host", "dsn-host"}};
  ConnPropertyMap properties;
  // The DSN goes in first and the connection string second, into the same map. PORT=2 then
  // replaces the 1 loaded under port, the reverse of the rule within one string, where the first
  // value stays.
  quorvantel::odbc::core::LoadPropertiesFromDSN("qv", properties);
  ODBC::ODBCConnection::GetPropertiesFromConnString("DSN=qv;PORT=2", properties);
  EXPECT_EQ(properties.at("port"), "2");
  EXPECT_EQ(properties.at("host"), "dsn-host");
  // PORT matched the existing port key; a case-sensitive map would hold a fourth entry.
  EXPECT_EQ(properties.size(), 3u);  // dsn, host, port
}

}  // namespace
