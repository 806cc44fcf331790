/*
 * Keeps the count of running transfers under one mutex. enter() raises it and returns a shared
 * pass; when the last copy of that pass goes, leave() lowers it and wakes close_and_wait(). Each
 * pass owns its gate, so the gate outlives them.
 */
#include "reader/larvoni/transfer_gate.h"

namespace quorvantel_sql_kernel::reader::larvoni {

struct TransferGate::Pass {
  Pass(std::shared_ptr<TransferGate> owner, std::optional<util::runtime::TaskCount::Hold> held)
      : gate(std::move(owner)), watched(std::move(held)) {}
  Pass(const Pass&) = delete;
  Pass& operator=(const Pass&) = delete;
  ~Pass() { gate->leave(); }

  std::shared_ptr<TransferGate> gate;
  std::optional<util::runtime::TaskCount::Hold> watched;
};

std::shared_ptr<TransferGate> TransferGate::create(const StatementTransferWatch* watch) {
  std::optional<StatementTransferWatch> copy;
  if (watch != nullptr) copy.emplace(*watch);
  return std::shared_ptr<TransferGate>(new TransferGate(std::move(copy)));
}

std::shared_ptr<const void> TransferGate::enter() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return nullptr;
    ++in_flight_;
  }
  std::optional<util::runtime::TaskCount::Hold> watched;
  // Taken outside the lock; the hold lives in the pass and ends with it.
  if (watch_) watched.emplace(watch_->running.hold());
  return std::make_shared<const Pass>(shared_from_this(), std::move(watched));
}

void TransferGate::leave() {
  {
    std::lock_guard lock(mutex_);
    --in_flight_;
  }
  idle_.notify_all();
}

bool TransferGate::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::size_t TransferGate::close_and_wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // Set under the lock that enter() checks it with, so from here the count can only fall.
  closed_ = true;
  idle_.wait_for(lock, limit, [&] { return in_flight_ == 0; });
  return in_flight_;
}

}  // namespace quorvantel_sql_kernel::reader::larvoni
