#include <functional>
#include <memory>
#include <utility>

#include "executor/background_executor.h"
#include "statement/execution_canceller.h"
#include "statement/kernel_statement.h"
#include "util/log_internal.h"

namespace quorvantel::odbc {

void KernelStatement::Cancel() {
  BackgroundExecutor& executor = BackgroundExecutor::Instance();

  std::shared_ptr<AsyncOperation> operation;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    operation = async_operation_;
  }
  if (operation && !operation->completed()) {
    const std::function<void()> work = [operation] { operation->CancelOnServer(); };
    if (!executor.Spawn("sqlcancel-async-operation", work)) work();
  }

  std::shared_ptr<ExecutionCanceller> published;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    published = published_canceller_;
  }
  if (published != nullptr) {
    const std::function<void()> work = [published] { published->Cancel(); };
    if (!executor.Spawn("sqlcancel-execute-cancel", work)) {
      LogDriver(DEBUG,
                "SQLCancel: background executor refused the async execute-cancel (at the task cap or tearing down); "
                "firing it synchronously on the calling thread");
      work();
    }
  }

  std::shared_ptr<core::ResultSet> result_set;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    result_set = result_set_;
  }
  if (result_set) result_set->Cancel();
  if (published != nullptr) return;

  // The streaming result's canceller stays with the statement, which stops it when the cursor closes
  // and retires it before it runs anything else: a task that starts late sends nothing then, rather
  // than cancel the next execution. At most one server cancel is sent per result.
  std::shared_ptr<ExecutionCanceller> streaming;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    streaming = streaming_canceller_;
  }
  if (streaming == nullptr || streaming->Stopped()) return;
  if (!executor.Spawn("async-server-cancel", [streaming] { streaming->CancelOnce(); })) {
    LogDriver(DEBUG,
              "SQLCancel: background executor refused the async server cancel (at the task cap or tearing down); "
              "skipping it (the server releases its result set at statement close)");
    streaming->Retire();
  }
}

}  // namespace quorvantel::odbc
