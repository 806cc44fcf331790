/*
 * Checks how the text values of connection properties are classified, parsed and refused, and how
 * a whole property map decides the way of authentication. The first group of tests feeds single
 * values to free functions that report bad input through return values or out parameters. The
 * second group passes complete maps to functions that either return a result or throw a
 * DriverException, and there the exact message and SQL state are part of what is checked. The
 * tests share no state and can run in any order; small tables drive the cases, with the input
 * streamed into the failure text.
 */
#include <gtest/gtest.h>

#include "connection/auth_settings.h"
#include "connection/property_values.h"
#include "quorvantel/odbc/core/driver_exception.h"

namespace quorvantel::odbc {
namespace {

using core::ConnPropertyMap;
using core::DriverException;

// ClassifyBoolProperty takes a pointer so that null can mean a property that was not given. The
// text is copied into a local string first, because the pointer has to stay valid for the length
// of the call.
BoolPropertyClass Classify(const char* text) {
  const std::string value = text;
  return ClassifyBoolProperty(&value);
}

TEST(PropertyValuesTest, BooleanClasses) {
  for (const char* text : {"TRUE", "Yes", "oN", "1"}) EXPECT_EQ(Classify(text), BoolPropertyClass::True) << text;
  for (const char* text : {"OFF", "false", "No", "0"}) EXPECT_EQ(Classify(text), BoolPropertyClass::False) << text;
  // Text is compared whole apart from letter case: surrounding blanks are not trimmed, and a
  // number other than 0 or 1 is not taken as true.
  for (const char* text : {" true", "true ", "y", "2", "enabled"}) {
    EXPECT_EQ(Classify(text), BoolPropertyClass::Invalid) << text;
  }
  // An empty value counts as not given, the same as a null pointer, and is not reported as
  // Invalid.
  EXPECT_EQ(Classify(""), BoolPropertyClass::Absent);
  EXPECT_EQ(ClassifyBoolProperty(nullptr), BoolPropertyClass::Absent);
}

TEST(PropertyValuesTest, PositiveIntegers) {
  // The second argument is the largest value accepted. Leading zeros are allowed, so "007" gives
  // 7.
  EXPECT_EQ(ParsePositiveInteger("007", 10), (std::pair<uint64_t, bool>(7, true)));
  // Signs, blanks, zero and empty text are refused. The twenty nines do not fit in 64 bits, and
  // "11" is a well-formed number just above the limit of 10.
  for (const char* text : {"+1", "-1", "1 ", "0", "", "99999999999999999999", "11"}) {
    EXPECT_FALSE(ParsePositiveInteger(text, 10).second) << text;
  }
  // The limit itself is accepted, even when it is the largest 64-bit value.
  EXPECT_TRUE(ParsePositiveInteger("18446744073709551615", UINT64_MAX).second);
}

TEST(PropertyValuesTest, ChunksAndTimeouts) {
  bool invalid = false;
  const std::string zero = "0", sixty_four = "64";
  // Zero is refused: the result falls back to 32 and the flag tells the caller that the given text
  // was not used.
  EXPECT_EQ(ResolveMaxChunksInMemory(&zero, &invalid), 32u);
  EXPECT_TRUE(invalid);
  // A good value also clears the flag left over from the call before, so one variable can serve
  // several calls.
  EXPECT_EQ(ResolveMaxChunksInMemory(&sixty_four, &invalid), 64u);
  EXPECT_FALSE(invalid);
  // A missing property gives the same 32 as a bad one, but without raising the flag.
  EXPECT_EQ(ResolveMaxChunksInMemory(nullptr, &invalid), 32u);
  EXPECT_FALSE(invalid);

  const std::string words = "abc", above = "4294968", ten = "10";
  // A numeric second argument above the limit is lowered to it. 4294967 is the largest count of
  // whole seconds whose milliseconds fit in 32 bits: 4294967000 fits, 4294968000 does not.
  EXPECT_EQ(ResolveRequestTimeoutSeconds(nullptr, 5000000), 4294967u);
  EXPECT_EQ(ResolveRequestTimeoutSeconds(&zero, 0), 0u);
  // Bad text falls back to the second argument, or to 60 when that is 0. "4294968", one above the
  // limit, is treated as bad text and not lowered to the limit.
  EXPECT_EQ(ResolveRequestTimeoutSeconds(&words, 0), 60u);
  EXPECT_EQ(ResolveRequestTimeoutSeconds(&above, 0), 60u);
  EXPECT_EQ(ResolveRequestTimeoutSeconds(&words, 30), 30u);
  EXPECT_EQ(ResolveRequestTimeoutSeconds(&ten, 0), 10u);
  // With no text, a second argument of 0 stays 0; the 60 above comes from the text being bad.
  EXPECT_EQ(ResolveRequestTimeoutSeconds(nullptr, 0), 0u);
}

TEST(PropertyValuesTest, FoldPortIntoHost) {
  struct Case {
    const char* host;
    const char* port;
    bool plain;
    const char* expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"h", "443", false, "h"},
           {"h", "8443", false, "h:8443"},
           {"h", "80", true, "http://h"},
           {"h", "443", true, "http://h:443"},
           {"h", "80", false, "h:80"},
           {"h", "", false, "h"},
           {"h:9000", "8443", false, "h:9000"},
           {"[::1]", "8443", false, "[::1]:8443"},
           {"[::1]:9", "8443", false, "[::1]:9"},
           {"[::1", "8443", false, "[::1:8443"},
           {"https://h", "8443", true, "https://h"},
           {"http://h", "1", false, "http://h"},
       }) {
    EXPECT_EQ(FoldPortIntoHost(c.host, c.port, c.plain), c.expected) << c.host << " " << c.port;
  }
}

TEST(PropertyValuesTest, HostValueHoldsOnlySchemeHostAndPort) {
  struct Case {
    const char* host;
    const char* extra;  // null: a plain host value
  };
  for (const Case& c : std::initializer_list<Case>{
           {"h", nullptr},
           {"h.example.test:8443", nullptr},
           {"[::1]:9", nullptr},
           {"https://h", nullptr},
           {"HTTP://127.0.0.1:8080/", nullptr},
           {"https://h//", nullptr},
           {"127.0.0.1/evil?x=", "a path"},
           {"https://h/prefix", "a path"},
           {"h?x=1", "a query"},
           {"h#top", "a fragment"},
           {"user:pw@127.0.0.1", "user information"},
           {"https://user@h:443", "user information"},
           {"https://", "no host name"},
       }) {
    const char* extra = HostValueExtraPart(c.host);
    // EXPECT_STREQ takes two null pointers as equal and null as different from any text, so one
    // check covers both accepted and refused hosts.
    EXPECT_STREQ(extra, c.extra) << c.host;
  }
}

TEST(PropertyValuesTest, LogLevels) {
  EXPECT_EQ(ParseLogLevel("warn"), WARN);
  EXPECT_EQ(ParseLogLevel("3"), WARN);
  EXPECT_EQ(ParseLogLevel("0"), OFF);
  EXPECT_EQ(ParseLogLevel("6"), TRACE);
  EXPECT_EQ(ParseLogLevel("1"), ERROR);
  // A digit must stand alone, so "03" is refused here although ParsePositiveInteger accepts
  // leading zeros.
  for (const char* text : {"7", "warning", "03", " INFO", ""}) EXPECT_EQ(ParseLogLevel(text), std::nullopt) << text;
}

TEST(PropertyValuesTest, UnsupportedOptionsAreCaseSensitiveLowerCase) {
  const char* name = nullptr;
  const char* reason = nullptr;
  // The lookup expects a key already in lower case. On a miss the out parameters are left as they
  // were, so name is still null.
  EXPECT_FALSE(IsUnsupportedOption("Min_TLS", &name, &reason));
  EXPECT_EQ(name, nullptr);
  ASSERT_TRUE(IsUnsupportedOption("min_tls", &name, &reason));
  EXPECT_STREQ(name, "Min_TLS");
  EXPECT_STREQ(reason, "the driver's SQL engine exposes no equivalent setting yet");
  // Either out parameter may be null when the caller does not need it; the name comes back in its
  // display spelling, not as it was passed.
  ASSERT_TRUE(IsUnsupportedOption("invalidsessionautorecover", &name, nullptr));
  EXPECT_STREQ(name, "InvalidSessionAutoRecover");
  EXPECT_FALSE(IsUnsupportedOption("host", nullptr, nullptr));
}

TEST(PropertyValuesTest, ObjectNotFoundStates) {
  EXPECT_TRUE(IsObjectNotFoundSqlState("42704"));
  EXPECT_TRUE(IsObjectNotFoundSqlState("42S02"));
  EXPECT_FALSE(IsObjectNotFoundSqlState("42s02"));
  EXPECT_FALSE(IsObjectNotFoundSqlState("42S02 "));
}

// Returns the missing keys in the order they were collected, or lets the DriverException of a
// conflict through. The views own no text, so the storage they refer to must outlive the result.
std::vector<std::string_view> Missing(const ConnPropertyMap& properties) {
  std::vector<std::string_view> missing;
  CollectMissingProperties(properties, missing);
  return missing;
}

TEST(PropertyValuesTest, MissingRequiredKeys) {
  EXPECT_EQ(Missing({{"AuthMech", "3"}}), (std::vector<std::string_view>{"host", "httppath", "token"}));
  // Keys match whatever their letter case, and PWD satisfies the requirement that is otherwise
  // reported as token.
  EXPECT_TRUE(Missing({{"Host", "h"}, {"HTTPPath", "/p"}, {"PWD", "x"}}).empty());
  // With usejwtassertion the key file and key id are required along with the client id, and no
  // client secret is reported.
  EXPECT_EQ(Missing({{"host", "h"}, {"httppath", "p"}, {"authmech", "11"}, {"auth_flow", "1"},
                     {"usejwtassertion", "1"}}),
            (std::vector<std::string_view>{"auth_client_id", "auth_jwt_key_file", "auth_kid"}));
  EXPECT_EQ(Missing({{"host", "h"}, {"httppath", "p"}, {"token", "t"}, {"twowayssl", "1"}}),
            (std::vector<std::string_view>{"clientcert", "clientprivatekey"}));
  EXPECT_TRUE(Missing({{"host", "h"}, {"httppath", "p"}, {"authmech", "11"}, {"auth_flow", "2"}}).empty());
}

TEST(PropertyValuesTest, TwoWaySslConflicts) {
  try {
    // Both conflicts are present, SSL switched off and an http host, and the SSL one is reported.
    // The absent client certificate and key do not get in the way of the exception.
    Missing({{"host", "http://h"}, {"httppath", "p"}, {"token", "t"}, {"twowayssl", "1"}, {"ssl", "0"}});
    FAIL();
  } catch (const DriverException& e) {
    EXPECT_EQ(e.GetMessageText(), "TwoWaySSL=1 requires SSL to be enabled");
    EXPECT_EQ(e.GetSqlState(), "HY024");
  }
  try {
    Missing({{"host", "http://h"}, {"httppath", "p"}, {"token", "t"}, {"twowayssl", "1"}});
    FAIL();
  } catch (const DriverException& e) {
    EXPECT_EQ(e.GetMessageText(), "TwoWaySSL=1 requires an HTTPS Host");
  }
  // The scheme is compared without regard to case, and a host without a scheme is no conflict.
  // Both maps still lack the client certificate and key, which are collected as missing and not
  // thrown.
  EXPECT_NO_THROW(Missing({{"host", "HTTPS://h"}, {"httppath", "p"}, {"token", "t"}, {"twowayssl", "1"}}));
  EXPECT_NO_THROW(Missing({{"host", "h"}, {"httppath", "p"}, {"token", "t"}, {"twowayssl", "1"}}));
}

TEST(AuthSettingsTest, MechanismSelection) {
  EXPECT_EQ(ValidateAuthMechanism({}), KernelAuthKind::Token);
  EXPECT_EQ(ValidateAuthMechanism({{"authmech", "11"}, {"auth_flow", "0"}}), KernelAuthKind::Token);
  EXPECT_EQ(ValidateAuthMechanism({{"authmech", "11"}, {"auth_flow", "1"}}), KernelAuthKind::ClientCredentials);
  EXPECT_EQ(ValidateAuthMechanism({{"authmech", "11"}, {"auth_flow", "1"}, {"azure_workspace_resource_id", "w"}}),
            KernelAuthKind::AzureServicePrincipal);
  // The JWT assertion wins over the Azure resource id when both are given.
  EXPECT_EQ(ValidateAuthMechanism({{"authmech", "11"}, {"auth_flow", "1"}, {"usejwtassertion", "true"},
                                   {"azure_workspace_resource_id", "w"}}),
            KernelAuthKind::JwtAssertion);
  EXPECT_EQ(ValidateAuthMechanism({{"authmech", "11"}, {"auth_flow", "2"}}), KernelAuthKind::Browser);

  struct Bad {
    ConnPropertyMap properties;
    const char* message;
  };
  // The mechanism and flow are matched as exact text, so "3 " and "03" are refused, and the
  // message quotes the value with its blank intact.
  for (const Bad& bad : std::vector<Bad>{
           {{{"authmech", "3 "}}, "Unsupported AuthMech value: '3 '. Supported values: 3 (PAT), 11 (OAuth)"},
           {{{"authmech", "03"}}, "Unsupported AuthMech value: '03'. Supported values: 3 (PAT), 11 (OAuth)"},
           {{{"authmech", "11"}},
            "Auth_Flow is required when AuthMech=11. Valid values: 0 (Token Passthrough), 1 (Client Credentials), 2 "
            "(Browser Based)"},
           {{{"authmech", "11"}, {"auth_flow", "01"}},
            "Invalid Auth_Flow value: '01'. Valid values: 0 (Token Passthrough), 1 (Client Credentials), 2 (Browser "
            "Based)"}}) {
    try {
      ValidateAuthMechanism(bad.properties);
      // A failure that does not end the test, so the remaining rows are still checked.
      ADD_FAILURE() << bad.message;
    } catch (const DriverException& e) {
      EXPECT_EQ(e.GetMessageText(), bad.message);
      EXPECT_EQ(e.GetSqlState(), "HY024");
    }
  }
}

TEST(AuthSettingsTest, AccessTokenPrecedence) {
  // An empty token property is skipped and the search goes on to pwd. The returned pointer is read
  // within the same expression, while the temporary map still exists.
  EXPECT_EQ(*ResolveAccessToken({{"pwd", "p"}, {"auth_accesstoken", ""}}), "p");
  EXPECT_EQ(*ResolveAccessToken({{"pwd", "p"}, {"token", "t"}}), "t");
  EXPECT_EQ(*ResolveAccessToken({{"Password", "w"}}), "w");
  EXPECT_EQ(ResolveAccessToken({{"uid", "u"}}), nullptr);
}

TEST(AuthSettingsTest, AzureDiscoveryEndpoint) {
  // Scheme and host are compared without regard to case; the tenant is the single path segment
  // before v2.0.
  EXPECT_EQ(AzureTenantFromDiscoveryEndpoint(
                "HTTPS://LOGIN.MICROSOFTONLINE.COM/tenant-1/v2.0/.well-known/openid-configuration"),
            "tenant-1");
  // Refused in turn: a version segment in the wrong case, an empty tenant, two segments where one
  // is expected, and another host.
  for (const char* endpoint : {"https://login.microsoftonline.com/t/V2.0/.well-known/openid-configuration",
                               "https://login.microsoftonline.com//v2.0/.well-known/openid-configuration",
                               "https://login.microsoftonline.com/a/b/v2.0/.well-known/openid-configuration",
                               "https://idp.example.com/t/v2.0/.well-known/openid-configuration"}) {
    EXPECT_THROW(AzureTenantFromDiscoveryEndpoint(endpoint), DriverException) << endpoint;
  }
}

}  // namespace
}  // namespace quorvantel::odbc
