// A SELECT large enough to come back as presigned links, read end to end through the kernel's C
// interface with a real session.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "../reader/kernel_session_fixture.h"
#include "columnar/array/array_binary.h"
#include "columnar/array/array_primitive.h"
#include "util/memory/chunk_memory_pool.h"

namespace {

using kernel_query_test::KernelQueryTest;
using kernel_query_test::last_error;
using kernel_query_test::last_error_text;

class KernelLinkResultTest : public KernelQueryTest {
 protected:
  // Executes `stmt` and reads the first batch of its result, leaving the rest of it unread.
  void read_first_batch(kernel_statement_t* stmt, kernel_executed_statement_t** exec,
                        kernel_result_stream_t** stream) {
    ASSERT_EQ(kernel_statement_execute(stmt, exec), KERNEL_STATUS_SUCCESS) << last_error_text();
    ASSERT_EQ(kernel_executed_statement_get_result_stream(*exec, stream), KERNEL_STATUS_SUCCESS) << last_error_text();
    ArrowArray array{};
    ArrowSchema schema{};
    ASSERT_EQ(kernel_result_stream_next_batch(*stream, &array, &schema), KERNEL_STATUS_SUCCESS) << last_error_text();
    ASSERT_NE(array.release, nullptr);
    array.release(&array);
    schema.release(&schema);
  }

  // Reads batches until at least `rows` rows are in; false on a failed read.
  static bool read_rows(kernel_result_stream_t* stream, std::int64_t rows) {
    for (std::int64_t read = 0; read < rows;) {
      ArrowArray array{};
      ArrowSchema schema{};
      if (kernel_result_stream_next_batch(stream, &array, &schema) != KERNEL_STATUS_SUCCESS) return false;
      if (array.release == nullptr) return false;
      read += array.length;
      array.release(&array);
      schema.release(&schema);
    }
    return true;
  }

  // The statement id in a result request's path: /api/2.0/sql/statements/<id>/result/chunks/<n>.
  static std::string statement_of(const std::string& path) {
    const std::string marker = "/statements/";
    const auto start = path.find(marker) + marker.size();
    return path.substr(start, path.find('/', start) - start);
  }

  // Once the statement's DELETE has arrived: every other request of it arrived and ended before it.
  static void expect_nothing_after_close(const std::string& statement) {
    std::optional<quorvantel::testing::JournalEntry> close;
    ASSERT_TRUE(eventually([&] {
      for (const auto& entry : emulator().journal()) {
        if (entry.method == "DELETE" && entry.path.ends_with("/statements/" + statement)) close = entry;
      }
      return close.has_value();
    })) << "statement " << statement << " was never closed";
    for (const auto& entry : emulator().journal()) {
      if (entry.path.find(statement) == std::string::npos || entry.seq == close->seq) continue;
      EXPECT_LT(entry.seq, close->seq) << entry.method << " " << entry.path << " came after the close";
      ASSERT_TRUE(entry.ended_after.has_value()) << entry.path << " is still open";
      EXPECT_LT(*entry.ended_after, close->seq) << entry.path << " ended after the close";
    }
  }

  // What a call ended with, as its own thread saw it; status -1 when it went on waiting.
  struct CallEnd {
    int status = -1;
    std::string sql_state;
    std::string message;
  };

  // Runs `call` on a thread of its own while rule `hold` keeps a page of links back; `cancel`, when
  // given, runs once that page has been asked for. A call that goes on waiting is let go of by
  // releasing the page.
  static CallEnd end_of_call_waiting_for_page(int hold, const std::function<KernelStatusCode()>& call,
                                              const std::function<void()>& cancel) {
    CallEnd end;
    std::atomic<int> status{-1};
    std::thread calling([&] {
      const KernelStatusCode code = call();
      const kernel_last_error_t error = last_error();
      if (error.sql_state != nullptr) end.sql_state = error.sql_state;
      if (error.message != nullptr) end.message = error.message;
      status = code;
    });
    if (cancel) {
      if (eventually([&] { return emulator().held(hold) >= 1; })) {
        cancel();
      } else {
        ADD_FAILURE() << "the page was never asked for";
      }
    }
    const bool ended = eventually([&] { return status.load() != -1; });
    if (!ended) emulator().release(hold);
    calling.join();
    if (ended) end.status = status.load();
    return end;
  }

  // A result of 30 chunks whose first answer leaves out chunk 0's link, and a rule that holds back
  // that chunk's page of links: opening the result waits for the page. The rule's id.
  static int hold_back_first_chunks_page() {
    emulator().configure(R"({"rowsPerChunk":100,"linksPerPage":4,"inlineMaxBytes":4096,"omitLinks":[0]})");
    return emulator().add_fault(R"({"method":"GET","path":"/result/chunks/0$","action":"hold"})");
  }
  static constexpr const char* kThirtyChunks = "SELECT range AS id FROM range(3000) ORDER BY range";

  // The deadline ended the call (HYT00), or the cancel did (the cancelled status).
  static void expect_stopped(const CallEnd& end, bool deadline) {
    if (deadline) {
      EXPECT_EQ(end.status, KERNEL_STATUS_TIMEOUT);
      EXPECT_EQ(end.sql_state, "HYT00");
    } else {
      EXPECT_EQ(end.status, KERNEL_STATUS_CANCELLED);
    }
  }

  // The statement whose page of links for chunk 0 was asked for; the page never came.
  static std::string statement_of_unanswered_first_page() {
    std::string id;
    for (const auto& entry : emulator().journal()) {
      if (!entry.path.ends_with("/result/chunks/0")) continue;
      id = statement_of(entry.path);
      EXPECT_NE(entry.status, 200) << "the page came";
    }
    EXPECT_FALSE(id.empty()) << "the page of the first chunk was never asked for";
    return id;
  }
};

TEST_F(KernelLinkResultTest, LargeSelectThroughTheCInterface) {
  for (const char* lz4 : {"true", "false"}) {
    SCOPED_TRACE(lz4);
    emulator().configure(std::string(R"({"rowsPerChunk":2000,"linksPerPage":4,"inlineMaxBytes":4096,"lz4":)") + lz4 + "}");
    emulator().clear_journal();
    kernel_statement_t* stmt = statement(
        "SELECT range AS id, 'value ' || range::VARCHAR AS label FROM range(50000) ORDER BY range");
    kernel_executed_statement_t* exec = nullptr;
    ASSERT_EQ(kernel_statement_execute(stmt, &exec), KERNEL_STATUS_SUCCESS) << last_error_text();
    kernel_result_stream_t* stream = nullptr;
    ASSERT_EQ(kernel_executed_statement_get_result_stream(exec, &stream), KERNEL_STATUS_SUCCESS) << last_error_text();
    std::shared_ptr<columnar::Schema> schema;
    auto batches = read_all(stream, &schema);
    ASSERT_NE(schema, nullptr);
    EXPECT_EQ(schema->num_fields(), 2);
    std::int64_t next = 0;
    for (const auto& batch : batches) {
      const auto& ids = static_cast<const columnar::Int64Array&>(*batch->column(0));
      const auto& labels = static_cast<const columnar::StringArray&>(*batch->column(1));
      for (std::int64_t row = 0; row < batch->num_rows(); ++row, ++next) {
        ASSERT_EQ(ids.Value(row), next);
        ASSERT_EQ(labels.GetView(row), "value " + std::to_string(next));
      }
    }
    EXPECT_EQ(next, 50000);
    EXPECT_EQ(count_requests("GET", "/storage/"), 25u);  // the rows came from 25 downloaded chunks
    for (const auto& entry : emulator().journal()) {
      if (entry.path.find("/storage/") != std::string::npos) {
        EXPECT_FALSE(entry.header("Authorization").has_value());
      }
    }
    EXPECT_EQ(kernel_result_stream_close(stream), KERNEL_STATUS_SUCCESS);
    EXPECT_EQ(kernel_executed_statement_close(exec), KERNEL_STATUS_SUCCESS);
    EXPECT_EQ(kernel_statement_close(stmt), KERNEL_STATUS_SUCCESS);
  }
}

TEST_F(KernelLinkResultTest, ClosingAStreamEarlyIsClean) {
  emulator().configure(R"({"rowsPerChunk":1000,"inlineMaxBytes":4096})");
  kernel_statement_t* stmt = statement("SELECT range AS id FROM range(100000)");
  kernel_executed_statement_t* exec = nullptr;
  kernel_result_stream_t* stream = nullptr;
  ASSERT_NO_FATAL_FAILURE(read_first_batch(stmt, &exec, &stream));
  EXPECT_EQ(kernel_result_stream_close(stream), KERNEL_STATUS_SUCCESS);
  EXPECT_EQ(kernel_executed_statement_close(exec), KERNEL_STATUS_SUCCESS);
  EXPECT_EQ(kernel_statement_close(stmt), KERNEL_STATUS_SUCCESS);
}

// A cursor closed halfway, its statement handle kept for another run: closing the stream gives back
// what the result held (downloaded chunks, their buffers, the downloads in flight) although the
// executed handle, and with it the server statement, stays open until it is closed.
TEST_F(KernelLinkResultTest, ClosingTheStreamGivesBackTheResultsMemory) {
  // Chunks of more than a MiB, which come from the chunk memory pool.
  emulator().configure(R"({"rowsPerChunk":60000,"linksPerPage":4,"inlineMaxBytes":4096,"lz4":false})");
  columnar::MemoryPool* pool = quorvantel_sql_kernel::util::memory::chunk_memory_pool();
  const std::int64_t before = pool->bytes_allocated();
  kernel_statement_t* stmt = statement(
      "SELECT range AS id, 'value ' || range::VARCHAR AS label FROM range(600000) ORDER BY range");
  kernel_executed_statement_t* exec = nullptr;
  kernel_result_stream_t* stream = nullptr;
  ASSERT_NO_FATAL_FAILURE(read_first_batch(stmt, &exec, &stream));
  EXPECT_GT(pool->bytes_allocated(), before);  // the chunks downloaded so far

  EXPECT_EQ(kernel_result_stream_close(stream), KERNEL_STATUS_SUCCESS);
  EXPECT_TRUE(eventually([&] { return pool->bytes_allocated() <= before; }))
      << (pool->bytes_allocated() - before) << " bytes of chunks still held";
  const std::size_t downloads = count_requests("GET", "/storage/");
  EXPECT_EQ(count_requests("DELETE", "/statements/"), 0u);  // the server statement is still open
  EXPECT_EQ(kernel_executed_statement_close(exec), KERNEL_STATUS_SUCCESS);
  EXPECT_EQ(kernel_statement_close(stmt), KERNEL_STATUS_SUCCESS);
  EXPECT_TRUE(background_settled());
  EXPECT_EQ(count_requests("GET", "/storage/"), downloads);  // nothing downloaded after the stream's close
}

// A read that waits for a page of links that is held back ends on the stream's cancel; the rows of
// the chunks the execute answer linked came first, and the close leaves nothing of the statement on
// the wire.
TEST_F(KernelLinkResultTest, CancelEndsAReadWaitingForALinkPage) {
  emulator().configure(R"({"rowsPerChunk":100,"linksPerPage":4,"inlineMaxBytes":4096})");
  const int hold = emulator().add_fault(R"({"method":"GET","path":"/result/chunks/","action":"hold"})");
  kernel_statement_t* stmt = statement("SELECT range AS id FROM range(3000) ORDER BY range");  // 30 chunks
  kernel_executed_statement_t* exec = nullptr;
  auto executing = std::async(std::launch::async, [&] { return kernel_statement_execute(stmt, &exec); });
  const bool executed = executing.wait_for(quorvantel::testing::kEventuallyBound) == std::future_status::ready;
  if (!executed) emulator().release(hold);
  ASSERT_TRUE(executed) << "the execute waited for a page of links";
  ASSERT_EQ(executing.get(), KERNEL_STATUS_SUCCESS);
  kernel_result_stream_t* stream = nullptr;
  ASSERT_EQ(kernel_executed_statement_get_result_stream(exec, &stream), KERNEL_STATUS_SUCCESS) << last_error_text();
  kernel_result_stream_canceller_t* canceller = nullptr;
  ASSERT_EQ(kernel_result_stream_canceller_new(stream, &canceller), KERNEL_STATUS_SUCCESS);
  ASSERT_TRUE(read_rows(stream, 400)) << last_error_text();  // chunks 0 to 3, linked by the execute answer
  ASSERT_TRUE(eventually([&] { return emulator().held(hold) >= 1; }));
  std::string id;
  for (const auto& entry : emulator().journal()) {
    if (entry.path.find("/result/chunks/") != std::string::npos) id = statement_of(entry.path);
  }

  std::atomic<int> status{-1};
  std::thread reading([&] {
    ArrowArray array{};
    ArrowSchema schema{};
    status = kernel_result_stream_next_batch(stream, &array, &schema);
  });
  EXPECT_EQ(kernel_result_stream_canceller_cancel(canceller), KERNEL_STATUS_SUCCESS);
  const bool ended = eventually([&] { return status.load() != -1; });
  if (!ended) emulator().release(hold);
  reading.join();
  EXPECT_TRUE(ended) << "the read went on waiting for the page";
  EXPECT_EQ(status.load(), KERNEL_STATUS_CANCELLED);
  EXPECT_EQ(emulator().held(hold), 1);  // the page had not come

  EXPECT_EQ(kernel_result_stream_canceller_free(canceller), KERNEL_STATUS_SUCCESS);
  EXPECT_EQ(kernel_result_stream_close(stream), KERNEL_STATUS_SUCCESS);
  EXPECT_EQ(kernel_executed_statement_close(exec), KERNEL_STATUS_SUCCESS);
  EXPECT_EQ(kernel_statement_close(stmt), KERNEL_STATUS_SUCCESS);
  expect_nothing_after_close(id);
}

// The first chunk's link is missing from the execute answer and its own page is held back: the
// execute waits for it, and its deadline or a cancel ends that wait (HYT00, or the cancelled status)
// with the statement closed and nothing of it left on the wire.
TEST_F(KernelLinkResultTest, AnExecuteWaitingForALinkPageEndsAtItsDeadlineOrOnCancel) {
  const int hold = hold_back_first_chunks_page();
  for (const bool deadline : {true, false}) {
    SCOPED_TRACE(deadline ? "deadline" : "cancel");
    emulator().clear_journal();
    kernel_statement_t* stmt = statement(kThirtyChunks);
    kernel_statement_canceller_t* canceller = nullptr;
    ASSERT_EQ(kernel_statement_canceller_new(stmt, &canceller), KERNEL_STATUS_SUCCESS);
    kernel_executed_statement_t* exec = nullptr;
    // The page stays held far beyond the deadline; a cancel is sent once the page is asked for.
    std::function<void()> cancel;
    if (!deadline) {
      cancel = [&] {
        bool sent = true;
        EXPECT_EQ(kernel_statement_canceller_cancel(canceller, &sent), KERNEL_STATUS_SUCCESS) << last_error_text();
        EXPECT_FALSE(sent);  // the statement had ended on the server: nothing to cancel there
      };
    }
    const CallEnd end = end_of_call_waiting_for_page(
        hold,
        [&] {
          return deadline ? kernel_statement_execute_with_timeout_ms(stmt, 5000, &exec)
                          : kernel_statement_execute(stmt, &exec);
        },
        cancel);
    ASSERT_NE(end.status, -1) << "the execute went on waiting for the page";
    expect_stopped(end, deadline);
    EXPECT_EQ(exec, nullptr);
    const std::string id = statement_of_unanswered_first_page();
    ASSERT_FALSE(id.empty());
    expect_nothing_after_close(id);
    EXPECT_EQ(kernel_statement_canceller_free(canceller), KERNEL_STATUS_SUCCESS);
    EXPECT_EQ(kernel_statement_close(stmt), KERNEL_STATUS_SUCCESS);
  }
}

// The same wait for a submitted statement: its status is terminal, and fetching its result waits
// for the held page of the first chunk. The client deadline or a cancel through the canceller, from
// another thread, ends that wait (HYT00, or the cancelled status) while the page is still held; the
// reader's transfers end, the statement is closed once, and nothing of it comes after its DELETE.
TEST_F(KernelLinkResultTest, AFetchOfASubmittedResultWaitingForALinkPageEndsAtItsDeadlineOrOnCancel) {
  const int hold = hold_back_first_chunks_page();
  for (const bool deadline : {true, false}) {
    SCOPED_TRACE(deadline ? "deadline" : "cancel");
    emulator().clear_journal();
    kernel_statement_t* stmt = statement(kThirtyChunks);
    kernel_executed_async_statement_t* exec = nullptr;
    ASSERT_EQ(kernel_statement_submit_with_timeout_ms(stmt, deadline ? 5000 : 0, &exec), KERNEL_STATUS_SUCCESS)
        << last_error_text();
    kernel_executed_async_statement_canceller_t* canceller = nullptr;
    ASSERT_EQ(kernel_executed_async_statement_canceller_new(exec, &canceller), KERNEL_STATUS_SUCCESS);
    std::uint32_t kind = KERNEL_STATEMENT_STATUS_PENDING;
    KernelStatusCode polled = KERNEL_STATUS_SUCCESS;
    ASSERT_TRUE(eventually([&] {
      polled = kernel_executed_async_statement_status(exec, &kind);
      return polled != KERNEL_STATUS_SUCCESS || kind >= KERNEL_STATEMENT_STATUS_SUCCEEDED;
    }));
    ASSERT_EQ(polled, KERNEL_STATUS_SUCCESS) << last_error_text();
    ASSERT_EQ(kind, KERNEL_STATEMENT_STATUS_SUCCEEDED);

    kernel_result_stream_t* stream = nullptr;
    // The page stays held far beyond the deadline; the cancel comes once the page is asked for.
    std::function<void()> cancel;
    if (!deadline) {
      cancel = [&] {
        EXPECT_EQ(kernel_executed_async_statement_canceller_cancel(canceller), KERNEL_STATUS_SUCCESS)
            << last_error_text();
      };
    }
    const CallEnd end = end_of_call_waiting_for_page(
        hold, [&] { return kernel_executed_async_statement_get_result_stream(exec, &stream); }, cancel);
    ASSERT_NE(end.status, -1) << "the fetch went on waiting for the page";
    expect_stopped(end, deadline);
    if (!deadline) {
      EXPECT_EQ(end.message, "Statement was canceled before its result was ready");
    }
    EXPECT_EQ(stream, nullptr);
    EXPECT_TRUE(eventually([&] { return emulator().held(hold) == 0; })) << "the page's transfer goes on";
    const std::string id = statement_of_unanswered_first_page();
    ASSERT_FALSE(id.empty());

    // Asking again fails as the fetch did, and asks the service nothing: the statement is closed,
    // or its clean-up has begun.
    const std::size_t polls = count_requests("GET", "/statements/" + id);
    const KernelStatusCode again = kernel_executed_async_statement_get_result_stream(exec, &stream);
    EXPECT_EQ(again, deadline ? KERNEL_STATUS_TIMEOUT : KERNEL_STATUS_INVALID_STATEMENT_HANDLE) << last_error_text();
    EXPECT_EQ(stream, nullptr);
    std::uint32_t polled_again = 0;
    EXPECT_NE(kernel_executed_async_statement_status(exec, &polled_again), KERNEL_STATUS_SUCCESS);
    EXPECT_EQ(count_requests("GET", "/statements/" + id), polls);

    // The handle and the statement close without a further request of the statement.
    EXPECT_EQ(kernel_executed_async_statement_canceller_free(canceller), KERNEL_STATUS_SUCCESS);
    EXPECT_EQ(kernel_executed_async_statement_close(exec), KERNEL_STATUS_SUCCESS) << last_error_text();
    EXPECT_EQ(kernel_statement_close(stmt), KERNEL_STATUS_SUCCESS);
    expect_nothing_after_close(id);
    ASSERT_TRUE(background_settled());
    EXPECT_EQ(count_requests("DELETE", "/statements/" + id), 1u);
    // A cancel once the statement has ended is sent nowhere; past the deadline the clean-up sends one.
    EXPECT_EQ(count_requests("POST", "/statements/" + id + "/cancel"), deadline ? 1u : 0u);
  }
}

}  // namespace
