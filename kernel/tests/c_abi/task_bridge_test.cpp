// The waiting exports' bridge onto the kernel runtime: what a caller sees when the task faults, is
// lost, or when no runtime can be built.

#include <gtest/gtest.h>
#include <quorvantel_sql_kernel/kernel.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "c_abi/boundary.h"
#include "util/runtime/runtime.h"

namespace {

namespace ca = quorvantel_sql_kernel::c_abi;
namespace rt = quorvantel_sql_kernel::util::runtime;
using quorvantel_sql_kernel::kernel_error::Result;

std::string last_message() {
  kernel_last_error_t record{};
  return kernel_get_last_error(&record) ? record.message : "<none>";
}

// Kernel log lines at ERROR, through the host callback the driver also uses.
class ErrorLines {
 public:
  static ErrorLines& installed() {
    static ErrorLines* lines = [] {
      auto* made = new ErrorLines;
      EXPECT_EQ(kernel_init_logging_callback("error", &ErrorLines::receive, made), KERNEL_STATUS_SUCCESS);
      return made;
    }();
    return *lines;
  }
  bool saw(const std::string& level, const std::string& target, const std::string& message) {
    std::lock_guard lock(mutex_);
    for (const auto& line : lines_) {
      if (line == level + " " + target + " " + message) return true;
    }
    return false;
  }

 private:
  static void receive(const char* level, const char* target, const char* message, void* user_data) {
    auto* self = static_cast<ErrorLines*>(user_data);
    std::lock_guard lock(self->mutex_);
    self->lines_.push_back(std::string(level) + " " + target + " " + message);
  }
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A waiting export in miniature: argument checks done, the work goes through the bridge.
template <class T>
KernelStatusCode waiting_call(rt::Awaitable<Result<T>> op) {
  return ca::run_export([&]() -> KernelStatusCode {
    auto outcome = ca::block_on_task<T>(std::move(op));
    if (auto* failure = std::get_if<ca::TaskError>(&outcome)) return ca::task_failure_status(std::move(*failure));
    return KERNEL_STATUS_SUCCESS;
  });
}

rt::Awaitable<Result<int>> answer() { co_return 42; }

rt::Awaitable<Result<int>> throws_text() {
  throw std::runtime_error("boom");
  co_return 0;
}

rt::Awaitable<Result<int>> throws_number() {
  throw 7;
  co_return 0;
}

rt::Awaitable<Result<int>> throws_owned_string() {
  throw std::string("owned text");
  co_return 0;
}

// Starts an operation whose completion handler is destroyed without being called: the task's
// coroutine frames are destroyed unfinished, as when its runtime goes away under it.
rt::Awaitable<Result<int>> lost() {
  auto never = asio::async_initiate<decltype(asio::use_awaitable), void()>([](auto handler) { (void)handler; },
                                                                           asio::use_awaitable);
  co_await std::move(never);
  co_return 0;
}

}  // namespace

TEST(TaskBridge, AFaultInsideTheTaskBecomesInternalAndIsLogged) {
  auto& log = ErrorLines::installed();
  struct Case {
    rt::Awaitable<Result<int>> (*op)();
    std::string text;
  };
  const Case cases[] = {
      {throws_text, "boom"},
      {throws_owned_string, "owned text"},
      {throws_number, "<non-string panic payload>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(waiting_call<int>(c.op()), KERNEL_STATUS_INTERNAL) << c.text;
    kernel_last_error_t record{};
    ASSERT_TRUE(kernel_get_last_error(&record));
    EXPECT_EQ(record.code, KERNEL_STATUS_INTERNAL);
    EXPECT_STREQ(record.message, ("panic in kernel C ABI: " + c.text).c_str());
    EXPECT_TRUE(log.saw("error", "quorvantel::sql::kernel", "panic caught at the kernel C ABI boundary detail=" + c.text))
        << c.text;
  }
  // The fault took down neither a worker nor the runtime.
  EXPECT_EQ(waiting_call<int>(answer()), KERNEL_STATUS_SUCCESS);
  EXPECT_EQ(last_message(), "<none>");
}

TEST(TaskBridge, ATaskLostBeforeItReportsIsInternal) {
  auto outcome = ca::block_on_task<int>(lost());
  ASSERT_TRUE(std::holds_alternative<ca::TaskError>(outcome));
  const auto& failure = std::get<ca::TaskError>(outcome);
  EXPECT_EQ(failure.error.location, "src/c_abi/mod.rs:315");
  EXPECT_EQ(waiting_call<int>(lost()), KERNEL_STATUS_INTERNAL);
  EXPECT_EQ(last_message(), "kernel C ABI runtime task was dropped before completion");
}

TEST(TaskBridge, AnUnbuildableRuntimeFailsTheCallAndTheNextCallBuildsIt) {
  // A process of its own, so that no earlier call has built the runtime yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // No thread can get a stack of 1 EiB.
        setenv(rt::kMinStackEnv, "1152921504606846976", 1);
        auto outcome = ca::block_on_task<int>(answer());
        bool ok = std::holds_alternative<ca::TaskError>(outcome);
        if (ok) {
          auto failure = std::get<ca::TaskError>(std::move(outcome));
          ok = failure.error.location == "src/c_abi/mod.rs:114";
          ok = ca::task_failure_status(std::move(failure)) == KERNEL_STATUS_INTERNAL && ok;
          const std::string message = last_message();
          std::fprintf(stderr, "first call: %s\n", message.c_str());
          ok = ok && message.rfind("failed to build the C-ABI asio runtime: ", 0) == 0 &&
               message.size() > std::string("failed to build the C-ABI asio runtime: ").size();
        }
        unsetenv(rt::kMinStackEnv);
        const KernelStatusCode next = waiting_call<int>(answer());
        std::fprintf(stderr, "next call: %d\n", static_cast<int>(next));
        std::exit(ok && next == KERNEL_STATUS_SUCCESS ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "first call: failed to build the C-ABI asio runtime: .+\nnext call: 0");
}
