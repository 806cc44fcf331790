#include <gtest/gtest.h>

#include "client/http/http_error.h"
#include "client/http/http_request.h"

namespace quorvantel_sql_kernel::client::http::http_error {
namespace {

using kernel_error::ErrorKind;

struct Case {
  const char* name;
  std::uint16_t status;
  std::string body;
  ErrorKind kind;
  bool retryable;
  std::string message;
  std::optional<std::string> error_code;
  std::optional<std::string> sql_state;
};

TEST(MapHttpErrorResponseTest, Table) {
  const std::string record = R"({"error_code":"INVALID_PARAMETER_VALUE","message":"bad warehouse"})";
  const Case cases[] = {
      {"flat record", 400, record, ErrorKind::InvalidArgument, false, "HTTP 400: bad warehouse", "INVALID_PARAMETER_VALUE", std::nullopt},
      {"wrapped record", 400, R"({"error":)" + record + "}", ErrorKind::InvalidArgument, false, "HTTP 400: bad warehouse",
       "INVALID_PARAMETER_VALUE", std::nullopt},
      {"sqlstate in message", 500, R"({"message":"boom SQLSTATE: 42P01 more"})", ErrorKind::Internal, false,
       "HTTP 500: boom SQLSTATE: 42P01 more", std::nullopt, "42P01"},
      {"sql_state wins", 400, R"({"message":"x SQLSTATE: 22003","sql_state":"42000"})", ErrorKind::InvalidArgument, false,
       "HTTP 400: x SQLSTATE: 22003", std::nullopt, "42000"},
      {"short sql_state ignored", 400, R"({"message":"x SQLSTATE: 22003","sql_state":"4200"})", ErrorKind::InvalidArgument,
       false, "HTTP 400: x SQLSTATE: 22003", std::nullopt, "22003"},
      {"only error_code", 404, R"({"error_code":"NOT_FOUND"})", ErrorKind::NotFound, false,
       "HTTP 404: server returned error_code NOT_FOUND", "NOT_FOUND", std::nullopt},
      {"empty error_code", 401, R"({"error_code":""})", ErrorKind::Unauthenticated, false, R"(HTTP 401: {"error_code":""})",
       std::nullopt, std::nullopt},
      {"empty message", 403, R"({"message":""})", ErrorKind::PermissionDenied, false, "HTTP 403: ", std::nullopt, std::nullopt},
      {"no known member", 502, R"({"detail":"x"})", ErrorKind::Internal, false, R"(HTTP 502: {"detail":"x"})", std::nullopt,
       std::nullopt},
      {"html page", 502, "<html>bad gateway</html>", ErrorKind::Internal, false, "HTTP 502: <html>bad gateway</html>",
       std::nullopt, std::nullopt},
      {"empty body", 502, "", ErrorKind::Internal, false, "HTTP 502: ", std::nullopt, std::nullopt},
      {"duplicate member", 400, R"({"message":"a","message":"b"})", ErrorKind::InvalidArgument, false,
       R"(HTTP 400: {"message":"a","message":"b"})", std::nullopt, std::nullopt},
      {"number code", 400, R"({"error_code":7,"message":"m"})", ErrorKind::InvalidArgument, false,
       R"(HTTP 400: {"error_code":7,"message":"m"})", std::nullopt, std::nullopt},
      {"oauth error string", 400, R"({"error":"invalid_client","error_description":"x"})", ErrorKind::InvalidArgument, false,
       R"(HTTP 400: {"error":"invalid_client","error_description":"x"})", std::nullopt, std::nullopt},
      {"empty wrapper counts", 500, R"({"error":{}})", ErrorKind::Internal, false, R"(HTTP 500: {"error":{}})", std::nullopt,
       std::nullopt},
      {"trailing text", 400, record + " x", ErrorKind::InvalidArgument, false, "HTTP 400: " + record + " x", std::nullopt,
       std::nullopt},
      {"trailing blanks", 400, record + " \r\n\t", ErrorKind::InvalidArgument, false, "HTTP 400: bad warehouse",
       "INVALID_PARAMETER_VALUE", std::nullopt},
      {"null members", 429, R"({"message":null,"error_code":"SLOW_DOWN"})", ErrorKind::ResourceExhausted, true,
       "HTTP 429: server returned error_code SLOW_DOWN", "SLOW_DOWN", std::nullopt},
      {"unavailable", 503, "", ErrorKind::Unavailable, true, "HTTP 503: ", std::nullopt, std::nullopt},
      {"gateway time-out", 504, "", ErrorKind::Timeout, true, "HTTP 504: ", std::nullopt, std::nullopt},
      {"redirect", 302, "", ErrorKind::Internal, false, "HTTP 302: ", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto error = map_http_error_response(c.status, c.body, "HTTP " + std::to_string(c.status));
    EXPECT_EQ(error.kind, c.kind);
    EXPECT_EQ(error.retryable, c.retryable);
    EXPECT_EQ(error.http_status, c.status);
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(error.error_code, c.error_code);
    EXPECT_EQ(error.sql_state, c.sql_state);
    EXPECT_FALSE(error.query_id.has_value());
  }
}

TEST(MapHttpErrorResponseTest, LongBodiesAreCutWithAMark) {
  const std::string html = "<html>" + std::string(100 * 1024, 'x') + "</html>";
  const std::string long_message = std::string(5000, 'm') + " SQLSTATE: 42P01";
  struct LongCase {
    const char* name;
    std::string body;
    std::string kept_start;
    std::string cut_bytes;
  };
  const LongCase cases[] = {
      {"html page", html, "HTTP 500: <html>xx", std::to_string(html.size() - 4096) + " more bytes of " +
                                                   std::to_string(html.size())},
      {"service message", R"({"message":")" + long_message + R"("})", "HTTP 500: mmm",
       std::to_string(long_message.size() - 4096) + " more bytes of " + std::to_string(long_message.size())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto error = map_http_error_response(500, c.body, "HTTP 500");
    EXPECT_LT(error.message.size(), 4096u + 100);
    EXPECT_EQ(error.message.rfind(c.kept_start, 0), 0u);
    EXPECT_NE(error.message.find("... [cut: " + c.cut_bytes + "]"), std::string::npos) << error.message.substr(4000);
  }
  // The SQLSTATE is still found past the cut.
  EXPECT_EQ(map_http_error_response(500, cases[1].body, "HTTP 500").sql_state, "42P01");
}

TEST(MapHttpErrorResponseTest, InvalidUtf8IsReplacedBeforeDecoding) {
  // The executor hands over the body with broken sequences replaced; the record still reads.
  const std::string raw = "{\"message\":\"caf\xC3\" ,\"error_code\":\"E\"}";
  const std::string text = to_utf8_lossy(raw);
  EXPECT_EQ(text, "{\"message\":\"caf\xEF\xBF\xBD\" ,\"error_code\":\"E\"}");
  const auto error = map_http_error_response(400, text, "HTTP 400");
  EXPECT_EQ(error.message, "HTTP 400: caf\xEF\xBF\xBD");
  EXPECT_EQ(error.error_code, "E");
}

TEST(MapHttpErrorResponseTest, ContextIsNotSearchedForSqlState) {
  const auto error = map_http_error_response(500, R"({"message":"plain"})", "SQLSTATE: 42000 context");
  EXPECT_EQ(error.message, "SQLSTATE: 42000 context: plain");
  EXPECT_FALSE(error.sql_state.has_value());
}

}  // namespace
}  // namespace quorvantel_sql_kernel::client::http::http_error
