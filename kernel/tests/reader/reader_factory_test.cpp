/*
 * Checks which execute responses the reader factory accepts, what the resulting readers deliver
 * and the error text for those it refuses. Responses are built by hand and no server is involved.
 * Most tests ask for the inner reader directly; the last one goes through `create_reader`, which
 * adds the manifest's column metadata. The factory has no transport, so a response that needs
 * further fetches ends in the "transport was dropped" error, which shows that the earlier checks
 * let it pass. Several tests change one response step by step, so the order of their assignments
 * matters.
 */
#include "reader/reader_factory.h"

#include <gtest/gtest.h>

#include "reader/manifest_schema.h"
#include "reader_test_support.h"

namespace quorvantel_sql_kernel::reader {
namespace {

using client::transport::ExecuteResponse;
using client::transport::ResultPage;
using kernel_error::ErrorKind;
using testing::fixture;
using types::sea::StatementState;

// Tests call this inline, as in `factory().create_inner_reader(...)`, and go on using the reader
// after the temporary factory is gone, so a reader must not depend on its factory staying alive.
ResultReaderFactory factory(bool larvoni_enabled = true) {
  ReaderFactoryOptions options;
  options.larvoni_enabled = larvoni_enabled;
  return ResultReaderFactory(nullptr, options, {});
}

ExecuteResponse response(StatementState state) {
  ExecuteResponse r;
  r.statement_id = "stmt";
  r.status.state = state;
  return r;
}

types::sea::ColumnInfo column(std::string name, std::string type_text, std::int32_t position) {
  types::sea::ColumnInfo info;
  info.name = std::move(name);
  // Copied here before the next line moves the string away; swapping the two would leave the type
  // name unspecified.
  info.type_name = type_text;
  info.type_text = std::move(type_text);
  info.position = position;
  return info;
}

// Expects a refusal. If a reader comes back instead, the failure is recorded and an empty string
// returned, because there is no error to read.
std::string error_of(const ResultReaderFactory& f, const ExecuteResponse& r) {
  auto reader = f.create_inner_reader("stmt", r, false);
  EXPECT_FALSE(reader);
  return reader ? std::string() : reader.error().to_string();
}

TEST(ReaderFactory, EmptyResults) {
  // With neither manifest nor result the reader is at its end at once, and its schema has no
  // fields.
  auto r = response(StatementState::Succeeded);
  auto empty = factory().create_inner_reader("stmt", r, false);
  ASSERT_TRUE(empty);
  auto poll = (*empty)->try_next_batch();
  ASSERT_TRUE(poll);
  EXPECT_EQ(poll->kind(), BatchPoll::Kind::End);
  EXPECT_EQ(util::runtime::block_on_current((*empty)->schema()).value()->num_fields(), 0);

  // A zero chunk count wins over any data.
  r.manifest.emplace();
  r.manifest->total_chunk_count = 0;
  r.manifest->schema.columns = {column("n", "INT", 0)};
  r.result = ResultPage{};
  // These three bytes are no Arrow stream, so getting a reader shows that they were not parsed.
  // The schema then has to come from the manifest.
  r.result->attachment = Bytes{1, 2, 3};
  auto short_circuit = factory().create_inner_reader("stmt", r, false);
  ASSERT_TRUE(short_circuit);
  EXPECT_EQ(util::runtime::block_on_current((*short_circuit)->schema()).value()->field(0)->name(), "n");

  // Empty link list and empty attachment count as absent.
  auto closed = response(StatementState::Closed);
  // A closed statement without data gives a reader, unlike a cancelled one, which is refused.
  closed.result = ResultPage{};
  closed.result->attachment = Bytes{};
  closed.result->external_links.emplace();
  EXPECT_TRUE(factory().create_inner_reader("stmt", closed, false));
}

TEST(ReaderFactory, InlineAttachment) {
  auto r = response(StatementState::Failed);  // a failed state that still carries data yields a reader
  r.result = ResultPage{};
  r.result->attachment = fixture("two_batches.arrows");
  auto reader = factory().create_inner_reader("stmt", r, false);
  ASSERT_TRUE(reader) << reader.error().to_string();
  int batches = 0;
  while (true) {
    auto poll = (*reader)->try_next_batch();
    ASSERT_TRUE(poll);
    // The whole result is in the response, so there is nothing to wait for. The loop counts each
    // poll that is not the end, and this check keeps a NotReady from being counted as a batch.
    ASSERT_NE(poll->kind(), BatchPoll::Kind::NotReady);
    if (poll->kind() == BatchPoll::Kind::End) break;
    ++batches;
  }
  EXPECT_EQ(batches, 2);

  // Compression is only "LZ4_FRAME" exactly: a lower-case name reads the bytes as plain IPC.
  r.manifest.emplace();
  r.manifest->result_compression = "lz4_frame";
  r.result->attachment = testing::lz4_frame(fixture("two_batches.arrows"));
  EXPECT_NE(error_of(factory(), r).find("Failed to parse inline Arrow data"), std::string::npos);
  // The bytes are the same as before; only the name of the compression changes, and now they are
  // decompressed.
  r.manifest->result_compression = "LZ4_FRAME";
  EXPECT_TRUE(factory().create_inner_reader("stmt", r, false));
}

TEST(ReaderFactory, InlineResultWithoutRowsStillReportsItsSchema) {
  // Both shapes: a stream with a schema and no batch, and batches cut away by a zero row count.
  for (const char* name : {"schema_only.arrows", "two_batches.arrows"}) {
    SCOPED_TRACE(name);
    auto r = response(StatementState::Succeeded);
    r.manifest.emplace();
    // One chunk and not zero, because a zero count would skip the attachment. The manifest lists
    // no columns, so the name "id" can only come from the attachment's own schema.
    r.manifest->total_chunk_count = 1;
    r.manifest->total_row_count = 0;
    r.result = ResultPage{};
    r.result->attachment = fixture(name);
    auto reader = factory().create_inner_reader("stmt", r, false);
    ASSERT_TRUE(reader) << reader.error().to_string();
    auto schema = util::runtime::block_on_current((*reader)->schema());
    ASSERT_TRUE(schema) << schema.error().to_string();
    EXPECT_EQ((*schema)->field(0)->name(), "id");
    EXPECT_EQ((*reader)->try_next_batch()->kind(), BatchPoll::Kind::End);
  }
}

TEST(ReaderFactory, RefusedResponses) {
  auto failed = response(StatementState::Failed);
  // A failed state without error details falls back to a fixed text; the next step supplies a
  // message, which replaces it.
  EXPECT_EQ(error_of(factory(), failed), "Internal: Statement failed: Unknown error");
  failed.status.error = types::sea::ServiceError{std::nullopt, std::string("boom"), std::nullopt};
  EXPECT_EQ(error_of(factory(), failed), "Internal: Statement failed: boom");
  EXPECT_EQ(error_of(factory(), response(StatementState::Canceled)), "Internal: Statement was canceled");
  EXPECT_EQ(error_of(factory(), response(StatementState::Running)),
            "InvalidArgument: Statement is still executing. Poll for completion first.");

  auto internal_link = response(StatementState::Succeeded);
  internal_link.result = ResultPage{};
  internal_link.result->next_chunk_internal_link = "/x";
  EXPECT_EQ(error_of(factory(), internal_link), "InvalidArgument: Larvoni not available. Internal links not supported.");

  auto multi = response(StatementState::Succeeded);
  multi.manifest.emplace();
  // The manifest promises two chunks, but the page does not point to a second one. Returning only
  // the first would lose rows unnoticed, hence DataLoss.
  multi.manifest->total_chunk_count = 2;
  multi.result = ResultPage{};
  multi.result->attachment = fixture("two_batches.arrows");
  EXPECT_NE(error_of(factory(), multi).find("DataLoss: Inline-Arrow response is missing per-chunk next_chunk_index but "
                                            "the manifest reports total_chunk_count=2."),
            std::string::npos);

  // From here one field is added at a time, and each addition moves the refusal on to the next
  // check: chunk_index, then row_count, then the transport.
  auto streaming = multi;
  streaming.result->next_chunk_index = 1;
  EXPECT_EQ(error_of(factory(), streaming),
            "DataLoss: Inline-Arrow initial response has next_chunk_index but is missing chunk_index \xE2\x80\x94 "
            "server contract violation");
  streaming.result->chunk_index = 0;
  streaming.result->row_offset = 0;
  EXPECT_EQ(error_of(factory(), streaming),
            "DataLoss: Inline-Arrow initial response has next_chunk_index but is missing row_count \xE2\x80\x94 "
            "cannot derive next-fetch row_offset safely");
  // With row_offset 0 and five rows, the next fetch can start at row 5. The position is now
  // complete, and only the transport is lacking.
  streaming.result->row_count = 5;
  EXPECT_EQ(error_of(factory(), streaming),
            "InvalidArgument: transport was dropped before the result reader was created");

  auto links = response(StatementState::Succeeded);
  links.result = ResultPage{};
  // A single default link is enough: the list only has to be non-empty, and both refusals come
  // before a download.
  links.result->external_links = std::vector<types::larvoni::LarvoniLink>(1);
  // The disabled setting is reported ahead of the absent transport, so the message names the cause
  // the caller can change.
  EXPECT_EQ(error_of(factory(false), links),
            "DataLoss: Larvoni is disabled, but the server returned cloud-storage result links");
  // With downloads enabled the link reader needs the transport, which this factory never had.
  EXPECT_EQ(error_of(factory(true), links), "InvalidArgument: transport was dropped before the result reader was created");
}

TEST(ReaderFactory, CreateReaderCarriesManifestMetadataOnEveryBatch) {
  auto r = response(StatementState::Succeeded);
  r.result = ResultPage{};
  r.result->attachment = fixture("two_batches.arrows");
  r.manifest.emplace();
  auto id = column("id", "INT", 0);
  auto name = column("name", "STRING", 1);
  r.manifest->schema.columns = {id, name};
  auto f = factory();
  auto reader = util::runtime::block_on_current(f.create_reader("stmt", r, false, nullptr));
  ASSERT_TRUE(reader) << reader.error().to_string();
  auto schema = util::runtime::block_on_current((*reader)->schema()).value();
  EXPECT_EQ(*schema->field(0)->metadata()->Get(kTypeTextKey), "INT");
  std::int64_t rows = 0;
  while (true) {
    auto batch = util::runtime::block_on_current((*reader)->next_batch());
    ASSERT_TRUE(batch);
    // Here the end is a successful result holding a null batch, not a poll kind as with
    // `try_next_batch`.
    if (!*batch) break;
    rows += (*batch)->num_rows();
    // Checked on each batch, since a consumer may look only at the batch's schema and not at the
    // reader's.
    EXPECT_EQ(*(*batch)->schema()->field(1)->metadata()->Get(kTypeNameKey), "STRING");
  }
  EXPECT_EQ(rows, 5);
}

}  // namespace
}  // namespace quorvantel_sql_kernel::reader
