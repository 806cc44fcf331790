#pragma once
// Opening a finished statement's result may wait: for a result of links it downloads the first
// chunk, whose link may itself have to be asked for, and that request may hang. The caller's
// deadline and a cancel bound the wait, for the synchronous execute and for the result of a
// submitted statement alike. An opening that loses the race is abandoned: what it built (the
// reader, and with it the reader's transfers) is released before the race returns.

#include <optional>
#include <string>
#include <variant>

#include <asio/experimental/awaitable_operators.hpp>

#include "client/transport/execute_types.h"
#include "client/transport/transport.h"
#include "util/runtime/runtime.h"

namespace quorvantel_sql_kernel::client::transport {

// How a caller stopped waiting for its result to open.
enum class OpenStop { Deadline, Cancelled };

template <class T>
using Opened = std::variant<Result<T>, OpenStop>;

// Completes when the deadline (if any) passes or the cancel fires, whichever comes first.
asio::awaitable<OpenStop> open_stopped(std::optional<MonotonicClock::time_point> deadline,
                                       util::runtime::CancelSignal cancelled);

// `opening`'s outcome, or how it was stopped first. Without a deadline and a cancel it simply runs;
// a cancel that has already fired stops it before it starts.
template <class T>
asio::awaitable<Opened<T>> open_within(Task<T> opening, std::optional<MonotonicClock::time_point> deadline,
                                       std::optional<util::runtime::CancelSignal> cancelled) {
  using namespace asio::experimental::awaitable_operators;
  if (cancelled && cancelled->is_cancelled()) co_return Opened<T>(std::in_place_index<1>, OpenStop::Cancelled);
  if (!deadline && !cancelled) {
    Result<T> opened = co_await std::move(opening);
    co_return Opened<T>(std::in_place_index<0>, std::move(opened));
  }
  // Named locals: GCC 12 mishandles class temporaries inside co_await operands.
  auto stop = open_stopped(deadline, cancelled ? *cancelled : util::runtime::CancelSignal());
  auto race = std::move(opening) || std::move(stop);
  auto raced = co_await std::move(race);
  if (raced.index() == 1) co_return Opened<T>(std::in_place_index<1>, std::get<1>(raced));
  co_return Opened<T>(std::in_place_index<0>, std::move(std::get<0>(raced)));
}

// The error of an opening ended by a cancel: Cancelled, not retryable, with the statement's id.
Error opening_cancelled_error(const std::string& statement_id);

}  // namespace quorvantel_sql_kernel::client::transport
