// Result chunk requests against the emulator: link pages with and without continuation, inline
// chunks, and error texts that never carry presigned URLs.
#include "eventually.h"
#include "sea_fixture.h"

namespace sea_test {
namespace {

// Runs a ten-row query on the emulator, then fetches single result chunks and checks both the
// parsed answer and the request that was sent. SetUp opens the session the statements run in, and
// the helper empties the journal after executing, so that the counts afterwards cover chunk
// requests only. A test that relies on a chunk layout configures it before the statement runs. The
// tests of malformed answers run no statement: they plant a canned body as a fault and ask for a
// made-up statement id.
class Chunks : public SeaEmulatorTest {
 protected:
  void SetUp() override {
    SeaEmulatorTest::SetUp();
    transport_ = make_transport();
    auto id = run(transport_->create_session(std::nullopt, std::nullopt, {}));
    ASSERT_TRUE(id.has_value()) << id.error();
    session_id_ = *id;
  }

  // With three rows per chunk, ten rows split into chunks 0 to 3 of 3, 3, 3 and 1 rows, starting
  // at rows 0, 3, 6 and 9. The chunk size is not set here, so the caller must configure
  // rowsPerChunk first; this call only adds the server's wait. A failed execution is recorded and
  // yields an empty id.
  std::string ten_rows_in_chunks_of_three() {
    emulator().configure(R"({"defaultWaitSeconds":5})");
    auto result = run(transport_->execute_statement(session_id_, "SELECT * FROM range(10)", {},
                                                    transport::ExecutionTimeout::no_limit()));
    EXPECT_TRUE(result.has_value()) << result.error();
    emulator().clear_journal();
    return result ? result->statement_id : "";
  }

  std::shared_ptr<sea::SeaRestTransport> transport_;
  std::string session_id_;
};

TEST_F(Chunks, LinkPagesWithAndWithoutContinuation) {
  emulator().configure(R"({"rowsPerChunk":3,"inlineMaxBytes":0,"linksPerPage":2})");
  const std::string id = ten_rows_in_chunks_of_three();

  // A page holds two links, so asking from chunk 1 returns chunks 1 and 2, and the continuation
  // points at chunk 3, which starts at row 3 * 3 = 9.
  auto middle = run(transport_->get_result_chunks(id, 1, 3, false));
  ASSERT_TRUE(middle.has_value()) << middle.error();
  ASSERT_EQ(middle->links.size(), 2u);
  EXPECT_EQ(middle->links[0].chunk_index, 1);
  EXPECT_TRUE(middle->has_more);
  EXPECT_EQ(middle->next_chunk_index, 3);
  EXPECT_EQ(middle->next_row_offset, 9);
  EXPECT_FALSE(middle->links[0].is_expired());

  // Chunks 2 and 3 end the result: the last link holds the one row left after nine, and both
  // continuation fields are absent rather than zero.
  auto last = run(transport_->get_result_chunks(id, 2, 0, false));
  ASSERT_TRUE(last.has_value()) << last.error();
  ASSERT_EQ(last->links.size(), 2u);
  EXPECT_EQ(last->links.back().row_count, 1);
  EXPECT_FALSE(last->has_more);
  EXPECT_FALSE(last->next_chunk_index.has_value());
  EXPECT_FALSE(last->next_row_offset.has_value());

  auto gets = requests("GET", "/result/chunks/");
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_EQ(gets[0].path, "/api/2.0/sql/statements/" + id + "/result/chunks/1");
  EXPECT_EQ(gets[0].query, "row_offset=3");
  // A row offset of 0 is left out of a link request's query altogether.
  EXPECT_EQ(gets[1].query, "");
}

TEST_F(Chunks, FirstResponseLinksAreConverted) {
  emulator().configure(R"({"rowsPerChunk":3,"inlineMaxBytes":0,"linksPerPage":2,"defaultWaitSeconds":5})");
  auto result = run(transport_->submit_statement(session_id_, "SELECT * FROM range(10)", {}));
  ASSERT_TRUE(result.has_value()) << result.error();
  // Submission asks the service not to wait; read the finished state once.
  transport::ExecuteResponse response;
  // A failed read also returns true, which ends the wait at once; the response then stays empty
  // and the assertion below stops the test.
  quorvantel::testing::eventually([&] {
    auto status = run(transport_->statement_status(result->statement_id, false));
    EXPECT_TRUE(status.has_value());
    if (status) response = std::move(*status);
    return !status || response.status.state == quorvantel_sql_kernel::types::sea::StatementState::Succeeded;
  });
  ASSERT_TRUE(response.result.has_value());
  ASSERT_TRUE(response.result->external_links.has_value());
  EXPECT_EQ(response.result->external_links->size(), 2u);
  // The first page carries chunks 0 and 1, so the next one to ask for is 2.
  EXPECT_EQ(response.result->next_chunk_index, 2);
  // The response is moved away here, so the checks on its links have to come before. The outer
  // result tells of errors, the inner optional whether there is a finished result.
  auto completed = run(transport_->completed_result(std::move(response), false, nullptr));
  ASSERT_TRUE(completed.has_value());
  ASSERT_TRUE(completed->has_value());
  EXPECT_EQ((*completed)->telemetry_result_format,
            quorvantel_sql_kernel::telemetry::models::ExecutionResultFormat::EXTERNAL_LINKS);
  EXPECT_TRUE((*completed)->telemetry_is_compressed);
}

TEST_F(Chunks, InlineChunkWithNegativeOffset) {
  emulator().configure(R"({"rowsPerChunk":3,"inlineMaxBytes":0,"inlineStreaming":true})");
  const std::string id = ten_rows_in_chunks_of_three();
  // The chunk is chosen by its index: the offset of -5 goes out as 0, and the answer still
  // describes chunk 1, which starts at row 3.
  auto chunk = run(transport_->get_inline_chunk(id, 1, -5, false));
  ASSERT_TRUE(chunk.has_value()) << chunk.error();
  EXPECT_EQ(chunk->chunk_index, 1);
  EXPECT_EQ(chunk->row_offset, 3);
  EXPECT_EQ(chunk->row_count, 3);
  EXPECT_EQ(chunk->next_chunk_index, 2);
  EXPECT_FALSE(chunk->attachment.empty());
  auto gets = requests("GET", "/result/chunks/");
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].query, "row_offset=0");

  // Chunk 3 starts at row 9 and holds only the tenth row; with nothing after it, there is no next
  // index.
  auto last = run(transport_->get_inline_chunk(id, 3, 9, false));
  ASSERT_TRUE(last.has_value()) << last.error();
  EXPECT_EQ(last->row_count, 1);
  EXPECT_FALSE(last->next_chunk_index.has_value());
}

// Both answers have status 200, so the errors come from checking the body. Chunk 4 has a null
// attachment, which counts as missing; chunk 5 has an attachment but no row count.
TEST_F(Chunks, InlineChunkRequiresAttachmentAndRowCount) {
  emulator().add_fault(
      R"({"method":"GET","path":"/result/chunks/4$","status":200,"body":"{\"external_links\":[],\"attachment\":null}"})");
  emulator().add_fault(R"({"method":"GET","path":"/result/chunks/5$","status":200,"body":"{\"attachment\":\"AAAA\"}"})");
  auto missing = run(transport_->get_inline_chunk("s", 4, 0, false));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, ErrorKind::DataLoss);
  // Searching backwards from position 0 can match only at the start, so a result of 0 means the
  // message begins with this text. The escaped bytes are a dash in UTF-8.
  EXPECT_EQ(missing.error().message.rfind("Inline chunk 4 response missing `attachment` field \xE2\x80\x94 ", 0), 0u)
      << missing.error().message;
  auto no_count = run(transport_->get_inline_chunk("s", 5, 0, false));
  ASSERT_FALSE(no_count.has_value());
  EXPECT_NE(no_count.error().message.find("no `row_count`"), std::string::npos);
  EXPECT_NE(no_count.error().message.find(R"(Body: {"attachment":"AAAA"})"), std::string::npos)
      << no_count.error().message;
}

// The chunk index is a string where a number is expected, so parsing fails and the message quotes
// the body. The link's signature and the header's value must not appear in it, while the header's
// name stays, to help diagnosis.
TEST_F(Chunks, ErrorTextsRedactPresignedLinks) {
  emulator().add_fault(
      R"({"method":"GET","path":"/result/chunks/","status":200,"body":"{\"external_links\":[{\"external_link\":\"https://bucket.store/x?X-Sig=topsecret\",\"http_headers\":{\"x-amz-key\":\"hdrsecret\"},\"expiration\":\"2030-01-01T00:00:00Z\",\"chunk_index\":\"0\"}]}"})");
  auto page = run(transport_->get_result_chunks("s", 0, 0, false));
  ASSERT_FALSE(page.has_value());
  const std::string& message = page.error().message;
  EXPECT_EQ(message.rfind("Failed to parse chunks response: invalid type: string \"0\", expected i64", 0), 0u)
      << message;
  EXPECT_EQ(message.find("topsecret"), std::string::npos) << message;
  EXPECT_EQ(message.find("hdrsecret"), std::string::npos) << message;
  EXPECT_NE(message.find(R"("x-amz-key":"<redacted>")"), std::string::npos) << message;
}

// The link is well formed except for its expiration. One unreadable timestamp fails the whole page
// instead of dropping the link.
TEST_F(Chunks, BadLinkExpirationFailsThePage) {
  emulator().add_fault(
      R"({"method":"GET","path":"/result/chunks/","status":200,"body":"{\"external_links\":[{\"external_link\":\"https://s/x\",\"expiration\":\"soon\",\"chunk_index\":0,\"row_offset\":0,\"row_count\":1,\"byte_count\":1}]}"})");
  auto page = run(transport_->get_result_chunks("s", 0, 0, false));
  ASSERT_FALSE(page.has_value());
  EXPECT_EQ(page.error().kind, ErrorKind::InvalidArgument);
  EXPECT_EQ(page.error().message.rfind("Invalid expiration timestamp: ", 0), 0u);
}

}  // namespace
}  // namespace sea_test
