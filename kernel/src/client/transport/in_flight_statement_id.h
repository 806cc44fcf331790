#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "util/runtime/runtime.h"

namespace quorvantel_sql_kernel::client::transport {

class StatementCloseGate;

// The server statement id of one execution, shared by the transport (which learns it from the
// execute request's answer), the statement's cancellers and the statement layer. A cancel that comes
// before the id, and a caller that stops waiting before it, are remembered here; the transport acts
// on them as soon as the id arrives, so neither leaves the server statement running unnoticed. A
// submitted statement's handle keeps one of its own, told the id at once, for its cancellers and
// the opening of its result, and shares the submit's close gate: one gate per server statement.
class InFlightStatementId {
 public:
  InFlightStatementId();  // with a close gate of its own
  explicit InFlightStatementId(std::shared_ptr<StatementCloseGate> close_gate);

  using LateIdHandler = std::function<void(const std::string&)>;
  // What has to follow the id the transport has just learnt; each is handed out once.
  struct Arrival {
    bool cancel = false;       // a cancel was asked for before the id was known
    LateIdHandler abandoned;   // the caller gave up waiting before the id was known
  };

  // A cell of no execution in progress: a cancel without an id is not remembered.
  static std::shared_ptr<InFlightStatementId> idle();

  // Records the id and says what is pending for it.
  Arrival observe(std::string id);
  std::optional<std::string> get() const;
  // A cancel from any thread: the id to cancel when known. Without one, a cancel of an execution
  // still in progress is remembered and `*remembered` set. Once the service has ended the statement
  // while its caller still waits (for the result to open), there is nothing to send: the caller's
  // wait ends instead (opening_cancelled() fires), and `*ends_wait` is set.
  std::optional<std::string> request_cancel(bool* remembered, bool* ends_wait = nullptr);
  // Fires on a cancel that comes after the statement has ended and before its caller is done.
  const util::runtime::CancelSignal& opening_cancelled() const { return opening_cancelled_; }
  // The caller stops waiting: the id when already known; otherwise `handler` gets the id when it
  // arrives.
  std::optional<std::string> abandon(LateIdHandler handler);
  // The execution has ended for its caller: later cancels without an id are not remembered.
  void finish();
  // Neither finished nor told its id: a cell an execution may still start on.
  bool unused() const;
  // The service reported the statement in a terminal state: nothing of it runs any more, so a
  // failure after this point needs no cancel.
  void mark_ended();
  bool ended() const;
  // Orders the statement's cancels before its close.
  const std::shared_ptr<StatementCloseGate>& close_gate() const { return close_gate_; }

 private:
  const std::shared_ptr<StatementCloseGate> close_gate_;
  mutable std::mutex mutex_;
  std::optional<std::string> statement_id_;
  bool finished_ = false;
  bool cancel_requested_ = false;
  bool ended_ = false;
  LateIdHandler abandoned_;
  util::runtime::CancelSignal opening_cancelled_;
};

}  // namespace quorvantel_sql_kernel::client::transport
