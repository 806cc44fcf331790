#pragma once
// Counts the transfers of one link result that may still reach the network, so that closing the
// result can refuse new ones and wait for those in flight to end. A transfer abandoned by its
// caller runs on until libcurl notices the abort; the pass it holds tells when it has.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace quorvantel_sql_kernel::reader::larvoni {

class TransferGate : public std::enable_shared_from_this<TransferGate> {
 public:
  static std::shared_ptr<TransferGate> create() { return std::shared_ptr<TransferGate>(new TransferGate()); }

  // A pass for one transfer, to be held for as long as the transfer may run; none once the gate is
  // closed.
  std::shared_ptr<const void> enter();
  bool closed() const;
  // Admits no further transfer and waits until those in flight have ended, at most `limit`. The
  // number still running when the limit passed (0: all ended).
  std::size_t close_and_wait(std::chrono::milliseconds limit);

 private:
  TransferGate() = default;
  void leave();

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t in_flight_ = 0;
  bool closed_ = false;
};

}  // namespace quorvantel_sql_kernel::reader::larvoni
