// A process that forks after it used the kernel, while a statement of it is still running: in the
// child a new session opens and queries; the handles inherited from the parent are freed at once and
// without a request, so the parent's server session and statements stay open and usable for the
// parent; any other use of an inherited handle fails at once with the fork error. No socket of the
// kernel's is inherited by a program the process executes, and the child holds none of the
// parent's connections.

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../reader/kernel_session_fixture.h"
#include "columnar/scalar.h"
#include "forked_child.h"

namespace {

using kernel_query_test::KernelQueryTest;
using kernel_query_test::last_error;
using kernel_query_test::last_error_text;
using quorvantel::testing::ChildReport;
using quorvantel::testing::RunInChild;

// Only this part of the message is compared, so the words around it may differ from one handle
// kind to another.
constexpr const char* kForkMessage = "was created before fork() in the parent process";

// The last error after a call on an inherited handle: status 10 with the fork message.
void check_fork_error(ChildReport& report, const std::string& call, int status) {
  const kernel_last_error_t error = last_error();
  // A null message would be undefined behaviour in std::string's constructor, so it is read as
  // empty and then fails the search below.
  const std::string message = error.message != nullptr ? error.message : "";
  // The returned status and the recorded code must both be the internal one. A call that wrongly
  // succeeds is caught by its status even if an earlier call left a matching error behind.
  report.Check(status == KERNEL_STATUS_INTERNAL && error.code == KERNEL_STATUS_INTERNAL &&
                   message.find(kForkMessage) != std::string::npos,
               call + ": status " + std::to_string(status) + ", " + message);
}

// Opens a session, runs SELECT 42 and reads its one value back; empty when all of it worked.
std::string query_in_new_session(const quorvantel::testing::EmulatorProcess& emulator) {
  kernel_session_config_t* config = nullptr;
  // The chain stops at the first call that fails, so the last error read below belongs to that
  // call.
  if (kernel_session_config_new(&config) != 0 ||
      kernel_session_config_set_http_path(config, emulator.url().c_str(), emulator.http_path().c_str()) != 0 ||
      kernel_session_config_set_auth_pat(config, emulator.token().c_str()) != 0) {
    // This is the one path that frees the config. Once it has been passed to kernel_session_open,
    // the function does not touch it again.
    kernel_session_config_free(config);
    return "configuration: " + last_error_text();
  }
  kernel_session_t* session = nullptr;
  if (kernel_session_open(config, &session) != 0) return "kernel_session_open: " + last_error_text();
  // The handles start as null and are filled in order. Whichever step fails, the cleanup below
  // closes just those that were made.
  std::string failure;
  kernel_statement_t* stmt = nullptr;
  kernel_executed_statement_t* exec = nullptr;
  kernel_result_stream_t* stream = nullptr;
  ArrowArray array{};
  ArrowSchema schema{};
  if (kernel_session_new_statement(session, &stmt) != 0 || kernel_statement_set_sql(stmt, "SELECT 42 AS answer") != 0 ||
      kernel_statement_execute(stmt, &exec) != 0 || kernel_executed_statement_get_result_stream(exec, &stream) != 0 ||
      kernel_result_stream_next_batch(stream, &array, &schema) != 0) {
    failure = "query: " + last_error_text();
  } else if (array.release == nullptr) {
    // Status 0 with a null release callback is not an error but a stream without a batch, which
    // for this query is still a failure. The structs are zeroed above so that the callback is null
    // unless the call sets it.
    failure = "query: no batch";
  } else {
    auto batch = columnar::ImportRecordBatch(&array, &schema);
    // Stays empty when the import fails, when there is not exactly one row, or when the value
    // cannot be read, so each of these ends up as an unexpected answer ''.
    std::string answer;
    if (batch.ok() && (*batch)->num_rows() == 1) {
      auto value = (*batch)->column(0)->GetScalar(0);
      if (value.ok()) answer = (*value)->ToString();
    }
    if (answer != "42") failure = "query: unexpected answer '" + answer + "'";
  }
  // Closed from the inside out: the stream, the execution it came from, the statement, and last
  // the session that owns them.
  if (stream != nullptr) kernel_result_stream_close(stream);
  if (exec != nullptr) kernel_executed_statement_close(exec);
  if (stmt != nullptr) kernel_statement_close(stmt);
  // An earlier failure is kept in preference to one from closing, since it is closer to the cause.
  if (kernel_session_close(session) != 0 && failure.empty()) failure = "kernel_session_close: " + last_error_text();
  return failure;
}

// The inode identifies the socket itself. Descriptor numbers cannot do that across a fork, because
// the child may close one and get the same number back for a new socket.
struct OpenSocket {
  int fd;
  ino_t inode;
  bool tcp;
  bool close_on_exec;
};

// The sockets open in this process.
std::vector<OpenSocket> open_sockets() {
  // Walks the process's own descriptor directory. If that cannot be opened the list is empty,
  // which the parent's check for at least one TCP socket turns into a failure.
  std::vector<OpenSocket> found;
  DIR* listing = opendir("/dev/fd");
  if (listing == nullptr) return found;
  while (const dirent* entry = readdir(listing)) {
    const int fd = std::atoi(entry->d_name);
    struct stat status {};
    // atoi turns "." and ".." into 0, which would look like descriptor 0, so names starting with a
    // dot are dropped. The descriptor that reads the directory is skipped as well, as is anything
    // that is not a socket.
    if (entry->d_name[0] == '.' || fd == dirfd(listing) || fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) {
      continue;
    }
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    int type = 0;
    socklen_t type_length = sizeof type;
    // Together with the stream check this singles out TCP connections. Local sockets are still
    // listed, but with tcp false, so the child's comparison passes over them.
    const bool inet = getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
                      (address.ss_family == AF_INET || address.ss_family == AF_INET6);
    const bool stream = getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_length) == 0 && type == SOCK_STREAM;
    found.push_back({fd, status.st_ino, inet && stream, (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0});
  }
  closedir(listing);
  return found;
}

class ForkTest : public KernelQueryTest {};

// The fork comes while the parent's threads are idle but for one request in flight: unlike glibc's
// allocator, the sanitizer runtime of the test build does not hold its allocator locks across
// fork(), so a child forked while another thread allocates may stall inside the allocator.
TEST_F(ForkTest, ChildFreesInheritedHandlesLocallyFailsOtherUsesAndOpensItsOwnSession) {
  // Kept as a string because the journal is searched for it at the very end, when the session
  // handle is gone.
  const std::string session_id = session_->session.session_id();

  // Every kind of handle, made and used before the fork; both server statements stay open.
  kernel_statement_t* stmt = statement("SELECT range AS n FROM range(10)");
  kernel_executed_statement_t* exec = nullptr;
  ASSERT_EQ(kernel_statement_execute(stmt, &exec), 0) << last_error_text();
  // Copied for the same reason: the id is needed after the execution has been closed.
  const std::string exec_id = kernel_executed_statement_query_id(exec);
  kernel_result_stream_t* stream = nullptr;
  ASSERT_EQ(kernel_executed_statement_get_result_stream(exec, &stream), 0) << last_error_text();
  kernel_statement_canceller_t* stmt_canceller = nullptr;
  ASSERT_EQ(kernel_statement_canceller_new(stmt, &stmt_canceller), 0);
  kernel_result_stream_canceller_t* stream_canceller = nullptr;
  ASSERT_EQ(kernel_result_stream_canceller_new(stream, &stream_canceller), 0);
  // Submitted and not waited for; whether it has finished is asked only in the parent, after the
  // child has ended.
  kernel_statement_t* async_stmt = statement("SELECT 2 AS two");
  kernel_executed_async_statement_t* submitted = nullptr;
  ASSERT_EQ(kernel_statement_submit(async_stmt, &submitted), 0) << last_error_text();
  const std::string submitted_id = kernel_executed_async_statement_query_id(submitted);
  kernel_executed_async_statement_canceller_t* async_canceller = nullptr;
  ASSERT_EQ(kernel_executed_async_statement_canceller_new(submitted, &async_canceller), 0);

  // A statement still executing when the process forks, its request unanswered. Its own session
  // gives up on the request after a while, so that the parent's thread ends soon after the child.
  kernel_session_config_t* busy_config = nullptr;
  // A session apart from session_, so the request timeout set below does not apply to the
  // statements the parent goes on using.
  ASSERT_EQ(kernel_session_config_new(&busy_config), 0);
  ASSERT_EQ(kernel_session_config_set_http_path(busy_config, emulator().url().c_str(), emulator().http_path().c_str()), 0);
  ASSERT_EQ(kernel_session_config_set_auth_pat(busy_config, emulator().token().c_str()), 0);
  ASSERT_EQ(kernel_session_config_set_request_timeout(busy_config, 10000), 0);
  kernel_session_t* busy_session = nullptr;
  ASSERT_EQ(kernel_session_open(busy_config, &busy_session), 0) << last_error_text();
  // Must be in place before the thread starts. It matches the POST that carries this SQL text,
  // lets it hang, and applies once, so the child's SELECT 42 is answered normally.
  emulator().add_fault(R"({"method":"POST","path":"/statements$","bodyMatch":"SELECT 'busy'","action":"hang","times":1})");
  kernel_statement_t* busy = nullptr;
  ASSERT_EQ(kernel_session_new_statement(busy_session, &busy), 0);
  ASSERT_EQ(kernel_statement_set_sql(busy, "SELECT 'busy'"), 0);
  // Made before the thread runs, so the main thread need not touch the statement while it is
  // executing.
  kernel_statement_canceller_t* busy_canceller = nullptr;
  ASSERT_EQ(kernel_statement_canceller_new(busy, &busy_canceller), 0);
  // The outcome is ignored, since the request is meant to go unanswered; if an execution does come
  // back it is closed here, as no other code sees it. The thread uses busy by reference, so it has
  // to be joined before busy is closed.
  std::thread busy_thread([&] {
    kernel_executed_statement_t* busy_exec = nullptr;
    (void)kernel_statement_execute(busy, &busy_exec);
    if (busy_exec != nullptr) kernel_executed_statement_close(busy_exec);
  });
  // Waits until the server has logged the request. Without this the fork could come before the
  // request was sent, and the case of a transfer in flight would not be tested.
  ASSERT_TRUE(eventually([] {
    for (const auto& entry : emulator().journal()) {
      if (entry.method == "POST" && entry.body.find("SELECT 'busy'") != std::string::npos) return true;
    }
    return false;
  }));
  // Marks the place in the journal from which the requests made after the fork are read later. The
  // journal cannot be empty here, because the wait above found an entry.
  const std::int64_t before_fork = emulator().journal().back().seq;

  // Every socket of the kernel's, the busy transfer's among them, is close-on-exec.
  const std::vector<OpenSocket> parents_sockets = open_sockets();
  // Guards the loop below and the child's comparison, both of which would pass on an empty list
  // without having checked anything.
  EXPECT_TRUE(std::any_of(parents_sockets.begin(), parents_sockets.end(), [](const auto& s) { return s.tcp; }));
  // Close-on-exec is demanded of local sockets too, not just of TCP ones.
  for (const OpenSocket& socket : parents_sockets) EXPECT_TRUE(socket.close_on_exec) << "socket " << socket.fd;

  // A failed gtest assertion in the child would not reach this process, so the lambda records its
  // findings in the report, which comes back as text.
  const std::string child_report = RunInChild([&](ChildReport& report) {
    bool flag = true;
    int64_t count = 0;
    const char* text = nullptr;
    uint32_t kind = 0;
    ArrowArray array{};
    ArrowSchema schema{};
    // These start as null so that a handle written by any of the refused calls shows up in the
    // check after the loop.
    kernel_statement_t* made_stmt = nullptr;
    kernel_result_stream_t* made_stream = nullptr;
    kernel_executed_statement_t* made_exec = nullptr;
    kernel_executed_async_statement_t* made_submitted = nullptr;
    kernel_statement_canceller_t* made_canceller = nullptr;
    kernel_executed_async_statement_canceller_t* made_async_canceller = nullptr;
    kernel_result_stream_canceller_t* made_stream_canceller = nullptr;
    // Each entry reduces a call to a status. Functions that return a value signal failure through
    // it, so -1 or a null pointer is replaced by the code of the last error. Any other value
    // becomes 0, which check_fork_error rejects as a success. For example, a row count of 10 from
    // an inherited execution would be reported as status 0.
    const std::vector<std::pair<std::string, std::function<int()>>> uses = {
        {"kernel_session_commit", [&] { return kernel_session_commit(session_); }},
        {"kernel_session_rollback", [&] { return kernel_session_rollback(session_); }},
        {"kernel_session_set_autocommit", [&] { return kernel_session_set_autocommit(session_, false); }},
        {"kernel_session_get_autocommit", [&] { return kernel_session_get_autocommit(session_, &flag); }},
        {"kernel_session_test", [&] { return kernel_session_test(session_, 0); }},
        {"kernel_session_new_statement", [&] { return kernel_session_new_statement(session_, &made_stmt); }},
        {"kernel_metadata_list_catalogs", [&] { return kernel_metadata_list_catalogs(session_, &made_stream); }},
        {"kernel_statement_set_sql", [&] { return kernel_statement_set_sql(stmt, "SELECT 3"); }},
        {"kernel_statement_set_query_tags", [&] { return kernel_statement_set_query_tags(stmt, "a:b"); }},
        {"kernel_statement_bind_int64", [&] { return kernel_statement_bind_int64(stmt, 1, 7); }},
        {"kernel_statement_bind_string", [&] { return kernel_statement_bind_string(stmt, 1, "x"); }},
        {"kernel_statement_bind_parameter", [&] { return kernel_statement_bind_parameter(stmt, nullptr, "INT", "1"); }},
        {"kernel_statement_execute", [&] { return kernel_statement_execute(stmt, &made_exec); }},
        {"kernel_statement_execute_with_timeout_ms",
         [&] { return kernel_statement_execute_with_timeout_ms(stmt, 1000, &made_exec); }},
        {"kernel_statement_submit", [&] { return kernel_statement_submit(stmt, &made_submitted); }},
        {"kernel_statement_canceller_new", [&] { return kernel_statement_canceller_new(stmt, &made_canceller); }},
        {"kernel_statement_canceller_cancel", [&] { return kernel_statement_canceller_cancel(busy_canceller, &flag); }},
        {"kernel_executed_statement_get_result_stream",
         [&] { return kernel_executed_statement_get_result_stream(exec, &made_stream); }},
        {"kernel_executed_statement_num_modified_rows",
         [&] { return (count = kernel_executed_statement_num_modified_rows(exec)) == -1 ? last_error().code : 0; }},
        {"kernel_executed_statement_query_id",
         [&] { return (text = kernel_executed_statement_query_id(exec)) == nullptr ? last_error().code : 0; }},
        {"kernel_executed_async_statement_status",
         [&] { return kernel_executed_async_statement_status(submitted, &kind); }},
        {"kernel_executed_async_statement_get_result_stream",
         [&] { return kernel_executed_async_statement_get_result_stream(submitted, &made_stream); }},
        {"kernel_executed_async_statement_num_modified_rows",
         [&] { return (count = kernel_executed_async_statement_num_modified_rows(submitted)) == -1 ? last_error().code : 0; }},
        {"kernel_executed_async_statement_query_id",
         [&] { return (text = kernel_executed_async_statement_query_id(submitted)) == nullptr ? last_error().code : 0; }},
        {"kernel_executed_async_statement_canceller_new",
         [&] { return kernel_executed_async_statement_canceller_new(submitted, &made_async_canceller); }},
        {"kernel_executed_async_statement_canceller_cancel",
         [&] { return kernel_executed_async_statement_canceller_cancel(async_canceller); }},
        {"kernel_result_stream_get_schema", [&] { return kernel_result_stream_get_schema(stream, &schema); }},
        {"kernel_result_stream_next_batch", [&] { return kernel_result_stream_next_batch(stream, &array, &schema); }},
        {"kernel_result_stream_try_next_batch",
         [&] { return kernel_result_stream_try_next_batch(stream, &flag, &array, &schema); }},
        {"kernel_result_stream_canceller_new",
         [&] { return kernel_result_stream_canceller_new(stream, &made_stream_canceller); }},
        {"kernel_result_stream_canceller_cancel", [&] { return kernel_result_stream_canceller_cancel(stream_canceller); }},
    };
    // The call runs while the arguments are evaluated, before the body of check_fork_error, so the
    // error read there is the one this call left. The uses come before the frees below, since a
    // freed handle could not be passed in again.
    for (const auto& [call, use] : uses) check_fork_error(report, call, use());
    // Failing with the right error is not enough; the output parameters must also be left alone.
    report.Check(made_stmt == nullptr && made_stream == nullptr && made_exec == nullptr && made_submitted == nullptr &&
                     made_canceller == nullptr && made_async_canceller == nullptr && made_stream_canceller == nullptr,
                 "a handle was made from an inherited one");

    // Open in the parent, not here.
    flag = true;
    // Asked apart from the table because this call succeeds on an inherited handle and answers no.
    // The flag is set to true first, so false can only come from the call.
    report.Check(kernel_session_is_open(session_, &flag) == 0 && !flag, "kernel_session_is_open of the parent's session");

    // The child's own session works while the inherited ones are still allocated.
    const std::string failure = query_in_new_session(emulator());
    // This session is opened and closed within the helper, and its close is the one session DELETE
    // the parent expects to find in the journal.
    report.Check(failure.empty(), "new session in the child: " + failure);

    // Freeing what was inherited is local: no request, nothing waited for.
    const std::vector<std::pair<std::string, std::function<int()>>> frees = {
        {"kernel_result_stream_canceller_free", [&] { return kernel_result_stream_canceller_free(stream_canceller); }},
        {"kernel_result_stream_close", [&] { return kernel_result_stream_close(stream); }},
        {"kernel_executed_statement_close", [&] { return kernel_executed_statement_close(exec); }},
        {"kernel_statement_canceller_free", [&] { return kernel_statement_canceller_free(stmt_canceller); }},
        {"kernel_statement_canceller_free (busy)", [&] { return kernel_statement_canceller_free(busy_canceller); }},
        {"kernel_executed_async_statement_canceller_free",
         [&] { return kernel_executed_async_statement_canceller_free(async_canceller); }},
        {"kernel_executed_async_statement_close", [&] { return kernel_executed_async_statement_close(submitted); }},
        {"kernel_statement_close", [&] { return kernel_statement_close(stmt); }},
        {"kernel_statement_close (submitted)", [&] { return kernel_statement_close(async_stmt); }},
        {"kernel_statement_close (running)", [&] { return kernel_statement_close(busy); }},
        {"kernel_session_close", [&] { return kernel_session_close(session_); }},
        {"kernel_session_close (running)", [&] { return kernel_session_close(busy_session); }},
    };
    // The table's order is that of a normal shutdown: cancellers and streams go before their
    // statements, and sessions go last. The busy statement is the hard case. fork() copies only
    // the calling thread, so the thread that was executing it does not exist here, and a close
    // that waited for it would never return.
    for (const auto& [call, free_it] : frees) {
      const int status = free_it();
      report.Check(status == 0, call + ": " + std::to_string(status) + " " + last_error_text());
    }

    // None of the parent's connections is open here, the busy one included.
    for (const OpenSocket& socket : open_sockets()) {
      for (const OpenSocket& parents : parents_sockets) {
        report.Check(!parents.tcp || socket.inode != parents.inode,
                     "the parent's connection on descriptor " + std::to_string(parents.fd) + " is still open");
      }
    }
  });
  // An empty report means that no check in the child failed.
  EXPECT_EQ(child_report, "");

  // No request of the child's named the parent's session or statements, nothing was cancelled, and
  // the one session closed was the child's own.
  std::size_t sessions_closed = 0;
  // The parent makes no kernel call between the mark and this loop, so a request that names its
  // session or statements points to the child.
  for (const auto& entry : emulator().journal(before_fork)) {
    EXPECT_FALSE(entry.path.ends_with("/cancel")) << entry.method << " " << entry.path;
    // Bodies are searched for the session id, since a request can name its session there rather
    // than in the path; the paths are searched for all three ids.
    EXPECT_EQ(entry.body.find(session_id), std::string::npos) << entry.method << " " << entry.path;
    for (const std::string& id : {session_id, exec_id, submitted_id}) {
      EXPECT_EQ(entry.path.find(id), std::string::npos) << entry.method << " " << entry.path;
    }
    // Had closing the inherited session_ or busy_session sent a request, the count would go above
    // one.
    if (entry.method == "DELETE" && entry.path.find("/sessions/") != std::string::npos) ++sessions_closed;
  }
  EXPECT_EQ(sessions_closed, 1u);

  // The parent goes on with everything it had.
  bool open = false;
  // The same question was answered with no in the child. Here the session must still be open, so
  // the child's close has changed nothing on this side.
  ASSERT_EQ(kernel_session_is_open(session_, &open), 0);
  EXPECT_TRUE(open);
  std::int64_t rows = 0;
  // The stream was opened before the fork and is first read here in the parent. Getting all 10
  // rows of range(10) shows that neither the child's refused reads nor its close took any of them.
  for (const auto& batch : read_all(stream)) rows += batch->num_rows();
  EXPECT_EQ(rows, 10);
  uint32_t kind = 0;
  // Polled, because the statement was only submitted and may still be running on the server.
  EXPECT_TRUE(eventually([&] {
    return kernel_executed_async_statement_status(submitted, &kind) == 0 && kind == KERNEL_STATEMENT_STATUS_SUCCEEDED;
  })) << last_error_text();
  // The thread still uses busy until its execute returns, so it is joined before that statement
  // and its session are closed below.
  busy_thread.join();
  kernel_executed_statement_t* again = nullptr;
  // Gives the statement new SQL while its first execution is still open, to show that the handle
  // itself can be used again and not just read from. The set_sql tried in the child acted on that
  // process's copy of the memory.
  ASSERT_EQ(kernel_statement_set_sql(stmt, "SELECT 5 AS five"), 0);
  ASSERT_EQ(kernel_statement_execute(stmt, &again), 0) << last_error_text();

  // The same kinds of close the child made, now on handles that belong to this process, so here
  // they do send requests.
  EXPECT_EQ(kernel_executed_statement_close(again), 0);
  EXPECT_EQ(kernel_result_stream_canceller_free(stream_canceller), 0);
  EXPECT_EQ(kernel_result_stream_close(stream), 0);
  EXPECT_EQ(kernel_executed_statement_close(exec), 0);
  EXPECT_EQ(kernel_statement_canceller_free(stmt_canceller), 0);
  EXPECT_EQ(kernel_statement_canceller_free(busy_canceller), 0);
  EXPECT_EQ(kernel_executed_async_statement_canceller_free(async_canceller), 0);
  EXPECT_EQ(kernel_executed_async_statement_close(submitted), 0);
  EXPECT_EQ(kernel_statement_close(stmt), 0);
  EXPECT_EQ(kernel_statement_close(async_stmt), 0);
  // By now the thread has ended, so no call is running on this statement.
  EXPECT_EQ(kernel_statement_close(busy), 0);
  EXPECT_EQ(kernel_session_close(busy_session), 0) << last_error_text();
  EXPECT_EQ(kernel_session_close(session_), 0) << last_error_text();
  // Cleared so that nothing afterwards uses or closes the handle a second time.
  session_ = nullptr;
  // The parent's own closes reach the server.
  EXPECT_TRUE(eventually([&] { return count_requests("DELETE", "/sessions/" + session_id) == 1; }));
  EXPECT_TRUE(eventually([&] { return count_requests("DELETE", "/statements/" + submitted_id) == 1; }));
  EXPECT_TRUE(eventually([&] { return count_requests("DELETE", "/statements/" + exec_id) == 1; }));
}

}  // namespace
