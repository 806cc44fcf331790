// Server sessions against the emulator: create, route, delete, and the failures around them.
#include <thread>

#include "sea_fixture.h"

namespace sea_test {
namespace {

class Sessions : public SeaEmulatorTest {};

// Without a routed session the base URL stays the plain API root. Creation names the warehouse in
// the path, while deletion names it in the query.
TEST_F(Sessions, CreateAndDeleteWithPlainRoute) {
  auto transport = make_transport();
  auto id = run(transport->create_session(std::nullopt, std::nullopt, {}));
  ASSERT_TRUE(id.has_value()) << id.error();
  EXPECT_FALSE(id->empty());
  EXPECT_EQ(transport->base_url(), emulator().url() + "/api/2.0/sql");
  EXPECT_TRUE(transport->current_session_version().has_value());

  auto posts = requests("POST", "/sessions");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].path, "/api/2.0/sql/warehouses/" + emulator().warehouse_id() + "/sessions");
  // Catalog, schema and settings that were not given are left out, not sent as null.
  EXPECT_EQ(posts[0].body, R"({"execution_mode":"FAST"})");
  EXPECT_EQ(posts[0].header("Content-Type"), "application/json");
  EXPECT_EQ(posts[0].header("Authorization"), "Bearer " + emulator().token());

  ASSERT_TRUE(run(transport->delete_session()).has_value());
  auto deletes = requests("DELETE", "/sessions/");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].path, "/api/2.0/sql/sessions/" + *id);
  EXPECT_EQ(deletes[0].query, "warehouse_id=" + emulator().warehouse_id());
  EXPECT_EQ(deletes[0].status, 200);

  // The server no longer knows the session: the delete is logged and reported as done.
  ASSERT_TRUE(run(transport->delete_session()).has_value());
  deletes = requests("DELETE", "/sessions/");
  ASSERT_EQ(deletes.size(), 2u);
  // The transport still sends a request for a session it has already deleted; the 404 is what gets
  // treated as success.
  EXPECT_EQ(deletes[1].status, 404);
}

TEST_F(Sessions, DeleteBeforeCreateIsRefused) {
  auto transport = make_transport();
  auto deleted = run(transport->delete_session());
  ASSERT_FALSE(deleted.has_value());
  EXPECT_EQ(deleted.error().kind, ErrorKind::InvalidArgument);
  EXPECT_EQ(deleted.error().message, "SQL transport has not created a session");
  // The refusal is made on the client side, before any request goes out.
  EXPECT_TRUE(emulator().journal().empty());
}

// With routing switched on, the session's own URL becomes the base for its statements and its
// deletion.
TEST_F(Sessions, RoutedSessionCarriesStatementsUnderItsUrl) {
  emulator().configure(R"({"rtSession":true,"defaultWaitSeconds":5})");
  auto transport = make_transport();
  auto id = run(transport->create_session(std::string("workspace"), std::nullopt, {{"ansi_mode", "true"}}));
  ASSERT_TRUE(id.has_value()) << id.error();
  const std::string session_path = "/api/2.0/sql/warehouses/" + emulator().warehouse_id() + "/sessions/" + *id;
  EXPECT_EQ(transport->base_url(), emulator().url() + session_path);
  // Passing true asks for the route of a read attached from outside the session, which stays on
  // the plain root even though this session is routed.
  EXPECT_EQ(transport->statement_read_base_url(true), emulator().url() + "/api/2.0/sql");
  EXPECT_EQ(requests("POST", "/sessions")[0].body,
            R"({"catalog":"workspace","session_confs":{"ansi_mode":"true"},"execution_mode":"FAST"})");

  auto result = run(transport->execute_statement(*id, "SELECT 1", {}, transport::ExecutionTimeout::no_limit()));
  ASSERT_TRUE(result.has_value()) << result.error();
  auto posts = requests("POST", "/statements");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].path, session_path + "/statements");
  // The URL already names the warehouse and the session, so neither may be repeated in the body.
  EXPECT_EQ(posts[0].body.find("warehouse_id"), std::string::npos) << posts[0].body;
  EXPECT_EQ(posts[0].body.find("session_id"), std::string::npos) << posts[0].body;

  ASSERT_TRUE(run(transport->delete_session()).has_value());
  auto deletes = requests("DELETE", "/sessions/");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].path, session_path);
  // For the same reason the deletion has no query, unlike on the plain route.
  EXPECT_EQ(deletes[0].query, "");
}

// A statement that changes the session (SET AUTOCOMMIT) raises its version once it has run. A read
// attached from outside the session goes to the plain route and must not take that version over;
// the session's own read does.
TEST_F(Sessions, AttachedStatusReadLeavesTheSessionVersionAlone) {
  emulator().configure(R"({"rtSession":true})");
  auto transport = make_transport();
  auto id = run(transport->create_session(std::nullopt, std::nullopt, {}));
  ASSERT_TRUE(id.has_value()) << id.error();
  const std::optional<std::int64_t> created = transport->current_session_version();
  ASSERT_TRUE(created.has_value());

  // Held pending, so the submit's own answer still carries the version it was sent with.
  emulator().script_statement(R"({"match":"SET AUTOCOMMIT = TRUE","pendingMs":50})");
  auto submitted = run(transport->submit_statement(*id, "SET AUTOCOMMIT = TRUE", {}));
  ASSERT_TRUE(submitted.has_value()) << submitted.error();
  // Fixes the starting point: if the submit had already moved the version, the comparison after
  // the attached read would prove nothing.
  ASSERT_EQ(transport->current_session_version(), created);

  transport::ExecuteResponse attached;
  // Up to 3000 reads with 20 ms between them allow at least a minute. If the statement is still
  // unfinished then, the state check after the loop fails.
  for (int attempt = 0; attempt < 3000 && !quorvantel_sql_kernel::types::sea::is_terminal(attached.status.state);
       ++attempt) {
    auto read = run(transport->statement_status(submitted->statement_id, true));
    ASSERT_TRUE(read.has_value()) << read.error();
    attached = std::move(*read);
    if (!quorvantel_sql_kernel::types::sea::is_terminal(attached.status.state)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ASSERT_EQ(attached.status.state, quorvantel_sql_kernel::types::sea::StatementState::Succeeded);
  ASSERT_TRUE(attached.status.session_version.has_value());
  const std::int64_t server_version = attached.status.session_version->version_id;
  // The server's version has to be higher, or an unchanged version on the transport could not show
  // that the attached answer was ignored.
  ASSERT_GT(server_version, *created);
  EXPECT_EQ(transport->current_session_version(), created);
  // The last entry is the most recent read; its path proves that the plain route was used.
  EXPECT_EQ(requests("GET", "/statements/").back().path, "/api/2.0/sql/statements/" + submitted->statement_id);

  // Same statement, but read as the session's own: it goes through the session URL and the
  // transport takes over the newer version.
  auto own = run(transport->statement_status(submitted->statement_id, false));
  ASSERT_TRUE(own.has_value()) << own.error();
  EXPECT_EQ(transport->current_session_version(), server_version);
  EXPECT_EQ(requests("GET", "/statements/").back().path, "/api/2.0/sql/warehouses/" + emulator().warehouse_id() +
                                                              "/sessions/" + *id + "/statements/" +
                                                              submitted->statement_id);
}

// Both transports get the same caller setting of true. With downloads disabled the transport must
// send false instead, and with them enabled it must leave the caller's value alone.
TEST_F(Sessions, DownloadSwitchedOffOverridesTheCallersSetting) {
  auto off = make_transport({.larvoni_enabled = false});
  ASSERT_TRUE(run(off->create_session(std::nullopt, std::nullopt, {{"can_cloud_download", "true"}})).has_value());
  auto on = make_transport();
  ASSERT_TRUE(run(on->create_session(std::nullopt, std::nullopt, {{"can_cloud_download", "true"}})).has_value());
  auto posts = requests("POST", "/sessions");
  ASSERT_EQ(posts.size(), 2u);
  // The journal keeps the order of the calls, so the first entry belongs to the transport with
  // downloads off.
  EXPECT_NE(posts[0].body.find(R"("can_cloud_download":"false")"), std::string::npos) << posts[0].body;
  EXPECT_NE(posts[1].body.find(R"("can_cloud_download":"true")"), std::string::npos) << posts[1].body;
}

TEST_F(Sessions, SecondCreateFailsAndReleasesTheExtraServerSession) {
  auto transport = make_transport();
  auto first = run(transport->create_session(std::nullopt, std::nullopt, {}));
  ASSERT_TRUE(first.has_value());
  auto second = run(transport->create_session(std::nullopt, std::nullopt, {}));
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind, ErrorKind::InvalidArgument);
  EXPECT_EQ(second.error().message, "SQL transport already created a session");

  auto posts = requests("POST", "/sessions");
  // The second create does reach the server, and only its result is refused. That leaves an extra
  // server session, which the transport has to delete itself.
  ASSERT_EQ(posts.size(), 2u);
  auto deletes = requests("DELETE", "/sessions/");
  // Read without waiting, so the cleanup must be finished by the time the failed create returns.
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].path.find(*first), std::string::npos) << "the kept session must stay open";
  // The first session stays in force.
  ASSERT_TRUE(run(transport->delete_session()).has_value());
  deletes = requests("DELETE", "/sessions/");
  ASSERT_EQ(deletes.size(), 2u);
  EXPECT_NE(deletes[1].path.find(*first), std::string::npos);
}

TEST_F(Sessions, WrongTokenIsUnauthenticated) {
  auto transport = make_transport({.token = "dapi-wrong"});
  auto id = run(transport->create_session(std::nullopt, std::nullopt, {}));
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().kind, ErrorKind::Unauthenticated) << id.error();
  EXPECT_EQ(id.error().http_status, 401);
  // A failed create must leave no endpoint behind, or later calls would act on a session that does
  // not exist.
  EXPECT_FALSE(transport->session_endpoint().has_value());
}

TEST_F(Sessions, UnavailableIsRetriedThenPasses) {
  emulator().add_fault(R"({"method":"POST","path":"/sessions$","status":503,"times":2})");
  auto transport = make_transport();
  auto id = run(transport->create_session(std::nullopt, std::nullopt, {}));
  ASSERT_TRUE(id.has_value()) << id.error();
  auto posts = requests("POST", "/sessions");
  // Two answers of 503 and then a success make three requests, within the fixture's limit of one
  // try plus three retries.
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[0].status, 503);
  EXPECT_EQ(posts[2].status, 200);
}

// Status 200 with a body that is not JSON counts as a broken answer, not as a server error.
TEST_F(Sessions, ResponseThatIsNotJsonIsDataLossQuotingTheBody) {
  emulator().add_fault(R"({"method":"POST","path":"/sessions$","status":200,"body":"<html>oops</html>"})");
  auto transport = make_transport();
  auto id = run(transport->create_session(std::nullopt, std::nullopt, {}));
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().kind, ErrorKind::DataLoss);
  EXPECT_EQ(id.error().message.rfind("Failed to parse session response: ", 0), 0u) << id.error().message;
  // The start and the quoted body are checked separately because the parser's own wording stands
  // between them.
  EXPECT_NE(id.error().message.find(" - body: <html>oops</html>"), std::string::npos) << id.error().message;
}

}  // namespace
}  // namespace sea_test
