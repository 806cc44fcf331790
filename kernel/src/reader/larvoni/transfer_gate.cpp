#include "reader/larvoni/transfer_gate.h"

namespace quorvantel_sql_kernel::reader::larvoni {

std::shared_ptr<const void> TransferGate::enter() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return nullptr;
    ++in_flight_;
  }
  return std::shared_ptr<const void>(this, [self = shared_from_this()](const void*) { self->leave(); });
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
  closed_ = true;
  idle_.wait_for(lock, limit, [&] { return in_flight_ == 0; });
  return in_flight_;
}

}  // namespace quorvantel_sql_kernel::reader::larvoni
