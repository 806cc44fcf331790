#pragma once
// The kernel's task runtime: one process-wide pool of worker threads driving Asio C++20 coroutines,
// a separate elastic pool for blocking work, and the bridges between synchronous callers and
// coroutines.
//
// Rules every kernel module follows:
// - Asynchronous kernel operations are `asio::awaitable<Result<T>>` coroutines running on a
//   Runtime's executor. They never block a worker thread: blocking calls (libcurl, file I/O) go
//   through `co_await run_blocking(f)`.
// - Synchronous code waits for a coroutine with `block_on` / `block_on_current`; the C interface
//   uses `run_and_wait` (see c_abi) and refuses to wait on a runtime thread.
// - Every task runs on its own strand (Runtime::task_executor): awaitable operators and cancellation
//   slots are not safe when one task's coroutines run on several threads at once. Tasks you
//   co_spawn yourself must start on task_executor() too.
// - Background work whose result nobody waits for starts with `spawn_detached`; an exception
//   escaping it (a "panic") is caught and logged with its text, never lost silently.
// - State shared between a task and an abandoned caller lives in shared pointers.
// - GCC 12: hold an awaitable in a named local and `co_await std::move(it)` instead of awaiting a
//   call whose arguments are class temporaries (they may be destroyed twice); coroutine lambdas
//   take what they need as parameters, never captures (the lambda object dies after the call).
// - Files that use Asio include a standard header before the first Asio header (see below).
//
// Environment:
// - QUORVANTEL_KERNEL_MIN_STACK: thread stack size in bytes (decimal, optional leading "+"); only
//   values above the 2 MiB default are used.
// - QUORVANTEL_KERNEL_WORKER_THREADS: worker count (default: one per available processor).

// A standard header first: Asio decides between aligned_alloc and operator new from a libstdc++
// macro, and every translation unit must decide the same way.
#include <cstddef>
#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "kernel_error/result.h"
#include "util/runtime/blocking_pool.h"
#include "util/runtime/thread_start.h"

namespace quorvantel_sql_kernel::util::runtime {

using kernel_error::Error;
using kernel_error::Result;

using Executor = asio::any_io_executor;
template <class T>
using Awaitable = asio::awaitable<T>;

inline constexpr std::size_t kDefaultStackSize = 2 * 1024 * 1024;
inline constexpr const char* kWorkerThreadName = "kernel-c-abi";
inline constexpr const char* kRuntimeName = "asio";  // the task runtime's name in messages
inline constexpr const char* kMinStackEnv = "QUORVANTEL_KERNEL_MIN_STACK";
inline constexpr const char* kWorkerThreadsEnv = "QUORVANTEL_KERNEL_WORKER_THREADS";

// Stack size from a QUORVANTEL_KERNEL_MIN_STACK value: the value when it is an unsigned decimal
// (optional leading "+", digits only, no overflow) above 2 MiB, else 2 MiB.
std::size_t stack_size_from_env_value(const char* value);
// Worker count from a QUORVANTEL_KERNEL_WORKER_THREADS value: a positive decimal, else the number of
// available processors (at least 1).
std::size_t worker_count_from_env_value(const char* value);

struct RuntimeOptions {
  std::size_t worker_threads = 0;  // 0: default (env or processors)
  std::size_t stack_size = kDefaultStackSize;
  std::string thread_name = kWorkerThreadName;

  // Options as the process-wide runtime uses them, read from the environment now.
  static RuntimeOptions from_env();
};

class Runtime : public std::enable_shared_from_this<Runtime> {
 public:
  // Starts the worker threads; fails with Internal "failed to build the C-ABI asio runtime: {os
  // error}" when a thread cannot be created.
  static Result<std::shared_ptr<Runtime>> build(RuntimeOptions options);

  // The process-wide runtime (the C interface's), built on first call and never shut down. A failed
  // build is not remembered, so the next call tries again.
  static Result<std::shared_ptr<Runtime>> global();

  ~Runtime();  // stops the pool and joins the workers (never for the global one)

  // Stops the pool: queued and later handlers never run; the workers finish the handler they are in
  // and are joined. Called on one of its own workers, it only stops. Idempotent.
  void shutdown();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Executor executor() { return context_.get_executor(); }
  // A fresh strand on the pool: the executor a new task should run on. Coroutines of one task then
  // never run concurrently, which awaitable operators (||, &&) and cancellation slots require;
  // different tasks still run in parallel. spawn_detached and run_and_wait use it.
  Executor task_executor() { return asio::make_strand(context_.get_executor()); }
  asio::io_context& context() { return context_; }
  std::size_t stack_size() const { return options_.stack_size; }

  // The runtime whose worker thread is calling, or nullptr.
  static Runtime* current() noexcept;
  // The runtime whose worker thread is calling, else the process-wide one (global()).
  static Result<std::shared_ptr<Runtime>> current_or_global();

  // While a guard lives, the calling worker thread is treated as blocked: a temporary extra worker
  // keeps the pool's capacity, so tasks queued behind this thread still run (the equivalent of
  // "block in place"). Does nothing on a thread that is not one of this runtime's workers.
  class BlockInPlace {
   public:
    explicit BlockInPlace(Runtime* runtime);
    ~BlockInPlace();
    BlockInPlace(const BlockInPlace&) = delete;
    BlockInPlace& operator=(const BlockInPlace&) = delete;

   private:
    Runtime* runtime_ = nullptr;
    std::shared_ptr<std::atomic<bool>> done_;
    NativeThread helper_;
  };

 private:
  struct PrivateTag {};

 public:
  Runtime(PrivateTag, RuntimeOptions options);

 private:
  Result<void> start();
  void worker_main();

  RuntimeOptions options_;
  asio::io_context context_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<NativeThread> workers_;
};

using RuntimeHandle = std::shared_ptr<Runtime>;

// True on a worker thread of any Runtime, on a blocking-pool thread, and on a thread currently
// driving block_on_current's local executor. The C interface refuses to wait on such threads.
bool on_runtime_thread() noexcept;

// Marks the calling thread as inside a runtime while the guard lives (used by the blocking pool and
// the local executor; tests use it to simulate runtime threads).
class RuntimeThreadMark {
 public:
  RuntimeThreadMark() noexcept;
  ~RuntimeThreadMark();
  RuntimeThreadMark(const RuntimeThreadMark&) = delete;
  RuntimeThreadMark& operator=(const RuntimeThreadMark&) = delete;

 private:
  bool previous_;
};

// Text of an exception caught at a task boundary: what() of a std::exception, the text of a thrown
// std::string or const char*, else "<non-string panic payload>".
std::string panic_text(std::exception_ptr error);

// Logs an escaped exception of a background task at ERROR.
void log_task_panic(std::string_view task_name, std::string_view detail);

// ---- waiting for a coroutine from synchronous code ----

// An exception escaped the operation (a "panic"); `error` is the original exception.
struct TaskPanic {
  std::string detail;
  std::exception_ptr error;
};
// The task was destroyed before it reported (its runtime went away).
struct TaskDropped {};

template <class T>
using Completed = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
template <class T>
using TaskOutcome = std::variant<Completed<T>, TaskPanic, TaskDropped>;

namespace detail {

template <class T>
struct Rendezvous {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<TaskOutcome<T>> outcome;

  void deliver(TaskOutcome<T> value) {
    {
      std::lock_guard lock(mutex);
      if (outcome) return;
      outcome.emplace(std::move(value));
    }
    ready.notify_all();
  }
  TaskOutcome<T> wait() {
    std::unique_lock lock(mutex);
    ready.wait(lock, [&] { return outcome.has_value(); });
    return std::move(*outcome);
  }
};

// Delivers TaskDropped when destroyed before anything was sent (the coroutine frame was destroyed
// without finishing).
template <class T>
struct Sender {
  std::shared_ptr<Rendezvous<T>> target;
  explicit Sender(std::shared_ptr<Rendezvous<T>> t) : target(std::move(t)) {}
  Sender(Sender&&) noexcept = default;
  Sender(const Sender&) = delete;
  ~Sender() {
    if (target) target->deliver(TaskOutcome<T>(std::in_place_index<2>));
  }
  void send(TaskOutcome<T> value) {
    if (auto t = std::exchange(target, nullptr)) t->deliver(std::move(value));
  }
};

template <class T>
Awaitable<void> run_and_send(Awaitable<T> op, Sender<T> sender) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(op);
      sender.send(TaskOutcome<T>(std::in_place_index<0>));
    } else {
      T value = co_await std::move(op);
      sender.send(TaskOutcome<T>(std::in_place_index<0>, std::move(value)));
    }
  } catch (...) {
    auto error = std::current_exception();
    sender.send(TaskOutcome<T>(std::in_place_index<1>, TaskPanic{panic_text(error), error}));
  }
}

}  // namespace detail

// Runs `op` as a task on `runtime` and blocks the calling thread until it reports. Exceptions
// inside the operation come back as TaskPanic; a task destroyed unfinished as TaskDropped. Called
// from a worker thread of `runtime`, the worker is compensated for (BlockInPlace).
template <class T>
TaskOutcome<T> run_and_wait(Runtime& runtime, Awaitable<T> op) {
  auto rendezvous = std::make_shared<detail::Rendezvous<T>>();
  Runtime::BlockInPlace in_place(Runtime::current() == &runtime ? &runtime : nullptr);
  asio::co_spawn(runtime.task_executor(), detail::run_and_send<T>(std::move(op), detail::Sender<T>(rendezvous)),
                 asio::detached);
  return rendezvous->wait();
}

// Runs `op` to completion from synchronous code and returns its output; an exception inside it is
// rethrown here. Usable from any thread (a worker of some runtime hands its share of the pool to a
// helper while it waits).
template <class T>
T block_on(Runtime& runtime, Awaitable<T> op) {
  Runtime* current = Runtime::current();
  Runtime::BlockInPlace other_in_place(current != nullptr && current != &runtime ? current : nullptr);
  auto outcome = run_and_wait<T>(runtime, std::move(op));
  if (auto* panic = std::get_if<TaskPanic>(&outcome)) std::rethrow_exception(panic->error);
  if (std::holds_alternative<TaskDropped>(outcome)) throw std::runtime_error("kernel runtime task was dropped before completion");
  if constexpr (!std::is_void_v<T>) return std::move(std::get<0>(outcome));
}

template <class T>
T block_on(const RuntimeHandle& runtime, Awaitable<T> op) {
  return block_on<T>(*runtime, std::move(op));
}

// Like block_on with the runtime the calling thread is a worker of; on any other thread the
// operation runs on a private event loop driven by the calling thread (timers work; blocking work
// still goes to the blocking pool).
template <class T>
T block_on_current(Awaitable<T> op) {
  if (Runtime* current = Runtime::current()) return block_on<T>(*current, std::move(op));
  asio::io_context local;
  auto rendezvous = std::make_shared<detail::Rendezvous<T>>();
  asio::co_spawn(local, detail::run_and_send<T>(std::move(op), detail::Sender<T>(rendezvous)), asio::detached);
  {
    RuntimeThreadMark mark;
    local.run();
  }
  auto outcome = rendezvous->wait();
  if (auto* panic = std::get_if<TaskPanic>(&outcome)) std::rethrow_exception(panic->error);
  if (std::holds_alternative<TaskDropped>(outcome)) throw std::runtime_error("kernel runtime task was dropped before completion");
  if constexpr (!std::is_void_v<T>) return std::move(std::get<0>(outcome));
}

// ---- background tasks ----

// Starts `op` and lets it run on its own. An escaping exception is logged at ERROR with `name` and
// the exception's text. Given an executor, the task runs on a new strand of it.
void spawn_detached(const Executor& executor, Awaitable<void> op, std::string name);
inline void spawn_detached(Runtime& runtime, Awaitable<void> op, std::string name) {
  spawn_detached(runtime.task_executor(), std::move(op), std::move(name));
}

// ---- blocking work ----

namespace detail {

// Counts as outstanding work on `ex`'s event loop while it lives. Taken by a thread that completes an
// operation of a suspended coroutine (whose own work keeps the loop alive at that moment) before it
// posts the resumption.
template <class Ex>
auto track_work(const Ex& ex) {
  return asio::prefer(ex, asio::execution::outstanding_work.tracked);
}

template <class Handler, class R>
struct BlockingOp {
  // What the first completion (the job's result or a cancellation) takes away. The fallback executor
  // leaves with the handler: the job may outlive the runtime it came from, and an executor of a
  // destroyed runtime must not be destroyed after it.
  // The runtime the job was started from (when it was one) stays alive until the completion has
  // let go of every executor of it: otherwise the resumed coroutine may let its owner destroy the
  // runtime while this thread still holds them.
  struct Taken {
    std::shared_ptr<Runtime> runtime;  // first: released last
    std::unique_ptr<Handler> handler;  // awaitable handlers are move-constructible only
    std::optional<Executor> fallback;
  };

  BlockingOp(Handler h, Executor ex, std::shared_ptr<Runtime> runtime)
      : taken{std::move(runtime), std::make_unique<Handler>(std::move(h)), std::move(ex)} {}

  Taken take() {
    std::lock_guard lock(mutex);
    Taken out{std::move(taken.runtime), std::move(taken.handler), std::move(taken.fallback)};
    taken.fallback.reset();
    return out;
  }

  static void complete(Taken t, std::exception_ptr error, std::optional<Completed<R>> value) {
    if (!t.handler) return;
    auto ex = asio::get_associated_executor(*t.handler, *t.fallback);
    // The resumed coroutine may let its event loop finish and be destroyed (block_on_current's
    // private loop) while this thread is still inside post(); the tracked work keeps the loop
    // running until post() has returned.
    const auto keep_running = track_work(ex);
    asio::post(ex, [h = std::move(t.handler), error, value = std::move(value)]() mutable {
      std::move(*h)(error, std::move(value));
    });
  }

 private:
  std::mutex mutex;
  Taken taken;
};

}  // namespace detail

// Runs `f` on the blocking pool and resumes the calling coroutine with its result (an exception
// thrown by `f` is rethrown in the coroutine). When the awaiting coroutine is cancelled (e.g. it lost
// a race against a deadline), the wait ends at once with asio::error::operation_aborted; the job
// itself runs on and its result is dropped, so everything `f` touches must be owned by `f`.
template <class F>
Awaitable<std::invoke_result_t<F&>> run_blocking(F f) {
  using R = std::invoke_result_t<F&>;
  Executor ex = co_await asio::this_coro::executor;
  // GCC 12 may destroy class temporaries inside a co_await expression twice, so the initiation and
  // the operation are named locals and only the finished awaitable is awaited.
  auto initiation = [ex](auto handler, F fn) mutable {
        using Op = detail::BlockingOp<decltype(handler), R>;
        auto slot = asio::get_associated_cancellation_slot(handler);
        Runtime* current = Runtime::current();
        auto op = std::make_shared<Op>(std::move(handler), ex,
                                       current != nullptr ? current->weak_from_this().lock() : nullptr);
        if (slot.is_connected()) {
          slot.assign([weak = std::weak_ptr<Op>(op)](asio::cancellation_type) {
            if (auto pending = weak.lock()) {
              Op::complete(pending->take(),
                           std::make_exception_ptr(asio::system_error(asio::error::operation_aborted)),
                           std::nullopt);
            }
          });
        }
        blocking_pool().submit([op, fn = std::move(fn)]() mutable {
          std::exception_ptr error;
          std::optional<Completed<R>> result;
          try {
            if constexpr (std::is_void_v<R>) {
              fn();
              result.emplace();
            } else {
              result.emplace(fn());
            }
          } catch (...) {
            error = std::current_exception();
          }
          Op::complete(op->take(), error, std::move(result));
        });
      };
  auto operation = asio::async_initiate<decltype(asio::use_awaitable),
                                        void(std::exception_ptr, std::optional<Completed<R>>)>(
      std::move(initiation), asio::use_awaitable, std::move(f));
  auto value = co_await std::move(operation);
  if constexpr (!std::is_void_v<R>) co_return std::move(*value);
}

// ---- timers, deadlines, cancellation ----

using Clock = std::chrono::steady_clock;

Awaitable<void> sleep_for(Clock::duration duration);
Awaitable<void> sleep_until(Clock::time_point deadline);

// The instant `timeout` from now, or none when it is negative or the clock cannot represent that
// instant: a time-out that large means no deadline.
template <class Rep, class Period>
std::optional<Clock::time_point> deadline_after(std::chrono::duration<Rep, Period> timeout) {
  using Timeout = std::chrono::duration<Rep, Period>;
  const auto now = Clock::now();
  const auto room = std::chrono::duration_cast<Timeout>(Clock::time_point::max() - now);
  if (timeout.count() < 0 || timeout >= room) return std::nullopt;
  return now + std::chrono::duration_cast<Clock::duration>(timeout);
}

// Races `op` against a deadline: its output, or none when the deadline came first (the operation is
// then cancelled through its cancellation slot and abandoned).
template <class T>
Awaitable<std::optional<Completed<T>>> race_deadline(Awaitable<T> op, Clock::time_point deadline) {
  using namespace asio::experimental::awaitable_operators;
  auto timer = sleep_until(deadline);
  auto race = std::move(op) || std::move(timer);
  auto raced = co_await std::move(race);
  if (raced.index() == 0) {
    if constexpr (std::is_void_v<T>) {
      co_return std::monostate{};
    } else {
      co_return std::move(std::get<0>(raced));
    }
  }
  co_return std::nullopt;
}

template <class T>
Awaitable<std::optional<Completed<T>>> race_timeout(Awaitable<T> op, Clock::duration timeout) {
  return race_deadline<T>(std::move(op), Clock::now() + timeout);
}

// A one-shot, thread-safe cancellation signal: any thread may cancel(); coroutines wait for it or
// race work against it. Copies share the signal.
class CancelSignal {
 public:
  CancelSignal();
  void cancel() const;
  bool is_cancelled() const noexcept;
  // Completes once cancel() has been called (at once if it already was). Cancellable.
  Awaitable<void> wait() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Races `op` against `signal`: its output, or none when the signal fired first.
template <class T>
Awaitable<std::optional<Completed<T>>> race_cancel(Awaitable<T> op, const CancelSignal& signal) {
  using namespace asio::experimental::awaitable_operators;
  if (signal.is_cancelled()) co_return std::nullopt;
  auto waiter = signal.wait();
  auto race = std::move(op) || std::move(waiter);
  auto raced = co_await std::move(race);
  if (raced.index() == 0) {
    if constexpr (std::is_void_v<T>) {
      co_return std::monostate{};
    } else {
      co_return std::move(std::get<0>(raced));
    }
  }
  co_return std::nullopt;
}

}  // namespace quorvantel_sql_kernel::util::runtime
