// Request bodies as the service receives them: member order, omissions and escaping.
#include <gtest/gtest.h>

#include "types/sea/statement_request.h"

namespace sea = quorvantel_sql_kernel::types::sea;

namespace {

sea::StatementRequest minimal() {
  sea::StatementRequest request;
  request.warehouse_id = "wh";
  request.statement = "SELECT 1";
  // Set but empty, which differs from unset: the member must still be written as
  // `"session_id":""`.
  request.session_id = "";
  request.result_compression = "LZ4_FRAME";
  return request;
}

TEST(RequestWriting, StatementRequestCases) {
  struct Case {
    const char* label;
    sea::StatementRequest request;
    const char* expected;
  };
  std::vector<Case> cases;
  cases.push_back({"minimal", minimal(),
                   R"({"warehouse_id":"wh","statement":"SELECT 1","session_id":"","disposition":"INLINE_OR_EXTERNAL_LINKS",)"
                   R"("format":"ARROW_STREAM","result_compression":"LZ4_FRAME"})"});
  {
    // Resetting the warehouse and session ids must remove both members from the body, not write
    // them as null or empty.
    auto r = minimal();
    r.warehouse_id.reset();
    r.session_id.reset();
    r.session_version = sea::SessionVersion{7};
    r.statement = "a\nb\"c\x01";
    r.catalog = "c";
    r.schema = "s";
    r.wait_timeout = "0s";
    r.on_wait_timeout = "CONTINUE";
    r.row_limit = -1;
    // An unset name or ordinal is left out, but an unset value is written as null.
    r.parameters.push_back({std::nullopt, 1, "STRING", std::nullopt});
    r.parameters.push_back({"p", std::nullopt, "INT", "5"});
    // Tags follow the other rule: an unset value drops the member, leaving only the key.
    r.query_tags.push_back({"k", std::nullopt});
    r.query_tags.push_back({"k2", "v"});
    cases.push_back({"full", r,
                     R"({"statement":"a\nb\"c\u0001","session_version":{"version_id":7},"catalog":"c","schema":"s",)"
                     R"("disposition":"INLINE_OR_EXTERNAL_LINKS","format":"ARROW_STREAM","wait_timeout":"0s",)"
                     R"("on_wait_timeout":"CONTINUE","row_limit":-1,"result_compression":"LZ4_FRAME",)"
                     R"("parameters":[{"ordinal":1,"type":"STRING","value":null},{"name":"p","type":"INT","value":"5"}],)"
                     R"("query_tags":[{"key":"k"},{"key":"k2","value":"v"}]})"});
  }
  {
    auto r = minimal();
    r.session_version = sea::SessionVersion{7};
    cases.push_back({"version_after_session_id", r,
                     R"({"warehouse_id":"wh","statement":"SELECT 1","session_id":"","session_version":{"version_id":7},)"
                     R"("disposition":"INLINE_OR_EXTERNAL_LINKS","format":"ARROW_STREAM","result_compression":"LZ4_FRAME"})"});
  }
  // Whole strings are compared, so a change in member order fails as surely as a wrong value.
  for (const Case& c : cases) EXPECT_EQ(sea::to_json(c.request), c.expected) << c.label;
}

TEST(RequestWriting, SessionRequest) {
  sea::CreateSessionRequest empty;
  // The execution mode is written even when nothing else is set.
  EXPECT_EQ(sea::to_json(empty), R"({"execution_mode":"FAST"})");

  sea::CreateSessionRequest full;
  full.catalog = "main";
  full.schema = "s\t";
  // Given as b then a, but written in key order, which keeps the body predictable.
  full.session_confs = {{"b", "2"}, {"a", "1"}};
  EXPECT_EQ(sea::to_json(full),
            R"({"catalog":"main","schema":"s\t","session_confs":{"a":"1","b":"2"},"execution_mode":"FAST"})");
}

}  // namespace
