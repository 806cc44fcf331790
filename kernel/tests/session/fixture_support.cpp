#include "session_support.h"

#include <cstdlib>
// GCC 12 under ASan reports std::function members of std::regex's automaton as maybe-uninitialized: a false positive.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop

namespace kernel_session_testing {

namespace {
// A small worker pool for every test here, so that more calls wait at once than there are workers
// (an explicit setting in the environment wins). Set before the first kernel call builds the pool.
[[maybe_unused]] const bool small_pool = [] { return setenv("QUORVANTEL_KERNEL_WORKER_THREADS", "2", 0) == 0; }();
}  // namespace

std::unique_ptr<quorvantel::testing::EmulatorProcess> EmulatorSessionTest::emulator_;

std::string last_message() {
  kernel_last_error_t record{};
  return kernel_get_last_error(&record) ? record.message : "<none>";
}

int last_code() {
  kernel_last_error_t record{};
  return kernel_get_last_error(&record) ? record.code : 0;
}

void EmulatorSessionTest::SetUpTestSuite() {
  if (!emulator_) emulator_ = std::make_unique<quorvantel::testing::EmulatorProcess>();
}

void EmulatorSessionTest::TearDownTestSuite() { emulator_.reset(); }

void EmulatorSessionTest::SetUp() { emulator_->reset(); }

kernel_session_config_t* EmulatorSessionTest::make_config(const SessionOptions& options) const {
  kernel_session_config_t* config = nullptr;
  EXPECT_EQ(kernel_session_config_new(&config), 0);
  EXPECT_EQ(kernel_session_config_set_http_path(config, emulator_->url().c_str(), emulator_->http_path().c_str()), 0);
  const std::string token = options.token.empty() ? emulator_->token() : options.token;
  EXPECT_EQ(kernel_session_config_set_auth_pat(config, token.c_str()), 0);
  EXPECT_EQ(kernel_session_config_set_ignore_transactions(config, options.ignore_transactions), 0);
  // Keep failures fast: the emulator answers at once, retries only slow the tests down.
  EXPECT_EQ(kernel_session_config_set_retry_config(config, 10, 20, 1, 1000), 0);
  return config;
}

kernel_session_t* EmulatorSessionTest::open(const SessionOptions& options) const {
  kernel_session_t* session = nullptr;
  const auto status = kernel_session_open(make_config(options), &session);
  EXPECT_EQ(status, 0) << last_message();
  return session;
}

kernel_executed_statement_t* EmulatorSessionTest::execute(kernel_statement_t* stmt, const char* sql) const {
  EXPECT_EQ(kernel_statement_set_sql(stmt, sql), 0);
  kernel_executed_statement_t* exec = nullptr;
  EXPECT_EQ(kernel_statement_execute(stmt, &exec), 0) << last_message();
  return exec;
}

int EmulatorSessionTest::count_requests(const std::string& method, const std::string& path_regex) const {
  const std::regex pattern(path_regex);
  int count = 0;
  for (const auto& entry : emulator_->journal()) {
    if (entry.method == method && std::regex_search(entry.path, pattern)) ++count;
  }
  return count;
}

}  // namespace kernel_session_testing
