// Rules of the REST transport that need no server: URLs, terminal outcomes, response conversion,
// chunk page continuation and the redaction of quoted bodies.
#include <gtest/gtest.h>

#include <limits>

#include "client/sea/chunk_pages.h"
#include "client/sea/error_text.h"
#include "client/sea/sea_rest_transport.h"
#include "util/url/url_segment.h"

namespace {

namespace sea = quorvantel_sql_kernel::client::sea;
namespace transport = quorvantel_sql_kernel::client::transport;
namespace wire = quorvantel_sql_kernel::types::sea;
namespace http = quorvantel_sql_kernel::client::http;
using quorvantel_sql_kernel::kernel_error::ErrorKind;

// The id must come out as one path segment, so bytes that would split or end it are
// percent-encoded, including each byte of a multi-byte character. Dots are unreserved and normally
// stay, as in "..a", but an id that is exactly "." or ".." is encoded because URL normalisation
// treats those as steps in the path.
TEST(UrlSegment, IdsStayOneSegment) {
  const std::pair<const char*, const char*> cases[] = {
      {"01ef-abc_9.x~", "01ef-abc_9.x~"},
      {"a/b", "a%2Fb"},
      {"a?b#c", "a%3Fb%23c"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"..a", "..a"},
      {"a b%", "a%20b%25"},
      {"\xc3\xa9", "%C3%A9"},
  };
  for (const auto& [id, encoded] : cases) EXPECT_EQ(quorvantel_sql_kernel::util::url::encode_path_segment(id), encoded) << id;
  // The whole run of trailing slashes goes, not just one; the two after the scheme stay because
  // the host follows them.
  EXPECT_EQ(quorvantel_sql_kernel::util::url::trim_trailing_slashes("https://h///"), "https://h");
}

// Text around a redacted value must survive unchanged: the second case keeps its spaces around the
// colon, and its escaped quote must not end the value early. Header names stay while their values
// go. The last case holds a byte that can't occur in UTF-8 and expects the three-byte replacement
// character in its place.
TEST(QuoteForError, RedactsLinksHeadersAndQueries) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"external_link":"https://s/x?sig=1","row_count":2})", R"({"external_link":"<redacted>","row_count":2})"},
      {R"({"external_link" : "x\"y"})", R"({"external_link" : "<redacted>"})"},
      {R"({"http_headers":{"a":"1","b":"2"},"n":"keep"})", R"({"http_headers":{"a":"<redacted>","b":"<redacted>"},"n":"keep"})"},
      {R"(see http://h/p?token=abc and more)", R"(see http://h/p?<redacted> and more)"},
      {R"({"message":"plain"})", R"({"message":"plain"})"},
      {"bad \xff byte", "bad \xef\xbf\xbd byte"},
  };
  for (const auto& [body, expected] : cases) EXPECT_EQ(sea::quote_for_error(body), expected) << body;
}

TEST(QuoteForError, CapsLongBodiesOnACharacterBoundary) {
  // One byte short of the cap, so the two-byte character appended next straddles it. Cutting
  // exactly at the cap would leave half a character; the quote must stop one byte earlier.
  std::string body(sea::kMaxQuotedBody - 1, 'a');
  body += "\xc3\xa9tail";
  std::string quoted = sea::quote_for_error(body);
  // A search limited to position 0 is a starts-with check.
  EXPECT_EQ(quoted.rfind(std::string(sea::kMaxQuotedBody - 1, 'a') + "... (", 0), 0u);
  // The size reported is that of the full body, the cap plus 5 here, not of the shortened quote.
  EXPECT_NE(quoted.find(std::to_string(body.size()) + " bytes in all)"), std::string::npos);
}

// Builds a link whose default expiration parses, so a test that wants a timestamp failure must
// pass its own text.
wire::ExternalLink link(std::int64_t offset, std::int64_t count, std::optional<std::int64_t> next,
                        std::string expiration = "2030-01-01T00:00:00Z") {
  wire::ExternalLink out;
  out.external_link = "https://s/x";
  out.expiration = std::move(expiration);
  out.row_offset = offset;
  out.row_count = count;
  out.next_chunk_index = next;
  return out;
}

TEST(ChunkLinksPage, Continuation) {
  wire::GetChunksResponse last_link_next;
  // The last link decides the continuation: chunk 4 rather than 3, and row 1000 + 250 = 1250.
  last_link_next.external_links = {link(0, 1000, 3), link(1000, 250, 4)};
  auto page = sea::chunk_links_page(last_link_next);
  ASSERT_TRUE(page.has_value());
  EXPECT_TRUE(page->has_more);
  EXPECT_EQ(page->next_chunk_index, 4);
  EXPECT_EQ(page->next_row_offset, 1250);

  // Without links the response's own index carries the continuation, and there is no last link to
  // compute a row offset from.
  wire::GetChunksResponse top_level_only;
  top_level_only.next_chunk_index = 7;
  page = sea::chunk_links_page(top_level_only);
  ASSERT_TRUE(page.has_value());
  EXPECT_TRUE(page->links.empty());
  EXPECT_TRUE(page->has_more);
  EXPECT_EQ(page->next_chunk_index, 7);
  EXPECT_FALSE(page->next_row_offset);

  wire::GetChunksResponse done;
  // The last link names no next chunk, so the row offset stays empty too, although 0 + 5 could be
  // computed.
  done.external_links = {link(0, 5, std::nullopt)};
  page = sea::chunk_links_page(done);
  ASSERT_TRUE(page.has_value());
  EXPECT_FALSE(page->has_more || page->next_chunk_index || page->next_row_offset);

  wire::GetChunksResponse overflow;
  // Adding 10 to max - 1 would overflow a signed integer, which is undefined behaviour; the offset
  // is expected to stop at max.
  overflow.external_links = {link(std::numeric_limits<std::int64_t>::max() - 1, 10, 1)};
  page = sea::chunk_links_page(overflow);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->next_row_offset, std::numeric_limits<std::int64_t>::max());

  wire::GetChunksResponse bad;
  // One expiration that doesn't parse fails the page as a whole, even with a good link after it.
  bad.external_links = {link(0, 1, 1, "not a time"), link(1, 1, std::nullopt)};
  page = sea::chunk_links_page(bad);
  ASSERT_FALSE(page.has_value());
  EXPECT_EQ(page.error().kind, ErrorKind::InvalidArgument);
}

transport::ExecuteResponse response_in(wire::StatementState state) {
  transport::ExecuteResponse response;
  response.statement_id = "stmt-1";
  response.status.state = state;
  return response;
}

TEST(TerminalOutcome, ByState) {
  using Kind = sea::TerminalOutcome::Kind;
  EXPECT_EQ(sea::SeaRestTransport::terminal_outcome(response_in(wire::StatementState::Succeeded)).kind, Kind::Succeeded);
  EXPECT_EQ(sea::SeaRestTransport::terminal_outcome(response_in(wire::StatementState::Closed)).kind, Kind::Succeeded);
  EXPECT_EQ(sea::SeaRestTransport::terminal_outcome(response_in(wire::StatementState::Pending)).kind, Kind::NotTerminal);
  EXPECT_EQ(sea::SeaRestTransport::terminal_outcome(response_in(wire::StatementState::Running)).kind, Kind::NotTerminal);

  // Cancellation has a fixed message; the display message travels in its own field and doesn't
  // replace it.
  auto canceled = response_in(wire::StatementState::Canceled);
  canceled.status.display_message = "shown";
  auto outcome = sea::SeaRestTransport::terminal_outcome(canceled);
  ASSERT_EQ(outcome.kind, Kind::Failed);
  EXPECT_EQ(outcome.error->kind, ErrorKind::Cancelled);
  EXPECT_EQ(outcome.error->message, "Statement was canceled");
  EXPECT_EQ(outcome.error->query_id, "stmt-1");
  EXPECT_EQ(outcome.error->display_message, "shown");
  EXPECT_FALSE(outcome.error->sql_state);
}

TEST(TerminalOutcome, FailedSqlStateRules) {
  struct Case {
    std::optional<std::string> sql_state;
    std::optional<std::string> message;
    std::optional<std::string> expected_state;
    std::string expected_message;
  };
  // The status field wins only when it is five characters long: "4200" and "420000" both give way
  // to the state found after the marker in the message, where extra spaces are skipped. The
  // message itself is never rewritten.
  const Case cases[] = {
      {"42000", "x SQLSTATE: 22012", "42000", "x SQLSTATE: 22012"},
      {"4200", "x SQLSTATE: 22012", "22012", "x SQLSTATE: 22012"},
      {"420000", "x SQLSTATE:  HY000 y", "HY000", "x SQLSTATE:  HY000 y"},
      {std::nullopt, "no state here", std::nullopt, "no state here"},
      {std::nullopt, std::nullopt, std::nullopt, "Unknown error"},
  };
  for (const Case& c : cases) {
    auto response = response_in(wire::StatementState::Failed);
    response.status.sql_state = c.sql_state;
    // A row without a message leaves the whole error object unset, so the last row covers a
    // failure that carries no error at all.
    if (c.message) response.status.error = wire::ServiceError{std::string("CODE"), c.message, std::nullopt};
    auto outcome = sea::SeaRestTransport::terminal_outcome(response);
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(outcome.error->kind, ErrorKind::SqlError);
    EXPECT_FALSE(outcome.error->retryable);
    EXPECT_EQ(outcome.error->message, c.expected_message);
    EXPECT_EQ(outcome.error->sql_state, c.expected_state) << c.expected_message;
    EXPECT_EQ(outcome.error->query_id, "stmt-1");
  }
}

TEST(ConvertResponse, LinksConvertedAndPageTrimmed) {
  wire::StatementExecutionResponse wire_response;
  wire_response.statement_id = "s";
  wire_response.status.state = wire::StatementState::Succeeded;
  wire::ResultData data;
  data.byte_count = 10;
  data.data_array = std::vector<std::vector<std::string>>{{"a"}};
  data.next_chunk_index = 2;
  // An expiration with a numeric UTC offset must parse as well as the Z form; this one equals
  // midnight UTC.
  data.external_links = std::vector<wire::ExternalLink>{link(0, 1, 1, "2030-01-01T01:00:00+01:00")};
  wire_response.result = data;
  auto converted = sea::SeaRestTransport::convert_response(wire_response);
  ASSERT_TRUE(converted.has_value());
  ASSERT_TRUE(converted->result.has_value());
  // The result keeps its own next index, 2, although its link names 1.
  EXPECT_EQ(converted->result->next_chunk_index, 2);
  ASSERT_EQ(converted->result->external_links->size(), 1u);

  wire_response.result->external_links = std::vector<wire::ExternalLink>{link(0, 1, 1, "later"), link(1, 1, 2)};
  auto failed = sea::SeaRestTransport::convert_response(wire_response);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message.rfind("Invalid expiration timestamp: ", 0), 0u);
}

TEST(Transport, BaseUrlsFactoryCellAndDebugForm) {
  auto client = http::QuorvantelHttpClient::with_default_retry(http::HttpClientConfig{});
  ASSERT_TRUE(client.has_value());
  sea::SeaRestTransport one("https://h.example/", "wh", *client, {});
  sea::SeaRestTransport three("https://h.example///", "wh", *client, {});
  EXPECT_EQ(one.base_url(), "https://h.example/api/2.0/sql");
  EXPECT_EQ(three.base_url(), "https://h.example/api/2.0/sql");
  EXPECT_EQ(three.statement_read_base_url(true), "https://h.example/api/2.0/sql");
  EXPECT_FALSE(three.current_session_version());
  EXPECT_EQ(three.reader_factory().error().message, "SeaRestTransport reader_factory not initialized");
  EXPECT_NE(three.debug_string().find("reader_factory: <not set>"), std::string::npos) << three.debug_string();

  // Merging keeps the highest version seen: 3 after 5 changes nothing, 9 raises it. An answer that
  // arrives late therefore can't move the session back.
  three.merge_session_version(5);
  three.merge_session_version(3);
  EXPECT_EQ(three.current_session_version(), 5);
  three.merge_session_version(9);
  EXPECT_EQ(three.current_session_version(), 9);
}

TEST(Transport, TimeoutQueryIdReadsTheInFlightCell) {
  // An id is reported only once the shared cell exists and has observed one; a missing cell and an
  // empty cell both give none.
  transport::ExecuteOptions options;
  EXPECT_FALSE(sea::timeout_query_id(options));
  options.in_flight_statement_id = std::make_shared<transport::InFlightStatementId>();
  EXPECT_FALSE(sea::timeout_query_id(options));
  (void)options.in_flight_statement_id->observe("abc");
  EXPECT_EQ(sea::timeout_query_id(options), "abc");

  // No deadline means no limit, not one that has already passed, and a given deadline is kept
  // exactly.
  EXPECT_EQ(transport::ExecutionTimeout::from_explicit_deadline(std::nullopt).kind(),
            transport::ExecutionTimeout::Kind::NoLimit);
  auto at = transport::MonotonicClock::now();
  EXPECT_EQ(transport::ExecutionTimeout::from_explicit_deadline(at).deadline(), at);
}

}  // namespace
