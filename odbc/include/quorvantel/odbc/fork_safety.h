#pragma once
// A child made by fork() has only the thread that forked: the prefetch threads, conversion workers
// and background tasks of its parent stayed behind, and so did the queues they wait on and the
// locks that any other thread of the parent held in the middle of a call. An object made before
// the fork is therefore never waited on in the child: the entry points refuse the parent's handles,
// or let them go, without touching them, and a driver object that owns such a thread is abandoned,
// kept in memory untouched, since destroying it would join or wake threads that are gone (the
// kernel treats its own handles the same way).

#include <atomic>
#include <cstdint>
#include <memory>

#include "quorvantel/odbc/core/driver_exception.h"

namespace quorvantel::odbc {

namespace detail {
extern std::atomic<uint64_t> process_generation;
}  // namespace detail

// 0 in the process that loaded the driver, one more in each process made by fork() from it. One
// plain load: fetching and SQLGetData ask it on every call.
inline uint64_t ProcessGeneration() noexcept { return detail::process_generation.load(std::memory_order_relaxed); }

// Keeps `object` for the rest of the process without ever destroying it (and reachable, so leak
// checkers do not report it).
void Abandon(std::shared_ptr<void> object);

// HY000, naming the fork: the error of any use but closing or freeing of an object of the parent's.
core::DriverException MadeBeforeFork(const char* what);

}  // namespace quorvantel::odbc
