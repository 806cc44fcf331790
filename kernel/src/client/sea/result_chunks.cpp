// Later parts of a result: pages of download links and inline chunks.
#include "client/sea/chunk_pages.h"
#include "client/sea/error_text.h"
#include "client/sea/sea_rest_transport.h"
#include "columnar/util/saturating.h"
#include "util/url/url_segment.h"
#include "logging/log.h"

namespace quorvantel_sql_kernel::client::sea {

namespace {

// Log form of an optional number: 7 gives "Some(7)", an empty value gives "None".
std::string optional_form(const std::optional<std::int64_t>& value) {
  return value ? "Some(" + std::to_string(*value) + ")" : std::string("None");
}

}  // namespace

// Turns one reply into a page of links plus the position to continue from. The first link that
// fails to convert fails the whole page, so a caller never receives a page with a gap in it.
kernel_error::Result<transport::ChunkLinksPage> chunk_links_page(const types::sea::GetChunksResponse& response) {
  transport::ChunkLinksPage page;
  if (response.external_links) {
    page.links.reserve(response.external_links->size());
    for (const auto& link : *response.external_links) {
      auto converted = types::larvoni::LarvoniLink::from_external_link(link);
      if (!converted) return std::move(converted).error();
      page.links.push_back(std::move(*converted));
    }
  }
  // The reply's own next index wins; the last link's is the fallback. With 3 in the reply and 5 on
  // the last link the result is 3, with only the link's it is 5, and with neither `has_more`
  // becomes false and paging ends.
  if (response.next_chunk_index) {
    page.next_chunk_index = response.next_chunk_index;
  } else if (!page.links.empty() && page.links.back().next_chunk_index) {
    page.next_chunk_index = page.links.back().next_chunk_index;
  }
  page.has_more = page.next_chunk_index.has_value();
  // The next page starts where the last link ends: row_offset 1000 with row_count 500 gives 1500.
  // The addition saturates, so huge values cannot wrap to a negative offset. A page that has a
  // next index but no links leaves the offset unset.
  if (page.has_more && !page.links.empty()) {
    page.next_row_offset = columnar::util::SaturatingAdd(page.links.back().row_offset, page.links.back().row_count);
  }
  return page;
}

// Fetches one page of download links, starting at `chunk_index`. `pass` and `unanswered_drop` are
// not used here but handed to send(), which get_inline_chunk calls without them.
Task<transport::ChunkLinksPage> SeaRestTransport::get_result_chunks(std::string statement_id,
                                                                    std::int64_t chunk_index,
                                                                    std::int64_t row_offset, bool attached,
                                                                    transport::TransferPass pass,
                                                                    transport::UnansweredDrop unanswered_drop) {
  // The id is encoded so that a character such as '/' in it cannot change the path.
  std::string url = statement_read_base_url(attached) + "/statements/" + util::url::encode_path_segment(statement_id) +
                    "/result/chunks/" + std::to_string(chunk_index);
  // Zero or a negative offset leaves the parameter out: chunk 4 at offset 1000 asks for
  // "chunks/4?row_offset=1000", at offset 0 for "chunks/4".
  if (row_offset > 0) url += "?row_offset=" + std::to_string(row_offset);
  KERNEL_LOG_DEBUG(kernel_error::format_text("Getting result chunks at {}", url));
  auto sending = send(http::HttpRequestBuilder(http::HttpMethod::Get, url), http::RequestType::GetResultChunks,
                      std::move(pass), std::move(unanswered_drop));
  auto response = co_await std::move(sending);
  if (!response) co_return std::move(response).error();
  // The request itself succeeded but its body could not be read in full, so nothing is parsed and
  // the error is marked retryable.
  if (response->body_error) {
    co_return Error::network_error().with_retryable(true).context("Failed to read response: " + *response->body_error);
  }
  const std::string text = response->text();
  auto parsed = types::sea::parse_get_chunks_response(text);
  if (!parsed.ok()) {
    co_return Error::data_loss().context("Failed to parse chunks response: " + quote_for_error(parsed.error()) +
                                         " - body: " + quote_for_error(text));
  }
  auto page = chunk_links_page(parsed.value());
  if (!page) co_return std::move(page).error();
  KERNEL_LOG_DEBUG(kernel_error::format_text(
      "Chunks response: {} links, next_chunk_index={}, next_row_offset={}, has_more={}", page->links.size(),
      optional_form(page->next_chunk_index), optional_form(page->next_row_offset), page->has_more));
  co_return std::move(*page);
}

// Fetches one chunk whose data travels in the reply itself. It uses the same endpoint and parser
// as get_result_chunks, but requires an attachment and ignores any links.
Task<transport::InlineChunkPage> SeaRestTransport::get_inline_chunk(std::string statement_id,
                                                                    std::int64_t chunk_index,
                                                                    std::int64_t row_offset, bool attached) {
  // Unlike get_result_chunks, the offset is always sent, with negative values raised to 0.
  const std::int64_t offset = row_offset < 0 ? 0 : row_offset;
  const std::string url = statement_read_base_url(attached) + "/statements/" + util::url::encode_path_segment(statement_id) +
                          "/result/chunks/" + std::to_string(chunk_index) + "?row_offset=" + std::to_string(offset);
  KERNEL_LOG_DEBUG(
      kernel_error::format_text("Getting inline chunk {} at {} (row_offset={})", chunk_index, url, offset));
  auto sending = send(http::HttpRequestBuilder(http::HttpMethod::Get, url), http::RequestType::GetResultChunks);
  auto response = co_await std::move(sending);
  if (!response) co_return std::move(response).error();
  if (response->body_error) {
    co_return Error::network_error().with_retryable(true).context("Failed to read response: " + *response->body_error);
  }
  auto parsed = types::sea::parse_get_chunks_response(response->body);
  if (!parsed.ok()) {
    co_return Error::data_loss().context("Failed to parse inline chunk response: " + quote_for_error(parsed.error()) +
                                         " - body: " + quote_for_error(response->body));
  }
  types::sea::GetChunksResponse chunk = std::move(parsed).value();
  // A reply without an attachment is an error, not an empty chunk; otherwise the rows of this
  // chunk would go missing unnoticed.
  if (!chunk.attachment) {
    co_return Error::data_loss().context(kernel_error::format_text(
        "Inline chunk {} response missing `attachment` field \xE2\x80\x94 server did not return inline Arrow data "
        "and returned a Larvoni response",
        chunk_index));
  }
  transport::InlineChunkPage page;
  // Index and offset fall back to what was asked for. The index is set before the row count check
  // because that error message names it.
  page.chunk_index = chunk.chunk_index.value_or(chunk_index);
  page.row_offset = chunk.row_offset.value_or(offset);
  // The row count has no fallback, since the request holds nothing to derive it from. A chunk at
  // offset 2000 with 500 rows puts the next fetch at 2500; without the 500 that position is
  // unknown.
  if (!chunk.row_count) {
    co_return Error::data_loss().context(kernel_error::format_text(
        "Inline chunk {} response carries `attachment` but no `row_count` \xE2\x80\x94 cannot derive next-fetch "
        "row_offset safely. Body: {}",
        page.chunk_index, quote_for_error(response->body)));
  }
  page.row_count = *chunk.row_count;
  page.next_chunk_index = chunk.next_chunk_index;
  // Moved, not copied, as the attachment can be large; the log below therefore reads its size from
  // `page`.
  page.attachment = std::move(*chunk.attachment);
  KERNEL_LOG_DEBUG(kernel_error::format_text(
      "Inline chunk {} response: row_offset={}, row_count={}, next_chunk_index={}, bytes={}", page.chunk_index,
      page.row_offset, page.row_count, optional_form(page.next_chunk_index), page.attachment.size()));
  co_return std::move(page);
}

}  // namespace quorvantel_sql_kernel::client::sea
