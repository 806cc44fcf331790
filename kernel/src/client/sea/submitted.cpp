// Executions with a single execute request and no polling: submit, direct, and completing a
// response the caller already holds.
#include "client/sea/sea_rest_transport.h"
#include "types/result_reader.h"

namespace quorvantel_sql_kernel::client::sea {

Task<ExecuteResponse> SeaRestTransport::submit_statement(std::string session_id, std::string statement,
                                                         ExecuteOptions options) {
  // Both wait options are overwritten, whatever the caller set: the service answers without
  // waiting for the statement to finish, and CONTINUE keeps it running instead of cancelling it
  // when the wait is over.
  options.wait_timeout = "0s";
  options.on_wait_timeout = "CONTINUE";
  auto request = send_execute_request(std::move(session_id), std::move(statement), std::move(options), std::nullopt,
                                      http::RequestType::ExecuteStatement);
  co_return co_await std::move(request);
}

Task<DirectOutcome> SeaRestTransport::execute_statement_direct(std::string session_id, std::string statement,
                                                               ExecuteOptions options) {
  // Taken first because options is moved into the request below; null when the caller gave no
  // in-flight id.
  const transport::SharedCloseGate gate =
      options.in_flight_statement_id ? options.in_flight_statement_id->close_gate() : nullptr;
  auto request = send_execute_request(std::move(session_id), std::move(statement), std::move(options), std::nullopt,
                                      http::RequestType::ExecuteStatement);
  auto response = co_await std::move(request);
  if (!response) co_return std::move(response).error();
  // A copy, since the response is moved away in the next step and the cleanup paths still need the
  // id.
  const std::string statement_id = response->statement_id;

  TerminalOutcome outcome = terminal_outcome(std::move(*response));
  // Only an error goes back from here, with no result through which the statement could be closed
  // later, so it is closed before returning.
  if (outcome.kind == TerminalOutcome::Kind::Failed) {
    auto close = close_orphaned_statement(statement_id, "execute_statement_direct", gate);
    co_await std::move(close);
    co_return std::move(*outcome.error);
  }
  // Not finished yet, so it is left open and its response goes to the caller to follow up.
  if (outcome.kind == TerminalOutcome::Kind::NotTerminal) co_return DirectOutcome(std::move(*outcome.response));

  auto factory = reader_factory();
  if (!factory) co_return std::move(factory).error();
  auto create = (*factory)->create_reader(statement_id, *outcome.response, false, gate);
  auto reader = co_await std::move(create);
  // The statement finished but its result cannot be opened, so it is closed as on the failed path.
  if (!reader) {
    auto close = close_orphaned_statement(statement_id, "create_reader (direct)", gate);
    co_await std::move(close);
    co_return std::move(reader).error();
  }
  auto result = assemble_result(std::move(*outcome.response), std::move(*reader));
  if (!result) co_return std::move(result).error();
  co_return DirectOutcome(std::move(*result));
}

// Gives an error for a failed statement or a result that cannot be opened, an empty optional while
// the statement is not terminal, and the result otherwise. No path here closes the statement, so
// after an error that stays with the caller.
Task<std::optional<ExecuteResult>> SeaRestTransport::completed_result(ExecuteResponse response, bool attached,
                                                                      transport::SharedCloseGate gate) {
  TerminalOutcome outcome = terminal_outcome(std::move(response));
  if (outcome.kind == TerminalOutcome::Kind::Failed) co_return std::move(*outcome.error);
  if (outcome.kind == TerminalOutcome::Kind::NotTerminal) co_return std::optional<ExecuteResult>();

  auto factory = reader_factory();
  if (!factory) co_return std::move(factory).error();
  const std::string statement_id = outcome.response->statement_id;
  // The gate's last use, so it is moved; execute_statement_direct passes a copy because its
  // cleanup needs the gate again.
  auto create = (*factory)->create_reader(statement_id, *outcome.response, attached, std::move(gate));
  auto reader = co_await std::move(create);
  if (!reader) co_return std::move(reader).error();
  auto result = assemble_result(std::move(*outcome.response), std::move(*reader));
  if (!result) co_return std::move(result).error();
  co_return std::optional<ExecuteResult>(std::move(*result));
}

}  // namespace quorvantel_sql_kernel::client::sea
