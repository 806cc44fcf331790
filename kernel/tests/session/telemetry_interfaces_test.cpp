// The telemetry sink and statement observers that sessions and statements report to: with telemetry
// off everything is the no-op form; a real observer is made only for a sink with a session context.

#include <gtest/gtest.h>

#include "telemetry/connection_telemetry.h"
#include "telemetry/statement_observer.h"
#include "util/runtime/runtime.h"

namespace tel = quorvantel_sql_kernel::telemetry;
namespace rt = quorvantel_sql_kernel::util::runtime;
using tel::models::OperationType;
using tel::models::StatementType;

namespace {

// A sink that claims a session context (the context type is opaque here; any non-null pointer does).
class SinkWithContext final : public tel::runtime::ConnectionTelemetry {
 public:
  std::shared_ptr<tel::TelemetrySessionContext> session_context() const override {
    return std::shared_ptr<tel::TelemetrySessionContext>(anchor_, reinterpret_cast<tel::TelemetrySessionContext*>(anchor_.get()));
  }
  void emit_operation(OperationType, tel::Latency, const quorvantel_sql_kernel::kernel_error::Error*) override {}
  void emit_statement_operation(std::unique_ptr<tel::StatementOperationRecord>, tel::Latency,
                                const quorvantel_sql_kernel::kernel_error::Error*) override {}
  asio::awaitable<void> finish() override { co_return; }

 private:
  std::shared_ptr<int> anchor_ = std::make_shared<int>(0);
};

struct Seen {
  StatementType statement_type = StatementType::TYPE_UNSPECIFIED;
  OperationType operation_type = OperationType::TYPE_UNSPECIFIED;
  int calls = 0;
};
Seen seen;

class CountingObserver final : public tel::statement::StatementOperationObserver {
 public:
  void on_statement_submitted(std::string_view) override {}
  void on_result_metadata(tel::models::ExecutionResultFormat, std::optional<bool>) override {}
  void record_poll(std::chrono::nanoseconds) override {}
  void record_result_batch() override {}
  void record_result_consumed() override {}
  void record_chunk_metrics(const tel::statement::ChunkMetrics&) override {}
  void finalize(const quorvantel_sql_kernel::kernel_error::Error*) override {}
};

std::shared_ptr<tel::statement::StatementOperationObserver> counting_factory(
    std::shared_ptr<tel::runtime::ConnectionTelemetry>, StatementType statement_type, OperationType operation_type) {
  seen.statement_type = statement_type;
  seen.operation_type = operation_type;
  ++seen.calls;
  return std::make_shared<CountingObserver>();
}

bool is_noop(const std::shared_ptr<tel::statement::StatementOperationObserver>& observer) {
  return dynamic_cast<tel::statement::NoOpStatementObserver*>(observer.get()) != nullptr;
}

}  // namespace

TEST(TelemetryInterfaces, ObserversFollowTheSinksSessionContext) {
  const auto off = tel::runtime::noop_connection_telemetry();
  EXPECT_EQ(off->session_context(), nullptr);
  EXPECT_TRUE(is_noop(tel::statement::new_statement_observer(off, StatementType::SQL, OperationType::EXECUTE_STATEMENT)));
  EXPECT_TRUE(is_noop(tel::statement::new_statement_observer(nullptr, StatementType::SQL, OperationType::EXECUTE_STATEMENT)));

  // A context without a real observer in this build still gives the no-op observer.
  const auto on = std::make_shared<SinkWithContext>();
  EXPECT_TRUE(is_noop(tel::statement::new_statement_observer(on, StatementType::METADATA, OperationType::LIST_TABLES)));

  tel::statement::set_real_observer_factory(counting_factory);
  const auto observer = tel::statement::new_statement_observer(on, StatementType::METADATA, OperationType::LIST_TABLES);
  EXPECT_FALSE(is_noop(observer));
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.statement_type, StatementType::METADATA);
  EXPECT_EQ(seen.operation_type, OperationType::LIST_TABLES);
  // The no-op sink never reaches the factory.
  EXPECT_TRUE(is_noop(tel::statement::new_statement_observer(off, StatementType::SQL, OperationType::EXECUTE_STATEMENT)));
  EXPECT_EQ(seen.calls, 1);
  tel::statement::set_real_observer_factory(nullptr);
}

TEST(TelemetryInterfaces, NoOpFinishCompletesAtOnce) {
  auto sink = tel::runtime::noop_connection_telemetry();
  sink->emit_operation(OperationType::CREATE_SESSION, std::chrono::milliseconds(3), nullptr);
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
  const int expected_positions[] = {2, 5, 4, 17, 4};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].position, expected_positions[i]) << cases[i].expected;
    EXPECT_EQ(cases[i].name, cases[i].expected);
  }
}
