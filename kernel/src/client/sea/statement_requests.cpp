// Status reads, cancel and close of one statement.
#include "client/sea/error_text.h"
#include "client/sea/sea_rest_transport.h"
#include "util/url/url_segment.h"
#include "logging/log.h"

namespace quorvantel_sql_kernel::client::sea {

// Makes a single GET and sorts what can go wrong: a transport error passes through unchanged, a
// body that could not be read becomes a retryable network error, and a body that was read but does
// not parse becomes data loss.
Task<ExecuteResponse> SeaRestTransport::get_statement_status_raw(std::string statement_id, bool attached) {
  const std::string url = statement_read_base_url(attached) + "/statements/" + util::url::encode_path_segment(statement_id);
  KERNEL_LOG_DEBUG(kernel_error::format_text("Getting statement status at {}", url));
  auto sending = send(http::HttpRequestBuilder(http::HttpMethod::Get, url), http::RequestType::GetStatementStatus);
  auto response = co_await std::move(sending);
  if (!response) co_return std::move(response).error();
  // Checked before parsing: a body cut off on the way would otherwise fail in the parser and be
  // reported as data loss, without the retryable mark.
  if (response->body_error) {
    co_return Error::network_error().with_retryable(true).context("Failed to read response: " + *response->body_error);
  }
  auto parsed = types::sea::parse_statement_execution_response(response->body);
  if (!parsed.ok()) {
    co_return Error::data_loss().context("Failed to parse status response: " + quote_for_error(parsed.error()) +
                                         " - body: " + quote_for_error(response->body));
  }
  types::sea::StatementExecutionResponse wire = std::move(parsed).value();
  // An attached read leaves the session version alone. This has to come before convert_response,
  // which takes wire by move.
  if (!attached && wire.status.session_version) merge_session_version(wire.status.session_version->version_id);
  KERNEL_LOG_DEBUG(kernel_error::format_text("Status response: statement_id={}, status={}", wire.statement_id,
                                             types::sea::state_name(wire.status.state)));
  co_return convert_response(std::move(wire));
}

Task<ExecuteResponse> SeaRestTransport::statement_status(std::string statement_id, bool attached) {
  auto reading = get_statement_status_raw(std::move(statement_id), attached);
  auto response = co_await std::move(reading);
  if (!response) co_return std::move(response).error();
  // The count is awaited before the response is moved out, because the read was started on it.
  // Nothing is taken from the await, so the response is returned whatever it reports.
  auto count = read_dml_count(*response, attached);
  co_await std::move(count);
  co_return std::move(*response);
}

// Success means only that the POST was answered without an error: the body is not looked at, so
// the statement's state has to come from a status read. The id is taken by value because the log
// line after the await still uses it.
Task<void> SeaRestTransport::cancel_statement(std::string statement_id, transport::TransferPass pass) {
  const std::string url = base_url() + "/statements/" + util::url::encode_path_segment(statement_id) + "/cancel";
  KERNEL_LOG_DEBUG(kernel_error::format_text("Canceling statement at {}", url));
  auto sending =
      send(http::HttpRequestBuilder(http::HttpMethod::Post, url), http::RequestType::CancelStatement, std::move(pass));
  auto response = co_await std::move(sending);
  if (!response) co_return std::move(response).error();
  KERNEL_LOG_DEBUG(kernel_error::format_text("Canceled statement: {}", statement_id));
  co_return kernel_error::ok();
}

Task<void> SeaRestTransport::close_statement(std::string statement_id, transport::TransferPass pass) {
  const std::string url = base_url() + "/statements/" + util::url::encode_path_segment(statement_id);
  KERNEL_LOG_DEBUG(kernel_error::format_text("Closing statement at {}", url));
  auto sending = send(http::HttpRequestBuilder(http::HttpMethod::Delete, url), http::RequestType::CloseStatement,
                      std::move(pass));
  auto response = co_await std::move(sending);
  if (!response) {
    // Logged before the error is moved out below. The caller gets the error as well, so a
    // background close with a failure_warning logs it again.
    KERNEL_LOG_WARN("close_statement failed after HTTP retries; the statement is left to the session's close and the "
                    "service's expiry",
                    logging::field("statement_id", statement_id), logging::field("error", response.error()));
    co_return std::move(response).error();
  }
  KERNEL_LOG_DEBUG(kernel_error::format_text("Closed statement: {}", statement_id));
  co_return kernel_error::ok();
}

}  // namespace quorvantel_sql_kernel::client::sea
