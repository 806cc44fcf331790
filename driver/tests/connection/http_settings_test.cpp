/*
 * Checks how connection settings given as text become HTTP headers, a user agent string and a
 * local redirect port. Good input is compared with the exact parsed value. Bad input must raise a
 * DriverException, whose message is compared in full or searched for what it may and may not
 * contain. The functions under test are called directly with strings, so the cases need no
 * connection and no set order.
 */
#include <gtest/gtest.h>

#include "connection/http_settings.h"
#include "quorvantel/odbc/core/driver_exception.h"

namespace quorvantel::odbc {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;
using core::DriverException;

// Returns the message of the exception, or a fixed text if none was thrown, so a missing error
// shows up as a failed comparison. The SQLSTATE is checked on the way for each bad header.
std::string ErrorOf(const std::string& headers) {
  try {
    ParseHttpHeaders(headers);
  } catch (const DriverException& e) {
    EXPECT_EQ(e.GetSqlState(), "HY024");
    return e.GetMessageText();
  }
  return "no error";
}

// Blank lines are skipped and either line ending works. Only the first colon splits, so 12:30
// stays whole. An empty value is allowed but an empty name is not, and repeated names are kept in
// order.
TEST(HttpSettingsTest, HeaderLines) {
  EXPECT_EQ(ParseHttpHeaders("X-A: 1\r\n\r\n  \nX-B:2"), (Headers{{"X-A", "1"}, {"X-B", "2"}}));
  EXPECT_EQ(ParseHttpHeaders("X-C:"), (Headers{{"X-C", ""}}));
  EXPECT_EQ(ParseHttpHeaders("X-Time: 12:30\n"), (Headers{{"X-Time", "12:30"}}));
  EXPECT_EQ(ParseHttpHeaders("X-D \t: v\nX-D: w"), (Headers{{"X-D", "v"}, {"X-D", "w"}}));
  EXPECT_EQ(ErrorOf(": v"), "HTTPHeaders entry has an empty header name");
  EXPECT_EQ(ErrorOf("Foo"), "Invalid HTTPHeaders entry 'Foo'. Expected 'Name: Value'.");
}

// Without a colon the name cannot be told from the value, so the message quotes only the first
// word.
TEST(HttpSettingsTest, MalformedHeaderNeverQuotesASecret) {
  const std::string message = ErrorOf("Authorization Bearer dapi-secret-token");
  EXPECT_EQ(message.find("dapi-secret-token"), std::string::npos) << message;
  EXPECT_NE(message.find("'Authorization'"), std::string::npos) << message;
}

TEST(HttpSettingsTest, UserAgent) {
  struct Case {
    const char* entry;
    const char* agent;
    const char* name;
  };
  // Control characters are removed first, so an entry made only of them and blanks adds nothing. A
  // missing version becomes the word version. With no name before the slash, the whole entry is
  // kept as it is.
  for (const Case& c : std::initializer_list<Case>{
           {"", "QuorvantelODBCDriverOSS/0.9.0", ""},
           {" \t\x01 ", "QuorvantelODBCDriverOSS/0.9.0", ""},
           {"MyApp/2.1", "QuorvantelODBCDriverOSS/0.9.0 (MyApp/2.1)", "MyApp"},
           {"MyApp", "QuorvantelODBCDriverOSS/0.9.0 (MyApp/version)", "MyApp"},
           {"MyApp/", "QuorvantelODBCDriverOSS/0.9.0 (MyApp/version)", "MyApp"},
           {"/2.1", "QuorvantelODBCDriverOSS/0.9.0 (/2.1)", "/2.1"},
           {"My\tApp\n/1", "QuorvantelODBCDriverOSS/0.9.0 (MyApp/1)", "MyApp"},
       }) {
    EXPECT_EQ(ComposeUserAgent(c.entry, kDriverVersion), c.agent) << c.entry;
    EXPECT_EQ(UserAgentEntryName(c.entry), c.name) << c.entry;
  }
}

TEST(HttpSettingsTest, RedirectPort) {
  // An empty setting gives 0, while an explicit 0 is rejected below, so 0 can only mean that no
  // port was set.
  EXPECT_EQ(ParseRedirectPort(""), 0);
  EXPECT_EQ(ParseRedirectPort(" 8030"), 8030);
  EXPECT_EQ(ParseRedirectPort("+8030"), 8030);
  // Leading blanks and a plus sign are accepted, but anything after the digits is not. A number
  // too large to parse is reported as invalid, not as out of range.
  for (const char* text : {"8030 ", "8030x", "abc", "99999999999"}) {
    try {
      ParseRedirectPort(text);
      ADD_FAILURE() << text;
    } catch (const DriverException& e) {
      EXPECT_EQ(e.GetMessageText(),
                std::string("Invalid OAuth2RedirectUrlPort value: '") + text + "'. Expected a port number 1-65535.");
    }
  }
  // These parse as numbers and fail only the range check, which has its own message.
  for (const char* text : {"0", "-1", "70000"}) {
    try {
      ParseRedirectPort(text);
      ADD_FAILURE() << text;
    } catch (const DriverException& e) {
      EXPECT_EQ(e.GetMessageText(), std::string("OAuth2RedirectUrlPort out of range: '") + text + "'. Expected 1-65535.");
    }
  }
}

}  // namespace
}  // namespace quorvantel::odbc
