/*
 * Fetches one result chunk from cloud storage and turns its body into record batches. An attempt
 * vets the link, takes a pass from the transfer gate, sends a GET with the link's own headers,
 * then hands the body to the decoder, which parses it and cuts the batches to the announced row
 * count. A refused link or a closed gate ends the attempt before any request is built. Nothing
 * here repeats an attempt: storage statuses and broken transfers are only marked retryable or not
 * for the calling loop.
 */
#include "reader/larvoni/chunk_downloader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "client/http/http_client.h"
#include "client/http/http_request.h"
#include "logging/log.h"
#include "reader/arrow_parser.h"

namespace quorvantel_sql_kernel::reader::larvoni {

using client::http::HttpMethod;
using client::http::HttpRequestBuilder;
using kernel_error::format_text;

namespace {

std::string two_decimals(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// Setting bit 0x20 folds upper case onto lower, so 'A' (0x41) is tested as 'a' (0x61). Bytes above
// 0x7F match none of the three tests, so a non-ASCII name is refused.
bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string lower_scheme(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return {};
  std::string scheme(url.substr(0, colon));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

// A storage answer is about the transfer, not about SQL: the service's mapping of a status (404 a
// missing table, 403 a missing grant, 504 a query time-out) does not apply to it, and its body
// carries no SQLSTATE. Storage that is unavailable is a network failure, which the download loop
// tries again; data that is missing or refused is an internal failure with the storage's answer.
Error storage_status_error(Error error) {
  // Read without a test: the caller must have seen that http_status is set.
  const std::uint16_t status = *error.http_status;
  const bool unavailable = status >= 500 || status == 408 || status == 429;
  error.kind = unavailable ? kernel_error::ErrorKind::NetworkError : kernel_error::ErrorKind::Internal;
  error.retryable = unavailable;
  error.sql_state.reset();
  error.error_code.reset();
  return error;
}

}  // namespace

std::optional<std::string> check_link(const LarvoniLink& link, LinkSchemes schemes) {
  const std::string scheme = lower_scheme(link.url);
  const bool allowed = scheme == "https" || (scheme == "http" && schemes == LinkSchemes::HttpAndHttps);
  // A matching scheme is not enough, since the URL must also go on with "://". For "https" the
  // first 8 characters are compared, so "https:host" is refused.
  if (!allowed || link.url.compare(0, scheme.size() + 3, scheme + "://") != 0) {
    return "link URL scheme is not allowed (https only, http only when the session itself uses http)";
  }
  for (const auto& [name, value] : link.http_headers) {
    // all_of is true for an empty range, so an empty name needs its own test.
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); })) {
      return "link header name is not a valid token";
    }
    // The length 3 is given because the NUL inside the literal would otherwise end the view after
    // two characters. A line break in a value could start a further header line in the request.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return "link header " + name + " has a value with CR, LF or NUL";
    }
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "authorization") return "link header Authorization is refused: storage requests carry no credentials";
  }
  return std::nullopt;
}

// Members are read again after the network wait, so the downloader must stay alive until the task
// has finished.
Task<ParsedIpc> ChunkDownloader::download(const LarvoniLink& link,
                                          std::optional<std::chrono::nanoseconds> attempt_timeout) const {
  const auto start = std::chrono::steady_clock::now();
  // Copied out of the link because they are needed after the wait, when the caller's reference may
  // no longer be valid.
  const std::int64_t chunk_index = link.chunk_index;
  const std::int64_t row_count = link.row_count;
  KERNEL_LOG_DEBUG(format_text("Downloading chunk {} ({} bytes expected, attempt_timeout {})", chunk_index,
                               link.byte_count,
                               attempt_timeout
                                   ? "Some(" + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(*attempt_timeout).count()) + "ms)"
                                   : std::string("None")));
  if (auto refused = check_link(link, schemes_)) {
    co_return Error::internal().format("Failed to build download request: {}", *refused);
  }
  // Taken before the request exists, so a result closed meanwhile sends nothing.
  std::shared_ptr<const void> pass = transfers_->enter();
  if (!pass) co_return Error::invalid_argument().context("Download cancelled");
  HttpRequestBuilder builder(HttpMethod::Get, link.url);
  for (const auto& [name, value] : link.http_headers) builder.header(name, value);
  if (attempt_timeout) {
    // The cast drops fractions of a millisecond, so 400 microseconds would become 0; the floor
    // makes that 1 ms. The client's request_timeout is the ceiling: an attempt timeout of 90 s
    // with a request_timeout of 60 s gives 60 s.
    auto budget = std::chrono::duration_cast<std::chrono::milliseconds>(*attempt_timeout);
    if (budget < std::chrono::milliseconds(1)) budget = std::chrono::milliseconds(1);
    builder.timeout(std::min(budget, http_client_->config().request_timeout));
  }
  Result<client::http::HttpRequest> request = builder.build();
  if (!request) co_return Error::internal().format("Failed to build download request: {}", request.error().message);
  request->body_to_buffer = true;
  // The pass leaves this coroutine and travels with the request, so its lifetime follows the
  // transfer and not this frame.
  request->transfer_pass = std::move(pass);
  request->on_unanswered_drop = transfers_->unanswered_drop();

  auto client = http_client_;
  auto send = client->execute_impl(std::move(request).value(), false, client::retry::RequestType::LarvoniDownload);
  Result<client::http::HttpResponse> response = co_await std::move(send);
  if (!response) {
    Error error = std::move(response).error();
    // An error with an HTTP status is a storage answer and is remapped; one without a status goes
    // back unchanged.
    if (error.http_status) co_return storage_status_error(std::move(error));
    co_return error;
  }
  if (response->body_error) {
    // The transfer broke off: a network failure, tried again like one.
    co_return Error::network_error()
        .format("Failed to read download response: {}", *response->body_error)
        .with_retryable(true);
  }
  // The body was read into one block sized from Content-Length; the batches reference it (or the
  // block it decompresses into) without a copy.
  std::shared_ptr<columnar::Buffer> body = std::move(response->buffer);
  if (body == nullptr) body = columnar::Buffer::FromString(std::move(response->body));

  const double size_mb = static_cast<double>(body->size()) / 1024.0 / 1024.0;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The size is that of the body as received, before decompression, and the time includes the wait
  // for the answer. 5,242,880 bytes in 10 s are 5.00 MB at 0.50 MB/s, which warns under a
  // threshold of 1.0.
  const double rate = size_mb / seconds;
  KERNEL_LOG_DEBUG(format_text("Downloaded chunk {}: {} MB in {}s ({} MB/s)", chunk_index, two_decimals(size_mb),
                               two_decimals(seconds), two_decimals(rate)));
  if (!std::isnan(rate) && slow_download_threshold_mbps_ > rate) {
    KERNEL_LOG_WARN(format_text("Larvoni download slower than threshold: {} MB/s (threshold: {} MB/s)",
                                two_decimals(rate), two_decimals(slow_download_threshold_mbps_)));
  }
  co_return decode(std::move(body), chunk_index, row_count);
}

Result<ParsedIpc> ChunkDownloader::decode(std::shared_ptr<columnar::Buffer> body, std::int64_t chunk_index,
                                          std::int64_t row_count) const {
  if (body->size() == 0) {
    // Storage that answers a chunk of rows with nothing lost them: taking that for a chunk without
    // data would end the result short without a word.
    if (row_count > 0) {
      return Error::data_loss().format("Chunk {} came back from storage empty, but its link announces {} rows",
                                       chunk_index, row_count);
    }
    // Reached with a row count of zero or below; the result then has neither schema nor batches.
    KERNEL_LOG_DEBUG(format_text("Chunk {} has an empty body: no data", chunk_index));
    return ParsedIpc{};
  }
  Result<ParsedIpc> parsed = parse_arrow_ipc_stream(std::move(body), lz4_compressed_);
  if (!parsed) return std::move(parsed).error();
  std::int64_t rows = 0;
  for (const auto& batch : parsed->batches) rows += batch->num_rows();
  KERNEL_LOG_DEBUG(format_text("Parsed chunk {}: {} batches, {} total rows", chunk_index, parsed->batches.size(), rows));
  parsed->batches = trim_to_row_count(std::move(parsed->batches), row_count);
  return parsed;
}

// Keeps the first row_count rows in their order. With three batches of 100 rows and a row_count of
// 150, the first batch is kept whole, the second is sliced to 50 rows and the third is dropped. A
// chunk with no more rows than announced passes uncut.
std::vector<RecordBatchPtr> ChunkDownloader::trim_to_row_count(std::vector<RecordBatchPtr> batches,
                                                               std::int64_t row_count) {
  // A negative count means no limit, while zero is a real limit that leaves no rows.
  if (row_count < 0) return batches;
  std::int64_t total = 0;
  for (const auto& batch : batches) total += batch->num_rows();
  if (total <= row_count) return batches;
  std::vector<RecordBatchPtr> kept;
  std::int64_t remaining = row_count;
  for (auto& batch : batches) {
    if (remaining == 0) break;
    if (batch->num_rows() <= remaining) {
      remaining -= batch->num_rows();
      kept.push_back(std::move(batch));
    } else {
      kept.push_back(batch->Slice(0, remaining));
      remaining = 0;
    }
  }
  KERNEL_LOG_DEBUG(format_text("Trimmed Larvoni chunk from {} to {} rows (link row_count={})", total,
                               static_cast<std::uint64_t>(row_count), row_count));
  return kept;
}

}  // namespace quorvantel_sql_kernel::reader::larvoni
