#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "util/runtime/runtime.h"

namespace quorvantel_sql_kernel::reader::inline_ {

// A bounded single-producer, single-consumer queue between a background task and a reader. The
// producer waits for room; the consumer waits for an item or the producer's end. Items already
// queued stay readable after the producer has ended; when the consumer goes away, a waiting or
// later send reports it.
template <class T>
class ChunkQueue {
 public:
  struct Empty {};
  struct Closed {};
  using Poll = std::variant<T, Empty, Closed>;

  explicit ChunkQueue(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  std::size_t capacity() const { return capacity_; }

  // Waits for room; false when the consumer is gone (the item is dropped).
  util::runtime::Awaitable<bool> send(T item) {
    while (true) {
      util::runtime::CancelSignal wake;
      {
        std::lock_guard lock(mutex_);
        if (receiver_gone_) co_return false;
        if (items_.size() < capacity_) {
          items_.push_back(std::move(item));
          notify(receiver_wake_);
          co_return true;
        }
        sender_wake_ = wake;
      }
      co_await wake.wait();
    }
  }

  // The producer has ended: the consumer drains what is queued, then sees the end.
  void close_sender() {
    std::lock_guard lock(mutex_);
    sender_done_ = true;
    notify(receiver_wake_);
  }

  // The consumer is gone: queued items are dropped, a waiting send returns false.
  void close_receiver() {
    std::deque<T> dropped;
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    dropped.swap(items_);
    notify(sender_wake_);
  }

  Poll try_receive() {
    std::lock_guard lock(mutex_);
    return pop_locked();
  }

  // The next item, or none once the producer has ended and everything was taken.
  util::runtime::Awaitable<std::optional<T>> receive() {
    while (true) {
      util::runtime::CancelSignal wake;
      {
        std::lock_guard lock(mutex_);
        Poll poll = pop_locked();
        if (auto* item = std::get_if<T>(&poll)) co_return std::move(*item);
        if (std::holds_alternative<Closed>(poll)) co_return std::nullopt;
        receiver_wake_ = wake;
      }
      co_await wake.wait();
    }
  }

 private:
  Poll pop_locked() {
    if (!items_.empty()) {
      T item = std::move(items_.front());
      items_.pop_front();
      notify(sender_wake_);
      return Poll(std::in_place_index<0>, std::move(item));
    }
    if (sender_done_) return Closed{};
    return Empty{};
  }

  static void notify(std::optional<util::runtime::CancelSignal>& wake) {
    if (wake) {
      wake->cancel();
      wake.reset();
    }
  }

  const std::size_t capacity_;
  std::mutex mutex_;
  std::deque<T> items_;
  bool sender_done_ = false;
  bool receiver_gone_ = false;
  std::optional<util::runtime::CancelSignal> sender_wake_;
  std::optional<util::runtime::CancelSignal> receiver_wake_;
};

}  // namespace quorvantel_sql_kernel::reader::inline_
