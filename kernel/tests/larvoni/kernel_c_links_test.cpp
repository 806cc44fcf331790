// A SELECT large enough to come back as presigned links, read end to end through the kernel's C
// interface with a real session.

#include <gtest/gtest.h>

#include "../reader/kernel_session_fixture.h"
#include "columnar/array/array_binary.h"
#include "columnar/array/array_primitive.h"
#include "util/memory/chunk_memory_pool.h"

namespace {

using kernel_query_test::KernelQueryTest;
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

}  // namespace
