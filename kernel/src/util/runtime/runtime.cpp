/*
 * Runs a pool of worker threads around one io_context and manages its lifetime. build() creates a
 * Runtime and starts its workers, and each worker records that Runtime in a thread-local pointer.
 * The pointer later decides whether shutdown() may join, whether the last release must move to the
 * blocking pool and whether BlockInPlace starts a helper. global() keeps one Runtime per process,
 * built from environment options. Exceptions that escape handlers or detached tasks end up in the
 * log as text.
 */
#include "util/runtime/runtime.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "logging/log.h"
#include "util/runtime/blocking_pool.h"
#include "util/runtime/fork_safety.h"

namespace quorvantel_sql_kernel::util::runtime {

namespace {

thread_local Runtime* tls_current_runtime = nullptr;
// Separate from the pointer because a marked thread may have no Runtime to name: current() stays
// null there while on_runtime_thread() is true.
thread_local bool tls_runtime_mark = false;

// Accepts digits after at most one "+": "+12" gives 12, while "", "+", "-1" and " 8" give none.
std::optional<std::size_t> parse_unsigned(const char* value) {
  if (value == nullptr) return std::nullopt;
  std::string_view text(value);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::size_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::size_t digit = static_cast<std::size_t>(c - '0');
    // Tests before multiplying, so the sum never wraps. With a 64-bit size_t the maximum ends in
    // 1615: after 1844674407370955161 a digit 5 still fits exactly, and a digit 6 is rejected.
    if (result > (std::numeric_limits<std::size_t>::max() - digit) / 10) return std::nullopt;
    result = result * 10 + digit;
  }
  return result;
}

}  // namespace

std::size_t stack_size_from_env_value(const char* value) {
  const auto parsed = parse_unsigned(value);
  return parsed && *parsed > kDefaultStackSize ? *parsed : kDefaultStackSize;
}

std::size_t worker_count_from_env_value(const char* value) {
  const auto parsed = parse_unsigned(value);
  if (parsed && *parsed > 0) return *parsed;
  // hardware_concurrency() may return 0 when the count is unknown, and a pool without workers
  // would run nothing.
  const unsigned processors = std::thread::hardware_concurrency();
  return processors > 0 ? processors : 1;
}

RuntimeOptions RuntimeOptions::from_env() {
  RuntimeOptions options;
  options.stack_size = stack_size_from_env_value(std::getenv(kMinStackEnv));
  options.worker_threads = worker_count_from_env_value(std::getenv(kWorkerThreadsEnv));
  return options;
}

Runtime::Runtime(PrivateTag, RuntimeOptions options) : options_(std::move(options)) {
  if (options_.worker_threads == 0) options_.worker_threads = worker_count_from_env_value(std::getenv(kWorkerThreadsEnv));
  if (options_.stack_size < kDefaultStackSize) options_.stack_size = kDefaultStackSize;
}

Result<std::shared_ptr<Runtime>> Runtime::build(RuntimeOptions options) {
  // When the last owner lets go inside a handler on one of the pool's own workers, that worker is
  // still in the pool's run loop: the runtime is then destroyed on the blocking pool, whose thread
  // can join every worker, instead of being freed under the running one.
  auto destroy = [](Runtime* released) noexcept {
    std::unique_ptr<Runtime> owned(released);
    // Off the runtime's own workers, `owned` is destroyed on this return, and the destructor joins
    // the workers right here.
    if (tls_current_runtime != released) return;
    blocking_pool().submit([owned = std::move(owned)]() mutable { owned.reset(); });
  };
  std::shared_ptr<Runtime> runtime(std::make_unique<Runtime>(PrivateTag{}, std::move(options)).release(), destroy);
  auto started = runtime->start();
  if (!started) return std::move(started).error();
  return runtime;
}

Result<void> Runtime::start() {
  // The guard must exist before the first worker starts: run() returns as soon as the context has
  // no work, so an idle worker would leave at once.
  work_.emplace(context_.get_executor());
  workers_.reserve(options_.worker_threads);
  for (std::size_t i = 0; i < options_.worker_threads; ++i) {
    auto thread = NativeThread::start(options_.stack_size, options_.thread_name, [this] { worker_main(); });
    if (!thread) {
      work_.reset();
      // Stopping comes before the join, since workers already inside run() would otherwise wait
      // for handlers indefinitely.
      context_.stop();
      workers_.clear();  // joins the ones already started
      return Error::internal()
          .context(std::string("failed to build the C-ABI ") + kRuntimeName + " runtime: " + thread.error().message)
          .with_location("src/c_abi/mod.rs:114");
    }
    workers_.push_back(std::move(*thread));
  }
  return {};
}

void Runtime::worker_main() {
  tls_current_runtime = this;
  while (true) {
    try {
      context_.run();
      // A normal return means the context was stopped or ran out of work. After an exception,
      // run() may be called again without restarting the context.
      break;
    } catch (...) {
      // A handler threw past its own boundary; the worker keeps serving.
      log_task_panic("runtime handler", panic_text(std::current_exception()));
    }
  }
  tls_current_runtime = nullptr;
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  work_.reset();
  context_.stop();
  // A thread cannot join itself, so on an own worker the handles stay in workers_ for a later call
  // from another thread.
  if (tls_current_runtime == this) return;
  workers_.clear();
}

namespace {

// Never destroyed: the worker threads serve until the process exits, and joining them from a
// static destructor could wait on work that never ends. A forked child builds its own, its
// parent's workers being gone.
struct ProcessRuntime {
  std::mutex build_mutex;
  std::shared_ptr<Runtime> runtime;  // written once, under build_mutex, before `built`
  std::atomic<bool> built{false};
};
PerProcess<ProcessRuntime> g_process_runtime;

}  // namespace

Result<std::shared_ptr<Runtime>> Runtime::global() {
  ProcessRuntime& cell = g_process_runtime.get();
  // The acquire load pairs with the release store below, so a caller that sees true can read
  // `runtime` without the mutex.
  if (cell.built.load(std::memory_order_acquire)) return cell.runtime;
  std::lock_guard lock(cell.build_mutex);
  // Another thread may have finished the build while this one waited for the mutex.
  if (cell.built.load(std::memory_order_acquire)) return cell.runtime;
  auto built = build(RuntimeOptions::from_env());
  if (!built) return std::move(built).error();
  cell.runtime = std::move(*built);
  cell.built.store(true, std::memory_order_release);
  return cell.runtime;
}

Runtime* Runtime::current() noexcept { return tls_current_runtime; }

Result<std::shared_ptr<Runtime>> Runtime::current_or_global() {
  if (Runtime* calling = current()) return calling->shared_from_this();
  return global();
}

Runtime::BlockInPlace::BlockInPlace(Runtime* runtime) {
  if (runtime == nullptr || tls_current_runtime != runtime) return;
  runtime_ = runtime;
  done_ = std::make_shared<std::atomic<bool>>(false);
  // A stand-in worker serves the pool while this one waits.
  auto thread = NativeThread::start(runtime->options_.stack_size, runtime->options_.thread_name,
                                    [runtime, done = done_] {
                                      // Handlers run by the helper then see this runtime as
                                      // current(), so one that blocks in turn gets a helper of its
                                      // own.
                                      tls_current_runtime = runtime;
                                      // Once the context is stopped, run_one_for() returns
                                      // immediately, and without this check the loop would spin
                                      // until `done` is set.
                                      while (!done->load(std::memory_order_acquire) && !runtime->context_.stopped()) {
                                        try {
                                          // Runs at most one handler and waits at most 20 ms for
                                          // it to turn up, which bounds how long an idle helper
                                          // takes to notice `done`.
                                          runtime->context_.run_one_for(std::chrono::milliseconds(20));
                                        } catch (...) {
                                          log_task_panic("runtime handler", panic_text(std::current_exception()));
                                        }
                                      }
                                      tls_current_runtime = nullptr;
                                    });
  if (thread) helper_ = std::move(*thread);
}

Runtime::BlockInPlace::~BlockInPlace() {
  // Must precede the join, as this flag is what ends the helper's loop while the pool keeps
  // running. The join still waits for a handler the helper is in.
  if (done_) done_->store(true, std::memory_order_release);
  helper_.join();
}

bool on_runtime_thread() noexcept { return tls_current_runtime != nullptr || tls_runtime_mark; }

// Keeping the earlier value lets guards nest: when an inner one ends, the thread stays marked
// until the outer one does.
RuntimeThreadMark::RuntimeThreadMark() noexcept : previous_(tls_runtime_mark) { tls_runtime_mark = true; }
RuntimeThreadMark::~RuntimeThreadMark() { tls_runtime_mark = previous_; }

std::string panic_text(std::exception_ptr error) {
  // Rethrowing a null exception_ptr is undefined behaviour, so it is answered first.
  if (!error) return "<non-string panic payload>";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& text) {
    return text;
  } catch (const char* text) {
    return text != nullptr ? std::string(text) : std::string("<non-string panic payload>");
  } catch (...) {
    return "<non-string panic payload>";
  }
}

void log_task_panic(std::string_view task_name, std::string_view detail) {
  logging::error("panic in kernel background task", {logging::field("task", task_name), logging::field("detail", detail)});
}

void spawn_detached(const Executor& executor, Awaitable<void> op, std::string name) {
  // The name moves into the completion handler because the task can outlive this call. A task that
  // ends normally passes a null error and logs nothing.
  asio::co_spawn(asio::make_strand(executor), std::move(op), [name = std::move(name)](std::exception_ptr error) {
    if (error) log_task_panic(name, panic_text(error));
  });
}

Awaitable<void> sleep_for(Clock::duration duration) {
  // The timer lives in the coroutine frame and so lasts as long as the wait. A zero or negative
  // duration completes without delay; a cancelled wait throws operation_aborted.
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

Awaitable<void> sleep_until(Clock::time_point deadline) {
  // Takes an absolute instant, so time spent before the coroutine starts counts towards the
  // deadline, and one already past completes without delay.
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace quorvantel_sql_kernel::util::runtime
