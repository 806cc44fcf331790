// The one execute request every statement goes through.
#include "client/sea/error_text.h"
#include "client/sea/sea_rest_transport.h"
#include "client/transport/close_gate.h"
#include "logging/log.h"
#include "util/runtime/runtime.h"

namespace quorvantel_sql_kernel::client::sea {

namespace {

// The answer of an execute request, left by the task that sends it for the caller that waits.
struct PendingAnswer {
  // Starts as an error, so a waiter that wakes before carry_execute_request has stored anything
  // gets a failure and not an empty response.
  Result<ExecuteResponse> answer = Error::internal().context("execute request ended without an answer");
  // Used as a one-shot "answer is ready" event: carry_execute_request fires it after writing
  // `answer`, and nothing is cancelled by it.
  util::runtime::CancelSignal arrived;
};

// What the answer's statement id owes to those who asked before it was known.
asio::awaitable<void> settle_arrival(std::shared_ptr<SeaRestTransport> transport,
                                     std::shared_ptr<transport::InFlightStatementId> in_flight, std::string statement_id) {
  // Tells the in-flight cell the id and takes back, in the same call, what was asked for while the
  // id was unknown.
  transport::InFlightStatementId::Arrival arrival = in_flight->observe(statement_id);
  // Abandonment goes first: the callback gets the id and a cancel requested as well is not sent
  // from here.
  if (arrival.abandoned) {
    arrival.abandoned(statement_id);
    co_return;
  }
  if (!arrival.cancel) co_return;
  KERNEL_LOG_DEBUG("sending the cancel requested before the statement id was known",
                   logging::field("statement_id", statement_id));
  // A failed cancel is only logged. The execute request itself succeeded, so its answer still
  // reaches the caller unchanged.
  auto cancel = transport::cancel_through_gate(transport, in_flight->close_gate(), statement_id);
  auto cancelled = co_await std::move(cancel);
  if (!cancelled) {
    KERNEL_LOG_WARN("cancel requested before the statement id was known failed",
                    logging::field("statement_id", statement_id), logging::field("error", cancelled.error()));
  }
}

// Coroutine parameters, not captures: the task outlives the caller that spawned it.
asio::awaitable<void> carry_execute_request(std::shared_ptr<SeaRestTransport> transport,
                                            std::shared_ptr<PendingAnswer> pending, std::string session_id,
                                            std::string statement, ExecuteOptions options,
                                            std::optional<MetadataOperationType> metadata_operation,
                                            http::RequestType request_kind) {
  // Copied before `options` is moved into the request; read afterwards, the pointer would be null
  // and settle_arrival would dereference it. It is set here because send_execute_request spawns
  // this task only when the cell exists.
  auto in_flight = options.in_flight_statement_id;
  auto request = transport->call_execute_api(std::move(session_id), std::move(statement), std::move(options),
                                             metadata_operation, request_kind);
  Result<ExecuteResponse> answer = co_await std::move(request);
  // Only a successful answer carries an id to settle. Settling comes before the answer is
  // published, so by the time the waiter resumes the cell knows the id and an early cancel has
  // been tried; such a cancel therefore delays the answer.
  if (answer) {
    auto settle = settle_arrival(transport, in_flight, answer->statement_id);
    co_await std::move(settle);
  }
  // The answer must be in place before the signal fires, because the woken waiter moves it out at
  // once.
  pending->answer = std::move(answer);
  pending->arrived.cancel();
}

}  // namespace

Task<ExecuteResponse> SeaRestTransport::send_execute_request(std::string session_id, std::string statement,
                                                             ExecuteOptions options,
                                                             std::optional<MetadataOperationType> metadata_operation,
                                                             http::RequestType request_kind) {
  // Without a cell nobody is waiting to learn the id, so the request runs inside the caller's own
  // coroutine and shares its fate.
  if (!options.in_flight_statement_id) {
    auto request = call_execute_api(std::move(session_id), std::move(statement), std::move(options), metadata_operation,
                                    request_kind);
    co_return co_await std::move(request);
  }
  // The request runs as a task of its own: a caller that loses a race against its deadline stops
  // waiting, but the server statement the request starts must still be learnt of.
  auto pending = std::make_shared<PendingAnswer>();
  auto executor = co_await asio::this_coro::executor;
  // The task holds its own references to the transport and to `pending`, so either side may finish
  // first. If the caller has stopped waiting, the answer is still settled and stored, then dropped
  // with the last reference.
  util::runtime::spawn_detached(executor,
                                carry_execute_request(shared_from_this(), pending, std::move(session_id),
                                                      std::move(statement), std::move(options), metadata_operation,
                                                      request_kind),
                                "execute request");
  auto waiting = pending->arrived.wait();
  co_await std::move(waiting);
  co_return std::move(pending->answer);
}

// Builds and sends the POST, then turns the reply into an ExecuteResponse. It neither polls nor
// touches the in-flight cell: the statement may still be running on return, and following it is
// the caller's task. A send error is passed on as it is, while an unreadable reply becomes a
// data_loss error.
Task<ExecuteResponse> SeaRestTransport::call_execute_api(std::string session_id, std::string statement,
                                                         ExecuteOptions options,
                                                         std::optional<MetadataOperationType> metadata_operation,
                                                         http::RequestType request_kind) {
  // One look at the endpoint decides both the URL and whether the ids travel in the body.
  const auto endpoint = session_endpoint();
  const bool routed = endpoint && endpoint->rt_session;
  const std::string url = (routed ? endpoint->session_url : plain_base()) + "/statements";

  types::sea::StatementRequest body;
  // On the routed path the URL comes from the endpoint's session_url and the `session_id` argument
  // goes unused.
  if (!routed) {
    body.warehouse_id = warehouse_id_;
    body.session_id = std::move(session_id);
  }
  body.statement = std::move(statement);
  // Sends the session version known so far; the merge after parsing feeds the reply's version back
  // for later requests.
  if (auto version = current_session_version()) body.session_version = types::sea::SessionVersion{*version};
  body.catalog = std::move(options.catalog);
  body.schema = std::move(options.schema);
  body.wait_timeout = std::move(options.wait_timeout);
  body.on_wait_timeout = std::move(options.on_wait_timeout);
  body.row_limit = options.row_limit;
  body.result_compression = "LZ4_FRAME";
  body.parameters = std::move(options.parameters);
  body.query_tags = std::move(options.query_tags);

  KERNEL_LOG_DEBUG(kernel_error::format_text("Executing statement at {}: {}", url, body.statement));
  http::HttpRequestBuilder builder(http::HttpMethod::Post, url);
  builder.header("Content-Type", "application/json");
  if (request_kind == http::RequestType::ExecuteMetadataQuery) {
    KERNEL_LOG_DEBUG("Adding x-quorvantel-sea-can-run-fully-sync for synchronous metadata query");
    builder.header("x-quorvantel-sea-can-run-fully-sync", "true");
  }
  // Independent of `request_kind`: the operation type is sent whenever one is given, and the
  // native-metadata header only ever accompanies it.
  if (metadata_operation) {
    builder.header("x-quorvantel-metadata-operation-type",
                   std::string(transport::metadata_operation_name(*metadata_operation)));
    if (transport::wants_native_metadata(*metadata_operation)) {
      builder.header("x-quorvantel-require-legacy-native-metadata", "true");
    }
  }
  builder.body(types::sea::to_json(body));

  auto sending = send(std::move(builder), request_kind);
  auto response = co_await std::move(sending);
  if (!response) co_return std::move(response).error();
  if (response->body_error) {
    co_return Error::network_error().with_retryable(true).context("Failed to read response: " + *response->body_error);
  }
  auto parsed = types::sea::parse_statement_execution_response(response->body);
  // The parser's message and the body both go through quote_for_error, which masks link values and
  // URL queries and limits the length. A plain 5000-byte ASCII body shows its first 2048 bytes,
  // then "... (5000 bytes in all)".
  if (!parsed.ok()) {
    co_return Error::data_loss().context("Failed to parse execute response: " + quote_for_error(parsed.error()) +
                                         " - body: " + quote_for_error(response->body));
  }
  types::sea::StatementExecutionResponse wire = std::move(parsed).value();
  // Must run before `wire` is moved into convert_response below.
  if (wire.status.session_version) merge_session_version(wire.status.session_version->version_id);
  KERNEL_LOG_DEBUG(kernel_error::format_text("Execute response: statement_id={}, status={}", wire.statement_id,
                                             types::sea::state_name(wire.status.state)));
  co_return convert_response(std::move(wire));
}

}  // namespace quorvantel_sql_kernel::client::sea
