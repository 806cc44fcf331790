/*
 * Keeps the state in which an execution's id, its cancel, its caller's giving up and its end meet,
 * whatever order they come in. One mutex guards the id, the flags and the handler, so a cancel or
 * an abandon either gets the id at once or leaves a mark that observe() collects.
 */
#include "client/transport/in_flight_statement_id.h"

#include <utility>

#include "client/transport/close_gate.h"

namespace quorvantel_sql_kernel::client::transport {

InFlightStatementId::InFlightStatementId() : close_gate_(std::make_shared<StatementCloseGate>()) {}

InFlightStatementId::InFlightStatementId(std::shared_ptr<StatementCloseGate> close_gate)
    : close_gate_(std::move(close_gate)) {}

// Marked finished from the start, so request_cancel() leaves no mark that a later observe() would
// hand out.
std::shared_ptr<InFlightStatementId> InFlightStatementId::idle() {
  auto cell = std::make_shared<InFlightStatementId>();
  cell->finish();
  return cell;
}

InFlightStatementId::Arrival InFlightStatementId::observe(std::string id) {
  std::lock_guard lock(mutex_);
  statement_id_ = std::move(id);
  Arrival arrival;
  // Exchanging under the lock that stores the id hands each mark out once. The handler is
  // returned, not called, so it does not run with the mutex held.
  arrival.cancel = std::exchange(cancel_requested_, false);
  arrival.abandoned = std::exchange(abandoned_, nullptr);
  return arrival;
}

std::optional<std::string> InFlightStatementId::get() const {
  std::lock_guard lock(mutex_);
  return statement_id_;
}

std::optional<std::string> InFlightStatementId::request_cancel(bool* remembered, bool* ends_wait) {
  std::unique_lock lock(mutex_);
  if (remembered != nullptr) *remembered = false;
  if (ends_wait != nullptr) *ends_wait = false;
  // Tested before the id: between mark_ended() and finish() even a known id is not returned.
  if (ended_ && !finished_) {
    // A cancel sent now could reach the service after the statement's close.
    lock.unlock();
    // Fired after unlocking, so nothing it wakes has to wait for this mutex.
    opening_cancelled_.cancel();
    if (ends_wait != nullptr) *ends_wait = true;
    return std::nullopt;
  }
  if (statement_id_) return statement_id_;
  if (!finished_) {
    cancel_requested_ = true;
    if (remembered != nullptr) *remembered = true;
  }
  return std::nullopt;
}

std::optional<std::string> InFlightStatementId::abandon(LateIdHandler handler) {
  std::lock_guard lock(mutex_);
  if (statement_id_) return statement_id_;
  // Kept only while the id is unknown; otherwise the caller acts on the returned id itself. A
  // second call replaces the first handler.
  abandoned_ = std::move(handler);
  return std::nullopt;
}

void InFlightStatementId::finish() {
  std::lock_guard lock(mutex_);
  finished_ = true;
  // Drops a cancel still waiting for the id, but leaves an abandoned handler in place for a late
  // id.
  cancel_requested_ = false;
}

bool InFlightStatementId::unused() const {
  std::lock_guard lock(mutex_);
  return !finished_ && !statement_id_;
}

void InFlightStatementId::mark_ended() {
  std::lock_guard lock(mutex_);
  ended_ = true;
}

bool InFlightStatementId::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

}  // namespace quorvantel_sql_kernel::client::transport
