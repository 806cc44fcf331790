#pragma once
// A suspended coroutine waiting for a one-shot event (a cancel signal, a permit): completed at most
// once, either by the event or by the waiting coroutine's cancellation.

#include <exception>
#include <memory>
#include <mutex>

#include "util/runtime/runtime.h"

namespace quorvantel_sql_kernel::util::runtime::detail {

struct Waiter {
  virtual ~Waiter() = default;
  // Resumes the waiter with `error` (null: the event happened). False when it was resumed before.
  virtual bool fire(std::exception_ptr error) = 0;
};

template <class Handler>
struct WaitOp final : Waiter {
  std::mutex mutex;
  std::unique_ptr<Handler> handler;  // awaitable handlers are move-constructible only
  Executor fallback;

  WaitOp(Handler h, Executor ex) : handler(std::make_unique<Handler>(std::move(h))), fallback(std::move(ex)) {}

  bool fire(std::exception_ptr error) override {
    std::unique_ptr<Handler> h;
    {
      std::lock_guard lock(mutex);
      h = std::move(handler);
    }
    if (!h) return false;
    auto ex = asio::get_associated_executor(*h, fallback);
    const auto keep_running = track_work(ex);  // see BlockingOp::complete
    asio::post(ex, [h = std::move(h), error]() mutable { std::move(*h)(error); });
    return true;
  }
};

}  // namespace quorvantel_sql_kernel::util::runtime::detail
