#pragma once
// Counts the transfers of one link result that may still reach the network, so that closing the
// result can refuse new ones and wait for those in flight to end. A transfer abandoned by its
// caller runs on until libcurl notices the abort; the pass it holds tells when it has. The close of
// the result's statement may watch them too (StatementTransferWatch).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "util/runtime/task_count.h"

namespace quorvantel_sql_kernel::reader::larvoni {

// What the close of a result's statement, which must follow every transfer of the result, learns of
// them: each counts in `running` while it may reach the network, and `unanswered_drop` hears of one
// given up on after its request went out, unanswered (see HttpRequest::on_unanswered_drop).
struct StatementTransferWatch {
  util::runtime::TaskCount running;
  std::function<void()> unanswered_drop;
};

class TransferGate : public std::enable_shared_from_this<TransferGate> {
 public:
  // `watch`, when given, is copied.
  static std::shared_ptr<TransferGate> create(const StatementTransferWatch* watch = nullptr);

  // A pass for one transfer, to be held for as long as the transfer may run; none once the gate is
  // closed.
  std::shared_ptr<const void> enter();
  bool closed() const;
  // For HttpRequest::on_unanswered_drop; empty when nobody watches.
  std::function<void()> unanswered_drop() const { return watch_ ? watch_->unanswered_drop : nullptr; }
  // Admits no further transfer and waits until those in flight have ended, at most `limit`. The
  // number still running when the limit passed (0: all ended).
  std::size_t close_and_wait(std::chrono::milliseconds limit);

 private:
  struct Pass;

  explicit TransferGate(std::optional<StatementTransferWatch> watch) : watch_(std::move(watch)) {}
  void leave();

  const std::optional<StatementTransferWatch> watch_;

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t in_flight_ = 0;
  bool closed_ = false;
};

}  // namespace quorvantel_sql_kernel::reader::larvoni
