// The telemetry sink and statement observers that sessions and statements report to: with telemetry
// off everything is the no-op form; a real observer is made only for a sink with a session context.

#include <gtest/gtest.h>

#include "telemetry/connection_telemetry.h"
#include "telemetry/statement_observer.h"
#include "telemetry/statement_record.h"
#include "util/runtime/runtime.h"

namespace tel = quorvantel_sql_kernel::telemetry;
namespace rt = quorvantel_sql_kernel::util::runtime;
using tel::models::OperationType;
using tel::models::StatementType;

namespace {

// A sink with a session context; it keeps the records observers hand it.
class SinkWithContext final : public tel::runtime::ConnectionTelemetry {
 public:
  // The non-null context is what sets this sink apart from the no-op one, whose session_context is
  // null, and it is what gets the test an observer that is not the no-op form.
  std::shared_ptr<tel::TelemetrySessionContext> session_context() const override { return context_; }
  void emit_operation(OperationType, tel::Latency, const quorvantel_sql_kernel::kernel_error::Error*) override {}
  void emit_statement_operation(std::unique_ptr<tel::StatementOperationRecord> record, tel::Latency,
                                const quorvantel_sql_kernel::kernel_error::Error*) override {
    // Taking ownership keeps the record alive after the observer is done with it, so the test can
    // read its fields afterwards.
    records.push_back(std::move(record));
  }
  asio::awaitable<void> finish() override { co_return; }

  // Filled without a lock and read right after finalize returns, so the record has to be handed
  // over within that call.
  std::vector<std::unique_ptr<tel::StatementOperationRecord>> records;

 private:
  std::shared_ptr<tel::TelemetrySessionContext> context_ = std::make_shared<tel::TelemetrySessionContext>();
};

// A dynamic_cast of a null pointer gives null, so an empty observer does not count as the no-op.
// The factory must return an actual NoOpStatementObserver to pass, even for a null sink.
bool is_noop(const std::shared_ptr<tel::statement::StatementOperationObserver>& observer) {
  return dynamic_cast<tel::statement::NoOpStatementObserver*>(observer.get()) != nullptr;
}

}  // namespace

TEST(TelemetryInterfaces, ObserversFollowTheSinksSessionContext) {
  const auto off = tel::runtime::noop_connection_telemetry();
  EXPECT_EQ(off->session_context(), nullptr);
  EXPECT_TRUE(is_noop(tel::statement::new_statement_observer(off, StatementType::SQL, OperationType::EXECUTE_STATEMENT)));
  EXPECT_TRUE(is_noop(tel::statement::new_statement_observer(nullptr, StatementType::SQL, OperationType::EXECUTE_STATEMENT)));

  // A sink with a context gets a real observer of the types asked for.
  const auto on = std::make_shared<SinkWithContext>();
  // Both types differ from the pair used above, so the checks below show that the arguments reach
  // the record rather than some fixed value.
  const auto observer = tel::statement::new_statement_observer(on, StatementType::METADATA, OperationType::LIST_TABLES);
  EXPECT_FALSE(is_noop(observer));
  observer->finalize(nullptr);
  // Exactly one record per finalize; stopping here also keeps records[0] from being read on an
  // empty vector.
  ASSERT_EQ(on->records.size(), 1u);
  EXPECT_EQ(on->records[0]->statement_type, StatementType::METADATA);
  EXPECT_EQ(on->records[0]->operation_type, OperationType::LIST_TABLES);
}

TEST(TelemetryInterfaces, NoOpFinishCompletesAtOnce) {
  auto sink = tel::runtime::noop_connection_telemetry();
  sink->emit_operation(OperationType::CREATE_SESSION, std::chrono::milliseconds(3), nullptr);
  // An asio awaitable is lazy: the body of finish does not run until block_on_current drives it.
  rt::block_on_current(sink->finish());
  rt::block_on_current(sink->finish());  // a second finish finds it ended
}

TEST(TelemetryInterfaces, CodesKeepTheirPositionsAndNames) {
  struct Case {
    int position;
    std::string_view name;
    std::string_view expected;
  };
  const Case cases[] = {
      {static_cast<int>(StatementType::SQL), tel::models::to_string(StatementType::SQL), "SQL"},
      {static_cast<int>(StatementType::VOLUME), tel::models::to_string(StatementType::VOLUME), "VOLUME"},
      {static_cast<int>(OperationType::EXECUTE_STATEMENT_ASYNC),
       tel::models::to_string(OperationType::EXECUTE_STATEMENT_ASYNC), "EXECUTE_STATEMENT_ASYNC"},
      {static_cast<int>(OperationType::LIST_CROSS_REFERENCES), tel::models::to_string(OperationType::LIST_CROSS_REFERENCES),
       "LIST_CROSS_REFERENCES"},
      {static_cast<int>(tel::models::ExecutionResultFormat::COLUMNAR_INLINE),
       tel::models::to_string(tel::models::ExecutionResultFormat::COLUMNAR_INLINE), "COLUMNAR_INLINE"},
  };
  // Paired with cases by index: SQL is 2, VOLUME 5, EXECUTE_STATEMENT_ASYNC 4. The 4 comes again
  // for COLUMNAR_INLINE because that belongs to another enum. The loop runs to the size of cases,
  // so a new case needs its entry here too.
  const int expected_positions[] = {2, 5, 4, 17, 4};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].position, expected_positions[i]) << cases[i].expected;
    EXPECT_EQ(cases[i].name, cases[i].expected);
  }
}
