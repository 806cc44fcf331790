// The conversion pool when the system refuses threads: fewer workers, one WARN line per refusal,
// and no pool at all when not even one worker starts.
#include "pool_fallback_fixture.h"

#include "result_set/preformat_worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace quorvantel::odbc {
namespace {

using pool_fallback_fixture::LogCapture;
using pool_fallback_fixture::Refusal;
using pool_fallback_fixture::RefusingStarter;

std::string WarnLine(int participants) {
  return "WARN ODBC: Could not start " + std::to_string(participants) +
         "-worker parallel preformat pool; retrying with fewer workers: " + Refusal().what();
}

TEST(PreformatWorkerPoolTest, StartWithFallbackRetriesWithFewerWorkersAndWarnsForEachRefusal) {
  struct Case {
    const char* name;
    std::function<bool(int)> refuse;
    OdbcLogLevel level;
    size_t workers;  // of the pool made; 0: none
    std::vector<std::string> warnings;
  };
  const std::vector<Case> cases = {
      {"every thread starts", [](int) { return false; }, WARN, 2, {}},
      {"the first thread refused", [](int call) { return call == 0; }, WARN, 1, {WarnLine(3)}},
      // One worker already runs when the second is refused: it is stopped and joined.
      {"the second thread refused", [](int call) { return call == 1; }, WARN, 1, {WarnLine(3)}},
      {"every thread refused", [](int) { return true; }, WARN, 0, {WarnLine(3), WarnLine(2)}},
      {"every thread refused, WARN not logged", [](int) { return true; }, ERROR, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log(c.level);
    RefusingStarter starter;
    starter.refuse = c.refuse;
    std::unique_ptr<PreformatWorkerPool> pool;
    PreformatWorkerPool::StartWithFallback(pool, 3, starter.Get());
    EXPECT_EQ(log.Lines("preformat pool"), c.warnings);
    if (c.workers == 0) {
      EXPECT_EQ(pool, nullptr);
      continue;
    }
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->worker_count(), c.workers);
    // The pool it settled for runs a task on every worker and the calling thread.
    std::atomic<size_t> participants{0};
    pool->RunOnAll([&] { ++participants; });
    EXPECT_EQ(participants.load(), c.workers + 1);
  }
}

}  // namespace
}  // namespace quorvantel::odbc
