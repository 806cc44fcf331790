/*
 * Carries the parts that the transport's request coroutines share: URL building, the generic send,
 * conversion of a parsed answer into the transport's own types, and the sorting of statement
 * states into outcomes. convert_response makes the ExecuteResponse that terminal_outcome
 * classifies and assemble_result pairs with a reader. The session endpoint, reader factory,
 * runtime handle and orphan closer sit behind cells_mutex_ and keep their first value. The session
 * version is a separate atomic, so reading it takes no lock. URLs start from the trimmed host
 * until a routed session's endpoint has been stored; from then on base_url() answers with the
 * session's own URL.
 */
#include "client/sea/sea_rest_transport.h"

#include "util/url/url_segment.h"
#include "logging/log.h"
#include "types/result_reader.h"
#include "client/transport/statement_status.h"
#include "types/sea/debug_form.h"

namespace quorvantel_sql_kernel::client::sea {

using types::larvoni::LarvoniLink;

SeaRestTransport::SeaRestTransport(std::string host, std::string warehouse_id,
                                   std::shared_ptr<http::QuorvantelHttpClient> http_client, TransportConfig config)
    : http_client_(std::move(http_client)),
      host_(std::move(host)),
      warehouse_id_(std::move(warehouse_id)),
      config_(config) {}

std::string SeaRestTransport::debug_string() const {
  bool factory_set = false;
  {
    // The lock covers just this null check and is released before the formatting below starts.
    std::lock_guard lock(cells_mutex_);
    factory_set = reader_factory_ != nullptr;
  }
  return types::sea::debug::Struct("SeaRestTransport")
      .field("host", types::sea::debug::quoted(host_))
      .field("warehouse_id", types::sea::debug::quoted(warehouse_id_))
      .field("config", config_.debug_string())
      .field("session_version", types::sea::debug::value(current_session_version()))
      .field("reader_factory", factory_set ? "<set>" : "<not set>")
      .finish();
}

std::string SeaRestTransport::host_base() const { return std::string(util::url::trim_trailing_slashes(host_)); }

std::string SeaRestTransport::create_session_url() const {
  return plain_base() + "/warehouses/" + util::url::encode_path_segment(warehouse_id_) + "/sessions";
}

// Answers the plain base until create_session has stored an endpoint, and afterwards too when that
// session is not routed. plain_base() takes no lock, so calling it while cells_mutex_ is held
// cannot deadlock.
std::string SeaRestTransport::base_url() const {
  std::lock_guard lock(cells_mutex_);
  if (session_endpoint_ && session_endpoint_->rt_session) return session_endpoint_->session_url;
  return plain_base();
}

std::string SeaRestTransport::statement_read_base_url(bool attached) const {
  return attached ? plain_base() : base_url();
}

std::optional<std::int64_t> SeaRestTransport::current_session_version() const {
  // Zero means that no version has been merged yet. merge_session_version stores nothing that is
  // not larger than the current value, so a version of 0 or below is never reported.
  std::int64_t version = session_version_.load();
  return version == 0 ? std::nullopt : std::optional(version);
}

std::optional<SessionEndpoint> SeaRestTransport::session_endpoint() const {
  std::lock_guard lock(cells_mutex_);
  return session_endpoint_;
}

void SeaRestTransport::merge_session_version(std::int64_t version) {
  std::int64_t current = session_version_.load();
  // A failed exchange reloads `current`, so the comparison runs again against the newest value. If
  // 7 is being merged over 5 and another thread stores 9 first, `current` becomes 9, 7 > 9 is
  // false and the 9 stays.
  while (version > current && !session_version_.compare_exchange_weak(current, version)) {
  }
}

Result<std::shared_ptr<ReaderFactory>> SeaRestTransport::reader_factory() const {
  std::lock_guard lock(cells_mutex_);
  if (!reader_factory_) {
    return Error::invalid_argument().context("SeaRestTransport reader_factory not initialized");
  }
  return reader_factory_;
}

void SeaRestTransport::set_reader_factory(std::shared_ptr<ReaderFactory> factory,
                                          util::runtime::RuntimeHandle runtime) {
  std::lock_guard lock(cells_mutex_);
  // The two cells are tested separately, so a call that finds the factory already set can still
  // supply a missing runtime handle. A null factory leaves its cell open for a later call.
  if (!reader_factory_) reader_factory_ = std::move(factory);
  if (!runtime_handle_) runtime_handle_ = std::move(runtime);
}

void SeaRestTransport::set_orphan_closer(OrphanCloser closer) {
  std::lock_guard lock(cells_mutex_);
  if (!orphan_closer_) orphan_closer_ = std::move(closer);
}

Task<http::HttpResponse> SeaRestTransport::send(http::HttpRequestBuilder builder, http::RequestType kind,
                                                transport::TransferPass pass,
                                                transport::UnansweredDrop unanswered_drop) const {
  auto request = std::move(builder).build();
  // A request that cannot be built ends the call here, before the HTTP client is involved. The new
  // error keeps the build error's message but not its kind.
  if (!request) {
    co_return Error::invalid_argument().context("Failed to build request: " + request.error().message);
  }
  request->transfer_pass = std::move(pass);
  request->on_unanswered_drop = std::move(unanswered_drop);
  auto sending = http_client_->execute_impl(std::move(*request), true, kind);
  co_return co_await std::move(sending);
}

// Takes the response by value and moves its parts out, so large manifests and attachments are not
// copied. A response without a result leaves out.result unset.
Result<ExecuteResponse> SeaRestTransport::convert_response(types::sea::StatementExecutionResponse response) {
  ExecuteResponse out;
  out.status = std::move(response.status);
  out.manifest = std::move(response.manifest);
  out.statement_id = std::move(response.statement_id);
  if (response.result) {
    types::sea::ResultData& data = *response.result;
    transport::ResultPage page;
    page.chunk_index = data.chunk_index;
    page.row_offset = data.row_offset;
    page.row_count = data.row_count;
    page.next_chunk_index = data.next_chunk_index;
    page.next_chunk_internal_link = std::move(data.next_chunk_internal_link);
    // A missing link list stays missing, while an empty one becomes an empty vector;
    // assemble_result treats both as having no links.
    if (data.external_links) {
      std::vector<LarvoniLink> links;
      links.reserve(data.external_links->size());
      for (const auto& link : *data.external_links) {
        auto converted = LarvoniLink::from_external_link(link);
        // One link that cannot be converted fails the whole response, so a caller never gets a
        // page with some of its links left out.
        if (!converted) return std::move(converted).error();
        links.push_back(std::move(*converted));
      }
      page.external_links = std::move(links);
    }
    page.attachment = std::move(data.attachment);
    out.result = std::move(page);
  }
  return out;
}

// Sorts a response by its state. Failed outcomes carry an error and no response; the others hand
// the response back whole, so that a NotTerminal one can be polled further.
TerminalOutcome SeaRestTransport::terminal_outcome(ExecuteResponse response) {
  using State = types::sea::StatementState;
  switch (response.status.state) {
    case State::Succeeded:
    // Closed counts as success, just like Succeeded.
    case State::Closed:
      return TerminalOutcome{TerminalOutcome::Kind::Succeeded, std::move(response), std::nullopt};
    case State::Pending:
    case State::Running:
      return TerminalOutcome{TerminalOutcome::Kind::NotTerminal, std::move(response), std::nullopt};
    case State::Failed:
      return TerminalOutcome{TerminalOutcome::Kind::Failed, std::nullopt,
                             statement::sql_error_from_status(response.statement_id, response.status)};
    // Canceled leaves the switch for the error below. A state value outside the listed ones would
    // end there too, since the switch has no default.
    case State::Canceled:
      break;
  }
  Error error = Error::cancelled()
                    .context("Statement was canceled")
                    .with_retryable(false)
                    .with_query_id(response.statement_id)
                    .with_service_details(response.status);
  return TerminalOutcome{TerminalOutcome::Kind::Failed, std::nullopt, std::move(error)};
}

std::optional<std::string> timeout_query_id(const ExecuteOptions& options) {
  if (!options.in_flight_statement_id) return std::nullopt;
  return options.in_flight_statement_id->get();
}

Result<ExecuteResult> SeaRestTransport::assemble_result(ExecuteResponse response,
                                                        std::unique_ptr<reader::ResultReader> reader) const {
  using Format = telemetry::models::ExecutionResultFormat;
  ExecuteResult out;
  out.statement_id = std::move(response.statement_id);
  out.reader = std::move(reader);
  out.telemetry_result_format = Format::FORMAT_UNSPECIFIED;
  if (response.result) {
    // Links take precedence over an attachment. An empty link list falls through to the attachment
    // test, so an empty list plus an attachment reports INLINE_ARROW, and neither of them leaves
    // FORMAT_UNSPECIFIED.
    if (response.result->external_links && !response.result->external_links->empty()) {
      out.telemetry_result_format = Format::EXTERNAL_LINKS;
    } else if (response.result->attachment) {
      out.telemetry_result_format = Format::INLINE_ARROW;
    }
  }
  // Has to be read before the next line moves the manifest away. A response without a manifest
  // counts as uncompressed.
  out.telemetry_is_compressed = response.manifest && response.manifest->is_lz4_compressed();
  out.manifest = std::move(response.manifest);
  out.status = std::move(response.status);
  return out;
}

}  // namespace quorvantel_sql_kernel::client::sea
